// The service that the guardian's tests install and watch: a service module that does nothing but
// run until it is stopped.
//   --name <service name>  the name it was installed under (required)
//   --marker <file>        appends "<file version> <pid>" as one line when it starts
//   --late <ms>            reports running only after that long
//   --ignore-term          takes no notice of SIGTERM, so no stop request ever reaches it
#include "base/qv_VersionInfo.h"
#include "platform/ServiceApplication.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

class TestService : public vesk::platform::TServiceModule {
public:
  explicit TestService(const std::string &name) : TServiceModule(name, name) {}
  std::string marker;
  int lateMs = 0;
  bool ignoreTerm = false;

protected:
  void OnStart(bool &started) override {
    if (!marker.empty())
      std::ofstream(marker, std::ios::app)
          << vesk::base::ProgramVersionInfo().FileVersion() << ' ' << ::getpid() << std::endl;
    if (lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
    if (ignoreTerm) std::signal(SIGTERM, SIG_IGN);
    started = true;
  }
};

} // namespace

int main(int argc, char **argv) {
  std::string name, marker;
  int lateMs = 0;
  bool ignoreTerm = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--name" && i + 1 < argc)
      name = argv[++i];
    else if (arg == "--marker" && i + 1 < argc)
      marker = argv[++i];
    else if (arg == "--late" && i + 1 < argc)
      lateMs = std::atoi(argv[++i]);
    else if (arg == "--ignore-term")
      ignoreTerm = true;
  }
  if (name.empty()) return 2;
  TestService module(name);
  module.marker = marker;
  module.lateMs = lateMs;
  module.ignoreTerm = ignoreTerm;
  return vesk::platform::RunServiceApplication(argc, argv, module);
}
