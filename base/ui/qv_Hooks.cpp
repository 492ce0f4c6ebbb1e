/*
 * Keeps a list of application-wide event filters, each owned by an item and known by a GUID.
 * AddHook builds and installs an item, FindHook turns its GUID into the filter's address, and
 * RemoveHook destroys it. The list's lock guards the vector, while installing and removing a
 * single filter happen outside it.
 */
#include "base/ui/qv_Hooks.h"

#include <QCoreApplication>
#include <QThread>

namespace vesk::base {

namespace {

class HookFilter : public QObject {
public:
  HookFilter(THookProc proc, QObject *parent) : QObject(parent), proc_(std::move(proc)) {}
  bool eventFilter(QObject *watched, QEvent *event) override { return proc_ && proc_(watched, event); }

private:
  THookProc proc_;
};

} // namespace

Tqv_HookItem::Tqv_HookItem(int32_t hookType, THookProc proc)
    : FHookType(hookType), FProc(std::move(proc)), FThreadId(std::this_thread::get_id()) {}

Tqv_HookItem::~Tqv_HookItem() {
  Uninstall();
}

const platform::TGUID &Tqv_HookItem::GUID() {
  if (FGUID.IsEmpty()) FGUID = platform::TGUID::Create();
  return FGUID;
}

THookHandle Tqv_HookItem::HookHandle() const {
  return reinterpret_cast<THookHandle>(FFilter.data());
}

void Tqv_HookItem::Install() {
  // A second call keeps the filter in place, so the procedure sees an event once, not twice.
  if (FFilter) return;
  QCoreApplication *app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  // With the application as parent, Qt deletes the filter along with it, and the QPointer then
  // reads null, so a later Uninstall deletes nothing.
  FFilter = new HookFilter(FProc, app);
  app->installEventFilter(FFilter);
}

void Tqv_HookItem::Uninstall() {
  // Deleting the filter removes it from the application; gone already when the application was.
  delete FFilter.data();
  FFilter = nullptr;
}

Tqv_Hooks::~Tqv_Hooks() {
  std::lock_guard lock(FLock);
  FItems.clear();
}

platform::TGUID Tqv_Hooks::AddHook(int32_t hookType, THookProc proc) {
  auto item = std::make_unique<Tqv_HookItem>(hookType, std::move(proc));
  item->Install();
  // The GUID is read before the move below, which leaves item null.
  const platform::TGUID guid = item->GUID();
  std::lock_guard lock(FLock);
  FItems.push_back(std::move(item));
  return guid;
}

THookHandle Tqv_Hooks::FindHook(const platform::TGUID &guid) const {
  std::lock_guard lock(FLock);
  THookHandle handle = 0;
  for (const auto &item : FItems)
    if (item->GUID() == guid) handle = item->HookHandle();
  return handle;
}

void Tqv_Hooks::RemoveHook(platform::TGUID &guid) {
  // Declared outside the locked block so that the item outlives the lock.
  std::unique_ptr<Tqv_HookItem> removed;
  {
    std::lock_guard lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
      if ((*it)->GUID() == guid) {
        removed = std::move(*it);
        FItems.erase(it);
        break;
      }
  }
  if (!removed) return;
  guid = platform::TGUID{};
  removed.reset(); // uninstalls and frees it, outside the lock
}

size_t Tqv_Hooks::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

Tqv_Hooks &HookList() {
  static Tqv_Hooks list;
  return list;
}

} // namespace vesk::base
