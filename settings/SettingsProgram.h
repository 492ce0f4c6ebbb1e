#pragma once
// RunSettingsProgram: the settings mode of VESK_Maintenance_Service (/CONFIGSERVICE, /CONFIGSERVER):
// the GUI start around the settings window. Without a display it prints why and returns 2; a
// settings file that cannot be read is shown in an error box (and on stderr) and ends the program
// with 1; otherwise the window runs until it closes ("Schließen" saves, the close box, SIGINT and
// SIGTERM discard) and the result is 0.
//
// Call once per process, from the main thread.

namespace vesk::settings {

int RunSettingsProgram(int &argc, char **argv);

} // namespace vesk::settings
