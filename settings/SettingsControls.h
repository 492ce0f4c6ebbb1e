#pragma once
// Small widgets and helpers of the settings program's windows:
//  - TTabHeader: a tab header that breaks its captions into several rows (the window is narrower
//    than its seven captions); it drives a QStackedWidget.
//  - TIPAddressEdit: an IPv4 address as four octet fields (0 to 255 each).
//  - SettingsMessageDlg: the message box of the settings windows; BrowseForFolder: the folder
//    dialog (TBrowseForFolderDialog); MakeInfoPanel: the bold, word-wrapped note on info colour of
//    the pages (a title panel holding an auto-size label).
//
// GUI thread only.

#include <QLineEdit>
#include <QStackedWidget>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;

namespace vesk::settings {

class TTabHeader : public QWidget {
  Q_OBJECT
public:
  // Shows the page of the clicked caption in `pages`; the captions in page order.
  TTabHeader(QStackedWidget *pages, const QStringList &captions, QWidget *parent = nullptr);
  int Current() const;
  void SetCurrent(int index);
  int RowCount() const { return rows_; }
  QAbstractButton *Tab(int index) const { return tabs_.at(static_cast<size_t>(index)); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  // Places the tabs in rows of the given width; returns the number of rows.
  int layoutRows(int width, bool place);
  QStackedWidget *pages_;
  std::vector<QAbstractButton *> tabs_;
  int rows_ = 1;
};

class TIPAddressEdit : public QWidget {
  Q_OBJECT
public:
  explicit TIPAddressEdit(QWidget *parent = nullptr);
  // "a.b.c.d"; an empty octet field gives an empty part (which the address parser refuses).
  QString text() const;
  // Whether every octet field holds a number 0 to 255.
  bool IsComplete() const;
  // Fills the four fields from a dotted text (parts beyond the fourth are ignored).
  void setText(const QString &text);
  QLineEdit *Octet(int index) const { return octets_.at(static_cast<size_t>(index)); }

private:
  std::array<QLineEdit *, 4> octets_{};
};

enum class TSettingsDlgType { Warning, Error, Information, Confirmation };
enum TSettingsDlgButton : unsigned { sbOK = 1, sbCancel = 2, sbYes = 4, sbNo = 8, sbIgnore = 16 };
// The answers: the modal results of the product's dialogs (1 OK, 2 cancel, 5 ignore, 6 yes, 7 no).
inline constexpr int dlgOk = 1, dlgCancel = 2, dlgIgnore = 5, dlgYes = 6, dlgNo = 7;

// A modal message box over the active window with the given buttons; the answer.
int SettingsMessageDlg(const std::string &text, TSettingsDlgType type, unsigned buttons);

// The folder dialog, preset with `path`; true with the chosen folder in `path`, false when cancelled.
bool BrowseForFolder(QWidget *parent, const QString &title, QString &path);

// A framed title panel (no title bar) holding a bold auto-size label with the text on info colour.
QWidget *MakeInfoPanel(const QString &text, QWidget *parent);

// The font of the windows: "Calibri" (Carlito on this system) at the given pixel size.
QFont SettingsFont(int pixels, bool bold = false);

} // namespace vesk::settings
