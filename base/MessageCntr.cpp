/*
 * Keeps named message texts in lists and turns them into dialog requests for an installed hook.
 * TMessageObject and TMessageList refer to each other: AddItem and RemoveItem keep both sides in
 * step, and a destroyed object takes itself out of its list. The dialog methods fill a
 * TMessageDlgRequest through request(), and those that display it end in ShowMessageDlg or
 * QueueMessageDlg. These two copy the hook under a mutex and call it after the lock is released.
 * Without a hook the dialog goes to the event log and the answer is 0.
 */
#include "base/MessageCntr.h"

#include "platform/Dispatcher.h"
#include "platform/EventLog.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <mutex>

#include <algorithm>

namespace vesk::base {

// Drops the handler first so that nothing during destruction can report a half-destroyed object,
// then leaves the list, which would otherwise keep a dangling pointer.
TMessageObject::~TMessageObject() {
  OnChange = nullptr;
  if (fMessageList != nullptr) fMessageList->RemoveItem(this);
}

void TMessageObject::changed() {
  if (OnChange) OnChange(*this);
}

void TMessageObject::SetText(const std::string &value) {
  // Setting an equal text returns early, so OnChange handlers hear of real changes alone.
  if (value == fText) return;
  fText = value;
  changed();
}

void TMessageObject::SetTitle(const std::string &value) {
  if (value == fTitle) return;
  fTitle = value;
  changed();
}

// Takes over the text alone; title, name and list membership stay. Unlike SetText it calls
// OnChange even when the text is the same.
void TMessageObject::Assign(const TMessageObject &Source) {
  fText = Source.fText;
  changed();
}

// Leaves the present list before joining another, so the object does not end up in two. A parent
// that is null or no TMessageList leaves it in none.
void TMessageObject::SetParentComponent(TComponent *AParent) {
  if (fMessageList != nullptr) fMessageList->RemoveItem(this);
  if (auto *list = dynamic_cast<TMessageList *>(AParent)) list->AddItem(this);
}

// Frees the objects still listed, as Clear does; they do not outlive their list.
TMessageList::~TMessageList() {
  Clear();
}

// Creates the object under the list's own Owner and gives it a unique name. The text is written
// straight to the field, so OnChange is not called. Callers must expect nullptr when the list
// cannot grow; the new object is freed in that case.
TMessageObject *TMessageList::Add(const std::string &AText) {
  auto *object = NewComponent<TMessageObject>(Owner());
  object->SetName(GetUniqueName(*object));
  try {
    fMessages.push_back(object);
  } catch (...) {
    object->Free();
    return nullptr;
  }
  object->fText = AText;
  object->fMessageList = this;
  return object;
}

// Returns the new index, or -1 when the list cannot grow, and then the object's list pointer is
// untouched. An object that sits in another list must be removed there first, as
// SetParentComponent does, because this method does not look at the old list.
int TMessageList::AddItem(TMessageObject *AMessageObject) {
  try {
    fMessages.push_back(AMessageObject);
  } catch (...) {
    return -1;
  }
  AMessageObject->fMessageList = this;
  return Count() - 1;
}

// Unlinks both sides without freeing the object. The pointer is cleared even if the object was not
// found here, so call this on the list that holds it.
void TMessageList::RemoveItem(TMessageObject *AMessageObject) {
  std::erase(fMessages, AMessageObject);
  AMessageObject->fMessageList = nullptr;
}

void TMessageList::Delete(TMessageObject *AMessageObject) {
  // An object of another list, or one already removed, is left alone.
  if (IndexOf(AMessageObject) < 0) return;
  // Unlinking comes before Free so that the destructor finds no list and does not call RemoveItem
  // again. An object already being destroyed is not freed a second time.
  RemoveItem(AMessageObject);
  if (!AMessageObject->IsDestroying()) AMessageObject->Free();
}

void TMessageList::Clear() {
  while (!fMessages.empty()) {
    TMessageObject *object = fMessages.back();
    // Removal happens on every turn, even for an object whose destruction is under way and which
    // is not freed here; otherwise the loop would not end.
    RemoveItem(object);
    if (!object->IsDestroying()) object->Free();
  }
}

int TMessageList::IndexOf(const TMessageObject *AMessageObject) const {
  const auto it = std::find(fMessages.begin(), fMessages.end(), AMessageObject);
  return it == fMessages.end() ? -1 : static_cast<int>(it - fMessages.begin());
}

TMessageObject *TMessageList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Argument out of range");
  return fMessages[static_cast<size_t>(Index)];
}

// Copies the text into the object already at Index, so pointers to that object stay valid. Items
// raises std::out_of_range for a bad index.
void TMessageList::SetItem(int Index, const TMessageObject &Value) {
  Items(Index)->Assign(Value);
}

// Compares names without regard to ASCII case and returns the first match in list order, or
// nullptr.
TMessageObject *TMessageList::Find(const std::string &name) const {
  for (TMessageObject *object : fMessages)
    if (platform::SameTextAscii(object->Name(), name)) return object;
  return nullptr;
}

// Creates one object per table row, with the names taken as they stand rather than made unique as
// in Add. A null Title becomes an empty one. Text and title are set before the object joins the
// list, so the list receives it complete.
void AddMessages(TMessageList &AList, std::span<const TMessageDef> ADefs) {
  for (const TMessageDef &def : ADefs) {
    auto *object = NewComponent<TMessageObject>(AList.Owner());
    object->SetName(def.Name);
    object->SetText(def.Text);
    object->SetTitle(def.Title != nullptr ? def.Title : "");
    object->SetParentComponent(&AList);
  }
}

} // namespace vesk::base

// ---- Message dialogs -----------------------------------------------------------------------------

namespace vesk::base {

namespace {

// The rows must follow the order of the TMsgDlgBtn values, because MsgDlgButtonDef uses the
// button's value as the index.
constexpr std::array<TMsgDlgButtonDef, kMsgDlgButtonCount> kButtonTable{{
    {mbYes, "&Yes", mrYes},
    {mbNo, "&No", mrNo},
    {mbOK, "OK", mrOk},
    {mbCancel, "Cancel", mrCancel},
    {mbAbort, "&Abort", mrAbort},
    {mbRetry, "&Retry", mrRetry},
    {mbIgnore, "&Ignore", mrIgnore},
    {mbAll, "&All", mrAll},
    {mbNoToAll, "N&o to All", mrNoToAll},
    {mbYesToAll, "Yes to &All", mrYesToAll},
    {mbHelp, "&Help", -1},
    {mbClose, "&Close", mrClose},
}};

// Guards the hook below; both the reading and the setting of it take this lock.
std::mutex hookMutex;
// A local static is built on first use, so a hook can be installed even while other static objects
// are still being constructed.
TMessageDlgHook &installedHook() {
  static TMessageDlgHook hook;
  return hook;
}

// Returns a copy so that the lock is not held while the hook runs. A hook may thus show a further
// dialog or install another hook without blocking on itself.
TMessageDlgHook currentHook() {
  std::lock_guard lock(hookMutex);
  return installedHook();
}

} // namespace

const std::array<TMsgDlgButtonDef, kMsgDlgButtonCount> &MsgDlgButtonTable() {
  return kButtonTable;
}

const TMsgDlgButtonDef &MsgDlgButtonDef(TMsgDlgBtn button) {
  // at() raises std::out_of_range for a value outside the table.
  return kButtonTable.at(size_t(button));
}

const char *MsgDlgTypeCaption(TMsgDlgType type) {
  switch (type) {
  case mtWarning:
    return "Warning";
  case mtError:
    return "Error";
  case mtInformation:
    return "Information";
  case mtConfirmation:
    return "Confirm";
  case mtCustom:
    break;
  }
  return "";
}

// Prefers OK, then Yes, then the present button with the lowest enum value. {mbYes, mbOK} gives
// mbOK, and an empty set gives mbAbort.
TMsgDlgBtn CalcDefaultButton(TMsgDlgButtons AButtons) {
  if (AButtons.Contains(mbOK)) return mbOK;
  if (AButtons.Contains(mbYes)) return mbYes;
  for (int b = 0; b < kMsgDlgButtonCount; ++b)
    if (AButtons.Contains(TMsgDlgBtn(b))) return TMsgDlgBtn(b);
  return mbAbort;
}

void SetMessageDlgHook(TMessageDlgHook hook) {
  // Both functions or neither: an entirely empty hook uninstalls the present one. The test comes
  // before the assignment, so a refused call leaves the former hook in place.
  if (bool(hook.Show) != bool(hook.Queue))
    throw std::invalid_argument("SetMessageDlgHook: Show and Queue are set together");
  std::lock_guard lock(hookMutex);
  installedHook() = std::move(hook);
}

bool MessageDlgHookInstalled() {
  return bool(currentHook().Show);
}

void LogUnshownDialog(const TMessageDlgRequest &request) {
  std::string text = "Dialog nicht angezeigt (keine Oberfläche): ";
  // "&" is what request() stores when the title is left out, so it is skipped like an empty
  // instruction.
  if (!request.Instruction.empty() && request.Instruction != "&") text += request.Instruction + " - ";
  text += request.Content;
  platform::LogEvent(program_invocation_short_name, platform::EventType::Warning, text);
}

// Callers must be ready for 0, the result when no hook is installed and the dialog was merely
// logged.
int ShowMessageDlg(const TMessageDlgRequest &request) {
  const TMessageDlgHook hook = currentHook();
  if (hook.Show) return hook.Show(request);
  LogUnshownDialog(request);
  return 0;
}

void QueueMessageDlg(const TMessageDlgRequest &request, TMessageDlgResultProc AResult) {
  const TMessageDlgHook hook = currentHook();
  // From here the hook has charge of the callback; the logging below is for the case without a
  // hook.
  if (hook.Queue) return hook.Queue(request, std::move(AResult));
  LogUnshownDialog(request);
  // The answer is posted to the dispatcher instead of being given inside this call, so a caller
  // also gets it by callback when nothing is shown. An empty callback is allowed.
  if (AResult) platform::TDispatcher::MainOrCurrent()->Post([AResult = std::move(AResult)] { AResult(0); });
}

// ---- The message object's dialogs ----------------------------------------------------------------

TMessageDlgRequest TMessageObject::request(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                           int HelpCtx, bool withTitle) const {
  // Common start of all dialog methods here. Without a title the instruction is "&" rather than
  // empty, a mark that LogUnshownDialog recognizes. Fields not set here keep the defaults of
  // TMessageDlgRequest unless the calling method fills them.
  TMessageDlgRequest r;
  r.Instruction = withTitle ? fTitle : std::string("&");
  r.Content = std::move(content);
  r.DlgType = DlgType;
  r.Buttons = Buttons;
  r.HelpCtx = HelpCtx;
  return r;
}

int TMessageObject::MessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                               const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons,
                               int64_t ATimeOut) const {
  TMessageDlgRequest r = request(fText, DlgType, Buttons, HelpCtx, true);
  r.Guid = AGuid;
  r.SaveAnswerButtons = ASaveAnswerButtons;
  r.TimeOut = ATimeOut;
  return ShowMessageDlg(r);
}

int TMessageObject::MessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                  int HelpCtx, const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons,
                                  int64_t ATimeOut) const {
  // The arguments are worked into the text before the request is made, so the hook receives
  // finished text.
  TMessageDlgRequest r = request(TextFmt(Args), DlgType, Buttons, HelpCtx, true);
  r.Guid = AGuid;
  r.SaveAnswerButtons = ASaveAnswerButtons;
  r.TimeOut = ATimeOut;
  return ShowMessageDlg(r);
}

// Shared by both MessageDlgQueued forms. The request carries its own copy of the text, so a later
// SetText does not alter a dialog that is waiting.
void TMessageObject::queued(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                            TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                            TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                            TMessageDlgResultProc AFuncMessageResult) const {
  TMessageDlgRequest r = request(std::move(content), DlgType, Buttons, HelpCtx, true);
  r.DefaultButton = ADefaultButton;
  r.Guid = AGuid;
  r.SaveAnswerButtons = ASaveAnswerButtons;
  r.TimeOut = ATimeOut;
  QueueMessageDlg(r, std::move(AFuncMessageResult));
}

void TMessageObject::MessageDlgQueued(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                      TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                                      TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                                      TMessageDlgResultProc AFuncMessageResult) const {
  queued(fText, DlgType, Buttons, HelpCtx, ADefaultButton, AGuid, ASaveAnswerButtons, ATimeOut,
         std::move(AFuncMessageResult));
}

void TMessageObject::MessageDlgQueuedFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                                         TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                                         TMessageDlgResultProc AFuncMessageResult) const {
  queued(TextFmt(Args), DlgType, Buttons, HelpCtx, ADefaultButton, AGuid, ASaveAnswerButtons, ATimeOut,
         std::move(AFuncMessageResult));
}

// Builds the request and returns it without showing or logging anything; the caller decides what
// happens to it. The title is left out and the help context is 0.
TMessageDlgRequest TMessageObject::CreateMessageDialog(TMsgDlgType DlgType, TMsgDlgButtons Buttons) const {
  return request(fText, DlgType, Buttons, 0, false);
}
TMessageDlgRequest TMessageObject::CreateMessageDialogFmt(const TFormatArgs &Args, TMsgDlgType DlgType,
                                                          TMsgDlgButtons Buttons) const {
  return request(TextFmt(Args), DlgType, Buttons, 0, false);
}

// Like MessageDlg but with a position, without the title, and with no saved answer or time-out
// set.
int TMessageObject::MessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                                  int Y) const {
  TMessageDlgRequest r = request(fText, DlgType, Buttons, HelpCtx, false);
  r.X = X, r.Y = Y;
  return ShowMessageDlg(r);
}
int TMessageObject::MessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                     int HelpCtx, int X, int Y) const {
  TMessageDlgRequest r = request(TextFmt(Args), DlgType, Buttons, HelpCtx, false);
  r.X = X, r.Y = Y;
  return ShowMessageDlg(r);
}

// Shared end of the TaskMessageDlg family, whose overloads differ in what they pass here. Those
// without a position give -1 for X and Y, those without a help file an empty name, and those
// without a default button std::nullopt, so the hook can tell that none was chosen.
int TMessageObject::taskDlg(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                            int X, int Y, const std::string &HelpFileName,
                            std::optional<TMsgDlgBtn> DefaultButton) const {
  TMessageDlgRequest r = request(std::move(content), DlgType, Buttons, HelpCtx, true);
  r.X = X, r.Y = Y;
  r.HelpFileName = HelpFileName;
  r.DefaultButton = DefaultButton;
  return ShowMessageDlg(r);
}

int TMessageObject::TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) const {
  return taskDlg(fText, DlgType, Buttons, HelpCtx, -1, -1, {}, std::nullopt);
}
int TMessageObject::TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                                   TMsgDlgBtn DefaultButton) const {
  // The button converts to a filled optional, unlike the nullopt of the overload above.
  return taskDlg(fText, DlgType, Buttons, HelpCtx, -1, -1, {}, DefaultButton);
}
int TMessageObject::TaskMessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                      int HelpCtx) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, -1, -1, {}, std::nullopt);
}
int TMessageObject::TaskMessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                      int HelpCtx, TMsgDlgBtn DefaultButton) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, -1, -1, {}, DefaultButton);
}
int TMessageObject::TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                                      int Y) const {
  return taskDlg(fText, DlgType, Buttons, HelpCtx, X, Y, {}, std::nullopt);
}
int TMessageObject::TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                      TMsgDlgBtn DefaultButton) const {
  return taskDlg(fText, DlgType, Buttons, HelpCtx, X, Y, {}, DefaultButton);
}
int TMessageObject::TaskMessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, int X, int Y) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, X, Y, {}, std::nullopt);
}
// The Fmt forms differ from their plain counterparts in the content alone: TextFmt(Args) takes the
// place of fText.
int TMessageObject::TaskMessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                                         int HelpCtx, int X, int Y, TMsgDlgBtn DefaultButton) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, X, Y, {}, DefaultButton);
}
int TMessageObject::TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                                          int Y, const std::string &HelpFileName) const {
  return taskDlg(fText, DlgType, Buttons, HelpCtx, X, Y, HelpFileName, std::nullopt);
}
int TMessageObject::TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X,
                                          int Y, const std::string &HelpFileName,
                                          TMsgDlgBtn DefaultButton) const {
  return taskDlg(fText, DlgType, Buttons, HelpCtx, X, Y, HelpFileName, DefaultButton);
}
int TMessageObject::TaskMessageDlgPosHelpFmt(const TFormatArgs &Args, TMsgDlgType DlgType,
                                             TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                             const std::string &HelpFileName) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, X, Y, HelpFileName, std::nullopt);
}
int TMessageObject::TaskMessageDlgPosHelpFmt(const TFormatArgs &Args, TMsgDlgType DlgType,
                                             TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                                             const std::string &HelpFileName,
                                             TMsgDlgBtn DefaultButton) const {
  return taskDlg(TextFmt(Args), DlgType, Buttons, HelpCtx, X, Y, HelpFileName, DefaultButton);
}

// Shows the text with a single OK button and drops the result, so the caller cannot tell whether
// the dialog was shown or merely logged.
void TMessageObject::ShowMessage() const {
  ShowMessageDlg(request(fText, mtCustom, {mbOK}, 0, false));
}
void TMessageObject::ShowMessageFmt(const TFormatArgs &Args) const {
  ShowMessageDlg(request(TextFmt(Args), mtCustom, {mbOK}, 0, false));
}

} // namespace vesk::base
