#pragma once
// The SQL error window of the script engine: a heading that names the kind of error ("SQL-Fehler",
// "E/A Fehler", "Fehler aufgetreten"), an OK button and a details button that shows or hides the
// message and the statement (message, CR LF, exception data) in a read-only memo.
//
// InstallSQLErrorWindow registers the window with the script engine (TIBSQLScript::SetSQLErrorWindow):
// every failure the engine reports without SilentExceptions is shown modally on the GUI thread (from
// a worker through the Qt main dispatcher's Send; the run waits for "OK"). It also sets the engine's
// wait cursor (an override cursor while a run is busy) and the compatibility check's hooks (Ctrl and
// Shift held down skip the check; its message goes through the dialog layer). A program that installs
// nothing (the service) stays headless: no window, no cursor.
//
// Threads: TSQLErrMsg and ShowSQLErrMsg on the GUI thread; the installed hooks from any thread.
// Requires for Install: a QApplication and the Qt main dispatcher.

#include <QDialog>

#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace vesk::firebird {

class TSQLErrMsg : public QDialog {
  Q_OBJECT
public:
  explicit TSQLErrMsg(QWidget *parent = nullptr);
  // Fills the window and shows it modally; returns when it is closed.
  void ISQLErrMsg(int ErrorCode, const std::string &ExceptionData, const std::string &Msg);
  // Fills the window without showing it (ISQLErrMsg's first steps).
  void Fill(int ErrorCode, const std::string &ExceptionData, const std::string &Msg);
  void Button2Click();
  void UpdateDetailsCaption();

  QLabel *Label1 = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr;
  QWidget *Panel1 = nullptr;
  QPlainTextEdit *Memo1 = nullptr;
  QLabel *Image1 = nullptr;
};

// A window for the failure, shown modally and freed when it closes (also when showing fails).
void ShowSQLErrMsg(int ErrorCode, const std::string &ExceptionData, const std::string &Msg);

void InstallSQLErrorWindow();
void UninstallSQLErrorWindow();

} // namespace vesk::firebird
