/*
 * Builds the small widgets, message box, folder dialog and info panel that the settings windows
 * share. The tab header measures its captions, breaks them into rows and drives the page stack it
 * was given, which alone holds the current page. The address edit splits a dotted text into four
 * fields on the way in and joins them on the way out, while the check for completeness is a
 * separate call. The message box turns a set of button flags into one result number, and the
 * remaining helpers set up a dialog, panel or font and hand it back.
 */
#include "settings/SettingsControls.h"

#include "base/ui/AutoSizeLabel.h"
#include "base/ui/BFFDialog.h"
#include "base/ui/TitlePanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk::settings {

// ---- TTabHeader

namespace {
// Pixels per tab row; the height of the whole header is a multiple of it, so three rows give 66.
constexpr int kTabHeight = 22;
// Added to the text width of each caption: a text of 50 pixels gets a tab of 66.
constexpr int kTabPadding = 16;
} // namespace

TTabHeader::TTabHeader(QStackedWidget *pages, const QStringList &captions, QWidget *parent)
    : QWidget(parent), pages_(pages) {
  for (int i = 0; i < captions.size(); ++i) {
    auto *tab = new QToolButton(this);
    tab->setText(captions[i]);
    tab->setCheckable(true);
    // Auto-exclusive buttons with the same parent release each other, so checking one tab unchecks
    // the tab before it.
    tab->setAutoExclusive(true);
    tab->setAutoRaise(false);
    tab->setObjectName(QStringLiteral("Tab%1").arg(i));
    // The index is captured by value, since the loop variable is gone by the time of a click.
    // SetCurrent emits no clicked signal, so it cannot call itself through this connection.
    connect(tab, &QToolButton::clicked, this, [this, i] { SetCurrent(i); });
    tabs_.push_back(tab);
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // With no captions this does nothing, as SetCurrent drops an index outside the tabs.
  SetCurrent(0);
}

// Read from the stack, not from the tabs, so it also follows page changes made elsewhere; an empty
// stack gives -1.
int TTabHeader::Current() const {
  return pages_->currentIndex();
}

void TTabHeader::SetCurrent(int index) {
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  tabs_[static_cast<size_t>(index)]->setChecked(true);
  pages_->setCurrentIndex(index);
}

// Fills rows from the left and breaks before a tab that would pass the right edge. With width 100
// and tabs of 60, 50 and 40, the second would end at 110 and opens row 1, the third ends there at
// 90, and the result is 2. With `place` false the tabs stay where they are and only the rows are
// counted.
int TTabHeader::layoutRows(int width, bool place) {
  int x = 0, row = 0;
  for (QAbstractButton *tab : tabs_) {
    const int w = tab->fontMetrics().horizontalAdvance(tab->text()) + kTabPadding;
    // The test for x > 0 keeps a tab wider than the whole header in its row instead of leaving an
    // empty row above it.
    if (x > 0 && x + w > width) {
      ++row;
      x = 0;
    }
    if (place) tab->setGeometry(x, row * kTabHeight, w, kTabHeight);
    x += w;
  }
  return row + 1;
}

int TTabHeader::heightForWidth(int width) const {
  // The cast is sound because layoutRows changes nothing when `place` is false.
  return const_cast<TTabHeader *>(this)->layoutRows(width, false) * kTabHeight;
}

QSize TTabHeader::sizeHint() const {
  const int w = width() > 0 ? width() : 535;
  return {w, heightForWidth(w)};
}

void TTabHeader::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  const int rows = layoutRows(width(), true);
  if (rows != rows_) {
    // Stored before the height changes, because setFixedHeight can bring another resize event;
    // that one then finds the same row count and stops.
    rows_ = rows;
    setFixedHeight(rows_ * kTabHeight);
  }
}

// ---- TIPAddressEdit

TIPAddressEdit::TIPAddressEdit(QWidget *parent) : QWidget(parent) {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(1);
  for (size_t i = 0; i < octets_.size(); ++i) {
    if (i > 0) row->addWidget(new QLabel(QStringLiteral("."), this));
    auto *octet = new QLineEdit(QStringLiteral("0"), this);
    // 0 to 255 while typing (a number validator would let "300" through as unfinished input).
    octet->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])?")), octet));
    octet->setAlignment(Qt::AlignCenter);
    octet->setMaxLength(3);
    octet->setObjectName(QStringLiteral("Octet%1").arg(i + 1));
    row->addWidget(octet);
    octets_[i] = octet;
  }
  // A typed dot moves on to the next field, as in the address edits of other programs.
  for (size_t i = 0; i + 1 < octets_.size(); ++i)
    connect(octets_[i], &QLineEdit::textEdited, this, [this, i](const QString &t) {
      // The focus moves once a field holds three characters: "192" jumps on, "19" stays.
      // textEdited reports only user input, so filling the fields through setText leaves the focus
      // alone.
      if (t.size() == 3) octets_[i + 1]->setFocus(), octets_[i + 1]->selectAll();
    });
}

QString TIPAddressEdit::text() const {
  QStringList parts;
  for (QLineEdit *o : octets_)
    parts << o->text().trimmed();
  return parts.join(QLatin1Char('.'));
}

bool TIPAddressEdit::IsComplete() const {
  // The validator's pattern also matches an empty text, so emptiness needs its own test.
  for (QLineEdit *o : octets_)
    if (o->text().trimmed().isEmpty() || !o->hasAcceptableInput()) return false;
  return true;
}

// Missing parts become 0: "10.5" fills 10, 5, 0, 0. An empty text still splits into one empty
// part, so the first field ends up empty and the others 0.
void TIPAddressEdit::setText(const QString &text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  for (size_t i = 0; i < octets_.size(); ++i)
    octets_[i]->setText(static_cast<qsizetype>(i) < parts.size() ? parts[static_cast<qsizetype>(i)].trimmed()
                                                                 : QStringLiteral("0"));
}

// ---- message boxes, folder dialog, notes

int SettingsMessageDlg(const std::string &text, TSettingsDlgType type, unsigned buttons) {
  QMessageBox box(QApplication::activeWindow());
  box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  switch (type) {
  case TSettingsDlgType::Warning:
    box.setIcon(QMessageBox::Warning), box.setWindowTitle(QStringLiteral("Warnung"));
    break;
  case TSettingsDlgType::Error:
    box.setIcon(QMessageBox::Critical), box.setWindowTitle(QStringLiteral("Fehler"));
    break;
  case TSettingsDlgType::Information:
    box.setIcon(QMessageBox::Information), box.setWindowTitle(QStringLiteral("Information"));
    break;
  case TSettingsDlgType::Confirmation:
    box.setIcon(QMessageBox::Question), box.setWindowTitle(QStringLiteral("Bestätigen"));
    break;
  }
  struct Def {
    unsigned flag;
    const char *caption;
    int result;
  };
  // The table order is the order in which buttons are added, and the first one added becomes the
  // default: sbYes with sbNo makes "Ja" the default.
  static constexpr Def defs[] = {{sbYes, "&Ja", dlgYes},
                                 {sbNo, "&Nein", dlgNo},
                                 {sbOK, "OK", dlgOk},
                                 {sbCancel, "Abbrechen", dlgCancel},
                                 {sbIgnore, "&Ignorieren", dlgIgnore}};
  std::vector<std::pair<QAbstractButton *, int>> answers;
  for (const Def &d : defs)
    if (buttons & d.flag) {
      QPushButton *b = box.addButton(QString::fromUtf8(d.caption), QMessageBox::AcceptRole);
      answers.emplace_back(b, d.result);
      if (answers.size() == 1) box.setDefaultButton(b);
    }
  box.exec();
  for (const auto &[b, result] : answers)
    if (box.clickedButton() == b) return result;
  // Reached when none of the listed buttons was clicked. Cancel goes before no, so sbYes with sbNo
  // gives 7, and a box with neither flag gives 0.
  return (buttons & sbCancel) ? dlgCancel : (buttons & sbNo) ? dlgNo : 0;
}

bool BrowseForFolder(QWidget *parent, const QString &title, QString &path) {
  base::TBrowseForFolderDialog dialog(parent);
  dialog.StatusText = title.toStdString();
  dialog.Options = {base::doReturnFileSysDirs, base::doStatusText, base::doPreselectPath};
  dialog.SetPath(path.toStdString());
  if (!dialog.Execute()) return false;
  path = QString::fromStdString(dialog.Path());
  return true;
}

QWidget *MakeInfoPanel(const QString &text, QWidget *parent) {
  auto *panel = new base::TTitlePanel(parent);
  panel->Title().SetHeight(0);
  panel->SetBorderWidth(1);
  auto *layout = new QVBoxLayout(panel);
  // A new layout brings the style's own margins, so the panel's are set in their place.
  layout->setContentsMargins(panel->contentsMargins());
  auto *label = new base::TAutoSizeLabel(panel);
  label->SetColor(base::clInfoBk);
  label->SetBorderWidth(5);
  label->setFont(SettingsFont(12, true));
  label->SetCaption(text);
  layout->addWidget(label);
  return panel;
}

QFont SettingsFont(int pixels, bool bold) {
  QFont f(QStringLiteral("Calibri"));
  // A size in pixels does not change with the screen's DPI, unlike one in points.
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

} // namespace vesk::settings
