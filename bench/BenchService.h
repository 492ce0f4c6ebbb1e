#pragma once
// What the database benchmarks share on the service side: a settings file for the in-process
// maintenance server, and that server serving sessions on a loopback port.

#include "bench/BenchDatabase.h"
#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench {

// Makes <work> with its folders tmp, alias and tools (writable for the server) and locks, and points
// this process's key file, key store and lock folder into it.
inline void prepareWorkFolder(const std::filesystem::path &work) {
  serverWritable(work);
  for (const char *folder : {"tmp", "alias", "tools"})
    serverWritable(work / folder);
  std::filesystem::create_directories(work / "locks");
  ::setenv("VESK_KEYFILE", (work / "keys.conf").c_str(), 1);
  ::setenv("VESK_KEYSTORE_ROOT", (work / "keystore").c_str(), 1);
  ::setenv("VESK_LOCK_DIR", (work / "locks").c_str(), 1);
}

// Writes <work>/DSSettings.dat with the shipped settings (the settings model's defaults) but for
// what this machine needs: the database user, <work>/tmp as temporary folder and the alias "Bench"
// for <work>/alias; lets edit change more, and makes it this process's settings file.
inline void useShippedSettings(const std::filesystem::path &work, const std::string &user,
                               const std::string &password,
                               const std::function<void(config::TSettingsFile &)> &edit = {}) {
  config::TSettingsFile settings;
  settings.User.SetUserName(user);
  settings.User.SetPassWord(password);
  settings.BackupRestoreSettings.SetTempDirectory((work / "tmp").string());
  settings.AliasList.AddAlias("Bench").Path = (work / "alias").string();
  if (edit) edit(settings);
  settings.SaveToFile(work / "DSSettings.dat");
  service::TGlobals::SetDSSettingsFile((work / "DSSettings.dat").string());
  service::TDS_Server_ZipForgeFile::Register();
}

// The shipped settings that a benchmark's time depends on, for its output.
inline std::string shippedSettingsText() {
  const config::TBackupRestoreSettings d;
  return std::string("priority \"") + config::PriorityClassNames[d.ProcessPriorityClass()] +
         "\", verification " + (d.VerifyBackup() ? "on" : "off") + ", level " +
         std::to_string(d.CompressionLevel()) + ", volumes of " + std::to_string(d.MaxBackupFileSizeMB()) +
         " MB";
}

// The shipped settings with no verification and normal priority (the tools run at normal
// priority too), then edit.
inline void useBenchSettings(const std::filesystem::path &work, const std::string &user,
                             const std::string &password,
                             const std::function<void(config::TSettingsFile &)> &edit = {}) {
  useShippedSettings(work, user, password, [&](config::TSettingsFile &settings) {
    settings.BackupRestoreSettings.SetVerifyBackup(false);
    settings.BackupRestoreSettings.SetProcessPriorityClass(2); // "Normal"
    if (edit) edit(settings);
  });
}

// Serves maintenance sessions on a free loopback port (server.Port()) until the server stops.
inline void serveSessions(platform::TTcpServer &server) {
  server.OnExecute = [](platform::TTcpConnection &c) {
    c.LargeStream = true;
    try {
      for (;;)
        service::TBackupServer_Session::ServeRequest(c);
    } catch (const std::exception &) {
      // The client went away: the connection ends here.
    }
  };
  server.Listen("127.0.0.1", 0);
}

// The maintenance service in a process of its own: this program started again as
// "<program> --serve-sessions <settings file>", serving sessions on a loopback port. A priority
// class that a job sets (nice 19 for "Niedrig", which an unprivileged process can never lower
// again) stays in that process and never slows the tools' side; the service's memory is that
// process's. The environment (key file, key store, lock folder) is this process's.
class ServiceProcess {
public:
  explicit ServiceProcess(const std::filesystem::path &settingsFile) {
    const std::filesystem::path portFile = settingsFile.string() + ".port";
    std::filesystem::remove(portFile);
    std::string program = "/proc/self/exe", flag = "--serve-sessions", settings = settingsFile.string();
    char *argv[] = {program.data(), flag.data(), settings.data(), nullptr};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL); // it never outlives the benchmark
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream in(portFile);
      if (in >> port_) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("the service process ended at its start");
      }
      ::usleep(20000);
    }
    stop();
    throw std::runtime_error("the service process does not listen");
  }
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess &) = delete;
  ServiceProcess &operator=(const ServiceProcess &) = delete;
  uint16_t port() const { return port_; }
  int pid() const { return pid_; }
  // Between requests: nothing of a job is lost (the service's own SIGTERM handling belongs to its
  // program, not to this process).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// The first call of a benchmark's main that uses ServiceProcess: when this program was started as
// the service process, serves sessions (after setup) until it is ended and never returns.
inline void serveIfServiceProcess(int argc, char **argv, const std::function<void()> &setup = {}) {
  if (argc < 3 || std::string(argv[1]) != "--serve-sessions") return;
  try {
    service::TGlobals::SetDSSettingsFile(argv[2]);
    service::TDS_Server_ZipForgeFile::Register();
    if (setup) setup();
    platform::TTcpServer server;
    serveSessions(server);
    {
      std::ofstream out(std::string(argv[2]) + ".port.new");
      out << server.Port() << "\n";
    }
    std::filesystem::rename(std::string(argv[2]) + ".port.new", std::string(argv[2]) + ".port");
    for (;;)
      ::pause();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "service process: %s\n", e.what());
    ::_exit(1);
  }
}

// Runs one request of a client component of the server at port, timed; prints the service's progress
// lines with the second they came when the variable linesVariable is set or the request failed, to
// see where the time goes. Returns the seconds; raises when the request failed.
inline double timedRequest(uint16_t port, const char *linesVariable,
                           const std::function<bool(service::IVESK_MaintenanceServices &)> &request) {
  auto client = service::TVESK_MaintenanceServices::CreateService("127.0.0.1", port);
  const auto start = std::chrono::steady_clock::now();
  const auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<std::pair<double, std::string>> lines;
  client->SetOnGBAKProgress([&](void *, const std::string &line) { lines.emplace_back(since(), line); });
  const bool ok = request(*client);
  const double took = since();
  if (std::getenv(linesVariable) || !ok)
    for (const auto &[at, line] : lines)
      std::printf("%8.2f %s\n", at, line.c_str());
  if (!ok) throw std::runtime_error("the service's request failed");
  return took;
}

} // namespace vesk::bench
