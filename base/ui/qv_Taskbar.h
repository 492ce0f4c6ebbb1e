#pragma once
// Tqv_TaskBar3: the progress display of the program's taskbar button, through a backend that stands
// for the desktop's taskbar list. Linux has no such interface: the default backend is absent, so
// Available is false and every call answers false; nothing raises. A test or a desktop integration
// installs another backend with SetBackend.
//
// The main window is the one the program names (SetMainWindow); with none named, or once it is
// freed, the calls answer false.
//
// Threads: main thread only.

#include <cstdint>
#include <memory>

class QWidget;

namespace vesk::base {

enum Tqv_TaskBarState { tbsNone, tbsIndeterminate, tbsNormal, tbsError, tbsPaused };

// The taskbar flag of a state: 0, 1, 2, 4, 8; any other value 0.
uint32_t TaskBarStateFlag(Tqv_TaskBarState state);

// What the taskbar list offers. Every call answers whether it succeeded.
class Iqv_TaskBarBackend {
public:
  virtual ~Iqv_TaskBarBackend() = default;
  virtual bool HrInit() = 0;
  virtual bool SetProgressValue(QWidget *window, uint64_t completed, uint64_t total) = 0;
  virtual bool SetProgressState(QWidget *window, uint32_t flag) = 0;
};

class Tqv_TaskBar3 {
public:
  Tqv_TaskBar3() = delete;
  static bool Available();
  // Takes the backend when its HrInit succeeds; answers Available.
  static bool Init();
  static bool SetProgressState(Tqv_TaskBarState state);
  static bool SetProgressValue(uint64_t completed, uint64_t total);

  // Replaces the backend (null: the platform's, none on Linux) and runs Init with it.
  static void SetBackend(std::unique_ptr<Iqv_TaskBarBackend> backend);
  // The window whose button shows the progress; null names none.
  static void SetMainWindow(QWidget *window);
};

} // namespace vesk::base
