#pragma once
// GuardHandler: runs an owner's code inside an event, paint or timer handler of a control. An
// exception must never cross Qt's event loop: it is reported as a warning in the program's log
// (with `where`) and swallowed. Returns true when the code ran without an exception.
//
// Threads: any; the warning goes through qWarning.

#include <QtGlobal>

#include <exception>

namespace vesk::base {

inline void ReportHandlerError(const char *where, const std::exception_ptr &error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    qWarning("%s: %s", where, e.what());
  } catch (...) {
    qWarning("%s: unknown error", where);
  }
}

template <class F> bool GuardHandler(const char *where, F &&action) noexcept {
  try {
    action();
    return true;
  } catch (...) {
    ReportHandlerError(where, std::current_exception());
    return false;
  }
}

} // namespace vesk::base
