#pragma once
// The headless core of the dialog layer (base/ui/qv_Dialogs.h shows the dialogs): the process-wide
// dialog history, remembered answers in a key of the user's key store, the GUID texts that name
// dialogs, the arithmetic of the dialog time-out, and the text helpers of the dialogs. No Qt.
//
// History: every dialog shown, or answered without being shown, is entered at the front (newest
// first). While no view is registered the history keeps at most 1001 entries; a view (a listener)
// keeps everything. Listeners are called after each change on the thread that changed the history,
// outside the lock; their exceptions are swallowed (a window view hands the call to its GUI thread).
//
// Remembered answers: AutoAnswersRegistryCreate, empty at start (only tests and hosts set it), hands
// out a key object; its values are 32-bit integers (the modal result) named by the dialog's GUID in
// braces and upper case. Errors of the key store (EKeyStoreError) propagate to the caller.
//
// Threads: everything here may be called from any thread.

#include "base/MessageCntr.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {
class KeyStore;
}

namespace vesk::base {

// ---- History -------------------------------------------------------------------------------------

inline constexpr uint8_t kHistorieException = 1, kHistorieMessageDlg = 2;
// Answer kinds.
inline constexpr uint8_t atOldStyle = 0, atDialog = 1, atAutoAnswer = 2, atTimeOut = 3, atNotShown = 255;
inline constexpr size_t kHistorieMaxWithoutView = 1001;

struct THistorieItem {
  uint8_t fHistorieType = kHistorieMessageDlg;
  std::string fInstruction, fContent;
  TMsgDlgType fDlgType = mtCustom;
  TMsgDlgButtons fButtons;
  TMsgDlgBtn fDefaultButton = mbAbort;
  std::string fGuid;
  uint8_t fAnswerTyp = atNotShown;
  int32_t fResult = 0;
  std::chrono::system_clock::time_point fTimeStamp;

  // A message-dialog entry stamped now.
  static THistorieItem MessageDlg(std::string AInstruction, std::string AContent, TMsgDlgType ADlgType,
                                  TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, std::string AGuid,
                                  uint8_t AAnswerTyp, int32_t AResult);
  // An exception entry: class name as instruction, message as content, no buttons.
  static THistorieItem Exception(std::string AClassName, std::string AMessage);
};

class THistorie {
public:
  // The process-wide history.
  static THistorie &Instance();

  // Enters the item at the front, collects garbage, tells the listeners.
  void Insert(THistorieItem item);
  // Without a listener: drops the oldest entries beyond 1001.
  void GarbageCollect();
  void Clear();
  size_t Count() const;
  // A copy of the entries, newest first.
  std::vector<THistorieItem> Items() const;

  // A view registers while it lives; the returned id removes it.
  int AddView(std::function<void()> onChange);
  void RemoveView(int id);
  size_t ViewCount() const;

private:
  void notify();
  mutable std::mutex mutex_;
  std::vector<THistorieItem> items_; // newest first
  std::vector<std::pair<int, std::function<void()>>> views_;
  int nextView_ = 1;
};

// Enters one dialog into the history.
void AddToHistoryStack(const std::string &AInstruction, const std::string &AContent, TMsgDlgType ADlgType,
                       TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                       uint8_t AAnswerTyp, int32_t AResult);

// "mrOK", "mrCancel", ... for the modal results 1 to 8 and 12 to 14, else "Unbekannt <n>".
std::string ModalResultName(int AResult);
// The listing of the history view, newest first: a time line, heading and indented content, the
// result and a line of 73 em dashes per entry.
std::vector<std::string> HistorieLines(const std::vector<THistorieItem> &items);

// ---- GUIDs and remembered answers -------------------------------------------------------------------

class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Trimmed and upper-cased; "" stays ""; a GUID in the 38-character braced form gives its canonical
// text; any other text raises EConvertError.
std::string ParseGuid(const std::string &AValue);
// ParseGuid, with "" for a text that is not a GUID.
std::string CheckGuid(const std::string &AValue);

// The key that holds the remembered answers.
class TAutoAnswersKey {
public:
  TAutoAnswersKey(std::shared_ptr<platform::KeyStore> store, std::string key);
  std::vector<std::string> ValueNames() const;
  bool ValueExists(const std::string &name) const;
  // Raises EKeyStoreError for a value that is not an integer.
  std::optional<int32_t> ReadInteger(const std::string &name) const;
  void WriteInteger(const std::string &name, int32_t value);
  bool DeleteValue(const std::string &name);
  // Strings: the folder picker keeps its last folder here.
  std::optional<std::string> ReadString(const std::string &name) const;
  void WriteString(const std::string &name, const std::string &value);

private:
  std::shared_ptr<platform::KeyStore> store_;
  std::string key_;
};

using TAutoAnswersRegistryCreate = std::function<std::unique_ptr<TAutoAnswersKey>()>;
inline constexpr const char *kAutoAnswersKey = "Software\\VESK Software\\Dialogs\\AutoAnswers";

void SetAutoAnswersRegistryCreate(TAutoAnswersRegistryCreate factory);
TAutoAnswersRegistryCreate AutoAnswersRegistryCreate();
bool AutoAnswersRegistryCreateRegistered();
// A factory over the given store and key (a host passes the user's key store and kAutoAnswersKey).
TAutoAnswersRegistryCreate MakeAutoAnswersRegistryCreate(std::shared_ptr<platform::KeyStore> store,
                                                         std::string key = kAutoAnswersKey);

// The remembered answer of the dialog when it names one of its buttons' modal results; nothing
// without a factory, with an empty GUID, or with a stored value that matches no button.
std::optional<int> AutoAnswerFor(const std::string &AGuid, TMsgDlgButtons AButtons);
// Stores the answer; the first answer under an empty key also queues the "Hinweis" dialog.
void AutoAnswersAdd(const std::string &AGuid, int AResultValue);
void AutoAnswersRemove(const std::string &AGuid);
// Deletes every remembered answer; nothing without a factory.
void AutoAnswersReset();

inline constexpr const char *kAutoAnswersHintHeading = "Hinweis";
inline constexpr const char *kAutoAnswersHintText =
    "Sie können alle gespeicherten Antworten im Ribbon unter unter Optionen - Dialogantworten zurücksetzen.\r"
    "Diese Meldung wird nur beim ersten Hinzufügen einer automatischen Antwort angezeigt.";
// The verification box of a dialog that offers remembered answers.
std::string AutoAnswerVerificationText(int buttonCount);

// ---- Time-out ----------------------------------------------------------------------------------------

// What the time-out handler shows for an elapsed time.
struct TMessageDlgTimeOut {
  static bool ShowsProgressBar(int64_t ATimeOut) { return ATimeOut > 1000; }
  static bool Expired(int64_t AElapsed, int64_t ATimeOut) { return AElapsed > ATimeOut; }
  // 100 minus the percentage elapsed, clamped to 0..100.
  static int ProgressPosition(int64_t AElapsed, int64_t ATimeOut);
  // The trimmed content; above 1000 ms followed by two CRs and the countdown line with the caption
  // of the answering button (without "&").
  static std::string Content(const std::string &AOrigin, int64_t ATimeOut, int64_t AElapsed,
                             const std::string &AButtonCaption);
};

// ---- Other texts -------------------------------------------------------------------------------------

// A database error text with the marker line "EXCEPT_LEER": the lines between the marker and the first
// "AT " line (any case), joined by CRs and trimmed; a text without the marker comes back as it is.
std::string ExceptionLeerCleanUp(const std::string &AExceptionText);

class EDialogMessageException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void RaiseMessageDlgException(const std::string &AExceptionText);

// The overwrite question (process-wide, changeable).
std::string &FileOverWriteQuestionHeading();
std::string &FileOverWriteQuestionContent();
// True at once when the file does not exist; otherwise a confirmation (Yes, No; default Yes) naming
// the bare file through the dialog layer, true only for "Yes".
bool FileOverWriteQuestionWhenExists(const std::string &AFilename);

} // namespace vesk::base
