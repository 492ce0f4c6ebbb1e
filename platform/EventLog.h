#pragma once
// The event log: entries of type information, warning or error, each under an event source (a
// service's name). In production the entries go to syslog(3) with the source as ident; tests put a
// CaptureEventLog in place of the process-wide current log and read back what was written.
//
// Writing never raises and never blocks for long: a log that cannot be written loses the entry, as
// the system's own event log does. All classes here may be used by any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

enum class EventType { Information, Warning, Error };

class IEventLog {
public:
  virtual ~IEventLog() = default;
  virtual void Write(std::string_view source, EventType type, std::string_view text) = 0;

  void Info(std::string_view source, std::string_view text) { Write(source, EventType::Information, text); }
  void Warning(std::string_view source, std::string_view text) { Write(source, EventType::Warning, text); }
  void Error(std::string_view source, std::string_view text) { Write(source, EventType::Error, text); }
};

// syslog(3), facility daemon, with the process id; the ident is the entry's source. The text is
// passed as an argument of "%s", never as the format.
class SyslogEventLog : public IEventLog {
public:
  // The function that hands one entry to the system; default: openlog + syslog. Tests record here.
  using Sender = std::function<void(const std::string &ident, int priority, const std::string &text)>;
  SyslogEventLog();
  explicit SyslogEventLog(Sender sender);
  void Write(std::string_view source, EventType type, std::string_view text) override;
  static int Priority(EventType type); // LOG_INFO, LOG_WARNING, LOG_ERR

private:
  Sender sender_;
};

// Keeps every entry in memory.
class CaptureEventLog : public IEventLog {
public:
  struct Entry {
    std::string source;
    EventType type;
    std::string text;
    bool operator==(const Entry &) const = default;
  };
  void Write(std::string_view source, EventType type, std::string_view text) override;
  std::vector<Entry> Entries() const;
  // True when some entry of that type holds the text as a part.
  bool Contains(EventType type, std::string_view textPart) const;
  void Clear();

private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The process-wide current event log; a SyslogEventLog until replaced. The reference stays valid
// while the caller holds it even when another thread replaces the log.
std::shared_ptr<IEventLog> CurrentEventLog();
// Replaces the current log (nullptr restores the syslog one); returns the previous one.
std::shared_ptr<IEventLog> SetCurrentEventLog(std::shared_ptr<IEventLog> log);

// Puts a log in place for the life of the object and then restores the previous one.
class ScopedEventLog {
public:
  explicit ScopedEventLog(std::shared_ptr<IEventLog> log) : previous_(SetCurrentEventLog(std::move(log))) {}
  ~ScopedEventLog() { SetCurrentEventLog(previous_); }
  ScopedEventLog(const ScopedEventLog &) = delete;
  ScopedEventLog &operator=(const ScopedEventLog &) = delete;

private:
  std::shared_ptr<IEventLog> previous_;
};

// Writes one entry to the current log.
void LogEvent(std::string_view source, EventType type, std::string_view text);

} // namespace vesk::platform
