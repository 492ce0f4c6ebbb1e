#pragma once
// Shared by the archive and tools tests: a private key file, key store and lock folder per test
// process, a callback that records what the archive object pushes, and a shell runner for the
// independent archive tools.

#include "service/VESK_Maintenance.Interfaces.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TestSupport.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vesk::test {

// Points the key file, the machine key store and the lock folder at a folder of this process.
class PrivateEnvironment {
public:
  PrivateEnvironment() : dir_("vesk-archive-env") {
    ::setenv("VESK_KEYFILE", (dir_ / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (dir_ / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  const std::filesystem::path &path() const { return dir_.path(); }

private:
  TempDir dir_;
};

class RecordingCallback : public service::TNullCallback {
public:
  std::vector<std::string> lines;
  std::vector<int64_t> zipPositions;
  std::mutex m;

  bool saw(const std::string &part) {
    std::lock_guard l(m);
    for (const auto &line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  void CB_GBAK_Progress(const std::string &Line) override {
    std::lock_guard l(m);
    lines.push_back(Line);
  }
  void CB_ZipProgress(int64_t, int64_t Position, const std::string &) override {
    std::lock_guard l(m);
    zipPositions.push_back(Position);
  }
};

} // namespace vesk::test
