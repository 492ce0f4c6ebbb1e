#pragma once
// The guardian program's command line. Switches compare without regard to case; the first rule that
// matches any parameter decides (rules in this order):
//   1 "HELP" or "?"                 the help text (on stdout until the help window lands)
//   2 "STOP"                        stops the service "VESK_Services_Guardian"
//   3 "START"                       starts it
//   4 "DISABLE" with a value        clears bit 0 of State of the matching entries
//   5 "ENABLE" with a value         sets bit 0 of State of the matching entries
//   6 "CONFIGSERVER", "CONFIGSERVICE"  the overview window (not in this version: exit code 2)
//   7 anything else                 the service application (its own switches INSTALL, UNINSTALL,
//                                   SILENT)
// Switches without value are "-", "/" or "\" followed by the word. "DISABLE" and "ENABLE" begin with
// "-" or "/" followed by the word; their value is the rest of the parameter without one leading ":",
// or, when the parameter is the word alone, the next parameter. The value "*" matches every entry,
// any other the entry of that service name (without regard to case); an empty value matches none.
//
// Main thread only. ProgramEntry writes the message of a failure to stderr and returns 1.

#include <string>
#include <vector>

namespace vesk::guardian {

enum class TGuardianAction { Help, Stop, Start, Disable, Enable, ConfigWindow, Service };

struct TGuardianCommand {
  TGuardianAction Action = TGuardianAction::Service;
  std::string Value; // Disable and Enable
  bool operator==(const TGuardianCommand &) const = default;
};

// The rule for these parameters (the program's own name not among them).
TGuardianCommand ParseGuardianCommandLine(const std::vector<std::string> &aParams);

// The help text: eleven lines separated by CR LF.
std::string GuardianHelpText();

// Sets (aEnable) or clears bit 0 of State of every entry that aValue matches, leaving the other bits,
// and saves the list. Returns the number of entries matched. Raises the key store's error when the
// list cannot be read or saved.
int SwitchMonitoredServices(const std::string &aValue, bool aEnable);

// The whole program; returns the exit code.
int ProgramEntry(int argc, char **argv);

} // namespace vesk::guardian
