/*
 * Passes the command line and the window program to ProgramEntry.
 */
#include "guardian/VESKServicesGuardian.CommandLine.h"
#include "guardian/ui/GuardianWindowProgram.h"

int main(int argc, char **argv) {
  return vesk::guardian::ProgramEntry(argc, argv, vesk::guardian::RunGuardianWindowProgram);
}
