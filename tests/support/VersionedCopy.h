#pragma once
// Test helper: a copy of a program of this build whose version record names another file version,
// for the self-update checks that compare versions.

#include "platform/Stream.h"

#include <gtest/gtest.h>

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

} // namespace vesk::test
