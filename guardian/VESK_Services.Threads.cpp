/*
 * Gives service threads a common way to write event-log entries under their module's name. The
 * public EventLog methods differ only in the entry type they pass to write, which builds the text
 * with EventText and hands it to the platform. ExceptionClassName supplies a readable type name
 * for entries about exceptions.
 */
#include "guardian/VESK_Services.Threads.h"

#include "base/VESK.Toolbox.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace vesk::guardian {

TVESK_Service_Thread::TVESK_Service_Thread(platform::TServiceModule *aService, std::string_view aClassName)
    : base::Tqv_Thread(true, aClassName), FService(aService) {}

std::string TVESK_Service_Thread::EventText(const std::string &Name, const std::string &Msg,
                                            const std::string &Details) {
  // Only Details is shortened. An empty part still keeps its line: "A started" with nothing else
  // gives "A started", CR LF, CR LF.
  return Name + "\r\n" + Msg + "\r\n" + base::TToolbox::TrimText(Details, 1000, "...");
}

void TVESK_Service_Thread::write(platform::EventType aType, const std::string &Name, const std::string &Msg,
                                 const std::string &Details) const {
  if (FService == nullptr) return;
  platform::LogEvent(FService->Name(), aType, EventText(Name, Msg, Details));
}

void TVESK_Service_Thread::EventLog_Error(const std::string &Name, const std::string &Msg,
                                          const std::string &Details) const {
  write(platform::EventType::Error, Name, Msg, Details);
}

void TVESK_Service_Thread::EventLog_Information(const std::string &Name, const std::string &Msg,
                                                const std::string &Details) const {
  write(platform::EventType::Information, Name, Msg, Details);
}

void TVESK_Service_Thread::EventLog_Success(const std::string &Name, const std::string &Msg,
                                            const std::string &Details) const {
  write(platform::EventType::Information, Name, Msg, Details);
}

void TVESK_Service_Thread::EventLog_Warning(const std::string &Name, const std::string &Msg,
                                            const std::string &Details) const {
  write(platform::EventType::Warning, Name, Msg, Details);
}

std::string ExceptionClassName(const std::exception &e) {
  // Through the reference, typeid yields the type that was thrown, not std::exception, because
  // that class is polymorphic.
  const char *mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  const std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  // Falls back to the mangled name when demangling fails.
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Cuts after the last "::", so "platform::EKeyStoreError" becomes "EKeyStoreError"; a name
  // without one stays whole.
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

} // namespace vesk::guardian
