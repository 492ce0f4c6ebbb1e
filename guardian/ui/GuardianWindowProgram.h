#pragma once
// The window program of VESKServicesGuardian (the TGuardianWindowProgram that main hands to
// ProgramEntry): the help or the overview window under its guard, through the GUI start.
//
// Without a display the help is written to stdout (exit 0: the user asked for it and got it) and the
// overview refuses with the GUI start's message and exit 2. A second start of the same window kind
// brings the first window to the front and ends with 0. Main thread; once per process.

#include "guardian/VESKServicesGuardian.CommandLine.h"

namespace vesk::guardian {

int RunGuardianWindowProgram(int &argc, char **argv, TGuardianWindow window);

} // namespace vesk::guardian
