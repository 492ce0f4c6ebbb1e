/*
 * Forwards progress to a taskbar backend and answers false when there is none. A backend waits in
 * offered until HrInit succeeds, then moves to list, the one the progress calls use. Exceptions
 * from backend calls are caught here and count as failure.
 */
#include "base/ui/qv_Taskbar.h"

#include <QPointer>
#include <QWidget>

namespace vesk::base {

namespace {

struct TTaskBarState {
  std::unique_ptr<Iqv_TaskBarBackend> offered; // the backend Init tries
  std::unique_ptr<Iqv_TaskBarBackend> list;    // the taskbar list once HrInit succeeded
  QPointer<QWidget> mainWindow;
  bool initialised = false;
};

// The platform's taskbar list: none on Linux.
std::unique_ptr<Iqv_TaskBarBackend> PlatformBackend() {
  return nullptr;
}

TTaskBarState &State() {
  static TTaskBarState state;
  if (!state.initialised) {
    // Set before Init, which calls State again and would otherwise recurse without end.
    state.initialised = true;
    state.offered = PlatformBackend();
    Tqv_TaskBar3::Init();
  }
  return state;
}

// The window to act on, or null when the call must answer false.
QWidget *Target() {
  auto &s = State();
  // Non-null only if a backend is in use and the window still exists, so callers may then use list
  // unchecked.
  return s.list ? s.mainWindow.data() : nullptr;
}

} // namespace

uint32_t TaskBarStateFlag(Tqv_TaskBarState state) {
  switch (state) {
  case tbsNone:
    return 0;
  case tbsIndeterminate:
    return 1;
  case tbsNormal:
    return 2;
  case tbsError:
    return 4;
  case tbsPaused:
    return 8;
  }
  return 0;
}

bool Tqv_TaskBar3::Available() {
  return State().list != nullptr;
}

bool Tqv_TaskBar3::Init() {
  auto &s = State();
  if (!s.list && s.offered) {
    try {
      // After a failure the backend stays in offered, so a later Init tries it again.
      if (s.offered->HrInit()) s.list = std::move(s.offered);
    } catch (...) {
    }
  }
  return s.list != nullptr;
}

bool Tqv_TaskBar3::SetProgressState(Tqv_TaskBarState state) {
  QWidget *window = Target();
  try {
    return window && State().list->SetProgressState(window, TaskBarStateFlag(state));
  } catch (...) {
    return false;
  }
}

bool Tqv_TaskBar3::SetProgressValue(uint64_t completed, uint64_t total) {
  QWidget *window = Target();
  try {
    return window && State().list->SetProgressValue(window, completed, total);
  } catch (...) {
    return false;
  }
}

void Tqv_TaskBar3::SetBackend(std::unique_ptr<Iqv_TaskBarBackend> backend) {
  auto &s = State();
  // Init keeps an existing list, so the old one must go first.
  s.list.reset();
  s.offered = backend ? std::move(backend) : PlatformBackend();
  Init();
}

void Tqv_TaskBar3::SetMainWindow(QWidget *window) {
  State().mainWindow = window;
}

} // namespace vesk::base
