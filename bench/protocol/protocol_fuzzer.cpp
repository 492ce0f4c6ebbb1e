// libFuzzer target: arbitrary bytes as the client side of one connection, served request after
// request by the maintenance session until the bytes run out or the connection ends.
//
// Commands 15 and 16 touch the paths they are given, so the process first moves into a private
// mount namespace and locks itself into a scratch root (chroot) that also holds the settings, key
// file, key store and lock folder; /proc and the corpus folders named on the command line are bound
// into it. Outside that root nothing can be read or written, and the mounts vanish with the process.
// Needs root, or unprivileged user namespaces.

#include "platform/IOHandler.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/protocol/VESK_Maintenance.Service.SessionCommands.h"
#include "service/VESK_Maintenance.Tools.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "protocol_fuzzer: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void writeText(const char *file, const std::string &text) {
  int fd = open(file, O_WRONLY);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail(file);
  close(fd);
}

void enterPrivateNamespace() {
  if (geteuid() != 0) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare");
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  } else if (unshare(CLONE_NEWNS) != 0) {
    fail("unshare");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
}

void bindInto(const std::string &root, const std::string &path) {
  std::string target = root + path;
  std::filesystem::create_directories(target);
  if (mount(path.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) fail("bind " + path);
}

void enterScratchRoot(int argc, char **argv) {
  // The scratch root outlives the process (it cannot remove itself from inside the chroot), so the
  // test names a folder of its own for it that it empties afterwards.
  const char *base = std::getenv("VESK_FUZZ_SCRATCH_DIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vesk-protocol-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) fail("mkdtemp");
  std::string root = pattern;
  std::string cwd = std::filesystem::current_path().string();
  enterPrivateNamespace();
  std::filesystem::create_directories(root + "/state/locks");
  std::filesystem::permissions(root + "/state/locks", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(root + "/proc");
  if (mount("proc", (root + "/proc").c_str(), "proc", 0, nullptr) != 0) bindInto(root, "/proc");
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') bindInto(root, std::filesystem::absolute(argv[i]).lexically_normal().string());
  setenv("VESK_KEYFILE", "/state/keys.conf", 1);
  setenv("VESK_KEYSTORE_ROOT", "/state/keystore", 1);
  setenv("VESK_LOCK_DIR", "/state/locks", 1);
  // The same working folder inside, so that relative corpus names still resolve.
  std::filesystem::create_directories(root + cwd);
  if (chroot(root.c_str()) != 0 || chdir(cwd.c_str()) != 0) fail("chroot " + root);
  vesk::service::TGlobals::SetDSSettingsFile("/DSSettings.dat");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  enterScratchRoot(*argc, *argv);
  // The session's framing, identity and address checks and the commands that need no database are
  // the target; the other units would only be fuzzing connection attempts to the database server, so
  // their numbers answer CMD_UNSUPPORTED here.
  auto commands = std::make_shared<vesk::service::TCommandRegistry>();
  vesk::service::AddSessionCommands(*commands);
  vesk::service::TBackupServer_Session::SetCommands(commands);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  vesk::platform::TMemoryIOHandler connection(std::string(reinterpret_cast<const char *>(data), size));
  connection.MaxOutput = 1 << 20;
  try {
    while (!connection.Closed() && connection.InputBufferSize() > 0)
      vesk::service::TBackupServer_Session::ServeRequest(connection);
  } catch (const std::exception &) {
    // What ends a connection in the service: the connection thread closes it and goes on.
  }
  return 0;
}
