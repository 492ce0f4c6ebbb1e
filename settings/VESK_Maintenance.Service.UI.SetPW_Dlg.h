#pragma once
// TSetPW_Dlg: the dialog "Kennwort ändern" for the write-access password. Two masked fields; the
// button "Übernehmen" accepts when both agree (an empty password is accepted) and the text has
// only characters that Windows-1252 holds (the settings file stores the password in it); the close
// box cancels. PW holds the accepted password. Reads and writes no file.
//
// GUI thread only.

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace vesk::settings {

// The refusal of a name or password that the settings file cannot hold.
inline constexpr const char *kNotCp1252Text =
    "Der Text enthält Zeichen, die im Zeichensatz Windows-1252 fehlen, und kann so nicht gespeichert "
    "werden!";

class TSetPW_Dlg : public QDialog {
  Q_OBJECT
public:
  explicit TSetPW_Dlg(QWidget *owner = nullptr);
  const std::string &PW() const { return fPW; }
  // A different value is kept and shown in both fields.
  void SetPW(const std::string &value);

  QLineEdit *Edit1 = nullptr;
  QLineEdit *Edit2 = nullptr;
  QPushButton *Button1 = nullptr;

  void Button1Click();

private:
  std::string fPW;
};

} // namespace vesk::settings
