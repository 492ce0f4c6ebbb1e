#include "service/VESK_Maintenance.Service.MAIN.h"

int main(int argc, char **argv) {
  return vesk::service::ProgramEntry(argc, argv);
}
