#pragma once
// Test helpers: a copy of a program of this build whose version record names another file version,
// for the self-update checks that compare versions; and a copy of a system program with a record of
// our own.

#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::test {

// Requires: version is as long as VESK_FILE_VERSION (the record is changed in place).
inline void writeVersionedCopy(const std::filesystem::path &program, const std::filesystem::path &target,
                               const std::string &version) {
  std::string bytes = platform::ReadWholeFile(program);
  const std::string entry = std::string("FileVersion") + '\0' + VESK_FILE_VERSION + '\0';
  const auto at = bytes.find(entry);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(version.size(), std::string(VESK_FILE_VERSION).size());
  bytes.replace(at + entry.find('\0') + 1, version.size(), version);
  platform::WriteFileAtomic(target, bytes, 0755);
}

// A copy of /bin/true named `name` in the folder, with `record` (BuildVersionRecord) added as its
// version record by the binutils.
inline std::filesystem::path programWithRecord(const TempDir &tmp, const std::string &name,
                                               const std::string &record) {
  const std::filesystem::path rec = tmp / (name + ".rec"), out = tmp / name;
  writeFile(rec, record);
  const std::string cmd =
      "objcopy --add-section .vesk_version=" + rec.string() + " /bin/true " + out.string() + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

} // namespace vesk::test
