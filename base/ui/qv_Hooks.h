#pragma once
// Hooks of the controls, each kept under a GUID so that a hook procedure finds its own hook again
// and the hook can be removed by its GUID.
//
// A hook is an event filter on the application object: its procedure sees every event that the
// application delivers (receiver, event) and passes it on by returning false (true consumes it).
// The hook type is kept as given (the controls pass a WH_ constant); it does not narrow the events.
// An item whose install found no QApplication, or ran off the application's thread, stays in the
// list with hook handle 0 and its procedure is never called.
//
// Tqv_Hooks owns its items: removing an item (or freeing the list) uninstalls and frees it.
// HookList() is the process-wide list, made on first use, freed at program end.
//
// Threads: AddHook and RemoveHook on the GUI thread (the controls' unit start and end); FindHook
// from the hook procedures. The list is locked, so a call from another thread does no harm.
// Raises nothing but std::bad_alloc; RedirectEntry (patching machine code) is not part of this port.

#include "platform/Guid.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QEvent;
class QObject;

namespace vesk::base {

// Hook types of the controls (the values of the WH_ constants).
inline constexpr int32_t WH_KEYBOARD = 2;
inline constexpr int32_t WH_GETMESSAGE = 3;
inline constexpr int32_t WH_CALLWNDPROC = 4;
inline constexpr int32_t WH_MOUSE = 7;
inline constexpr int32_t WH_CALLWNDPROCRET = 12;

// True consumes the event; false passes it on.
using THookProc = std::function<bool(QObject *receiver, QEvent *event)>;
// The installed filter's identity; 0 when not installed.
using THookHandle = uintptr_t;

class Tqv_HookItem {
public:
  Tqv_HookItem(int32_t hookType, THookProc proc);
  ~Tqv_HookItem(); // uninstalls
  Tqv_HookItem(const Tqv_HookItem &) = delete;
  Tqv_HookItem &operator=(const Tqv_HookItem &) = delete;

  // All zero until first asked for, then a new random GUID, kept.
  const platform::TGUID &GUID();
  int32_t HookType() const { return FHookType; }
  uint32_t ModuleHandle() const { return 0; }
  std::thread::id ThreadId() const { return FThreadId; }
  THookHandle HookHandle() const;

  // Installs the filter unless installed; handle 0 without QApplication or off its thread.
  void Install();
  void Uninstall();

private:
  platform::TGUID FGUID;
  int32_t FHookType;
  THookProc FProc;
  std::thread::id FThreadId;
  QPointer<QObject> FFilter; // a child of the application object, so it never outlives it
};

class Tqv_Hooks {
public:
  Tqv_Hooks() = default;
  ~Tqv_Hooks(); // uninstalls and frees every item
  Tqv_Hooks(const Tqv_Hooks &) = delete;
  Tqv_Hooks &operator=(const Tqv_Hooks &) = delete;

  // A new item of that type and procedure for the calling thread, installed and appended.
  platform::TGUID AddHook(int32_t hookType, THookProc proc);
  // The handle of the last item with this GUID; 0 when none has it.
  THookHandle FindHook(const platform::TGUID &guid) const;
  // Removes (uninstalls, frees) the item of this GUID and empties the caller's variable; an unknown
  // GUID changes nothing.
  void RemoveHook(platform::TGUID &guid);
  size_t Count() const;

private:
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<Tqv_HookItem>> FItems;
};

Tqv_Hooks &HookList();

} // namespace vesk::base
