#pragma once
// Named message texts: a TMessageList on a window or data module and its TMessageObject children,
// each a text (which may hold Format placeholders or a whole SQL script) with a title under a
// component name ("MO_ERROR"). The owner's texts are a code table of {name, text, title} that
// AddMessages turns into objects.
//
// Ownership: every message object is owned by the list's owner (freed with it), the list only
// refers to its objects; an object leaves its list when it is freed, the list frees the objects it
// still holds when it is freed. Requires: a message list has an owner.
// Threads: the owner's thread. Raises: TextFmt what Format raises; Items/SetItem std::out_of_range
// "Argument out of range"; RaiseException always.
//
// Message dialogs: this header also holds the headless side of the product's dialog layer, the
// dialog types, buttons and modal results, one request record and the one hook (TMessageDlgHook)
// through which every message dialog is shown. A windowed program installs the hook (base/ui's
// InstallDialogLayer, run by the GUI start); without it (the service) no dialog is shown: the call
// answers 0 at once and the text goes to the event log, so a misrouted prompt is seen. The message
// objects' dialog operations and any other code (a headless unit that must ask the user) call
// ShowMessageDlg / QueueMessageDlg. These may be called from any thread.

#include "base/Format.h"
#include "base/qv_Classes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::base {

// ---- Message dialogs: types, buttons, modal results -------------------------------------------

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// In the order of the button table (the order in which a dialog shows its buttons).
enum TMsgDlgBtn : uint8_t {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
inline constexpr int kMsgDlgButtonCount = 12;

// A set of buttons, held in 16 bits (bit n = the button of ordinal n).
class TMsgDlgButtons {
public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
    for (TMsgDlgBtn b : buttons)
      bits_ |= bit(b);
  }
  static constexpr TMsgDlgButtons FromBits(uint16_t bits) {
    TMsgDlgButtons s;
    s.bits_ = bits & 0x0FFF;
    return s;
  }
  constexpr uint16_t Bits() const { return bits_; }
  constexpr bool Contains(TMsgDlgBtn b) const { return (bits_ & bit(b)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TMsgDlgButtons &Include(TMsgDlgBtn b) { return bits_ |= bit(b), *this; }
  constexpr TMsgDlgButtons &Exclude(TMsgDlgBtn b) { return bits_ &= uint16_t(~bit(b)), *this; }
  constexpr bool operator==(const TMsgDlgButtons &) const = default;

private:
  static constexpr uint16_t bit(TMsgDlgBtn b) { return uint16_t(1u << unsigned(b)); }
  uint16_t bits_ = 0;
};

// Modal results.
inline constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                     mrNo = 7, mrClose = 8, mrHelp = 9, mrTryAgain = 10, mrContinue = 11, mrAll = 12,
                     mrNoToAll = 13, mrYesToAll = 14;

// One row of the button table: the caption a dialog shows and the modal result the button answers.
struct TMsgDlgButtonDef {
  TMsgDlgBtn Button;
  const char *Caption;
  int ModalResult;
};
// The button table, mbYes first, mbClose last (mbHelp answers -1: it closes nothing).
const std::array<TMsgDlgButtonDef, kMsgDlgButtonCount> &MsgDlgButtonTable();
const TMsgDlgButtonDef &MsgDlgButtonDef(TMsgDlgBtn button);
// The window caption of a dialog type ("Warning", "Error", "Information", "Confirm"); mtCustom "".
const char *MsgDlgTypeCaption(TMsgDlgType type);

// mbOK when in the set, else mbYes when in the set, else the member of the lowest ordinal; for the
// empty set mbAbort (which then matches no button).
TMsgDlgBtn CalcDefaultButton(TMsgDlgButtons AButtons);

// ---- The dialog hook --------------------------------------------------------------------------

// One message dialog as its caller asks for it.
struct TMessageDlgRequest {
  std::string Instruction; // the heading: "" = the type's caption (mtCustom: none), "&" = none
  std::string Content;
  TMsgDlgType DlgType = mtInformation;
  TMsgDlgButtons Buttons;
  int HelpCtx = 0;                         // opens nothing here; kept for the callers
  std::optional<TMsgDlgBtn> DefaultButton; // none: CalcDefaultButton(Buttons)
  std::string Guid;                        // names the dialog for remembered answers; "" none
  TMsgDlgButtons SaveAnswerButtons;        // the answers that may be remembered; empty: any
  int64_t TimeOut = 0;                     // milliseconds; 0 none
  int X = -1, Y = -1;                      // position (the task dialog ignores it)
  std::string HelpFileName;
};

// Receives the answer of a queued dialog (on the main thread).
using TMessageDlgResultProc = std::function<void(int AResultValue)>;

// The dialog layer of a windowed program. Show blocks until the dialog is answered and returns the
// modal result (0 when it could not be shown); Queue returns at once and hands the answer to its
// procedure later on the main thread. Both may be called from any thread.
struct TMessageDlgHook {
  std::function<int(const TMessageDlgRequest &)> Show;
  std::function<void(const TMessageDlgRequest &, TMessageDlgResultProc)> Queue;
};

// Installs the hook (both functions required) or, with an empty one, goes back to headless.
void SetMessageDlgHook(TMessageDlgHook hook);
bool MessageDlgHookInstalled();
// Through the hook; without one: LogUnshownDialog and 0.
int ShowMessageDlg(const TMessageDlgRequest &request);
// Through the hook; without one: LogUnshownDialog, and 0 posted to the main dispatcher (else the
// calling thread's own) for AResult, when given.
void QueueMessageDlg(const TMessageDlgRequest &request, TMessageDlgResultProc AResult);
// The warning entry of a dialog that was not shown: "Dialog nicht angezeigt: " with the heading and
// the content, under the program's name.
void LogUnshownDialog(const TMessageDlgRequest &request);

class TMessageList;

class IMessageList_Notification {
public:
  virtual ~IMessageList_Notification() = default;
  virtual void MessageList_Notification(TComponent * /*Sender*/) {}
};

class TMessageObject : public Tqv_Component, public IMessageList_Notification {
public:
  explicit TMessageObject(TComponent *AOwner) : Tqv_Component(AOwner) {}
  ~TMessageObject() override;
  std::string ClassName() const override { return "TMessageObject"; }

  const std::string &Text() const { return fText; }
  // A different value is stored and notified once; an equal one changes nothing.
  void SetText(const std::string &value);
  const std::string &Title() const { return fTitle; }
  void SetTitle(const std::string &value);
  std::function<void(TMessageObject &Sender)> OnChange;

  // Copies the text (not the title) and notifies.
  void Assign(const TMessageObject &Source);
  bool HasParent() const { return true; }
  TMessageList *GetParentComponent() const { return fMessageList; }
  // Leaves the current list; joins AParent when it is a message list.
  void SetParentComponent(TComponent *AParent);

  std::string TextFmt(const TFormatArgs &Args) const { return Format(fText, Args); }
  // Raises E (std::runtime_error when none is given) with the text as its message.
  template <class E = std::runtime_error> [[noreturn]] void RaiseException() const { throw E(fText); }
  template <class E = std::runtime_error> [[noreturn]] void RaiseExceptionFmt(const TFormatArgs &Args) const {
    throw E(TextFmt(Args));
  }

  // Dialogs of the dialog layer: heading = Title, content = Text (the Fmt forms: TextFmt(Args),
  // formatted before any dialog, so a mismatch raises and shows nothing). Any thread.
  // The default button of MessageDlg is CalcDefaultButton(Buttons).
  int MessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, const std::string &AGuid = {},
                 TMsgDlgButtons ASaveAnswerButtons = {}, int64_t ATimeOut = 0) const;
  int MessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                    const std::string &AGuid = {}, TMsgDlgButtons ASaveAnswerButtons = {},
                    int64_t ATimeOut = 0) const;
  // Returns at once; the answer reaches AFuncMessageResult later on the main thread.
  void MessageDlgQueued(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, TMsgDlgBtn ADefaultButton,
                        const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                        TMessageDlgResultProc AFuncMessageResult) const;
  void MessageDlgQueuedFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                           TMsgDlgBtn ADefaultButton, const std::string &AGuid,
                           TMsgDlgButtons ASaveAnswerButtons, int64_t ATimeOut,
                           TMessageDlgResultProc AFuncMessageResult) const;

  // The platform-style forms. They all go through the dialog layer as well (there is no classic
  // message form here): CreateMessageDialog gives the request without showing it, the Pos forms show
  // the text only (no heading), the TaskMessageDlg forms Title and text, ShowMessage the text in a
  // plain box (no heading, no icon, one OK). HelpCtx and HelpFileName open nothing.
  TMessageDlgRequest CreateMessageDialog(TMsgDlgType DlgType, TMsgDlgButtons Buttons) const;
  TMessageDlgRequest CreateMessageDialogFmt(const TFormatArgs &Args, TMsgDlgType DlgType,
                                            TMsgDlgButtons Buttons) const;
  int MessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const;
  int MessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                       int X, int Y) const;
  int TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx) const;
  int TaskMessageDlg(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                     TMsgDlgBtn DefaultButton) const;
  int TaskMessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                        int HelpCtx) const;
  int TaskMessageDlgFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                        TMsgDlgBtn DefaultButton) const;
  int TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y) const;
  int TaskMessageDlgPos(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                        TMsgDlgBtn DefaultButton) const;
  int TaskMessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                           int X, int Y) const;
  int TaskMessageDlgPosFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                           int X, int Y, TMsgDlgBtn DefaultButton) const;
  int TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                            const std::string &HelpFileName) const;
  int TaskMessageDlgPosHelp(TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
                            const std::string &HelpFileName, TMsgDlgBtn DefaultButton) const;
  int TaskMessageDlgPosHelpFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                               int HelpCtx, int X, int Y, const std::string &HelpFileName) const;
  int TaskMessageDlgPosHelpFmt(const TFormatArgs &Args, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                               int HelpCtx, int X, int Y, const std::string &HelpFileName,
                               TMsgDlgBtn DefaultButton) const;
  void ShowMessage() const;
  void ShowMessageFmt(const TFormatArgs &Args) const;

private:
  friend class TMessageList;
  void changed();
  TMessageDlgRequest request(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
                             bool withTitle) const;
  void queued(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx,
              TMsgDlgBtn ADefaultButton, const std::string &AGuid, TMsgDlgButtons ASaveAnswerButtons,
              int64_t ATimeOut, TMessageDlgResultProc AFuncMessageResult) const;
  int taskDlg(std::string content, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx, int X, int Y,
              const std::string &HelpFileName, std::optional<TMsgDlgBtn> DefaultButton) const;
  std::string fText;
  std::string fTitle;
  TMessageList *fMessageList = nullptr;
};

using TMessageObjectList = std::vector<TMessageObject *>;

// One row of a code table of texts.
struct TMessageDef {
  const char *Name;
  const char *Text;
  const char *Title = "";
};

class TMessageList : public Tqv_Component, public IMessageList_Notification {
public:
  explicit TMessageList(TComponent *AOwner) : Tqv_Component(AOwner) {}
  ~TMessageList() override;
  std::string ClassName() const override { return "TMessageList"; }

  // A new object owned by the list's owner, named by GetUniqueName (MessageObject1, ...), with
  // the text (not notified).
  virtual TMessageObject *Add(const std::string &AText);
  // Frees the object when it is in the list (and not already being freed); otherwise nothing.
  virtual void Delete(TMessageObject *AMessageObject);
  // Appends the object and makes the list its holder; its index.
  int AddItem(TMessageObject *AMessageObject);
  void Clear();
  int IndexOf(const TMessageObject *AMessageObject) const;
  int Count() const { return static_cast<int>(fMessages.size()); }
  TMessageObject *Items(int Index) const;
  // Assigns Value's text to the object at Index.
  void SetItem(int Index, const TMessageObject &Value);
  const TMessageObjectList &Messages() const { return fMessages; }
  // The object of that name among the list's objects (without regard to case), or nullptr.
  TMessageObject *Find(const std::string &name) const;

private:
  friend class TMessageObject;
  void RemoveItem(TMessageObject *AMessageObject);
  TMessageObjectList fMessages;
};

// Creates one object per row (owned by the list's owner, named as the row says) in the list.
void AddMessages(TMessageList &AList, std::span<const TMessageDef> ADefs);

} // namespace vesk::base
