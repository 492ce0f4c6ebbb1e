#include "guardian/VESKServicesGuardian.CommandLine.h"

int main(int argc, char **argv) {
  return vesk::guardian::ProgramEntry(argc, argv);
}
