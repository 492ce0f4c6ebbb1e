/*
 * Records dialogs in a process-wide history, remembers answers by GUID and builds the texts that
 * dialogs show. An entry goes through AddToHistoryStack into THistorie, is trimmed while no view
 * watches, and is then announced to the listeners; HistorieLines turns a copy of the entries into
 * text. The answer functions share one path: they fetch the registered factory, normalise the GUID
 * with CheckGuid and open a fresh key object, doing nothing when there is no factory. The history
 * and the factory slot each have their own mutex, and neither is held while foreign code is
 * called.
 */
#include "base/qv_DialogsCore.h"

#include "base/Format.h"
#include "base/qv_StrUtils.h"
#include "platform/Guid.h"
#include "platform/KeyStore.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace vesk::base {

// ---- History -------------------------------------------------------------------------------------

THistorieItem THistorieItem::MessageDlg(std::string AInstruction, std::string AContent, TMsgDlgType ADlgType,
                                        TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, std::string AGuid,
                                        uint8_t AAnswerTyp, int32_t AResult) {
  THistorieItem item;
  item.fHistorieType = kHistorieMessageDlg;
  item.fInstruction = std::move(AInstruction);
  item.fContent = std::move(AContent);
  item.fDlgType = ADlgType;
  item.fButtons = AButtons;
  item.fDefaultButton = ADefaultButton;
  item.fGuid = std::move(AGuid);
  item.fAnswerTyp = AAnswerTyp;
  item.fResult = AResult;
  item.fTimeStamp = std::chrono::system_clock::now();
  return item;
}

THistorieItem THistorieItem::Exception(std::string AClassName, std::string AMessage) {
  // Goes through MessageDlg so that the time stamp is set in one place; only the kind is changed
  // afterwards. The result 0 is no modal result, so the listing shows it as "Unbekannt 0".
  THistorieItem item =
      MessageDlg(std::move(AClassName), std::move(AMessage), mtCustom, {}, mbAbort, {}, atNotShown, 0);
  item.fHistorieType = kHistorieException;
  return item;
}

THistorie &THistorie::Instance() {
  static THistorie history;
  return history;
}

// The inner block must end before the next two calls: GarbageCollect and notify lock the same
// mutex, which is not recursive, and would otherwise deadlock. Other threads can therefore change
// the list between the steps.
void THistorie::Insert(THistorieItem item) {
  {
    std::lock_guard lock(mutex_);
    items_.insert(items_.begin(), std::move(item));
  }
  GarbageCollect();
  notify();
}

void THistorie::GarbageCollect() {
  std::lock_guard lock(mutex_);
  // Removing the last view does not trim by itself. A history that grew to 5000 entries under a
  // view keeps them until the next Insert or GarbageCollect, which cuts it to 1001.
  if (!views_.empty()) return;
  if (items_.size() > kHistorieMaxWithoutView) items_.resize(kHistorieMaxWithoutView);
}

void THistorie::Clear() {
  {
    std::lock_guard lock(mutex_);
    items_.clear();
  }
  notify();
}

size_t THistorie::Count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::vector<THistorieItem> THistorie::Items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int THistorie::AddView(std::function<void()> onChange) {
  std::lock_guard lock(mutex_);
  // Ids only count up, so the id of a removed view is not handed to a later one and a second
  // RemoveView with it finds nothing.
  const int id = nextView_++;
  views_.emplace_back(id, std::move(onChange));
  return id;
}

void THistorie::RemoveView(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(views_, [id](const auto &v) { return v.first == id; });
}

size_t THistorie::ViewCount() const {
  std::lock_guard lock(mutex_);
  return views_.size();
}

void THistorie::notify() {
  // The handlers are copied under the lock and called after it is released, so a handler may
  // itself call Items, Count or RemoveView. The copy also means that a view removed during this
  // round can still be called once more.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[id, f] : views_)
      if (f) listeners.push_back(f);
  }
  for (const auto &f : listeners) {
    try {
      f();
    } catch (...) {
      // A view's change handler never stops a dialog.
    }
  }
}

void AddToHistoryStack(const std::string &AInstruction, const std::string &AContent, TMsgDlgType ADlgType,
                       TMsgDlgButtons AButtons, TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                       uint8_t AAnswerTyp, int32_t AResult) {
  THistorie::Instance().Insert(THistorieItem::MessageDlg(AInstruction, AContent, ADlgType, AButtons,
                                                         ADefaultButton, AGuid, AAnswerTyp, AResult));
}

std::string ModalResultName(int AResult) {
  switch (AResult) {
  case mrOk:
    return "mrOK";
  case mrCancel:
    return "mrCancel";
  case mrAbort:
    return "mrAbort";
  case mrRetry:
    return "mrRetry";
  case mrIgnore:
    return "mrIgnore";
  case mrYes:
    return "mrYes";
  case mrNo:
    return "mrNo";
  case mrClose:
    return "mrClose";
  case mrAll:
    return "mrAll";
  case mrNoToAll:
    return "mrNoToAll";
  case mrYesToAll:
    return "mrYesToAll";
  default:
    return Format("Unbekannt %d", {AResult});
  }
}

namespace {

std::string timeText(std::chrono::system_clock::time_point stamp) {
  const std::time_t t = std::chrono::system_clock::to_time_t(stamp);
  // localtime_r fills this local structure instead of the shared buffer of localtime, so several
  // threads can format times at once.
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

const char *kindText(uint8_t kind) {
  switch (kind) {
  case kHistorieException:
    return " Exception";
  case kHistorieMessageDlg:
    return " MessageDlg";
  default:
    return "";
  }
}

const char *answerText(uint8_t answer) {
  switch (answer) {
  case atOldStyle:
    return " OldStyle Dialog";
  case atDialog:
    return " Dialog";
  case atAutoAnswer:
    return " Automatisch beantworteter Dialog";
  case atTimeOut:
    return " TimeOut Dialog";
  // atNotShown ends here, so the first line of an exception entry is just the time followed by "
  // Exception".
  default:
    return "";
  }
}

} // namespace

std::vector<std::string> HistorieLines(const std::vector<THistorieItem> &items) {
  std::string separator;
  for (int i = 0; i < 73; ++i)
    separator += "\u2014";
  std::vector<std::string> lines;
  for (const THistorieItem &item : items) {
    lines.push_back(timeText(item.fTimeStamp) + kindText(item.fHistorieType) + answerText(item.fAnswerTyp));
    // An empty instruction or content adds no line at all. An entry with the instruction "Save?",
    // no content and the result mrYes gives four lines: time and kinds, "Save?", "mrYes" and the
    // separator.
    if (!item.fInstruction.empty())
      for (const std::string &l : SplitTextLines(item.fInstruction))
        lines.push_back(l);
    if (!item.fContent.empty())
      for (const std::string &l : SplitTextLines(item.fContent))
        lines.push_back("  " + l);
    lines.push_back(ModalResultName(item.fResult));
    lines.push_back(separator);
  }
  return lines;
}

// ---- GUIDs and remembered answers -------------------------------------------------------------------

std::string ParseGuid(const std::string &AValue) {
  // Blank text is a valid "no GUID" and returns before the check. Upper-casing comes first so that
  // the error message and the parser see the same text.
  const std::string text = platform::AsciiUpper(platform::Trim(AValue));
  if (text.empty()) return text;
  std::optional<platform::TGUID> guid;
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces. The shape is tested here, so a GUID
  // without braces is refused before the parser is asked.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    guid = platform::TGUID::FromString(text);
  if (!guid) throw EConvertError("'" + text + "' is not a valid GUID value");
  return guid->ToString();
}

std::string CheckGuid(const std::string &AValue) {
  try {
    return ParseGuid(AValue);
  } catch (const EConvertError &) {
    return {};
  }
}

// Nothing is cached: each method passes key_ on to the shared store, so separate key objects over
// the same store and key see each other's changes at once.
TAutoAnswersKey::TAutoAnswersKey(std::shared_ptr<platform::KeyStore> store, std::string key)
    : store_(std::move(store)), key_(std::move(key)) {}

std::vector<std::string> TAutoAnswersKey::ValueNames() const {
  return store_->ValueNames(key_);
}
bool TAutoAnswersKey::ValueExists(const std::string &name) const {
  return store_->ValueExists(key_, name);
}
std::optional<int32_t> TAutoAnswersKey::ReadInteger(const std::string &name) const {
  return store_->ReadInt32(key_, name);
}
void TAutoAnswersKey::WriteInteger(const std::string &name, int32_t value) {
  store_->WriteInt32(key_, name, value);
}
bool TAutoAnswersKey::DeleteValue(const std::string &name) {
  return store_->DeleteValue(key_, name);
}
std::optional<std::string> TAutoAnswersKey::ReadString(const std::string &name) const {
  return store_->ReadString(key_, name);
}
void TAutoAnswersKey::WriteString(const std::string &name, const std::string &value) {
  store_->WriteString(key_, name, value);
}

namespace {
std::mutex factoryMutex;
// A local static is built on first use, so a factory can be set during static initialisation of
// another unit. The slot itself is unguarded; callers hold factoryMutex while they use the
// reference.
TAutoAnswersRegistryCreate &factorySlot() {
  static TAutoAnswersRegistryCreate factory;
  return factory;
}
} // namespace

void SetAutoAnswersRegistryCreate(TAutoAnswersRegistryCreate factory) {
  std::lock_guard lock(factoryMutex);
  factorySlot() = std::move(factory);
}

// Returns a copy, so the caller runs the factory after the lock is released and a factory may call
// back into these functions.
TAutoAnswersRegistryCreate AutoAnswersRegistryCreate() {
  std::lock_guard lock(factoryMutex);
  return factorySlot();
}

bool AutoAnswersRegistryCreateRegistered() {
  return bool(AutoAnswersRegistryCreate());
}

TAutoAnswersRegistryCreate MakeAutoAnswersRegistryCreate(std::shared_ptr<platform::KeyStore> store,
                                                         std::string key) {
  // The lambda owns its share of the store, which keeps the store alive as long as the factory is
  // registered. Each call makes a new key object.
  return [store = std::move(store), key = std::move(key)] {
    return std::make_unique<TAutoAnswersKey>(store, key);
  };
}

std::optional<int> AutoAnswerFor(const std::string &AGuid, TMsgDlgButtons AButtons) {
  const TAutoAnswersRegistryCreate factory = AutoAnswersRegistryCreate();
  const std::string guid = CheckGuid(AGuid);
  if (!factory || guid.empty()) return std::nullopt;
  const std::optional<int32_t> stored = factory()->ReadInteger(guid);
  if (!stored) return std::nullopt;
  // A stored answer counts only if the dialog still offers it. With mrYes stored, a dialog with
  // Yes and No is answered mrYes, but one that now has only OK yields nothing and has to be shown.
  for (const TMsgDlgButtonDef &def : MsgDlgButtonTable())
    if (AButtons.Contains(def.Button) && def.ModalResult == *stored) return *stored;
  return std::nullopt;
}

void AutoAnswersAdd(const std::string &AGuid, int AResultValue) {
  const TAutoAnswersRegistryCreate factory = AutoAnswersRegistryCreate();
  const std::string guid = CheckGuid(AGuid);
  if (!factory || guid.empty()) return;
  std::unique_ptr<TAutoAnswersKey> key = factory();
  // Must be read before the write below; afterwards the key holds at least this answer and the
  // hint would never be queued.
  const bool first = key->ValueNames().empty();
  key->WriteInteger(guid, AResultValue);
  if (!first) return;
  TMessageDlgRequest hint;
  hint.Instruction = kAutoAnswersHintHeading;
  hint.Content = kAutoAnswersHintText;
  hint.DlgType = mtInformation;
  hint.Buttons = {mbOK};
  QueueMessageDlg(hint, nullptr);
}

void AutoAnswersRemove(const std::string &AGuid) {
  const TAutoAnswersRegistryCreate factory = AutoAnswersRegistryCreate();
  const std::string guid = CheckGuid(AGuid);
  if (!factory || guid.empty()) return;
  std::unique_ptr<TAutoAnswersKey> key = factory();
  // The GUID was brought to its canonical form above, so a lower-case or padded argument still
  // finds the value that AutoAnswersAdd wrote.
  if (key->ValueExists(guid)) key->DeleteValue(guid);
}

void AutoAnswersReset() {
  const TAutoAnswersRegistryCreate factory = AutoAnswersRegistryCreate();
  if (!factory) return;
  std::unique_ptr<TAutoAnswersKey> key = factory();
  // ValueNames returns its own vector, so deleting values does not disturb the loop.
  for (const std::string &name : key->ValueNames())
    key->DeleteValue(name);
}

std::string AutoAnswerVerificationText(int buttonCount) {
  return buttonCount < 2 ? "Dialog nicht mehr anzeigen." : "Dialog immer genauso beantworten.";
}

// ---- Time-out ----------------------------------------------------------------------------------------

int TMessageDlgTimeOut::ProgressPosition(int64_t AElapsed, int64_t ATimeOut) {
  // 2500 ms of 10000 are 25 percent, which leaves position 75. A time-out of 0 or less is divided
  // as 1 to avoid a division by zero, and an elapsed time past the end is held at 0.
  const int64_t percent = AElapsed * 100 / std::max<int64_t>(ATimeOut, 1);
  return 100 - int(std::clamp<int64_t>(percent, 0, 100));
}

std::string TMessageDlgTimeOut::Content(const std::string &AOrigin, int64_t ATimeOut, int64_t AElapsed,
                                        const std::string &AButtonCaption) {
  const std::string origin = platform::Trim(AOrigin);
  // The same limit as in ShowsProgressBar: the countdown line and the bar appear together or not
  // at all.
  if (ATimeOut <= 1000) return origin;
  std::string caption = AButtonCaption;
  // Button captions mark their shortcut letter with "&", which would look wrong inside a sentence:
  // "&Ja" becomes "Ja".
  std::erase(caption, '&');
  // The time left, not the time elapsed: 10000 ms with 2600 ms gone gives 7.4, shown without
  // decimals as 7.
  const double seconds = double(ATimeOut - AElapsed) / 1000.0;
  return origin + "\r\r" +
         Format("Diese Meldung wird in %.0n Sekunden automatisch mit \"%s\" beantwortet.",
                {seconds, caption});
}

// ---- Other texts -------------------------------------------------------------------------------------

std::string ExceptionLeerCleanUp(const std::string &AExceptionText) {
  if (AExceptionText.find("EXCEPT_LEER") == std::string::npos) return AExceptionText;
  const std::vector<std::string> lines = SplitTextLines(AExceptionText);
  std::string out;
  // The marker has to be the whole second line with at least one line after it. The lines "ERR 1",
  // "EXCEPT_LEER", "No stock", "At trigger X" give "No stock". When the marker stands elsewhere,
  // the whole text is kept and only trimmed.
  if (lines.size() > 2 && lines[1] == "EXCEPT_LEER") {
    for (size_t i = 2; i < lines.size(); ++i) {
      if (platform::StartsTextAscii(lines[i], "AT ")) break;
      // The CR goes in front of each kept line except the first, so none is left at the end.
      if (i > 2) out += '\r';
      out += lines[i];
    }
  } else {
    out = AExceptionText;
  }
  return platform::Trim(out);
}

void RaiseMessageDlgException(const std::string &AExceptionText) {
  throw EDialogMessageException(ExceptionLeerCleanUp(AExceptionText));
}

std::string &FileOverWriteQuestionHeading() {
  static std::string text = "Überschreiben?";
  return text;
}

std::string &FileOverWriteQuestionContent() {
  static std::string text = "Die Datei \"%s\" ist bereits vorhanden.\rSoll die Datei überschrieben werden?";
  return text;
}

bool FileOverWriteQuestionWhenExists(const std::string &AFilename) {
  std::error_code ec;
  if (!std::filesystem::exists(AFilename, ec)) return true;
  TMessageDlgRequest r;
  r.Instruction = FileOverWriteQuestionHeading();
  // The content text is a Format pattern whose only argument is the file name, so a replacement
  // text may use one "%s" and no other placeholder.
  r.Content = Format(FileOverWriteQuestionContent(), {std::filesystem::path(AFilename).filename().string()});
  r.DlgType = mtConfirmation;
  r.Buttons = {mbYes, mbNo};
  r.DefaultButton = mbYes;
  return ShowMessageDlg(r) == mrYes;
}

} // namespace vesk::base
