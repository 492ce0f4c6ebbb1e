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

class RecordingCallback : public service::IDS_Callback {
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
  void CB_EnumAliases(const std::string &) override {}
  void CB_ParseFolder(const std::string &, int32_t, int64_t, int32_t) override {}
  void CB_GBAK_Progress(const std::string &Line) override {
    std::lock_guard l(m);
    lines.push_back(Line);
  }
  void CB_ZipProgress(int64_t, int64_t Position, const std::string &) override {
    std::lock_guard l(m);
    zipPositions.push_back(Position);
  }
  void CB_ProcessMessages() override {}
  void CB_EnumBackupFiles(const std::string &, const std::string &, const std::string &, const std::string &,
                          service::TDateTime) override {}
  void CB_EnumBackupFilesExt(const std::string &, const std::string &, const std::string &,
                             const std::string &, service::TDateTime, bool) override {}
  void CB_EnumLogFiles(const std::string &, const std::string &, service::TDateTime, int64_t) override {}
  void CB_DBInfo(platform::TStream &) override {}
  void CB_DBExtendedUserInfo(platform::TStream &) override {}
  void CB_ReceiveFile(const std::string &, platform::TStream &,
                      const service::TBufferedStream_Progress &) override {}
  void CB_SendFile(const std::string &, platform::TStream *&, bool,
                   const service::TBufferedStream_Progress &) override {}
};

} // namespace vesk::test
