#pragma once
// Test helper: a private installation of the maintenance service program (the program copied into
// <root>/bin, the settings file and "firebird.conf" in <root>, its own key file, key store, service
// database and lock folder) and the program run as a child process from <root>/bin.

#include "config/SettingsFile.h"
#include "platform/TcpConnection.h"
#include "platform/TcpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// A port that was free a moment ago (and whose configured base, port - 5, is a valid number).
inline uint16_t freePort() {
  for (;;) {
    platform::TTcpServer probe;
    probe.Listen("127.0.0.1", 0);
    const uint16_t port = probe.Port();
    if (port > 10) return port;
  }
}

// Whether something listens on host:port (an IPv4 address). A connection to a port of the ephemeral
// range on which nothing listens can meet itself (the system may pick that very port as its own
// end); such a connection is no listener and counts as refused.
inline bool accepts(uint16_t port, const std::string &host = "127.0.0.1") {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval limit{0, 500000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool listening = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
  if (listening) {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    listening = ::getsockname(fd, reinterpret_cast<sockaddr *>(&self), &length) == 0 &&
                !(self.sin_port == to.sin_port && self.sin_addr.s_addr == to.sin_addr.s_addr);
  }
  ::close(fd);
  return listening;
}

// The build folder: VESK_TEST_BINARY_DIR, else the folder above this test program's folder (ctest
// passes only the first of several ENVIRONMENT entries of a discovered test).
inline std::filesystem::path binaryDir() {
  if (const char *dir = std::getenv("VESK_TEST_BINARY_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

class Installation {
public:
  // Alone: the test process takes over the installation's machine state. SecondOfPair: the second
  // service of a pair (the VYR host of tests with two services): it shares this process's key file
  // (VESK_KEYFILE, the same key values), keeps its own key store (its own identity), service database
  // and lock folder, listens on 127.0.0.2 only (VESK_LISTEN_ADDRESS), and leaves this process's
  // environment alone.
  enum class Role { Alone, SecondOfPair };
  static constexpr const char *SecondOfPairAddress = "127.0.0.2";

  Installation() : Installation(Role::Alone) {}
  explicit Installation(Role role) : port(freePort()), role_(role) {
    if (role_ == Role::SecondOfPair) {
      sharedKeyFile_ = requireEnv("VESK_KEYFILE");
      listenAddress = SecondOfPairAddress;
    }
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(root() / "locks");
    const std::filesystem::path built =
        binaryDir() / "apps" / "VESK_Maintenance_Service" / "VESK_Maintenance_Service";
    std::filesystem::copy_file(built, program());
    writeFirebirdConf("RemoteServicePort=" + std::to_string(port - 5) + "\n");
    // The test process shares the installation's machine state (key file, key store, locks).
    if (role_ == Role::Alone)
      for (const auto &[name, value] : environment())
        ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Installation() { stop(); }

  std::filesystem::path root() const { return dir.path(); }
  std::filesystem::path bin() const { return root() / "bin"; }
  std::filesystem::path program() const { return bin() / "VESK_Maintenance_Service"; }
  std::filesystem::path output() const { return root() / "output.txt"; }

  std::vector<std::pair<std::string, std::string>> environment() const {
    std::vector<std::pair<std::string, std::string>> values{
        {"VESK_KEYFILE", sharedKeyFile_.empty() ? (root() / "keys.conf").string() : sharedKeyFile_},
        {"VESK_KEYSTORE_ROOT", (root() / "keystore").string()},
        {"VESK_SERVICE_DB", (root() / "services").string()},
        {"VESK_LOCK_DIR", (root() / "locks").string()}};
    if (!listenAddress.empty()) values.emplace_back("VESK_LISTEN_ADDRESS", listenAddress);
    return values;
  }
  // The address at which the program is reached.
  std::string host() const { return listenAddress.empty() ? "127.0.0.1" : listenAddress; }
  void writeFirebirdConf(const std::string &text) const { writeFile(root() / "firebird.conf", text); }
  void saveSettings() { settings.SaveToFile(root() / "DSSettings.dat"); }

  // Starts the program in the foreground with these arguments, working folder <root>/bin.
  void start(const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back(program().string());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
      cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const std::string out = output().string(), cwd = bin().string();
    std::vector<std::string> env = childEnvironment();
    std::vector<char *> cenv;
    for (auto &e : env)
      cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
  }
  // Waits for the end of the process; the exit code, or nothing when it still runs after timeout.
  std::optional<int> wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid > 0) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  int run(const std::vector<std::string> &args) {
    start(args);
    return wait().value_or(-1);
  }
  // SIGTERM, then the exit code.
  std::optional<int> stop() {
    if (pid <= 0) return std::nullopt;
    ::kill(pid, SIGTERM);
    auto code = wait();
    if (!code && pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
    return code;
  }
  // This process's environment with the installation's machine state in place of its own.
  std::vector<std::string> childEnvironment() const {
    std::vector<std::string> env;
    const auto own = environment();
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (std::none_of(own.begin(), own.end(), [&](const auto &o) { return o.first == name; }))
        env.push_back(entry);
    }
    for (const auto &[name, value] : own)
      env.push_back(name + "=" + value);
    return env;
  }
  bool running() {
    if (pid <= 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    return true;
  }
  // Waits for the listener's first activation (about nine seconds after the start).
  bool waitListening(uint16_t p, std::chrono::seconds timeout = std::chrono::seconds(40)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (accepts(p, host())) return true;
      if (!running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  TempDir dir{"host"};
  // A program that starts the service's program (its full path first), such as prlimit.
  std::vector<std::string> launcher;
  uint16_t port;
  Role role_;
  // VESK_LISTEN_ADDRESS of the program; empty: every address.
  std::string listenAddress;
  std::string sharedKeyFile_;
  config::TSettingsFile settings;
  pid_t pid = -1;
};

} // namespace vesk::test
