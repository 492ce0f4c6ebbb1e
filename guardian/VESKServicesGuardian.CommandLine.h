#pragma once
// The guardian program's command line. Switches compare without regard to case; the first rule that
// matches any parameter decides (rules in this order):
//   1 "HELP" or "?"                 the help window (without a window program: the text on stdout)
//   2 "STOP"                        stops the service "VESK_Services_Guardian"
//   3 "START"                       starts it
//   4 "DISABLE" with a value        clears bit 0 of State of the matching entries
//   5 "ENABLE" with a value         sets bit 0 of State of the matching entries
//   6 "CONFIGSERVER", "CONFIGSERVICE"  the overview window (without a window program: exit code 2)
//   7 anything else                 the service application (its own switches INSTALL, UNINSTALL,
//                                   SILENT)
// Switches without value are "-", "/" or "\" followed by the word. "DISABLE" and "ENABLE" begin with
// "-" or "/" followed by the word; their value is the rest of the parameter without one leading ":",
// or, when the parameter is the word alone, the next parameter. The value "*" matches every entry,
// any other the entry of that service name (without regard to case); an empty value matches none.
//
// The windows are not part of this library (it stays free of Qt): ProgramEntry hands rules 1 and 6 to
// the window program it is given (guardian/ui's RunGuardianWindowProgram in the program itself). The
// service and the switches STOP, START, DISABLE and ENABLE never reach it.
//
// Main thread only. ProgramEntry writes the message of a failure to stderr and returns 1.

#include <functional>
#include <ostream>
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
// Writes the help text for a terminal (LF line ends) followed by a line end.
void WriteGuardianHelp(std::ostream &out);

// Sets (aEnable) or clears bit 0 of State of every entry that aValue matches, leaving the other bits,
// and saves the list. Returns the number of entries matched. Raises the key store's error when the
// list cannot be read or saved.
int SwitchMonitoredServices(const std::string &aValue, bool aEnable);

// The two windows of the program.
enum class TGuardianWindow { Help, Overview };

// Runs one window of the program to its end and returns the exit code. argc and argv are the
// program's own (the GUI start hands them to the application object).
using TGuardianWindowProgram = std::function<int(int &argc, char **argv, TGuardianWindow window)>;

// The whole program; returns the exit code. Without a window program, "HELP" writes the help text to
// stdout and returns 0, and "CONFIGSERVICE" says that the window is missing and returns 2.
int ProgramEntry(int argc, char **argv, const TGuardianWindowProgram &windowProgram = {});

} // namespace vesk::guardian
