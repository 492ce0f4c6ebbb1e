/*
 * Shows the model's rows in a list with a description box below, and passes the user's changes
 * back to the model. RefreshList fills the list in row order, so an item's index is also its row
 * in FModel, and the handlers rely on that. A click on a mark arrives as itemChanged, is checked
 * against the stored mark and is then either saved or undone. The flags FRefresh and FResetCheck
 * keep the form's own changes to items from being taken for the user's.
 */
#include "guardian/ui/VESKServicesGuardian.OverviewForm.h"

#include "base/qv_VerInfo.h"
#include "base/ui/qv_VerInfoLabel.h"
#include "guardian/ui/GuardianControls.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace vesk::guardian {

namespace {

// The values are column indexes and must follow the order of the header labels.
enum Column { colCheck, colName, colVersion, colExecutable };

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// The version labels: drawn disabled over a one-pixel black shadow.
base::TVersionInfoLabel *makeVersionLabel(QWidget *parent, base::TVerInfo *info,
                                          base::TVersionInfoLabelType type,
                                          const std::string &displayFormat = {}) {
  // The label is given a plain pointer; the TVerInfo stays with the form, in VerInfo1.
  auto *label = new base::TVersionInfoLabel(parent);
  label->SetLabelType(type);
  label->SetDisplayFormat(displayFormat);
  label->SetVerInfo(info);
  label->setEnabled(false);
  return label;
}

} // namespace

TVESK_ServicesGuardian_OverviewForm::TVESK_ServicesGuardian_OverviewForm(QWidget *parent)
    : QWidget(parent, Qt::Tool), VerInfo1(std::make_unique<base::TVerInfo>()) {
  setObjectName(QStringLiteral("VESK_ServicesGuardian_OverviewForm"));
  setWindowTitle(QStringLiteral("Status überwachter VESK-Dienste"));
  setFont(GuardianFont());
  setFixedSize(558, 399);

  // Created without a parent; adding it to the band's layout later makes the band its owner.
  lv_MonitoredServices = new QTreeWidget;
  lv_MonitoredServices->setObjectName(QStringLiteral("lv_MonitoredServices"));
  lv_MonitoredServices->setFrameShape(QFrame::NoFrame);
  lv_MonitoredServices->setRootIsDecorated(false);
  lv_MonitoredServices->setUniformRowHeights(true);
  lv_MonitoredServices->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv_MonitoredServices->setSelectionMode(QAbstractItemView::SingleSelection);
  lv_MonitoredServices->setEditTriggers(QAbstractItemView::NoEditTriggers); // captions are never edited
  lv_MonitoredServices->setHeaderLabels({QString(QChar(0x00A0)), QStringLiteral("Service Name"),
                                         QStringLiteral("Version"), QStringLiteral("Service Executable")});
  QHeaderView *header = lv_MonitoredServices->header();
  header->setStretchLastSection(false);
  // Allows the 25-pixel check column, which a larger style minimum would widen; hence set before
  // the sections are resized.
  header->setMinimumSectionSize(25);
  header->setSectionResizeMode(colCheck, QHeaderView::Fixed);
  header->resizeSection(colCheck, 25);
  // This column and the executable share the width that the two fixed columns leave.
  header->setSectionResizeMode(colName, QHeaderView::Stretch);
  header->setSectionResizeMode(colVersion, QHeaderView::Fixed);
  header->resizeSection(colVersion, 80);
  header->setSectionResizeMode(colExecutable, QHeaderView::Stretch);
  // With this policy a right click only emits customContextMenuRequested, which showContextMenu
  // answers.
  lv_MonitoredServices->setContextMenuPolicy(Qt::CustomContextMenu);

  act_CallConfig = new QAction(QStringLiteral("Einstellungen..."), this);
  act_CallConfig->setObjectName(QStringLiteral("act_CallConfig"));
  pm_Service = new QMenu(this);
  pm_Service->setObjectName(QStringLiteral("pm_Service"));
  pm_Service->addAction(act_CallConfig);

  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setBackgroundRole(QPalette::Window); // the parent's colour
  Memo1->viewport()->setBackgroundRole(QPalette::Window);
  Memo1->setFixedHeight(75);

  auto *listBand = MakeBand(this, true);
  listBand->layout()->addWidget(lv_MonitoredServices);
  auto *memoBand = MakeBand(this, true);
  memoBand->layout()->addWidget(Memo1);

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(listBand, 1);
  layout->addWidget(memoBand);
  // Also creates Button1, so this must run before the button is connected below.
  layout->addWidget(makeVersionBand());

  // itemChanged reports a change of an item's data in whichever column, so the handler has to sort
  // out the check marks itself.
  connect(lv_MonitoredServices, &QTreeWidget::itemChanged, this,
          &TVESK_ServicesGuardian_OverviewForm::lv_MonitoredServicesItemChecked);
  connect(lv_MonitoredServices, &QTreeWidget::itemSelectionChanged, this,
          &TVESK_ServicesGuardian_OverviewForm::lv_MonitoredServicesSelectItem);
  connect(lv_MonitoredServices, &QWidget::customContextMenuRequested, this,
          &TVESK_ServicesGuardian_OverviewForm::showContextMenu);
  connect(act_CallConfig, &QAction::triggered, this,
          &TVESK_ServicesGuardian_OverviewForm::act_CallConfigExecute);
  connect(Button1, &QPushButton::clicked, qApp, &QCoreApplication::quit);

  RefreshList();
  CentreOnScreen(this);
}

// Defined here, where TVerInfo is a complete type, as the unique_ptr needs for deleting it.
TVESK_ServicesGuardian_OverviewForm::~TVESK_ServicesGuardian_OverviewForm() = default;

QWidget *TVESK_ServicesGuardian_OverviewForm::makeVersionBand() {
  auto *band = MakeBottomBand(this, QSize(75, 28), Button1);
  Button1->setObjectName(QStringLiteral("Button1"));
  VersionInfoLabel2 = makeVersionLabel(band, VerInfo1.get(), base::ltFileDescription);
  Label4 = new QLabel(QStringLiteral("Version"), band);
  Label4->setEnabled(false);
  VersionInfoLabel1 = makeVersionLabel(band, VerInfo1.get(), base::ltFileVersion);
  VersionInfoLabel3 = makeVersionLabel(band, VerInfo1.get(), base::ltLegalCopyRight, "© %s");
  auto *labels = new QGridLayout;
  labels->setContentsMargins(0, 0, 0, 0);
  labels->setHorizontalSpacing(6);
  labels->setVerticalSpacing(0);
  labels->addWidget(VersionInfoLabel2, 0, 0, 1, 2);
  labels->addWidget(Label4, 1, 0);
  labels->addWidget(VersionInfoLabel1, 1, 1);
  labels->addWidget(VersionInfoLabel3, 0, 2, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
  // Index 0 puts the labels before the stretch. The cast holds because MakeBottomBand gives its
  // band a QHBoxLayout.
  static_cast<QHBoxLayout *>(band->layout())->insertLayout(0, labels);
  band->ReAutoSize(false);
  return band;
}

void TVESK_ServicesGuardian_OverviewForm::RefreshList() {
  FRefresh = true;
  lv_MonitoredServices->setUpdatesEnabled(false);
  // Its destructor turns painting on again and clears FRefresh on every way out, also when reading
  // the settings raises.
  struct End {
    TVESK_ServicesGuardian_OverviewForm &form;
    ~End() {
      form.lv_MonitoredServices->setUpdatesEnabled(true);
      form.FRefresh = false;
    }
  } end{*this};
  lv_MonitoredServices->clear();
  Memo1->clear();
  FModel.RefreshList();
  // Every row gets an item, none is skipped or sorted, which keeps item index and model row equal.
  for (const TMonitoredServiceRow &row : FModel.Rows()) {
    auto *item = new QTreeWidgetItem;
    // Leaves out Qt::ItemIsEditable, so the texts cannot be edited, but the box can be clicked.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setData(colCheck, Qt::UserRole, row.Properties);
    item->setText(colName, qs(row.ServiceName));
    item->setText(colVersion, qs(row.Version));
    item->setText(colExecutable, qs(row.Executable));
    item->setCheckState(colCheck, row.Checked ? Qt::Checked : Qt::Unchecked);
    lv_MonitoredServices->addTopLevelItem(item);
  }
}

void TVESK_ServicesGuardian_OverviewForm::putMarkBack(QTreeWidgetItem *item, bool checked) {
  // setCheckState emits itemChanged before it returns; the flag makes the handler ignore that
  // nested call.
  FResetCheck = true;
  item->setCheckState(colCheck, checked ? Qt::Checked : Qt::Unchecked);
  FResetCheck = false;
}

void TVESK_ServicesGuardian_OverviewForm::lv_MonitoredServicesItemChecked(QTreeWidgetItem *item, int column) {
  // Lets through only changes in the check column that the form did not cause itself.
  if (FRefresh || FResetCheck || column != colCheck) return;
  const int row = lv_MonitoredServices->indexOfTopLevelItem(item);
  if (row < 0 || size_t(row) >= FModel.Rows().size()) return;
  // The model still holds the old mark while the item already shows the new one. If a stored mark
  // is on and the user clicks it, stored is true and wanted is false.
  const bool stored = FModel.Rows()[row].Checked;
  const bool wanted = item->checkState(colCheck) == Qt::Checked;
  if (wanted == stored) return; // another change of the row
  if (!(QGuiApplication::keyboardModifiers() & Qt::ControlModifier)) {
    putMarkBack(item, stored); // only Ctrl+click switches an entry
    return;
  }
  // Collects the text for both kinds of failure, an entry that is gone and a save that raised, so
  // that they share one way back below.
  QString error;
  try {
    if (!FModel.SetChecked(size_t(row), wanted))
      error = QStringLiteral("Der Dienst \"%1\" ist nicht mehr in der Liste der überwachten Dienste; "
                             "die Markierung wurde nicht gespeichert.")
                  .arg(item->text(colName));
  } catch (const std::exception &e) {
    error = QStringLiteral("Die Markierung des Dienstes \"%1\" konnte nicht gespeichert werden:\n%2")
                .arg(item->text(colName), QString::fromUtf8(e.what()));
  }
  // On success there is nothing left to do: SetChecked has updated the model's row to match the
  // item.
  if (error.isEmpty()) return;
  // Undone before the box opens, so the list shows the stored mark while the user reads the
  // message.
  putMarkBack(item, stored);
  ShowErrorBox(this, error);
}

int TVESK_ServicesGuardian_OverviewForm::selectedRow() const {
  const QList<QTreeWidgetItem *> selected = lv_MonitoredServices->selectedItems();
  // Single selection means the first item is the only one; -1 stands for no selection.
  return selected.isEmpty() ? -1 : lv_MonitoredServices->indexOfTopLevelItem(selected.first());
}

void TVESK_ServicesGuardian_OverviewForm::lv_MonitoredServicesSelectItem() {
  const int row = selectedRow();
  // When the selection is lost, the last description stays in the memo; RefreshList is what
  // empties it.
  if (row >= 0) ShowDescription(row);
}

void TVESK_ServicesGuardian_OverviewForm::ShowDescription(int row) {
  if (row < 0 || size_t(row) >= FModel.Rows().size()) return; // the memo stays as it was
  Memo1->setPlainText(qs(FModel.Rows()[size_t(row)].Description));
}

void TVESK_ServicesGuardian_OverviewForm::pm_ServicePopup() {
  const int row = selectedRow();
  // The row test comes first, because CanCallConfig raises for an index out of range and -1 would
  // become a huge size_t.
  act_CallConfig->setEnabled(row >= 0 && FModel.CanCallConfig(size_t(row)));
}

void TVESK_ServicesGuardian_OverviewForm::showContextMenu(const QPoint &at) {
  // Sets the action's state just before the menu appears. It follows the selected row, not the
  // position of the click.
  pm_ServicePopup();
  // For a scroll area the signal's position is relative to the viewport, so the viewport has to do
  // the mapping.
  pm_Service->popup(lv_MonitoredServices->viewport()->mapToGlobal(at));
}

void TVESK_ServicesGuardian_OverviewForm::act_CallConfigExecute() {
  const int row = selectedRow();
  // Tested again at the time of the call, since the action's enabled state dates from the last
  // opening of the menu.
  if (row < 0 || !FModel.CanCallConfig(size_t(row))) return;
  // Takes only the command from the model and starts it through QProcess, whose result tells
  // whether to show the error; the model's CallConfig does not report a failed exec.
  const std::vector<std::string> command = FModel.ConfigCommand(size_t(row));
  QStringList arguments;
  // Starts at 1 because element 0 is the program itself, which startDetached takes separately.
  for (size_t i = 1; i < command.size(); ++i)
    arguments << qs(command[i]);
  // Without a shell: blanks or ";" in the path belong to the file name.
  if (!command[0].empty() && QProcess::startDetached(qs(command[0]), arguments)) return;
  ShowErrorBox(
      this,
      QStringLiteral("Das Einstellungsprogramm \"%1\" konnte nicht gestartet werden.").arg(qs(command[0])));
}

void TVESK_ServicesGuardian_OverviewForm::closeEvent(QCloseEvent *event) {
  event->accept();
  // As a Qt::Tool window, this one does not end the event loop just by being closed.
  QCoreApplication::quit();
}

} // namespace vesk::guardian
