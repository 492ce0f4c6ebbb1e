/*
 * Sends log entries to one process-wide log, which is syslog until SetCurrentEventLog replaces it.
 * LogEvent fetches the log under currentMutex but writes after releasing it, so a slow write does
 * not hold up a swap. CaptureEventLog keeps its entries in memory instead, where they can be
 * queried.
 */
#include "platform/EventLog.h"

#include <syslog.h>

namespace vesk::platform {

namespace {

// openlog keeps the ident pointer, so the text must live until the next openlog; one lock serialises
// the ident switch and the send for all threads.
void sendToSyslog(const std::string &ident, int priority, const std::string &text) {
  static std::mutex mutex;
  static std::string currentIdent;
  std::lock_guard lock(mutex);
  // The empty test covers the first call: an empty ident would equal the still empty currentIdent,
  // and openlog would be skipped.
  if (ident != currentIdent || currentIdent.empty()) {
    currentIdent = ident.empty() ? std::string("vesk") : ident;
    ::openlog(currentIdent.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
  }
  ::syslog(priority, "%s", text.c_str());
}

std::mutex currentMutex;
// The reference leads to the shared slot itself, so callers hold currentMutex for as long as they
// use it.
std::shared_ptr<IEventLog> &currentSlot() {
  static std::shared_ptr<IEventLog> slot = std::make_shared<SyslogEventLog>();
  return slot;
}

} // namespace

SyslogEventLog::SyslogEventLog() : sender_(&sendToSyslog) {}
// An empty Sender falls back to syslog; calling it would throw, and Write would swallow that and
// lose every entry.
SyslogEventLog::SyslogEventLog(Sender sender) : sender_(sender ? std::move(sender) : Sender(&sendToSyslog)) {}

int SyslogEventLog::Priority(EventType type) {
  switch (type) {
  case EventType::Information:
    return LOG_INFO;
  case EventType::Warning:
    return LOG_WARNING;
  case EventType::Error:
    break;
  }
  // Error lands here, as would a value outside the enumeration, so an unknown type is logged as an
  // error.
  return LOG_ERR;
}

void SyslogEventLog::Write(std::string_view source, EventType type, std::string_view text) {
  try {
    sender_(std::string(source), Priority(type), std::string(text));
  } catch (...) {
    // a log that cannot be written loses the entry; the caller's work goes on
  }
}

void CaptureEventLog::Write(std::string_view source, EventType type, std::string_view text) {
  std::lock_guard lock(mutex_);
  entries_.push_back({std::string(source), type, std::string(text)});
}

std::vector<CaptureEventLog::Entry> CaptureEventLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// An empty textPart matches every text, so the call then asks only whether an entry of that type
// exists.
bool CaptureEventLog::Contains(EventType type, std::string_view textPart) const {
  std::lock_guard lock(mutex_);
  for (const auto &e : entries_)
    if (e.type == type && e.text.find(textPart) != std::string::npos) return true;
  return false;
}

void CaptureEventLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::shared_ptr<IEventLog> CurrentEventLog() {
  std::lock_guard lock(currentMutex);
  // The returned copy shares ownership, so a log replaced by another thread lives on until its
  // current users are done.
  return currentSlot();
}

// Returns the log that was in place, so that the caller can put it back later; null installs a new
// syslog log, which keeps the slot from ever being empty for LogEvent.
std::shared_ptr<IEventLog> SetCurrentEventLog(std::shared_ptr<IEventLog> log) {
  if (!log) log = std::make_shared<SyslogEventLog>();
  std::lock_guard lock(currentMutex);
  auto previous = std::move(currentSlot());
  currentSlot() = std::move(log);
  return previous;
}

void LogEvent(std::string_view source, EventType type, std::string_view text) {
  CurrentEventLog()->Write(source, type, text);
}

} // namespace vesk::platform
