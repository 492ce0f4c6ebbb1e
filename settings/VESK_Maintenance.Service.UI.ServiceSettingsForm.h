#pragma once
// TServer_Settings_Form: the one window of the settings program. It reads the installation's whole
// settings file (TGlobals::DSSettingsFile) into one TSettingsFile, shows every value on seven pages,
// changes the in-memory settings at once on every edit, and writes the whole file only when the
// user presses "Schließen" (or before a test mail). The close box discards.
//
// Loading: a missing file gives the defaults, except that only loopback peers are admitted (the
// service's rule while it has read no settings file); nothing is written on opening. A file that
// exists but cannot be read raises ESettingsFormLoadError with the model's text; no window is made.
//
// Saving keeps the file's owner, group and mode (TSettingsFile::SaveToFile). A failed save shows
// the error with "OK" (the window stays) and "Ignorieren" (the program ends, the old file stays as
// it was). While a number field holds a value outside its range, "Schließen" and the test mail only
// move the focus to that field.
//
// GUI thread only. Raises from the constructor only; handlers show their errors in message boxes.

#include "base/MessageCntr.h"
#include "base/qv_VerInfo.h"
#include "base/ui/QIR_SpinEdit.h"
#include "config/SettingsFile.h"

#include <QWidget>

#include <functional>
#include <stdexcept>
#include <string>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTableWidget;
class QToolButton;
class QTreeView;

namespace vesk::settings {

class TTabHeader;

class ESettingsFormLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TServer_Settings_Form : public QWidget {
  Q_OBJECT
public:
  explicit TServer_Settings_Form(QWidget *parent = nullptr);
  ~TServer_Settings_Form() override;

  // The settings as edited so far.
  config::TSettingsFile &Settings() { return fSettings; }
  // Whether "Schließen" has ended the window (saved, or the failed save ignored).
  bool Terminated() const { return fTerminated; }

  // The pages in order.
  enum TPage { pgAliasManager, pgUser, pgOptions, pgIncremental, pgNotification, pgSecurity, pgLogs };
  void ShowPage(TPage page);

  // ---- the window's operations (public for the program's tests)
  bool LoadSettings();
  bool SaveSettings();
  void ApplyAliasEdits();
  void ApplyLogFilesEdits();
  static bool FolderWritable(const std::string &folder);

  // ---- handlers
  void Action_TerminateExecute();
  void Action_AddAliasExecute();
  void Action_DeleteAliasExecute();
  void ListView_AliasSelectItem();
  void CheckBox_ReadOnlyClick();
  void CheckBox_UseEncryptionClick();
  void Edit_FolderExit();
  void Action_BrowseForFolderExecute();
  void Action_EnterUserExecute();
  void Button3Click();
  void Action_SearchTempDirExecute();
  void Action_SelectIncrementalBackupDirExecute();
  void Action_Edit_SMTP_ServerExecute();
  void Action_Edit_ReciepientsListExecute();
  void Action_Test_EMailSettingsExecute();
  void Action_AddIPRangeExecute();
  void Action_EditIPRangeExecute();
  void Action_DeleteIPRangeExecute();
  void Action_ExportIPRangesExecute();
  void Action_ImportIPRangesExecute();
  void ListView_LogFilesAliasClick();
  void Action_AddLogFilesAliasExecute();
  void Action_DeleteAlogFilesAliasExecute();
  void Action_BrowseForLogFilesFolderExecute();
  void Action_AddFileMaskItemExecute();
  void Action_EditFileMaskItemExecute();
  void Action_DeleteFileMaskItemExecute();

  // ---- controls
  TTabHeader *PageControl1 = nullptr;
  QStackedWidget *Pages = nullptr;
  QPushButton *Button1 = nullptr;                                                      // "Schließen"
  QLabel *lbl_Description = nullptr, *lbl_Version = nullptr, *lbl_Copyright = nullptr; // version labels
  // Alias-Manager
  QTreeView *ListView_Alias = nullptr;
  QStandardItemModel *fAliasModel = nullptr;
  QLineEdit *Edit_Folder = nullptr;
  QToolButton *SpeedButton1 = nullptr;
  QCheckBox *CheckBox_ReadOnly = nullptr, *CheckBox_UseEncryption = nullptr;
  // User
  QLineEdit *Edit_UserName = nullptr, *Edit_PW1 = nullptr, *Edit_PW2 = nullptr;
  QPushButton *Button2 = nullptr;
  // Einstellungen
  QLineEdit *edt_TempDir = nullptr;
  QToolButton *SpeedButton2 = nullptr;
  QComboBox *ComboBox1 = nullptr;
  base::TQIR_SpinEdit *edt_PageBuffers = nullptr, *se_MaxBackupFileSize = nullptr,
                      *se_CompressionLevel = nullptr, *se_MaxDBFileSize = nullptr, *se_ServerPort = nullptr;
  QCheckBox *cbo_DirectIO = nullptr, *cbo_MultiFileDBS = nullptr, *cbo_VerifyBackup = nullptr,
            *cbo_ShutdownDB = nullptr, *cbo_UserServerCopy = nullptr, *cbo_ServerForceShutdown = nullptr;
  QPushButton *Button3 = nullptr;
  QButtonGroup *rg_PriorityClass = nullptr;
  QWidget *GroupBox2 = nullptr;
  // Inkrementelle Sicherungen
  QLineEdit *edt_IncrementalBackupDir = nullptr;
  QToolButton *SpeedButton4 = nullptr;
  QCheckBox *chk_UseDatabaseIDSubStructure = nullptr;
  // Benachrichtigung
  QCheckBox *cbo_ActivateNotification = nullptr, *cbo_ErrorNotificationOnly = nullptr,
            *cbo_ErrorNotificationHighPriority = nullptr;
  QLabel *lbl_Message_From = nullptr;
  QLineEdit *edt_Message_From = nullptr;
  QPushButton *Button4 = nullptr, *Button5 = nullptr, *Button6 = nullptr;
  // Sicherheit
  QCheckBox *chk_IPAllowAll = nullptr;
  QTableWidget *lv_IPRanges = nullptr;
  // Konfigurations-und Logdateien
  QTreeView *ListView_LogFilesAlias = nullptr;
  QStandardItemModel *fLogFilesModel = nullptr;
  QLineEdit *Edit_LogFilesFolder = nullptr;
  QToolButton *SpeedButton3 = nullptr;
  QListWidget *lb_FileAMasks = nullptr;

  // ---- actions and menus
  QAction *Action_AddAlias = nullptr, *Action_DeleteAlias = nullptr, *Action_BrowseForFolder = nullptr;
  QAction *Action_LVIcon = nullptr, *Action_LVList = nullptr, *Action_LVReport = nullptr;
  QAction *Action_Edit_SMTP_Server = nullptr, *Action_Edit_ReciepientsList = nullptr,
          *Action_Test_EMailSettings = nullptr;
  QAction *Action_AddIPRange = nullptr, *Action_EditIPRange = nullptr, *Action_DeleteIPRange = nullptr,
          *Action_ExportIPRanges = nullptr, *Action_ImportIPRanges = nullptr;
  QAction *Action_AddLogFilesAlias = nullptr, *Action_DeleteAlogFilesAlias = nullptr,
          *Action_BrowseForLogFilesFolder = nullptr;
  QAction *Action_AddFileMaskItem = nullptr, *Action_EditFileMaskItem = nullptr,
          *Action_DeleteFileMaskItem = nullptr;
  QMenu *PopupMenu1 = nullptr, *PopupMenu2 = nullptr, *PopupMenu3 = nullptr, *PopupMenu4 = nullptr;

  // ---- the running program's version record (the footer's labels) and the message texts
  base::TVerInfo VerInfo1;
  base::TComponent Components{nullptr};
  base::TMessageList *MessageList1 = nullptr;
  const std::string &Message(const char *name) const;

protected:
  void closeEvent(QCloseEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void buildAliasPage(QWidget *page);
  void buildUserPage(QWidget *page);
  void buildOptionsPage(QWidget *page);
  void buildIncrementalPage(QWidget *page);
  void buildNotificationPage(QWidget *page);
  void buildSecurityPage(QWidget *page);
  void buildLogsPage(QWidget *page);
  void buildFooter(QWidget *footer);
  void connectHandlers();

  void FillUser();
  void FillOptions();
  void EnableNotificationControls();
  void FillIPList();
  void FillIncremental();
  // Refill a list view; `select` the entry to select, -1: the position selected before.
  void RefillAliasList(int select = -1);
  void RefillLogFilesList(int select = -1);
  void ShowDetails();
  // The number field that holds a value outside its range (after showing its page and focusing
  // it), or nullptr when all are valid.
  base::TQIR_SpinEdit *InvalidSpinField();
  void ReadOnlyFolderCheck();
  int selectedRow(QTreeView *view) const;
  bool inputQuery(const std::string &caption, const std::string &prompt, QString &value);
  QString chooseIPRangesFile(bool save);

  config::TSettingsFile fSettings;
  bool fCreating = false;
  bool fUpdateMode = false;
  bool fShowingDetails = false;
  bool fTerminated = false;
  int fCurrAliasIndex = -1;
  int FCurrLogFilesIndex = -1;
};

} // namespace vesk::settings
