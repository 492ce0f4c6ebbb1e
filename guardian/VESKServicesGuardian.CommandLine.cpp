/*
 * Turns the program's parameters into one action and carries it out. ParseGuardianCommandLine
 * tests the rules in a fixed order over all parameters, so the position of a switch does not
 * matter: "/DISABLE:A /STOP" stops the guardian and disables nothing. ProgramEntry then opens a
 * window, controls the installed service, edits the list of monitored services or, when no rule
 * matched, runs the service application. Exceptions derived from std::exception end there as exit
 * code 1.
 */
#include "guardian/VESKServicesGuardian.CommandLine.h"

#include "base/qv_StringHelpers_Unit.h"
#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Tools.h"
#include "guardian/VESKServicesGuardian.MAIN.h"
#include "platform/TextEncoding.h"

#include <cctype>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string_view>

namespace vesk::guardian {

namespace {

bool isSwitch(const std::string &aParam, std::string_view aWord) {
  // The length test comes first and also protects aParam[0]: an empty parameter can never be one
  // longer than the word. It demands the whole word, so "/STOPX" is not "STOP".
  return aParam.size() == aWord.size() + 1 && (aParam[0] == '-' || aParam[0] == '/' || aParam[0] == '\\') &&
         platform::SameTextAscii(std::string_view(aParam).substr(1), aWord);
}

bool anySwitch(const std::vector<std::string> &aParams, std::string_view aWord) {
  for (const auto &p : aParams)
    if (isSwitch(p, aWord)) return true;
  return false;
}

// The value of the first parameter that is the switch with a value, or nothing.
std::optional<std::string> switchValue(const std::vector<std::string> &aParams, std::string_view aWord) {
  // The word is only a prefix here: "/DISABLE:Abc" leaves ":Abc" and gives "Abc", while
  // "/DISABLEAbc" gives "Abc" too. A backslash is not accepted, unlike in isSwitch.
  for (size_t i = 0; i < aParams.size(); ++i) {
    const std::string &p = aParams[i];
    if (p.empty() || (p[0] != '-' && p[0] != '/') ||
        !platform::StartsTextAscii(std::string_view(p).substr(1), aWord))
      continue;
    std::string rest = p.substr(1 + aWord.size());
    // The word alone takes the next parameter as it stands, even if that is a switch itself. As
    // the last parameter it yields an empty value, which is still a match for the rule but selects
    // no service.
    if (rest.empty()) return i + 1 < aParams.size() ? aParams[i + 1] : std::string();
    if (rest[0] == ':') rest.erase(0, 1);
    return rest;
  }
  return std::nullopt;
}

std::string withLineFeeds(std::string text) {
  // Erasing the CR moves the LF to position at, and the increment steps past it. "a\r\nb" is found
  // at 1, becomes "a\nb", and the search goes on at 2.
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1), ++at;
  return text;
}

} // namespace

TGuardianCommand ParseGuardianCommandLine(const std::vector<std::string> &aParams) {
  if (anySwitch(aParams, "HELP") || anySwitch(aParams, "?")) return {TGuardianAction::Help, {}};
  if (anySwitch(aParams, "STOP")) return {TGuardianAction::Stop, {}};
  if (anySwitch(aParams, "START")) return {TGuardianAction::Start, {}};
  // Testing DISABLE before ENABLE causes no mix-up, because the word has to start right after the
  // switch character.
  if (const auto value = switchValue(aParams, "DISABLE")) return {TGuardianAction::Disable, *value};
  if (const auto value = switchValue(aParams, "ENABLE")) return {TGuardianAction::Enable, *value};
  if (anySwitch(aParams, "CONFIGSERVER") || anySwitch(aParams, "CONFIGSERVICE"))
    return {TGuardianAction::ConfigWindow, {}};
  return {TGuardianAction::Service, {}};
}

std::string GuardianHelpText() {
  static const char *const kLines[] = {
      "VESKServicesGuardian.exe [<Parameter>]",
      "",
      "Parameter:",
      "",
      "/CONFIGSERVICE  -  Öffnet die Verwaltungsübersicht",
      "/DISABLE:[<service_name>]  |  [*]  - deaktiviert einen bzw. alle überwachten Dienste",
      "/ENABLE:[<service_name>]  |  [*]  - aktiviert einen bzw. alle überwachten Dienste",
      "/STOP - Beendet den Guardian selbst (administrative Rechte erforderlich)",
      "/START - Startet den Guardian selbst (administrative Rechte erforderlich)",
      "",
      "/HELP bzw. /? - zeigt diese Hilfe an",
  };
  // The separator is put before each further line, so the text ends without a line break;
  // WriteGuardianHelp adds its own.
  std::string text = kLines[0];
  for (size_t i = 1; i < std::size(kLines); ++i)
    text += std::string("\r\n") + kLines[i];
  return text;
}

int SwitchMonitoredServices(const std::string &aValue, bool aEnable) {
  const auto settings = config::GetCommonSettings(false);
  const auto items = settings->GetServiceItems();
  const std::string wanted = base::UpperCase(aValue);
  int matched = 0;
  for (int i = 0; i < items->GetCount(); ++i) {
    const auto item = items->GetItem(i);
    // The empty value is rejected before the comparison, so it cannot match an entry whose service
    // name is empty.
    if (wanted.empty() || (wanted != "*" && wanted != base::UpperCase(item->GetServiceName()))) continue;
    // Only bit 0 changes: State 6 becomes 7 when enabled, and 7 becomes 6 when disabled.
    item->SetState(aEnable ? item->GetState() | 1 : item->GetState() & ~1);
    ++matched;
  }
  settings->SaveChanges(); // the release would save too, but could not say that it failed
  return matched;
}

void WriteGuardianHelp(std::ostream &out) {
  out << withLineFeeds(GuardianHelpText()) << std::endl;
}

int ProgramEntry(int argc, char **argv, const TGuardianWindowProgram &windowProgram) {
  // Skips the program's own name. With argc 0 both ends of the range are argv, and the list is
  // empty.
  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::string service = TVESK_Services_Guardian::ServiceName;
  try {
    const TGuardianCommand command = ParseGuardianCommandLine(params);
    switch (command.Action) {
    case TGuardianAction::Help:
      if (windowProgram) return windowProgram(argc, argv, TGuardianWindow::Help);
      WriteGuardianHelp(std::cout);
      return 0;
    case TGuardianAction::Stop:
      config::TVESK_Services_Tools::ServiceStop(service, {}, false);
      return 0;
    case TGuardianAction::Start:
      config::TVESK_Services_Tools::ServiceStart(service, {});
      return 0;
    case TGuardianAction::Disable:
    case TGuardianAction::Enable:
      // The number of matches is not used, so a name that fits no entry also ends with exit code
      // 0.
      SwitchMonitoredServices(command.Value, command.Action == TGuardianAction::Enable);
      return 0;
    case TGuardianAction::ConfigWindow:
      if (windowProgram) return windowProgram(argc, argv, TGuardianWindow::Overview);
      std::cerr << "Die Übersicht der überwachten Dienste ist in dieser Version noch nicht enthalten "
                   "(CONFIGSERVICE / CONFIGSERVER)."
                << std::endl;
      return 2;
    case TGuardianAction::Service:
      break;
    }
    // Only the Service action gets here; the other cases have returned, so the module is not
    // created for them.
    TVESK_Services_Guardian module;
    return platform::RunServiceApplication(argc, argv, module);
  } catch (const std::exception &e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

} // namespace vesk::guardian
