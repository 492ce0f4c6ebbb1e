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

#include "base/Format.h"
#include "base/qv_Classes.h"

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::base {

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

private:
  friend class TMessageList;
  void changed();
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
