#pragma once
// TVESK_Service_Thread: a thread of a service program that writes to the event log of its service
// module. Created suspended (Start runs it); owned and freed as every Tqv_Thread.
//
// Each entry's text is Name, Msg and Details on three lines (CR LF between them), Details cut to at
// most 1000 characters (a longer one keeps its first 997 and ends in "..."); the source is the
// module's name. Without a module nothing is written. The module is not owned and must outlive the
// thread. Any thread may write; nothing raises.

#include "base/qv_Thread.h"
#include "platform/EventLog.h"
#include "platform/ServiceApplication.h"

#include <exception>
#include <string>
#include <string_view>

namespace vesk::guardian {

class TVESK_Service_Thread : public base::Tqv_Thread {
public:
  TVESK_Service_Thread(platform::TServiceModule *aService, std::string_view aClassName);

  platform::TServiceModule *Service() const { return FService; }

  void EventLog_Error(const std::string &Name, const std::string &Msg, const std::string &Details) const;
  void EventLog_Information(const std::string &Name, const std::string &Msg,
                            const std::string &Details) const;
  // The event log of this system has no success type: success is written as information.
  void EventLog_Success(const std::string &Name, const std::string &Msg, const std::string &Details) const;
  void EventLog_Warning(const std::string &Name, const std::string &Msg, const std::string &Details) const;

  // The text of an entry as described above.
  static std::string EventText(const std::string &Name, const std::string &Msg, const std::string &Details);

private:
  void write(platform::EventType aType, const std::string &Name, const std::string &Msg,
             const std::string &Details) const;

  platform::TServiceModule *FService;
};

// The class name of an exception without its namespaces ("EVESKServiceException").
std::string ExceptionClassName(const std::exception &e);

} // namespace vesk::guardian
