/*
 * Presents a tabbed window that edits one in-memory settings object, fSettings. The constructor
 * loads it from the settings file before building any control, then wires the handlers and fills
 * the pages. Options, notification and IP range controls store changes as they happen. The alias
 * and log file detail fields are stored for the current index by ApplyAliasEdits and
 * ApplyLogFilesEdits, which run before the selection moves and before a save. The user name and
 * password wait for Button2. The file is written by the "Schließen" button and by the mail test;
 * the window's close box discards the changes.
 */
#include "settings/VESK_Maintenance.Service.UI.ServiceSettingsForm.h"

#include "base/ui/qv_VerInfoLabel.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/VESK_Maintenance.Service.SendMail.h"
#include "settings/SettingsControls.h"
#include "settings/VESK_Maintenance.Service.UI.Edit_RecipientList.h"
#include "settings/VESK_Maintenance.Service.UI.Input_IP_Range.h"
#include "settings/VESK_Maintenance.Service.UI.SMTP_Settings.h"
#include "settings/VESK_Maintenance.Service.UI.SetPW_Dlg.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QValidator>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vesk::settings {

namespace {

// Message() looks these texts up by their first string, so a name used anywhere in the form has to
// appear here with exactly the same spelling.
constexpr base::TMessageDef kMessages[] = {
    {"MessageObject_InputQuery_Caption", "Bitte Aliasnamen angeben"},
    {"MessageObject_InputQuery_Prompt", "Alias-Name:"},
    {"MessageObject_ReadOnly", "nur Lesezugriff"},
    {"MessageObject_PW_Error", "Passwort und Wiederholung des \r\nPasswortes sind unterschiedlich!"},
    {"MO_BackupCompatibilityWarning",
     "A C H T U N G ! ! !\r\nDie mit dieser Einstellung erzeugten Datensicherungen sind\r\nnicht mit dem "
     "VESK-Datensicherungsprogramm bis \r\neinschl. Version 2 kompatibel!\r\n\r\nWenn Sie mit diesen "
     "Versionen kompatible Datensicherungen \r\nerzeugen wollen, muß diese Funktion deaktiviert werden!"},
    {"MO_Email_Tested", "Eine E-Mail wurde an alle eingetragenen \r\nEmpfänger gesand!"},
    {"MO_IPRanges_Overwrite", "Sollen die bestehenden IP-Bereiche jetzt wirklich überschrieben werden?"},
    {"MO_InputQuery_FileMask_Caption", "Dateimaske bearbeiten"},
    {"MO_InputQuery_FileMask_Prompt", "Dateimaske:"},
    {"MO_InputQueryGroup_Caption", "Bitte Gruppenname angeben"},
    {"MO_InputQueryGroup_Prompt", "Name der Gruppe"},
};

// A caption's position is also its page number in the stack: the constructor creates one empty
// page per caption and then fetches the pages by the pg constants. A caption added or moved here
// needs the same change in TPage, or a page is built under the wrong tab.
const QStringList kPageCaptions = {QStringLiteral("Alias-Manager"),
                                   QStringLiteral("User"),
                                   QStringLiteral("Einstellungen"),
                                   QStringLiteral("Inkrementelle Sicherungen"),
                                   QStringLiteral("Benachrichtigung"),
                                   QStringLiteral("Sicherheit"),
                                   QStringLiteral("Konfigurations-und Logdateien")};

// The upper-casing validator of the user name.
class TUpperCaseValidator : public QValidator {
public:
  using QValidator::QValidator;
  // The text is changed in place and then accepted, so QLineEdit shows capitals while the user
  // types and no input is refused. Text set by FillUser passes through here as well.
  State validate(QString &input, int &) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// Both conversions work in UTF-8, so the strings held in fSettings are treated as UTF-8 throughout
// the form.
QString q(const std::string &s) {
  return QString::fromStdString(s);
}
std::string s(const QString &q) {
  return q.toStdString();
}

QToolButton *browseButton(QWidget *parent, const char *name) {
  auto *b = new QToolButton(parent);
  b->setText(QStringLiteral("..."));
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

QFrame *bevel(QWidget *parent) {
  auto *line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// Shared by the alias list and the log file list. The edit triggers permit editing in place, but
// which cells accept it is decided per item in refillAliasView. Without the custom context menu
// policy the view would not emit the signal that opens the popup menus.
QTreeView *aliasView(QWidget *parent, QStandardItemModel *model, const char *name) {
  auto *view = new QTreeView(parent);
  view->setObjectName(QString::fromLatin1(name));
  view->setModel(model);
  view->setRootIsDecorated(false);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked |
                        QAbstractItemView::DoubleClicked);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  return view;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Construction

TServer_Settings_Form::TServer_Settings_Form(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Server_Settings_Form"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFont(SettingsFont(13));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  MessageList1 = new base::TMessageList(&Components);
  base::AddMessages(*MessageList1, kMessages);

  // Loading comes before any control is built, so a failure leaves the constructor while there is
  // still nothing to fill. LoadSettings reports its own errors by throwing the same exception
  // type, which the creator of the form has to catch.
  if (!LoadSettings()) throw ESettingsFormLoadError("settings file not readable");

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Pages = new QStackedWidget(this);
  PageControl1 = new TTabHeader(Pages, kPageCaptions, this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1);
  layout->addWidget(Pages, 1);
  // The empty pages must all exist before the build methods run, because those fetch their page by
  // index.
  for (int i = 0; i < kPageCaptions.size(); ++i) {
    auto *page = new QWidget(Pages);
    page->setObjectName(QStringLiteral("TabSheet%1").arg(i));
    Pages->addWidget(page);
  }
  buildAliasPage(Pages->widget(pgAliasManager));
  buildUserPage(Pages->widget(pgUser));
  buildOptionsPage(Pages->widget(pgOptions));
  buildIncrementalPage(Pages->widget(pgIncremental));
  buildNotificationPage(Pages->widget(pgNotification));
  buildSecurityPage(Pages->widget(pgSecurity));
  buildLogsPage(Pages->widget(pgLogs));
  auto *footer = new QWidget(this);
  buildFooter(footer);
  layout->addWidget(footer);
  // The handlers are connected before the first fill, so filling a control already runs its store
  // handler. That writes back the value just read from fSettings and changes nothing, but
  // fCreating has to be set by then to tell this phase from the user's own changes.
  connectHandlers();
  resize(535, 535);

  fCreating = true;
  // Both indexes must be -1 before the first refill. RefillAliasList ends in ShowDetails, which
  // also reads FCurrLogFilesIndex although the log file list has not been filled yet.
  fCurrAliasIndex = -1;
  FCurrLogFilesIndex = -1;
  try {
    FillUser();
    FillOptions();
    FillIPList();
    FillIncremental();
    RefillAliasList();
    RefillLogFilesList();
  } catch (...) {
    // The flag is reset on the failure path too, then the exception goes on to the creator of the
    // form.
    fCreating = false;
    throw;
  }
  fCreating = false;
  ShowPage(pgAliasManager);
}

TServer_Settings_Form::~TServer_Settings_Form() = default;

// The name has to be one registered from kMessages, since the result of Find is used without a
// check.
const std::string &TServer_Settings_Form::Message(const char *name) const {
  return MessageList1->Find(name)->Text();
}

void TServer_Settings_Form::ShowPage(TPage page) {
  PageControl1->SetCurrent(page);
}

// The window title and the three labels take their texts from VerInfo1, which the labels refer to
// by pointer; it therefore has to stay in place as long as they do.
void TServer_Settings_Form::buildFooter(QWidget *footer) {
  auto *row = new QHBoxLayout(footer);
  row->setContentsMargins(6, 2, 6, 4);
  setWindowTitle(q(VerInfo1.FileDescription()));
  auto label = [&](base::TVersionInfoLabelType type, const char *format) {
    auto *l = new base::TVersionInfoLabel(footer);
    l->SetLabelType(type);
    l->SetDisplayFormat(format);
    l->SetVerInfo(&VerInfo1);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::gray);
    l->setPalette(p);
    l->setFont(SettingsFont(11));
    return l;
  };
  auto *texts = new QVBoxLayout;
  lbl_Description = label(base::ltFileDescription, "");
  lbl_Version = label(base::ltFileVersion, "Version %s");
  texts->addWidget(lbl_Description);
  texts->addWidget(lbl_Version);
  row->addLayout(texts);
  lbl_Copyright = label(base::ltLegalCopyRight, "");
  row->addWidget(lbl_Copyright);
  row->addStretch();
  Button1 = new QPushButton(QStringLiteral("Schließen"), footer);
  Button1->setObjectName(QStringLiteral("Button1"));
  row->addWidget(Button1);
  footer->setFixedHeight(34);
}

// The list shows the aliases and the fields on the right show the selected one. Nothing typed on
// the right is stored by this page itself; ApplyAliasEdits collects it later.
void TServer_Settings_Form::buildAliasPage(QWidget *page) {
  auto *row = new QHBoxLayout(page);
  fAliasModel = new QStandardItemModel(0, 3, this);
  fAliasModel->setHorizontalHeaderLabels(
      {QStringLiteral("Alias"), QStringLiteral("Verzeichnis"), QStringLiteral("Status")});
  ListView_Alias = aliasView(page, fAliasModel, "ListView_Alias");
  ListView_Alias->setFixedWidth(217);
  row->addWidget(ListView_Alias);
  auto *details = new QGridLayout;
  details->addWidget(new QLabel(QStringLiteral("Verzeichnis"), page), 0, 0, 1, 2);
  Edit_Folder = new QLineEdit(page);
  Edit_Folder->setObjectName(QStringLiteral("Edit_Folder"));
  // The filter lets eventFilter see the field lose focus, which starts the check whether the
  // folder can be written to.
  Edit_Folder->installEventFilter(this);
  details->addWidget(Edit_Folder, 1, 0);
  SpeedButton1 = browseButton(page, "SpeedButton1");
  details->addWidget(SpeedButton1, 1, 1);
  CheckBox_ReadOnly = new QCheckBox(QStringLiteral("nur Lesezugriff"), page);
  CheckBox_ReadOnly->setObjectName(QStringLiteral("CheckBox_ReadOnly"));
  details->addWidget(CheckBox_ReadOnly, 2, 0, 1, 2);
  CheckBox_UseEncryption = new QCheckBox(QStringLiteral("Verschlüsselung anwenden"), page);
  CheckBox_UseEncryption->setObjectName(QStringLiteral("CheckBox_UseEncryption"));
  details->addWidget(CheckBox_UseEncryption, 3, 0, 1, 2);
  details->setRowStretch(4, 1);
  row->addLayout(details, 1);

  Action_AddAlias = new QAction(QStringLiteral("Neu..."), this);
  Action_DeleteAlias = new QAction(QStringLiteral("Löschen"), this);
  Action_BrowseForFolder = new QAction(QStringLiteral("..."), this);
  // These three view actions are created once and shared with the menu of the log file page, so
  // buildAliasPage has to run before buildLogsPage.
  Action_LVIcon = new QAction(QStringLiteral("Symbole"), this);
  Action_LVList = new QAction(QStringLiteral("Liste"), this);
  Action_LVReport = new QAction(QStringLiteral("Details"), this);
  for (QAction *a : {Action_LVIcon, Action_LVList, Action_LVReport})
    a->setCheckable(true);
  PopupMenu1 = new QMenu(this);
  QMenu *view = PopupMenu1->addMenu(QStringLiteral("Ansicht"));
  view->addActions({Action_LVIcon, Action_LVList, Action_LVReport});
  PopupMenu1->addSeparator();
  PopupMenu1->addActions({Action_AddAlias, Action_DeleteAlias});
}

void TServer_Settings_Form::buildUserPage(QWidget *page) {
  auto *layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(MakeInfoPanel(QStringLiteral("Geben Sie an, unter welchem Benutzernamen und Passwort der "
                                                 "Sicherungsserver die Datensicherungen ausführen soll!"),
                                  page));
  auto *grid = new QGridLayout;
  // Each field gets the event filter through which Return and Enter move on to the next control.
  // The password flag hides the typed characters.
  auto edit = [&](const char *name, bool password) {
    auto *e = new QLineEdit(page);
    e->setObjectName(QString::fromLatin1(name));
    e->setFont(SettingsFont(13, true));
    if (password) e->setEchoMode(QLineEdit::Password);
    e->installEventFilter(this);
    return e;
  };
  Edit_UserName = edit("Edit_UserName", false);
  Edit_UserName->setValidator(new TUpperCaseValidator(Edit_UserName));
  Edit_PW1 = edit("Edit_PW1", true);
  Edit_PW2 = edit("Edit_PW2", true);
  grid->addWidget(new QLabel(QStringLiteral("Benutzer"), page), 0, 0);
  grid->addWidget(Edit_UserName, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Passwort"), page), 1, 0);
  grid->addWidget(Edit_PW1, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Wiederholung Passwort"), page), 2, 0);
  grid->addWidget(Edit_PW2, 2, 1);
  Button2 = new QPushButton(QStringLiteral("Übernehmen"), page);
  Button2->setObjectName(QStringLiteral("Button2"));
  grid->addWidget(Button2, 3, 1, Qt::AlignRight);
  layout->addLayout(grid);
  layout->addStretch();
}

// The counter r is the grid row being filled. It is raised with the last widget of a row, so a
// label and its field share one value, and a new row can be inserted without renumbering those
// after it.
void TServer_Settings_Form::buildOptionsPage(QWidget *page) {
  auto *outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(page);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *body = new QWidget(scroll);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  auto *grid = new QGridLayout(body);
  int r = 0;
  // The limits set here are what ValueValid tests later: a number outside them stays visible in
  // the field but stops the save in InvalidSpinField.
  auto spin = [&](const char *name, int32_t min, int32_t max) {
    auto *f = new base::TQIR_SpinEdit(body);
    f->setObjectName(QString::fromLatin1(name));
    f->SetMinValue(min);
    f->SetMaxValue(max);
    f->setFont(SettingsFont(12, true));
    f->setFixedWidth(90);
    return f;
  };
  auto check = [&](const char *name, const char *caption) {
    auto *c = new QCheckBox(QString::fromUtf8(caption), body);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };

  grid->addWidget(new QLabel(QStringLiteral("Arbeitsverzeichnis"), body), r, 0);
  edt_TempDir = new QLineEdit(body);
  edt_TempDir->setObjectName(QStringLiteral("edt_TempDir"));
  edt_TempDir->setFont(SettingsFont(12, true));
  SpeedButton2 = browseButton(body, "SpeedButton2");
  auto *dirRow = new QHBoxLayout;
  dirRow->addWidget(edt_TempDir, 1);
  dirRow->addWidget(SpeedButton2);
  grid->addLayout(dirRow, r++, 1, 1, 3);
  grid->addWidget(bevel(body), r++, 0, 1, 4);

  grid->addWidget(new QLabel(QStringLiteral("PageSize"), body), r, 0);
  ComboBox1 = new QComboBox(body);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  // The size is stored as item data next to its text. The handler and FillOptions work with that
  // data, so the position of an entry carries no meaning.
  for (int32_t size : config::PageSizes)
    ComboBox1->addItem(QString::number(size), size);
  grid->addWidget(ComboBox1, r++, 1);
  grid->addWidget(new QLabel(QStringLiteral("PageBuffers"), body), r, 0);
  edt_PageBuffers = spin("edt_PageBuffers", 20, 2147483647);
  grid->addWidget(edt_PageBuffers, r++, 1);
  cbo_DirectIO = check("cbo_DirectIO", "Direct I/O");
  grid->addWidget(cbo_DirectIO, r++, 0, 1, 2);
  grid->addWidget(bevel(body), r++, 0, 1, 4);

  auto *sizeLabel = new QLabel(QStringLiteral("maximale Dateigröße der Sicherungsdateien"), body);
  sizeLabel->setWordWrap(true);
  grid->addWidget(sizeLabel, r, 0);
  se_MaxBackupFileSize = spin("se_MaxBackupFileSize", 0, 2000);
  auto *mbRow = new QHBoxLayout;
  mbRow->addWidget(se_MaxBackupFileSize);
  mbRow->addWidget(new QLabel(QStringLiteral("MB"), body));
  grid->addLayout(mbRow, r, 1);
  auto *note =
      new QLabel(QStringLiteral("Wird die gesamte Sicherung größer als der angegebene Wert, wird die "
                                "Sicherung in mehrere Dateien aufgeteilt."),
                 body);
  note->setWordWrap(true);
  note->setFont(SettingsFont(11, true));
  QPalette maroon = note->palette();
  maroon.setColor(QPalette::WindowText, QColor(0x80, 0, 0));
  note->setPalette(maroon);
  grid->addWidget(note, r++, 2, 1, 2);
  grid->addWidget(
      new QLabel(QStringLiteral("Komprimierungsgrad \n0 niedrig = schnell\n9 hoch = langsam"), body), r, 0);
  se_CompressionLevel = spin("se_CompressionLevel", 0, 9);
  grid->addWidget(se_CompressionLevel, r++, 1);
  grid->addWidget(bevel(body), r++, 0, 1, 4);

  cbo_MultiFileDBS = check("cbo_MultiFileDBS", "Multi-File Datenbanken erstellen");
  se_MaxDBFileSize = spin("se_MaxDBFileSize", 0, 0);
  // These two controls are in no layout, and without hide they would appear in the top left corner
  // of the page. They remain filled and connected like the visible ones, so their values still
  // pass through the form.
  cbo_MultiFileDBS->hide();
  se_MaxDBFileSize->hide();
  cbo_VerifyBackup = check("cbo_VerifyBackup", "Erweiterte Sicherungsoptionen aktivieren ( empfohlen )");
  grid->addWidget(cbo_VerifyBackup, r++, 0, 1, 4);
  grid->addWidget(
      MakeInfoPanel(QStringLiteral("Die erweiterten Sicherungsoptionen erfordern ausreichend "
                                   "Speicherplatz im o.g. Arbeitsverzeichnis! Des Weiteren erhöhen "
                                   "sich die Laufzeiten der Sicherungsaktionen."),
                    body),
      r++, 0, 1, 4);
  cbo_ShutdownDB = check("cbo_ShutdownDB", "Datenbank für Sicherungsaktionen herunterfahren");
  cbo_ShutdownDB->setEnabled(false);
  cbo_ShutdownDB->hide();
  grid->addWidget(bevel(body), r++, 0, 1, 4);

  Button3 = new QPushButton(QStringLiteral("Kennwort ändern"), body);
  Button3->setObjectName(QStringLiteral("Button3"));
  grid->addWidget(Button3, r, 0);
  auto *pwNote = new QLabel(QStringLiteral("Sie können ein Kennwort angeben um unbefugte Rücksicherungen und "
                                           "Reorganisationen zu verhindern."),
                            body);
  pwNote->setWordWrap(true);
  grid->addWidget(pwNote, r++, 1, 1, 3);
  grid->addWidget(bevel(body), r++, 0, 1, 4);

  auto *priority = new QGroupBox(QStringLiteral("Priorität des Sicherungsservers"), body);
  auto *prioRow = new QHBoxLayout(priority);
  // The button id is the index into PriorityClassNames, and the same number is stored as the
  // priority class. Reordering the names would therefore change the meaning of values already
  // saved.
  rg_PriorityClass = new QButtonGroup(this);
  for (int i = 0; i < static_cast<int>(config::PriorityClassNames.size()); ++i) {
    auto *b =
        new QRadioButton(QString::fromUtf8(config::PriorityClassNames[static_cast<size_t>(i)]), priority);
    b->setObjectName(QStringLiteral("rg_PriorityClass%1").arg(i));
    rg_PriorityClass->addButton(b, i);
    prioRow->addWidget(b);
  }
  grid->addWidget(priority, r++, 0, 1, 4);

  auto *group2 = new QGroupBox(QStringLiteral("Wiederherstellen/Reorganisation"), body);
  GroupBox2 = group2;
  auto *g2 = new QGridLayout(group2);
  // The controls are created as children of the page body and become children of the group box
  // when they are added to its layout. That is why hiding the group box at the end hides them as
  // well.
  cbo_UserServerCopy = check("cbo_UserServerCopy", "separaten Serverprozeß verwenden");
  se_ServerPort = spin("se_ServerPort", 3051, 3059);
  se_ServerPort->setEnabled(false);
  cbo_ServerForceShutdown = check("cbo_ServerForceShutdown", "Herunterfahren des Servers erzwingen");
  cbo_ServerForceShutdown->setEnabled(false);
  g2->addWidget(cbo_UserServerCopy, 0, 0, 1, 2);
  g2->addWidget(new QLabel(QStringLiteral("Port für Zugriff auf Serverprozess"), group2), 1, 0);
  g2->addWidget(se_ServerPort, 1, 1);
  g2->addWidget(cbo_ServerForceShutdown, 2, 0, 1, 2);
  grid->addWidget(group2, r++, 0, 1, 4);
  GroupBox2->hide();
  grid->setRowStretch(r, 1);
}

void TServer_Settings_Form::buildIncrementalPage(QWidget *page) {
  auto *layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(QStringLiteral("Sicherungsverzeichnis"), page));
  auto *row = new QHBoxLayout;
  edt_IncrementalBackupDir = new QLineEdit(page);
  edt_IncrementalBackupDir->setObjectName(QStringLiteral("edt_IncrementalBackupDir"));
  edt_IncrementalBackupDir->setFont(SettingsFont(12, true));
  SpeedButton4 = browseButton(page, "SpeedButton4");
  row->addWidget(edt_IncrementalBackupDir, 1);
  row->addWidget(SpeedButton4);
  layout->addLayout(row);
  chk_UseDatabaseIDSubStructure =
      new QCheckBox(QStringLiteral("Je ein separates Unterverzeichnis für jeden Mandant anlegen"), page);
  chk_UseDatabaseIDSubStructure->setObjectName(QStringLiteral("chk_UseDatabaseIDSubStructure"));
  chk_UseDatabaseIDSubStructure->hide();
  layout->addStretch();
}

void TServer_Settings_Form::buildNotificationPage(QWidget *page) {
  auto *layout = new QVBoxLayout(page);
  auto *group = new QGroupBox(QStringLiteral("Benachrichtigungsoptionen"), page);
  auto *g = new QGridLayout(group);
  auto check = [&](const char *name, const char *caption) {
    auto *c = new QCheckBox(QString::fromUtf8(caption), group);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  cbo_ActivateNotification = check("cbo_ActivateNotification", "E-Mail - Benachrichtigung aktivieren");
  cbo_ErrorNotificationOnly = check("cbo_ErrorNotificationOnly", "nur im Fehlerfall benachrichtigen");
  cbo_ErrorNotificationHighPriority = check("cbo_ErrorNotificationHighPriority",
                                            "fehlerhafte Sicherungsaktionen mit höchster Priorität melden");
  g->addWidget(cbo_ActivateNotification, 0, 0, 1, 2);
  g->addWidget(cbo_ErrorNotificationOnly, 1, 0, 1, 2);
  g->addWidget(cbo_ErrorNotificationHighPriority, 2, 0, 1, 2);
  lbl_Message_From = new QLabel(QStringLiteral("Absender"), group);
  edt_Message_From = new QLineEdit(group);
  edt_Message_From->setObjectName(QStringLiteral("edt_Message_From"));
  edt_Message_From->setFont(SettingsFont(12, true));
  g->addWidget(lbl_Message_From, 3, 0);
  g->addWidget(edt_Message_From, 3, 1);
  Action_Edit_SMTP_Server = new QAction(QStringLiteral("Einstellungen SMTP-Server"), this);
  Action_Edit_ReciepientsList = new QAction(QStringLiteral("Empfängerliste bearbeiten"), this);
  Action_Test_EMailSettings = new QAction(QStringLiteral("Einstellungen testen"), this);
  // Each button mirrors an action: a click triggers the action, and enabling or disabling the
  // action does the same to the button. EnableNotificationControls can therefore deal with the
  // actions alone.
  auto button = [&](const char *name, QAction *action) {
    auto *b = new QPushButton(action->text(), group);
    b->setObjectName(QString::fromLatin1(name));
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::enabledChanged, b, &QPushButton::setEnabled);
    return b;
  };
  Button4 = button("Button4", Action_Edit_SMTP_Server);
  Button5 = button("Button5", Action_Edit_ReciepientsList);
  Button6 = button("Button6", Action_Test_EMailSettings);
  auto *buttons = new QVBoxLayout;
  buttons->addWidget(Button4);
  buttons->addWidget(Button5);
  buttons->addWidget(Button6);
  g->addLayout(buttons, 4, 1, Qt::AlignLeft);
  layout->addWidget(group);
  layout->addStretch();
}

void TServer_Settings_Form::buildSecurityPage(QWidget *page) {
  auto *layout = new QVBoxLayout(page);
  layout->addWidget(MakeInfoPanel(
      QStringLiteral(
          "Um den Zugriff auf den VESK-Wartungsdienst zu beschränken, können hier einzelne "
          "IPV4-Adressbereiche eingetragen werden, für die der Zugriff erlaubt sein soll. Alternativ "
          "kann auch der unbeschränkte Zugriff eingerichtet werden (nicht empfohlen)."),
      page));
  chk_IPAllowAll = new QCheckBox(QStringLiteral("unbeschränkter Zugriff"), page);
  chk_IPAllowAll->setObjectName(QStringLiteral("chk_IPAllowAll"));
  layout->addWidget(chk_IPAllowAll);
  lv_IPRanges = new QTableWidget(0, 3, page);
  lv_IPRanges->setObjectName(QStringLiteral("lv_IPRanges"));
  lv_IPRanges->setHorizontalHeaderLabels(
      {QStringLiteral("Beschreibung"), QStringLiteral("Von"), QStringLiteral("Bis")});
  lv_IPRanges->setColumnWidth(0, 200);
  lv_IPRanges->setColumnWidth(1, 150);
  lv_IPRanges->setColumnWidth(2, 150);
  lv_IPRanges->verticalHeader()->hide();
  lv_IPRanges->setSelectionBehavior(QAbstractItemView::SelectRows);
  lv_IPRanges->setSelectionMode(QAbstractItemView::SingleSelection);
  // This stops text editing in the table. The check box in the first column still reacts to
  // clicks, because it depends on the item flags set in FillIPList and not on the edit triggers.
  lv_IPRanges->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lv_IPRanges->horizontalHeader()->setSectionsClickable(false);
  lv_IPRanges->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(lv_IPRanges, 1);
  Action_AddIPRange = new QAction(QStringLiteral("Neu..."), this);
  Action_EditIPRange = new QAction(QStringLiteral("Bearbeiten..."), this);
  Action_DeleteIPRange = new QAction(QStringLiteral("Löschen"), this);
  Action_ExportIPRanges = new QAction(QStringLiteral("Exportieren..."), this);
  Action_ImportIPRanges = new QAction(QStringLiteral("Importieren..."), this);
  PopupMenu2 = new QMenu(this);
  PopupMenu2->addActions({Action_AddIPRange, Action_EditIPRange});
  PopupMenu2->addSeparator();
  PopupMenu2->addAction(Action_DeleteIPRange);
  PopupMenu2->addSeparator();
  PopupMenu2->addActions({Action_ExportIPRanges, Action_ImportIPRanges});
}

// Built like the alias page, with a list of file masks in addition. Edit_LogFilesFolder has no
// event filter, so its text is stored when ApplyLogFilesEdits next runs.
void TServer_Settings_Form::buildLogsPage(QWidget *page) {
  auto *row = new QHBoxLayout(page);
  fLogFilesModel = new QStandardItemModel(0, 3, this);
  fLogFilesModel->setHorizontalHeaderLabels(
      {QStringLiteral("Alias"), QStringLiteral("Verzeichnis"), QStringLiteral("Dateimasken")});
  ListView_LogFilesAlias = aliasView(page, fLogFilesModel, "ListView_LogFilesAlias");
  ListView_LogFilesAlias->setFixedWidth(217);
  row->addWidget(ListView_LogFilesAlias);
  auto *details = new QGridLayout;
  details->addWidget(new QLabel(QStringLiteral("Verzeichnis"), page), 0, 0, 1, 2);
  Edit_LogFilesFolder = new QLineEdit(page);
  Edit_LogFilesFolder->setObjectName(QStringLiteral("Edit_LogFilesFolder"));
  details->addWidget(Edit_LogFilesFolder, 1, 0);
  SpeedButton3 = browseButton(page, "SpeedButton3");
  details->addWidget(SpeedButton3, 1, 1);
  details->addWidget(new QLabel(QStringLiteral("Dateimasken"), page), 2, 0, 1, 2);
  lb_FileAMasks = new QListWidget(page);
  lb_FileAMasks->setObjectName(QStringLiteral("lb_FileAMasks"));
  lb_FileAMasks->setContextMenuPolicy(Qt::CustomContextMenu);
  details->addWidget(lb_FileAMasks, 3, 0, 1, 2);
  row->addLayout(details, 1);
  Action_AddLogFilesAlias = new QAction(QStringLiteral("Neu..."), this);
  Action_DeleteAlogFilesAlias = new QAction(QStringLiteral("Löschen"), this);
  Action_BrowseForLogFilesFolder = new QAction(QStringLiteral("..."), this);
  PopupMenu3 = new QMenu(this);
  QMenu *view = PopupMenu3->addMenu(QStringLiteral("Ansicht"));
  // The view actions come from buildAliasPage. One set serves both lists, and the handler finds
  // out at run time which list is meant.
  view->addActions({Action_LVIcon, Action_LVList, Action_LVReport});
  PopupMenu3->addSeparator();
  PopupMenu3->addActions({Action_AddLogFilesAlias, Action_DeleteAlogFilesAlias});
  Action_AddFileMaskItem = new QAction(QStringLiteral("Hinzufügen..."), this);
  Action_EditFileMaskItem = new QAction(QStringLiteral("Bearbeiten..."), this);
  Action_DeleteFileMaskItem = new QAction(QStringLiteral("Löschen"), this);
  PopupMenu4 = new QMenu(this);
  PopupMenu4->addActions({Action_AddFileMaskItem, Action_EditFileMaskItem});
  PopupMenu4->addSeparator();
  PopupMenu4->addAction(Action_DeleteFileMaskItem);
}

void TServer_Settings_Form::connectHandlers() {
  // The lambdas below keep a reference to this part of fSettings. It stays valid because loading
  // assigns into the existing fSettings object and leaves the object itself in place.
  auto &br = fSettings.BackupRestoreSettings;
  connect(Button1, &QPushButton::clicked, this, &TServer_Settings_Form::Action_TerminateExecute);
  // Alias-Manager
  connect(Action_AddAlias, &QAction::triggered, this, &TServer_Settings_Form::Action_AddAliasExecute);
  connect(Action_DeleteAlias, &QAction::triggered, this, &TServer_Settings_Form::Action_DeleteAliasExecute);
  connect(ListView_Alias->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TServer_Settings_Form::ListView_AliasSelectItem);
  // A name edited in the list is stored at once. The entry's index comes from the item data
  // written by refillAliasView and is checked against the list before use.
  connect(fAliasModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
    // fUpdateMode is set while the program itself changes the model. Changes in the other columns
    // are ignored too, since those only display values.
    if (fUpdateMode || item->column() != 0) return;
    const int index = item->data(Qt::UserRole).toInt();
    if (index >= 0 && index < fSettings.AliasList.Count())
      fSettings.AliasList.SetAlias(index, s(item->text()));
  });
  // The alias check boxes use clicked, which setChecked does not emit. ShowDetails can thus set
  // them for another alias without running these handlers.
  connect(CheckBox_ReadOnly, &QCheckBox::clicked, this, &TServer_Settings_Form::CheckBox_ReadOnlyClick);
  connect(CheckBox_UseEncryption, &QCheckBox::clicked, this,
          &TServer_Settings_Form::CheckBox_UseEncryptionClick);
  connect(SpeedButton1, &QToolButton::clicked, Action_BrowseForFolder, &QAction::trigger);
  connect(Action_BrowseForFolder, &QAction::triggered, this,
          &TServer_Settings_Form::Action_BrowseForFolderExecute);
  connect(Action_BrowseForFolder, &QAction::enabledChanged, SpeedButton1, &QToolButton::setEnabled);
  // The actions belong to two menus, so the list is found through the keyboard focus, which the
  // popup handler gives to the list it opens for. If no tree view has the focus, the current page
  // decides. Symbol and list style look the same: the name column alone, without a header.
  auto viewStyle = [this](bool details) {
    auto *view = qobject_cast<QTreeView *>(QApplication::focusWidget());
    if (!view) view = Pages->currentIndex() == pgLogs ? ListView_LogFilesAlias : ListView_Alias;
    view->setHeaderHidden(!details);
    // Column 0 holds the name and stays visible; the loop covers columns 1 and 2 of the three in
    // the models.
    for (int c = 1; c < 3; ++c)
      view->setColumnHidden(c, !details);
  };
  connect(Action_LVIcon, &QAction::triggered, this, [viewStyle] { viewStyle(false); });
  connect(Action_LVList, &QAction::triggered, this, [viewStyle] { viewStyle(false); });
  connect(Action_LVReport, &QAction::triggered, this, [viewStyle] { viewStyle(true); });
  // Connects one list with its menu and its delete action. The check marks and the state of the
  // delete action are worked out on each opening, so they fit the list that was clicked although
  // the view actions are shared.
  auto popup = [this](QTreeView *view, QMenu *menu, QAction *del) {
    connect(view, &QTreeView::customContextMenuRequested, this, [this, view, menu, del](const QPoint &p) {
      // The focus must move to this list before the menu opens, because the view style handler
      // uses it to choose the list.
      view->setFocus();
      const bool details = !view->isHeaderHidden();
      Action_LVReport->setChecked(details);
      Action_LVList->setChecked(!details);
      Action_LVIcon->setChecked(false);
      del->setEnabled(selectedRow(view) >= 0);
      menu->popup(view->viewport()->mapToGlobal(p));
    });
  };
  popup(ListView_Alias, PopupMenu1, Action_DeleteAlias);
  popup(ListView_LogFilesAlias, PopupMenu3, Action_DeleteAlogFilesAlias);
  // User
  connect(Button2, &QPushButton::clicked, this, &TServer_Settings_Form::Action_EnterUserExecute);
  // Einstellungen
  connect(edt_TempDir, &QLineEdit::textChanged, this, [&br](const QString &t) { br.SetTempDirectory(s(t)); });
  connect(SpeedButton2, &QToolButton::clicked, this, &TServer_Settings_Form::Action_SearchTempDirExecute);
  // An index of -1 means that no entry is selected, which FillOptions sets when the stored page
  // size is not in the list. Ignoring it keeps the stored size until the user picks another.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this, &br](int i) {
    if (i >= 0) br.SetPageSize(ComboBox1->itemData(i).toInt());
  });
  // Stores the number on every change of the text, not when the field is left. With refill set,
  // FillOptions follows so that the other controls show what the settings now hold.
  auto spinStore = [this](base::TQIR_SpinEdit *f, std::function<void(int32_t)> store, bool refill) {
    connect(f, &QLineEdit::textChanged, this, [this, f, store, refill] {
      store(f->Value());
      if (refill) FillOptions();
    });
  };
  spinStore(
      edt_PageBuffers, [&br](int32_t v) { br.SetPageBuffers(v); }, false);
  spinStore(
      se_MaxBackupFileSize, [&br](int32_t v) { br.SetMaxBackupFileSizeMB(v); }, true);
  spinStore(
      se_CompressionLevel, [&br](int32_t v) { br.SetCompressionLevel(v); }, true);
  spinStore(
      se_MaxDBFileSize, [&br](int32_t v) { br.SetMaxFileSizeMB(v); }, true);
  spinStore(
      se_ServerPort, [&br](int32_t v) { br.SetServerPort(v); }, true);
  // The toggled signal also fires when the program changes the box, so these handlers run during
  // FillOptions as well. The stored value equals the shown one by then, and the nesting comes to
  // an end.
  auto checkStore = [this](QCheckBox *c, std::function<void(bool)> store, bool refill) {
    connect(c, &QCheckBox::toggled, this, [this, store, refill](bool on) {
      store(on);
      if (refill) FillOptions();
    });
  };
  checkStore(
      cbo_VerifyBackup, [&br](bool v) { br.SetVerifyBackup(v); }, true);
  checkStore(
      cbo_DirectIO, [&br](bool v) { br.SetDirectIO(v); }, true);
  checkStore(
      cbo_ShutdownDB, [&br](bool v) { br.SetShutdownDB(v); }, true);
  checkStore(
      cbo_UserServerCopy, [&br](bool v) { br.SetUseServerCopy(v); }, true);
  checkStore(
      cbo_ServerForceShutdown, [&br](bool v) { br.SetServerForceShutdown(v); }, true);
  checkStore(
      cbo_MultiFileDBS,
      [this, &br](bool v) {
        // The value is stored first and then read back for the test, so the warning depends on
        // what the settings hold. fCreating keeps it from appearing when the window opens with the
        // option already on.
        br.SetMultiFileDBS(v);
        if (br.MultiFileDBS() && !fCreating)
          SettingsMessageDlg(Message("MO_BackupCompatibilityWarning"), TSettingsDlgType::Warning, sbOK);
      },
      true);
  // Changing the selection in the group reports two buttons, the one switched off and the one
  // switched on. Storing both could leave the old class behind, so the first kind is skipped.
  connect(rg_PriorityClass, &QButtonGroup::idToggled, this, [&br](int id, bool on) {
    if (on) br.SetProcessPriorityClass(id);
  });
  connect(Button3, &QPushButton::clicked, this, &TServer_Settings_Form::Button3Click);
  // Inkrementelle Sicherungen
  connect(edt_IncrementalBackupDir, &QLineEdit::textChanged, this,
          [&br](const QString &t) { br.SetIncrementalBackupDir(s(t)); });
  connect(SpeedButton4, &QToolButton::clicked, this,
          &TServer_Settings_Form::Action_SelectIncrementalBackupDirExecute);
  checkStore(
      chk_UseDatabaseIDSubStructure, [&br](bool v) { br.SetIncrementalBackupUseDatabaseIDSubStructure(v); },
      false);
  // Benachrichtigung
  connect(cbo_ActivateNotification, &QCheckBox::toggled, this, [this, &br](bool on) {
    // The setting has to be stored first, because EnableNotificationControls reads it from
    // fSettings and not from the check box.
    br.SetActivate_Notification(on);
    EnableNotificationControls();
  });
  checkStore(
      cbo_ErrorNotificationOnly, [&br](bool v) { br.SetErrorNotificationOnly(v); }, false);
  checkStore(
      cbo_ErrorNotificationHighPriority, [&br](bool v) { br.SetErrorNotificationHighPriority(v); }, false);
  connect(edt_Message_From, &QLineEdit::textChanged, this,
          [&br](const QString &t) { br.SetMessage_From(s(t)); });
  connect(Action_Edit_SMTP_Server, &QAction::triggered, this,
          &TServer_Settings_Form::Action_Edit_SMTP_ServerExecute);
  connect(Action_Edit_ReciepientsList, &QAction::triggered, this,
          &TServer_Settings_Form::Action_Edit_ReciepientsListExecute);
  connect(Action_Test_EMailSettings, &QAction::triggered, this,
          &TServer_Settings_Form::Action_Test_EMailSettingsExecute);
  // Sicherheit
  connect(chk_IPAllowAll, &QCheckBox::toggled, this, [this](bool on) {
    // FillIPList then locks or unlocks the table and its actions. It also compares the check box
    // with the flag, finds them equal and so does not start this handler again.
    fSettings.IPRangeList.SetAllowAll(on);
    FillIPList();
  });
  // The check box in the first column decides whether a range is applied. The row number serves
  // directly as the list index, since FillIPList puts range i into row i.
  connect(lv_IPRanges, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
    if (fUpdateMode || item->column() != 0) return;
    const int row = item->row();
    if (row >= 0 && row < fSettings.IPRangeList.Count())
      fSettings.IPRangeList[row].ApplyRange = item->checkState() == Qt::Checked;
  });
  connect(Action_AddIPRange, &QAction::triggered, this, &TServer_Settings_Form::Action_AddIPRangeExecute);
  connect(Action_EditIPRange, &QAction::triggered, this, &TServer_Settings_Form::Action_EditIPRangeExecute);
  connect(Action_DeleteIPRange, &QAction::triggered, this,
          &TServer_Settings_Form::Action_DeleteIPRangeExecute);
  connect(Action_ExportIPRanges, &QAction::triggered, this,
          &TServer_Settings_Form::Action_ExportIPRangesExecute);
  connect(Action_ImportIPRanges, &QAction::triggered, this,
          &TServer_Settings_Form::Action_ImportIPRangesExecute);
  // Editing and deleting need a selected row and restricted access. Exporting depends only on
  // there being at least one range.
  connect(lv_IPRanges, &QTableWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    const bool selected = !lv_IPRanges->selectedItems().isEmpty();
    Action_DeleteIPRange->setEnabled(selected && !fSettings.IPRangeList.AllowAll());
    Action_EditIPRange->setEnabled(selected && !fSettings.IPRangeList.AllowAll());
    Action_ExportIPRanges->setEnabled(fSettings.IPRangeList.Count() > 0);
    PopupMenu2->popup(lv_IPRanges->viewport()->mapToGlobal(p));
  });
  // Konfigurations-und Logdateien
  connect(ListView_LogFilesAlias->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TServer_Settings_Form::ListView_LogFilesAliasClick);
  // Same handling as for renamed aliases, but for the groups of configuration and log files.
  connect(fLogFilesModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem *item) {
    if (fUpdateMode || item->column() != 0) return;
    const int index = item->data(Qt::UserRole).toInt();
    if (index >= 0 && index < fSettings.LogFilesList.Count())
      fSettings.LogFilesList.SetAlias(index, s(item->text()));
  });
  connect(Action_AddLogFilesAlias, &QAction::triggered, this,
          &TServer_Settings_Form::Action_AddLogFilesAliasExecute);
  connect(Action_DeleteAlogFilesAlias, &QAction::triggered, this,
          &TServer_Settings_Form::Action_DeleteAlogFilesAliasExecute);
  connect(SpeedButton3, &QToolButton::clicked, Action_BrowseForLogFilesFolder, &QAction::trigger);
  connect(Action_BrowseForLogFilesFolder, &QAction::triggered, this,
          &TServer_Settings_Form::Action_BrowseForLogFilesFolderExecute);
  connect(Action_BrowseForLogFilesFolder, &QAction::enabledChanged, SpeedButton3, &QToolButton::setEnabled);
  connect(Action_AddFileMaskItem, &QAction::triggered, this,
          &TServer_Settings_Form::Action_AddFileMaskItemExecute);
  connect(Action_EditFileMaskItem, &QAction::triggered, this,
          &TServer_Settings_Form::Action_EditFileMaskItemExecute);
  connect(Action_DeleteFileMaskItem, &QAction::triggered, this,
          &TServer_Settings_Form::Action_DeleteFileMaskItemExecute);
  // The mask list is enabled only while a group is shown. Without a group there is nothing to
  // which a mask could be added.
  connect(lb_FileAMasks, &QListWidget::customContextMenuRequested, this, [this](const QPoint &p) {
    const bool on = lb_FileAMasks->isEnabled();
    Action_AddFileMaskItem->setEnabled(on);
    Action_EditFileMaskItem->setEnabled(on && lb_FileAMasks->currentRow() >= 0);
    Action_DeleteFileMaskItem->setEnabled(on && lb_FileAMasks->currentRow() >= 0);
    PopupMenu4->popup(lb_FileAMasks->viewport()->mapToGlobal(p));
  });
}

// ---------------------------------------------------------------------------------------------------
// Loading and saving

bool TServer_Settings_Form::LoadSettings() {
  const std::filesystem::path file = service::TGlobals::DSSettingsFile();
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  // A file that does not exist gives no error here and leads to the default branch. An error, such
  // as a directory that may not be read, must not be taken for a missing file, or the next save
  // could put default settings in place of the real ones.
  if (ec) throw ESettingsFormLoadError(file.string() + ": " + ec.message());
  // Everything is read into a separate object, so fSettings keeps its former content if the file
  // turns out to be faulty halfway.
  config::TSettingsFile next;
  if (exists) {
    try {
      next.LoadFromFile(file);
    } catch (const std::exception &e) {
      // Whatever goes wrong while reading reaches the creator of the form as a single exception
      // type, with the original text kept.
      throw ESettingsFormLoadError(e.what());
    }
  } else {
    // As the service admits peers while it has read no settings file: loopback only.
    next.IPRangeList.SetAllowAll(false);
    // Clearing first makes sure the loopback block added below is the one range in the list.
    next.IPRangeList.Clear();
    auto &local = next.IPRangeList.NewItem();
    local.FromIP = config::TIPV4Address::FromString("127.0.0.0");
    local.ToIP = config::TIPV4Address::FromString("127.255.255.255");
    local.Description = "local";
  }
  fSettings = std::move(next);
  return true;
}

// True means that the caller may go on: either the file was written, or writing failed and the
// user chose to ignore the error. False means that the user wants to stay in the form, for example
// to try again.
bool TServer_Settings_Form::SaveSettings() {
  try {
    fSettings.SaveToFile(service::TGlobals::DSSettingsFile());
    return true;
  } catch (const std::exception &e) {
    return SettingsMessageDlg(e.what(), TSettingsDlgType::Error, sbOK | sbIgnore) == dlgIgnore;
  }
}

// Returns the first field whose number is outside its limits, after showing its page and selecting
// its text, or null when all are in order. Callers run it before saving, because FillOptions
// leaves such an entry standing instead of correcting it. With 12 typed as compression level, for
// instance, the limits 0 to 9 make this field the result.
base::TQIR_SpinEdit *TServer_Settings_Form::InvalidSpinField() {
  for (base::TQIR_SpinEdit *f :
       {edt_PageBuffers, se_MaxBackupFileSize, se_CompressionLevel, se_MaxDBFileSize, se_ServerPort})
    if (!f->ValueValid()) {
      ShowPage(pgOptions);
      f->setFocus();
      f->selectAll();
      return f;
    }
  return nullptr;
}

// Stores and closes. The steps build on each other: numbers are checked first, then the detail
// fields of both lists are moved into fSettings, and then the file is written. A user name or
// password not yet taken over with Button2 is not included in the save.
void TServer_Settings_Form::Action_TerminateExecute() {
  if (InvalidSpinField()) return;
  ApplyAliasEdits();
  ApplyLogFilesEdits();
  if (!SaveSettings()) return;
  // Reached only after SaveSettings has returned true. A close through the window's close box does
  // not come this way and leaves the flag as it was.
  fTerminated = true;
  close();
}

void TServer_Settings_Form::closeEvent(QCloseEvent *event) {
  // The close box ends the program without applying or saving anything.
  event->accept();
}

// ---------------------------------------------------------------------------------------------------
// Filling the pages

void TServer_Settings_Form::FillUser() {
  // Both password fields receive the stored password, so pressing Button2 without having changed
  // anything passes the comparison in Action_EnterUserExecute.
  Edit_UserName->setText(q(fSettings.User.GetUserName()));
  Edit_PW1->setText(q(fSettings.User.GetPassWord()));
  Edit_PW2->setText(q(fSettings.User.GetPassWord()));
}

// Brings the controls into line with the stored options. A control that changes here runs its
// handler, which stores the same value and may call this method again before the outer call has
// finished. The nesting ends because controls already showing the stored value send no signal.
// Keep the comparisons before each setText and SetValue for that reason.
void TServer_Settings_Form::FillOptions() {
  auto &br = fSettings.BackupRestoreSettings;
  auto setSpin = [this](base::TQIR_SpinEdit *f, int32_t v) {
    // Leaving an equal value alone keeps the cursor where it is. This matters because the user's
    // own typing in one of these fields leads back here through its handler.
    if (f->ValueValid() && f->Value() == v) return;
    // After the first fill an edit that holds a value outside its range keeps it (the save refuses
    // it), so that a refill after another change does not overwrite what the user is typing.
    if (!fCreating && !f->ValueValid()) return;
    f->SetValue(v);
  };

  cbo_MultiFileDBS->setChecked(br.MultiFileDBS());
  cbo_VerifyBackup->setChecked(br.VerifyBackup());
  // The box is hidden, disabled and created unchecked, so this causes no change and no signal, and
  // the stored value is not touched by it.
  cbo_ShutdownDB->setChecked(false);
  setSpin(se_MaxDBFileSize, br.MaxFileSizeMB());
  se_MaxDBFileSize->setEnabled(cbo_MultiFileDBS->isChecked());
  setSpin(se_MaxBackupFileSize, br.MaxBackupFileSizeMB());
  setSpin(se_CompressionLevel, br.CompressionLevel());
  const int32_t port = br.ServerPort();
  setSpin(se_ServerPort,
          port >= se_ServerPort->MinValue() && port <= se_ServerPort->MaxValue() ? port : 3050);
  // Setting a text moves the cursor to the end of the field, so it is done only where the text
  // really differs.
  if (edt_TempDir->text() != q(br.TempDirectory())) edt_TempDir->setText(q(br.TempDirectory()));
  // With no matching entry the index stays -1 and the box shows no selection. The handler ignores
  // -1, so an unusual page size from the file survives unless the user chooses another.
  int page = -1;
  for (int i = 0; i < ComboBox1->count(); ++i)
    if (ComboBox1->itemData(i).toInt() == br.PageSize()) page = i;
  ComboBox1->setCurrentIndex(page);
  setSpin(edt_PageBuffers, br.PageBuffers());
  if (edt_Message_From->text() != q(br.Message_From())) edt_Message_From->setText(q(br.Message_From()));
  cbo_ActivateNotification->setChecked(br.Activate_Notification());
  cbo_ErrorNotificationOnly->setChecked(br.ErrorNotificationOnly());
  cbo_ErrorNotificationHighPriority->setChecked(br.ErrorNotificationHighPriority());
  // The group has no button for an id outside the list of names. The selection then stays as it is
  // instead of a null pointer being used.
  if (QAbstractButton *b = rg_PriorityClass->button(br.ProcessPriorityClass())) b->setChecked(true);
  cbo_ServerForceShutdown->setChecked(br.ServerForceShutdown());
  EnableNotificationControls();
  cbo_UserServerCopy->setChecked(br.UseServerCopy());
  // The port and the forced shutdown matter only with a separate server process, so both follow
  // that option.
  se_ServerPort->setEnabled(br.UseServerCopy());
  cbo_ServerForceShutdown->setEnabled(br.UseServerCopy());
  cbo_DirectIO->setChecked(br.DirectIO());
}

// Works from the stored setting, so it gives the same result when called from the check box
// handler and from FillOptions. The main check box is not among the controls, as it must remain
// usable to switch the notification back on.
void TServer_Settings_Form::EnableNotificationControls() {
  const bool on = fSettings.BackupRestoreSettings.Activate_Notification();
  for (QWidget *w : {static_cast<QWidget *>(edt_Message_From), static_cast<QWidget *>(lbl_Message_From),
                     static_cast<QWidget *>(cbo_ErrorNotificationOnly),
                     static_cast<QWidget *>(cbo_ErrorNotificationHighPriority)})
    w->setEnabled(on);
  for (QAction *a : {Action_Edit_SMTP_Server, Action_Edit_ReciepientsList, Action_Test_EMailSettings})
    a->setEnabled(on);
}

// Rebuilds the whole table from the list; rows and list entries share the same index afterwards,
// which the handlers rely on.
void TServer_Settings_Form::FillIPList() {
  auto &list = fSettings.IPRangeList;
  // Has to be read before the rows are removed, since emptying the table also loses the current
  // row.
  const int selected = lv_IPRanges->currentRow();
  // Creating items and setting their check state counts as a change for the table. Without the
  // flag the itemChanged handler would treat the rows being built as the user's input.
  fUpdateMode = true;
  lv_IPRanges->setRowCount(0);
  for (int i = 0; i < list.Count(); ++i) {
    lv_IPRanges->insertRow(i);
    auto *caption = new QTableWidgetItem(q(list[i].Description));
    caption->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    caption->setCheckState(list[i].ApplyRange ? Qt::Checked : Qt::Unchecked);
    lv_IPRanges->setItem(i, 0, caption);
    lv_IPRanges->setItem(i, 1, new QTableWidgetItem(q(list[i].FromIP.ToString())));
    lv_IPRanges->setItem(i, 2, new QTableWidgetItem(q(list[i].ToIP.ToString())));
  }
  // The old position can lie past the end after a deletion. With three ranges and the last one
  // deleted, selected is 2 and the count is 2, so no row is selected.
  if (selected >= 0 && selected < list.Count()) lv_IPRanges->selectRow(selected);
  fUpdateMode = false;
  // The two can differ after loading or importing. Setting the box runs its handler, which calls
  // this method once more; fUpdateMode is already off by then and the nested call finds both
  // equal.
  if (chk_IPAllowAll->isChecked() != list.AllowAll()) chk_IPAllowAll->setChecked(list.AllowAll());
  const bool enabled = !list.AllowAll();
  lv_IPRanges->setEnabled(enabled);
  for (QAction *a : {Action_AddIPRange, Action_EditIPRange, Action_DeleteIPRange})
    a->setEnabled(enabled);
}

void TServer_Settings_Form::FillIncremental() {
  auto &br = fSettings.BackupRestoreSettings;
  edt_IncrementalBackupDir->setText(q(br.IncrementalBackupDir()));
  chk_UseDatabaseIDSubStructure->setChecked(br.IncrementalBackupUseDatabaseIDSubStructure());
}

// Gives the list index stored with the selected row, or -1 if there is not exactly one selected
// row. Callers treat -1 as nothing selected.
int TServer_Settings_Form::selectedRow(QTreeView *view) const {
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.first().data(Qt::UserRole).toInt() : -1;
}

namespace {

// Fills an alias list view: one entry per row (name editable, the other columns not), each with its
// index as data. Selects `select`, or without one (-1) the entry at the position that was selected
// (limited to the last entry). Returns the selected index, -1 for none.
int refillAliasView(QTreeView *view, QStandardItemModel *model,
                    const std::vector<std::array<QString, 3>> &rows, int select = -1) {
  // The selection has to be noted before the rows are removed, because it disappears with them.
  if (select < 0) {
    const QModelIndexList before = view->selectionModel()->selectedRows();
    if (before.size() == 1) select = before.first().row();
  }
  model->removeRows(0, model->rowCount());
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    QList<QStandardItem *> items;
    for (const QString &text : rows[static_cast<size_t>(i)]) {
      auto *item = new QStandardItem(text);
      // The index is stored with each column's item, so a lookup works whichever cell it starts
      // from. It goes stale as soon as the underlying list gains or loses an entry, hence the full
      // refill after each such change.
      item->setData(i, Qt::UserRole);
      // The row is still empty when its first item is created, so exactly the name column becomes
      // editable.
      item->setEditable(items.isEmpty());
      items << item;
    }
    model->appendRow(items);
  }
  if (select < 0 || rows.empty()) return -1;
  // Example: of three entries the last, index 2, is deleted. Two rows remain and min(2, 1) selects
  // index 1, the new last entry. If index 0 is deleted, 0 stays valid and selects the entry that
  // moved up.
  select = std::min(select, static_cast<int>(rows.size()) - 1);
  view->selectionModel()->select(model->index(select, 0),
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setCurrentIndex(model->index(select, 0));
  return select;
}

} // namespace

// Rebuilds the list from fSettings and shows the details of the entry selected afterwards. Fields
// that are still to be kept must have been applied before, since ShowDetails overwrites them.
void TServer_Settings_Form::RefillAliasList(int select) {
  std::vector<std::array<QString, 3>> rows;
  for (const auto &a : fSettings.AliasList)
    rows.push_back({q(a.Alias), q(a.Path), a.ReadOnly ? q(Message("MessageObject_ReadOnly")) : QString()});
  // Removing and selecting rows changes the selection. Without the flag ListView_AliasSelectItem
  // would run in the middle and store the fields under the old index, which may belong to another
  // alias by now.
  fUpdateMode = true;
  fCurrAliasIndex = refillAliasView(ListView_Alias, fAliasModel, rows, select);
  fUpdateMode = false;
  ShowDetails();
}

// Counterpart of RefillAliasList for the log file groups, with the same need to apply pending
// edits first.
void TServer_Settings_Form::RefillLogFilesList(int select) {
  std::vector<std::array<QString, 3>> rows;
  for (const auto &a : fSettings.LogFilesList)
    rows.push_back({q(a.Alias), q(a.Path), q(a.FileMasks)});
  fUpdateMode = true;
  FCurrLogFilesIndex = refillAliasView(ListView_LogFilesAlias, fLogFilesModel, rows, select);
  fUpdateMode = false;
  ShowDetails();
}

// Fills the detail fields of both list pages from fSettings, whichever list caused the call. An
// index outside its list, -1 included, empties and disables the fields of that page. Whatever is
// still unsaved in the fields of either page is replaced, so it has to be applied beforehand.
void TServer_Settings_Form::ShowDetails() {
  // Disabling a field that has the focus makes it lose the focus. The flag keeps eventFilter from
  // running Edit_FolderExit at that moment, while the fields belong partly to one alias and partly
  // to the next.
  fShowingDetails = true;
  const auto &aliases = fSettings.AliasList;
  const bool alias = fCurrAliasIndex >= 0 && fCurrAliasIndex < aliases.Count();
  Edit_Folder->setEnabled(alias);
  Edit_Folder->setText(alias ? q(aliases[fCurrAliasIndex].Path) : QString());
  CheckBox_ReadOnly->setEnabled(alias);
  CheckBox_ReadOnly->setChecked(alias && aliases[fCurrAliasIndex].ReadOnly);
  // A read-only alias cannot be encrypted: the box is locked and shown empty even if the stored
  // flag is set. ApplyAliasEdits later takes over what the box shows.
  CheckBox_UseEncryption->setEnabled(alias && !aliases[fCurrAliasIndex].ReadOnly);
  CheckBox_UseEncryption->setChecked(alias && aliases[fCurrAliasIndex].UseEncryption &&
                                     !aliases[fCurrAliasIndex].ReadOnly);
  Action_BrowseForFolder->setEnabled(alias);

  const auto &logs = fSettings.LogFilesList;
  const bool log = FCurrLogFilesIndex >= 0 && FCurrLogFilesIndex < logs.Count();
  Edit_LogFilesFolder->setEnabled(log);
  Edit_LogFilesFolder->setText(log ? q(logs[FCurrLogFilesIndex].Path) : QString());
  // The masks are stored as one text separated by commas. "*.log, *.ini" becomes two entries,
  // "*.log" and "*.ini", with the blank removed; empty parts as in "*.log,,*.ini" are left out.
  lb_FileAMasks->clear();
  if (log)
    for (const QString &mask :
         q(logs[FCurrLogFilesIndex].FileMasks).split(QLatin1Char(','), Qt::SkipEmptyParts))
      lb_FileAMasks->addItem(mask.trimmed());
  lb_FileAMasks->setEnabled(log);
  Action_BrowseForLogFilesFolder->setEnabled(log);
  fShowingDetails = false;
}

// ---------------------------------------------------------------------------------------------------
// Alias-Manager

void TServer_Settings_Form::ApplyAliasEdits() {
  auto &list = fSettings.AliasList;
  // Without a shown alias the fields are empty and disabled, and storing them would have no
  // target. This also covers the time after a deletion, when the index is -1.
  if (fCurrAliasIndex < 0 || fCurrAliasIndex >= list.Count()) return;
  list.SetPath(fCurrAliasIndex, s(Edit_Folder->text()));
  list.SetReadOnly(fCurrAliasIndex, CheckBox_ReadOnly->isChecked());
  list.SetUseEncryption(fCurrAliasIndex, CheckBox_UseEncryption->isChecked());
}

// Runs when the user selects another alias. The fields are stored under the old index first, and
// only then does the index move and ShowDetails fill in the new alias.
void TServer_Settings_Form::ListView_AliasSelectItem() {
  if (fUpdateMode) return;
  // A folder typed for the alias shown so far goes with it, not lost with the change of selection.
  ApplyAliasEdits();
  // Moving this above ApplyAliasEdits would write the folder of the previous alias into the newly
  // selected one.
  fCurrAliasIndex = selectedRow(ListView_Alias);
  ShowDetails();
  // The list's third column tells the read-only state of the alias left behind.
  for (int i = 0; i < fAliasModel->rowCount(); ++i) {
    // Relies on the model having one row per alias in the same order as the list, which
    // RefillAliasList establishes.
    const auto &a = fSettings.AliasList[i];
    fUpdateMode = true;
    fAliasModel->item(i, 1)->setText(q(a.Path));
    fAliasModel->item(i, 2)->setText(a.ReadOnly ? q(Message("MessageObject_ReadOnly")) : QString());
    fUpdateMode = false;
  }
}

// Tests by really creating a file, so mount options and access lists count as well as the
// permission bits. A folder that does not exist gives false too. For "/srv/backup" the pattern
// becomes "/srv/backup/IBDSXXXXXX".
bool TServer_Settings_Form::FolderWritable(const std::string &folder) {
  // An empty name must be turned away here, since back() needs at least one character and the
  // added slash would otherwise test the root directory.
  if (folder.empty()) return false;
  std::string name = folder;
  if (name.back() != '/') name += '/';
  name += "IBDSXXXXXX";
  // mkstemp replaces the six X in the buffer with the characters it chose. The name therefore has
  // to be a writable copy, and the unlink below needs that changed name to remove the test file
  // again.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(name.c_str());
  return true;
}

// Sets read-only when the folder cannot be written to, which includes an empty field. It works in
// one direction: a writable folder does not clear the mark, because read-only may also be the
// user's wish. The box is disabled when no alias is shown, and nothing happens then.
void TServer_Settings_Form::ReadOnlyFolderCheck() {
  if (!FolderWritable(s(Edit_Folder->text())) && CheckBox_ReadOnly->isEnabled()) {
    CheckBox_ReadOnly->setChecked(true);
    if (fCurrAliasIndex >= 0) fSettings.AliasList.SetReadOnly(fCurrAliasIndex, true);
  }
}

// The folder check comes before the state is stored. If the user clears the mark for a folder that
// cannot be written to, the check sets it again, and that is what gets stored and shown.
void TServer_Settings_Form::CheckBox_ReadOnlyClick() {
  if (fShowingDetails) return;
  ReadOnlyFolderCheck();
  if (fCurrAliasIndex >= 0) {
    // The folder is stored as well, because ShowDetails at the end refills the field from
    // fSettings and would otherwise discard what was typed.
    fSettings.AliasList.SetPath(fCurrAliasIndex, s(Edit_Folder->text()));
    fSettings.AliasList.SetReadOnly(fCurrAliasIndex, CheckBox_ReadOnly->isChecked());
  }
  ShowDetails();
}

// The typed folder is stored along with the flag for the same reason as in CheckBox_ReadOnlyClick:
// ShowDetails rewrites the field afterwards.
void TServer_Settings_Form::CheckBox_UseEncryptionClick() {
  if (fShowingDetails) return;
  if (fCurrAliasIndex >= 0) {
    fSettings.AliasList.SetPath(fCurrAliasIndex, s(Edit_Folder->text()));
    fSettings.AliasList.SetUseEncryption(fCurrAliasIndex, CheckBox_UseEncryption->isChecked());
  }
  ShowDetails();
}

// Called when the folder field loses the focus. It adjusts the two check boxes to the typed folder
// but does not store the path; that is left to the next ApplyAliasEdits.
void TServer_Settings_Form::Edit_FolderExit() {
  ReadOnlyFolderCheck();
  CheckBox_UseEncryption->setEnabled(CheckBox_ReadOnly->isEnabled() && !CheckBox_ReadOnly->isChecked());
  if (CheckBox_ReadOnly->isChecked()) CheckBox_UseEncryption->setChecked(false);
}

void TServer_Settings_Form::Action_BrowseForFolderExecute() {
  QString path = Edit_Folder->text();
  if (!BrowseForFolder(this, QStringLiteral("Bitte wählen Sie einen Ordner aus:"), path)) return;
  Edit_Folder->setText(path);
  // The check must run before ApplyAliasEdits, which stores the state of the read-only box
  // together with the new path. ShowDetails then sets the encryption box to match.
  ReadOnlyFolderCheck();
  ApplyAliasEdits();
  ShowDetails();
}

// The value serves as the initial text and receives the result, and it is left alone on cancel. An
// empty text confirmed with OK still counts as an answer and returns true.
bool TServer_Settings_Form::inputQuery(const std::string &caption, const std::string &prompt,
                                       QString &value) {
  QInputDialog dialog(this);
  dialog.setWindowTitle(q(caption));
  dialog.setLabelText(q(prompt));
  dialog.setTextValue(value);
  dialog.setOkButtonText(QStringLiteral("OK"));
  dialog.setCancelButtonText(QStringLiteral("Abbrechen"));
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.textValue();
  return true;
}

void TServer_Settings_Form::Action_AddAliasExecute() {
  QString name;
  if (!inputQuery(Message("MessageObject_InputQuery_Caption"), Message("MessageObject_InputQuery_Prompt"),
                  name))
    return;
  // Applied after the question, so cancelling leaves everything as it was, and before the new
  // entry is selected, because the fields are refilled for it.
  ApplyAliasEdits();
  fSettings.AliasList.AddAlias(s(name));
  // Selects the new alias by the last index, which relies on AddAlias putting it at the end.
  RefillAliasList(fSettings.AliasList.Count() - 1);
}

// The fields of the deleted alias are deliberately not applied. The view still has the old row
// selected when the refill starts, so the entry that takes its place is selected next, or the new
// last one.
void TServer_Settings_Form::Action_DeleteAliasExecute() {
  const int index = selectedRow(ListView_Alias);
  if (index < 0) return;
  fSettings.AliasList.Delete(index);
  // After the deletion the old index would point to the following alias or past the end, so it is
  // dropped until the refill supplies the new one.
  fCurrAliasIndex = -1;
  RefillAliasList();
}

// ---------------------------------------------------------------------------------------------------
// User

void TServer_Settings_Form::Action_EnterUserExecute() {
  // The comparison comes first, and a mismatch leaves the stored user unchanged.
  if (Edit_PW1->text() != Edit_PW2->text()) {
    SettingsMessageDlg(Message("MessageObject_PW_Error"), TSettingsDlgType::Error, sbOK);
    Edit_PW1->setFocus();
    return;
  }
  const std::string name = s(Edit_UserName->text()), password = s(Edit_PW1->text());
  // Both texts have to be representable in Windows-1252; Greek letters, for example, are not. They
  // are checked before either is stored, so a refused password does not leave a new name beside
  // the old password. The focus goes to the field at fault.
  for (auto [text, edit] : {std::pair{&name, Edit_UserName}, std::pair{&password, Edit_PW1}})
    if (!platform::IsCp1252Representable(*text)) {
      SettingsMessageDlg(kNotCp1252Text, TSettingsDlgType::Error, sbOK);
      edit->setFocus();
      return;
    }
  // This changes only fSettings. The file receives the new user with the next save.
  fSettings.User.SetUserName(name);
  fSettings.User.SetPassWord(password);
}

// Receives the events of the four fields that installed the form as their filter and handles two
// cases, the enter keys on the user page and the loss of focus of the folder field.
bool TServer_Settings_Form::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == Edit_UserName || watched == Edit_PW1 || watched == Edit_PW2)) {
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      focusNextChild();
      // Returning true consumes the key press, so the line edit does not handle it as well.
      return true;
    }
  }
  // The event is passed on afterwards, because the field needs it for its own state.
  if (event->type() == QEvent::FocusOut && watched == Edit_Folder && !fShowingDetails) Edit_FolderExit();
  return QWidget::eventFilter(watched, event);
}

// Changes the password of WriteAccessUser, which is separate from the account on the user page.
// The dialog starts with the current password, and the stored one changes only when the dialog is
// accepted.
void TServer_Settings_Form::Button3Click() {
  TSetPW_Dlg dialog(this);
  dialog.SetPW(fSettings.WriteAccessUser.GetPassWord());
  if (dialog.exec() == QDialog::Accepted) fSettings.WriteAccessUser.SetPassWord(dialog.PW());
}

// ---------------------------------------------------------------------------------------------------
// Folders of the options

void TServer_Settings_Form::Action_SearchTempDirExecute() {
  QString path = edt_TempDir->text();
  // Setting the text is enough to store the folder, since the textChanged handler writes it to
  // fSettings. On cancel the field is not touched.
  if (BrowseForFolder(this, QStringLiteral("Bitte wählen Sie einen Ordner aus:"), path))
    edt_TempDir->setText(path);
}

void TServer_Settings_Form::Action_SelectIncrementalBackupDirExecute() {
  QString path = edt_IncrementalBackupDir->text();
  // As with the working directory, the textChanged handler does the storing.
  if (BrowseForFolder(this, QStringLiteral("Bitte wählen Sie einen Ordner aus:"), path))
    edt_IncrementalBackupDir->setText(path);
}

// ---------------------------------------------------------------------------------------------------
// Notification

void TServer_Settings_Form::Action_Edit_SMTP_ServerExecute() {
  Tfrm_SMTP_Settings dialog(this);
  // The dialog works on the live settings through this pointer. Its result is not evaluated here,
  // so accepting or discarding the input is the dialog's own business.
  dialog.SetBackupRestoreSettings(&fSettings.BackupRestoreSettings);
  dialog.exec();
}

void TServer_Settings_Form::Action_Edit_ReciepientsListExecute() {
  Tfrm_Edit_RecipientList dialog(this);
  // Same arrangement as for the SMTP dialog: the recipients are handed over by pointer and the
  // result of exec is not used.
  dialog.SetBackupRestoreSettings(&fSettings.BackupRestoreSettings);
  dialog.exec();
}

// Saves first and then sends, so the test has a lasting effect: pending changes from the other
// pages go into the file too. The number check and the two apply calls match those of
// Action_TerminateExecute for that reason.
void TServer_Settings_Form::Action_Test_EMailSettingsExecute() {
  if (InvalidSpinField()) return;
  ApplyAliasEdits();
  ApplyLogFilesEdits();
  // The mail sender reads its settings from the file: nothing is sent unless it holds these.
  if (!SaveSettings()) return;
  std::string error;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  try {
    // A failure can come back as a text or as an exception. Both end up in error, and an empty
    // text stands for success. Catching the exception here also makes sure the busy cursor is
    // taken back before a message appears.
    error = service::SendMail("Vesk-Sicherungsserver",
                              {"Diese Mail wurde vom Vesk - Sicherungsserver versandt",
                               "um die Einstellungen der Benachrichtigungsoptionen zu testen!"},
                              false);
  } catch (const std::exception &e) {
    error = e.what();
  }
  QApplication::restoreOverrideCursor();
  if (!error.empty()) {
    SettingsMessageDlg(error, TSettingsDlgType::Error, sbOK);
    return;
  }
  SettingsMessageDlg(Message("MO_Email_Tested"), TSettingsDlgType::Information, sbOK);
}

// ---------------------------------------------------------------------------------------------------
// Sicherheit

void TServer_Settings_Form::Action_AddIPRangeExecute() {
  auto &list = fSettings.IPRangeList;
  // With unrestricted access the ranges are locked in the table, so the handler refuses as well.
  if (list.AllowAll()) return;
  // The range is added first so that it is visible and selected in the table while it is being
  // edited. If the dialog is not confirmed it is removed again. With three ranges the new one has
  // index 3; after a cancel the count is back to 3 and FillIPList selects nothing.
  list.NewItem();
  const int index = list.Count() - 1;
  FillIPList();
  lv_IPRanges->selectRow(index);
  if (!EditIPRange(list[index], this)) list.Delete(index);
  FillIPList();
}

void TServer_Settings_Form::Action_EditIPRangeExecute() {
  const int row = lv_IPRanges->currentRow();
  // The row is checked against the list too, because currentRow gives -1 when the table has no
  // current row.
  if (fSettings.IPRangeList.AllowAll() || row < 0 || row >= fSettings.IPRangeList.Count()) return;
  if (EditIPRange(fSettings.IPRangeList[row], this)) FillIPList();
}

void TServer_Settings_Form::Action_DeleteIPRangeExecute() {
  const int row = lv_IPRanges->currentRow();
  if (fSettings.IPRangeList.AllowAll() || row < 0 || row >= fSettings.IPRangeList.Count()) return;
  // The refill keeps the position, so the next range moves into the selection unless the last one
  // was deleted.
  fSettings.IPRangeList.Delete(row);
  FillIPList();
}

// Serves both export and import, and returns an empty string when the user cancels. Import accepts
// only a file that exists, while export also takes a new name.
QString TServer_Settings_Form::chooseIPRangesFile(bool save) {
  QFileDialog dialog(this, save ? QStringLiteral("IP-Bereiche exportieren")
                                : QStringLiteral("IP-Bereiche importieren"));
  dialog.setObjectName(save ? QStringLiteral("fsd_IPRanges") : QStringLiteral("fod_IPRanges"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setNameFilter(QStringLiteral("Datei mit IP-Bereichen (*.ip_ranges)"));
  // Added when the typed name has no ending: "intern" is saved as "intern.ip_ranges", which the
  // name filter then finds again.
  dialog.setDefaultSuffix(QStringLiteral("ip_ranges"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setLabelText(QFileDialog::Accept, save ? QStringLiteral("Speichern") : QStringLiteral("Öffnen"));
  dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Abbrechen"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

void TServer_Settings_Form::Action_ExportIPRangesExecute() {
  const QString file = chooseIPRangesFile(true);
  if (file.isEmpty()) return;
  try {
    // Writes the ranges as they are held in the form, including changes not yet saved to the
    // settings file.
    fSettings.IPRangeList.SaveToFile(s(file));
  } catch (const std::exception &e) {
    SettingsMessageDlg(e.what(), TSettingsDlgType::Error, sbOK);
  }
}

void TServer_Settings_Form::Action_ImportIPRangesExecute() {
  // The question is asked before a file is chosen, and any answer other than yes ends the import
  // without a change.
  if (SettingsMessageDlg(Message("MO_IPRanges_Overwrite"), TSettingsDlgType::Confirmation, sbYes | sbNo) !=
      dlgYes)
    return;
  const QString file = chooseIPRangesFile(false);
  if (file.isEmpty()) return;
  // The ranges are replaced only by a file read completely.
  config::TIPRangeList read;
  try {
    read.LoadFromFile(s(file));
  } catch (const std::exception &e) {
    SettingsMessageDlg(e.what(), TSettingsDlgType::Error, sbOK);
    return;
  }
  fSettings.IPRangeList = std::move(read);
  // Needed to show the new rows and to bring the check box for unrestricted access in line with
  // the list just taken over.
  FillIPList();
}

// ---------------------------------------------------------------------------------------------------
// Konfigurations-und Logdateien

void TServer_Settings_Form::ApplyLogFilesEdits() {
  auto &list = fSettings.LogFilesList;
  // Without a shown group there is no entry to write to; this is the state at the start and after
  // a deletion.
  if (FCurrLogFilesIndex < 0 || FCurrLogFilesIndex >= list.Count()) return;
  list.SetPath(FCurrLogFilesIndex, s(Edit_LogFilesFolder->text()));
  // The list box is the working copy of the masks, and the stored text is rebuilt from all its
  // entries. They are joined without blanks, so "*.log, *.ini" from the file becomes
  // "*.log,*.ini". A mask typed with a comma inside is one entry now and two the next time
  // ShowDetails splits the text.
  QStringList masks;
  for (int i = 0; i < lb_FileAMasks->count(); ++i)
    masks << lb_FileAMasks->item(i)->text();
  list.SetFileMasks(FCurrLogFilesIndex, s(masks.join(QLatin1Char(','))));
  // The two display columns are updated right here, so the list matches the fields after each
  // change. The flag marks this as the program's doing for the itemChanged handler.
  fUpdateMode = true;
  // item returns null for a row or column without an item, so the text is set only where there is
  // one.
  if (QStandardItem *path = fLogFilesModel->item(FCurrLogFilesIndex, 1))
    path->setText(q(list[FCurrLogFilesIndex].Path));
  if (QStandardItem *m = fLogFilesModel->item(FCurrLogFilesIndex, 2))
    m->setText(q(list[FCurrLogFilesIndex].FileMasks));
  fUpdateMode = false;
}

// Follows the same order as for the aliases: store under the old index, move the index, then show.
// The flag makes it ignore selection changes caused by a refill.
void TServer_Settings_Form::ListView_LogFilesAliasClick() {
  if (fUpdateMode) return;
  ApplyLogFilesEdits();
  FCurrLogFilesIndex = selectedRow(ListView_LogFilesAlias);
  ShowDetails();
}

void TServer_Settings_Form::Action_AddLogFilesAliasExecute() {
  QString name;
  if (!inputQuery(Message("MO_InputQueryGroup_Caption"), Message("MO_InputQueryGroup_Prompt"), name)) return;
  // Has to come before the refill, which selects the new group and overwrites the folder and the
  // masks of the previous one.
  ApplyLogFilesEdits();
  fSettings.LogFilesList.AddAlias(s(name));
  RefillLogFilesList(fSettings.LogFilesList.Count() - 1);
}

void TServer_Settings_Form::Action_DeleteAlogFilesAliasExecute() {
  const int index = selectedRow(ListView_LogFilesAlias);
  if (index < 0) return;
  fSettings.LogFilesList.Delete(index);
  // Keeps the index from pointing to the group that moved up. The refill then chooses the
  // neighbour by its position.
  FCurrLogFilesIndex = -1;
  RefillLogFilesList();
}

void TServer_Settings_Form::Action_BrowseForLogFilesFolderExecute() {
  QString path = Edit_LogFilesFolder->text();
  if (!BrowseForFolder(this, QStringLiteral("Bitte wählen Sie einen Ordner aus:"), path)) return;
  Edit_LogFilesFolder->setText(path);
  // Stores the folder directly and updates the list column with it. No write test follows, unlike
  // for an alias folder.
  ApplyLogFilesEdits();
}

void TServer_Settings_Form::Action_AddFileMaskItemExecute() {
  if (!lb_FileAMasks->isEnabled()) return;
  QString mask;
  if (!inputQuery(Message("MO_InputQuery_FileMask_Caption"), Message("MO_InputQuery_FileMask_Prompt"), mask))
    return;
  lb_FileAMasks->addItem(mask);
  // Makes the new mask the current one, so editing or deleting right afterwards applies to it.
  lb_FileAMasks->setCurrentRow(lb_FileAMasks->count() - 1);
  ApplyLogFilesEdits();
}

void TServer_Settings_Form::Action_EditFileMaskItemExecute() {
  QListWidgetItem *item = lb_FileAMasks->currentItem();
  // The check is repeated here although the menu already disables the action, so the handler does
  // not depend on the menu having been opened.
  if (!lb_FileAMasks->isEnabled() || !item) return;
  QString mask = item->text();
  if (!inputQuery(Message("MO_InputQuery_FileMask_Caption"), Message("MO_InputQuery_FileMask_Prompt"), mask))
    return;
  // The mask is changed in the list box first, because ApplyLogFilesEdits reads the masks from
  // there.
  item->setText(mask);
  ApplyLogFilesEdits();
}

void TServer_Settings_Form::Action_DeleteFileMaskItemExecute() {
  if (!lb_FileAMasks->isEnabled() || lb_FileAMasks->currentRow() < 0) return;
  // takeItem hands the entry over to the caller, so it has to be deleted here. The stored text is
  // then rebuilt from the remaining masks and becomes empty when none is left.
  delete lb_FileAMasks->takeItem(lb_FileAMasks->currentRow());
  ApplyLogFilesEdits();
}

} // namespace vesk::settings
