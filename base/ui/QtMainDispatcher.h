#pragma once
// The main dispatcher of a Qt program: work for "the main thread" (platform::TDispatcher::Main,
// see platform/Dispatcher.h) runs on the GUI thread as queued calls on the application object.
//
// InstallQtMainDispatcher makes a dispatcher whose hook hands each task to the Qt event loop and
// whose ProcessEvents is QCoreApplication::processEvents, and installs it with TDispatcher::SetMain.
// It closes when the application is about to quit (or at UninstallQtMainDispatcher): a task not yet
// run is dropped and a later Send raises EDispatcherClosed at once, never waits. The GUI start
// (base/ui/GuiStart.h) installs it; a test program without the GUI start may call it itself.
//
// Threads: Install and Uninstall on the GUI thread. Requires: a QCoreApplication exists and
// outlives the installed dispatcher (uninstall before destroying it). Raises std::logic_error
// when called without an application or off its thread.

#include "platform/Dispatcher.h"

#include <memory>

namespace vesk::base {

// Installs (or replaces) the main dispatcher and returns it.
std::shared_ptr<platform::TDispatcher> InstallQtMainDispatcher();
// Closes the installed Qt main dispatcher and removes it from TDispatcher::Main; nothing when none.
void UninstallQtMainDispatcher();

} // namespace vesk::base
