#pragma once
// Test helper: runs tests/support/terminal_peer.py, the stand-in for the terminal client extension,
// on the channel "VESK_T2" of a fresh channel folder, with a folder as the client's disk; reads the
// peer's log of records. Install() makes the process a remote session on that folder
// (platform::SetVirtualChannelApi) and empties the channel holder; the destructor undoes both and
// stops the peer.
//
// Threads: the test's thread.

#include "base/TerminalScanUnit.h"
#include "base/VESKWTSAPI32.h"
#include "platform/VirtualChannel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vesk::test {

// Reproducible bytes of every value (a file the compression cannot shrink).
inline std::string randomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto &c : s)
    c = static_cast<char>(gen());
  return s;
}

// Writes a file, making its folders first.
inline void putFile(const std::filesystem::path &file, const std::string &content) {
  std::filesystem::create_directories(file.parent_path());
  writeFile(file, content);
}

// The text of what f raises, "(nothing raised)" when it raises nothing.
template <class F> std::string errorOf(F f) {
  try {
    f();
  } catch (const std::exception &e) {
    return e.what();
  }
  return "(nothing raised)";
}

struct TerminalPeerOptions {
  int version = 15;
  bool twain = true;
  std::vector<std::string> cues;
  std::string scanResult;
  bool asNobody = false; // run through runuser -u nobody
};

class TerminalPeer {
public:
  explicit TerminalPeer(TerminalPeerOptions options = {})
      : options_(std::move(options)), dir_("vesk-terminal") {
    std::filesystem::create_directories(channels());
    std::filesystem::create_directories(disk());
    if (options_.asNobody) {
      // The peer's user must reach its script, create its socket and write its log.
      std::filesystem::copy_file(std::filesystem::path(VESK_TEST_SUPPORT_DIR) / "terminal_peer.py",
                                 dir_ / "terminal_peer.py");
      for (const auto &p : {dir_.path(), channels(), disk()})
        ::chmod(p.c_str(), 0777);
    }
    start();
  }
  ~TerminalPeer() {
    Uninstall();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TerminalPeer(const TerminalPeer &) = delete;
  TerminalPeer &operator=(const TerminalPeer &) = delete;

  std::filesystem::path channels() const { return dir_ / "channels"; }
  std::filesystem::path disk() const { return dir_ / "disk"; }
  std::filesystem::path logFile() const { return dir_ / "peer.log"; }
  std::filesystem::path folder() const { return dir_.path(); }

  void Install() {
    base::ChannelHolder().ReNew();
    api_ = std::make_shared<platform::TLocalSocketChannelApi>(channels());
    platform::SetVirtualChannelApi(api_);
  }
  void Uninstall() {
    if (!api_) return;
    base::ChannelHolder().ReNew();
    platform::SetVirtualChannelApi(std::make_shared<platform::TNoVirtualChannelApi>());
    api_.reset();
  }
  // Install, then detect the client, so that the client version of the peer is known.
  void InstallAndDetect() {
    Install();
    ASSERT_TRUE(base::TerminalClientAvailable(true));
    ASSERT_EQ(base::TerminalClientInfo().Version(), options_.version);
  }

  // The log's lines (JSON objects, one a line).
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::ifstream in(logFile());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  // Log lines that contain every one of the parts.
  std::vector<std::string> LogWith(std::initializer_list<std::string> parts) const {
    std::vector<std::string> out;
    for (const auto &line : Log()) {
      bool all = true;
      for (const auto &p : parts)
        all = all && line.find(p) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }
  size_t Connections() const { return LogWith({"\"event\": \"connected\""}).size(); }
  // Waits until a log line with all the parts appears (at most timeout).
  bool WaitForLog(std::initializer_list<std::string> parts,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (!LogWith(parts).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

private:
  void start() {
    const std::string script =
        options_.asNobody ? (dir_ / "terminal_peer.py").string()
                          : (std::filesystem::path(VESK_TEST_SUPPORT_DIR) / "terminal_peer.py").string();
    std::vector<std::string> args;
    if (options_.asNobody) args = {"runuser", "-u", "nobody", "--"};
    args.insert(args.end(), {"/usr/bin/python3", script, "--socket", (channels() / "VESK_T2").string(),
                             "--disk", disk().string(), "--log", logFile().string(), "--version",
                             std::to_string(options_.version), "--twain", options_.twain ? "1" : "0"});
    if (!options_.scanResult.empty()) args.insert(args.end(), {"--scan-result", options_.scanResult});
    for (const auto &c : options_.cues)
      args.insert(args.end(), {"--cue", c});
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(channels() / "VESK_T2")) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the terminal peer did not start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TerminalPeerOptions options_;
  TempDir dir_;
  pid_t pid_ = -1;
  std::shared_ptr<platform::TLocalSocketChannelApi> api_;
};

} // namespace vesk::test
