/*
 * Reads and writes the settings as six consecutive blocks, each handled by its own member object.
 * Loading fills a separate object and takes it over only after the sixth block; errors on the way
 * are rethrown with the block's number, name and position. Saving to a file collects the blocks in
 * memory before the file is touched.
 */
#include "config/SettingsFile.h"

#include "config/ValueStream.h"

#include <system_error>

namespace vesk::config {
namespace {

// Indexed by block - 1, so the order must follow the steps in LoadFromStream.
constexpr const char *kBlockNames[] = {"backup folder aliases",       "database user",
                                       "backup and restore settings", "write-access user",
                                       "allowed IP ranges",           "log-file aliases"};

} // namespace

TSettingsFile::TSettingsFile() {
  platform::TMemoryStream empty;
  // Reading an empty stream adds the "local" range, which a newly constructed TIPRangeList lacks.
  IPRangeList.LoadFromStream(&empty);
}

void TSettingsFile::LoadFromStream(platform::TStream &stream) {
  TSettingsFile next;
  int block = 0;
  int64_t blockStart = stream.GetPosition();
  try {
    auto step = [&](auto &&load) {
      // Counted before loading, so the handlers see the failing block's number and never index the
      // names with block 0.
      ++block;
      blockStart = stream.GetPosition();
      load();
    };
    step([&] { next.AliasList.LoadFromStream(&stream); });
    step([&] { next.User.LoadFromStreamChecked(&stream); });
    step([&] { next.BackupRestoreSettings.LoadFromStream(&stream); });
    step([&] { next.WriteAccessUser.LoadFromStreamChecked(&stream); });
    step([&] { next.IPRangeList.LoadFromStream(&stream); });
    step([&] { next.LogFilesList.LoadFromStream(&stream); });
  } catch (const EValueReadError &e) {
    throw ESettingsFileError(std::string(DSSettingsFileName) + ": block " + std::to_string(block) + " (" +
                                 kBlockNames[block - 1] + "), starting at offset " +
                                 std::to_string(blockStart) + ": " + e.what(),
                             block, e.Offset());
  } catch (const std::exception &e) {
    // Values that are present but wrong (a version marker that is no number, a fifth octet).
    int64_t at = blockStart;
    // If asking for the position raises as well, the block's start is reported and the first error
    // is not lost.
    try {
      at = stream.GetPosition();
    } catch (...) {
    }
    throw ESettingsFileError(std::string(DSSettingsFileName) + ": block " + std::to_string(block) + " (" +
                                 kBlockNames[block - 1] + "), starting at offset " +
                                 std::to_string(blockStart) + ": " + e.what() + " before offset " +
                                 std::to_string(at),
                             block, at);
  }
  *this = std::move(next);
}

// Both user blocks are written by the same type, so swapping them here would exchange the two
// accounts on the next load.
void TSettingsFile::SaveToStream(platform::TStream &stream) {
  AliasList.SaveToStream(stream);
  User.SaveToStream(stream);
  BackupRestoreSettings.SaveToStream(stream);
  WriteAccessUser.SaveToStream(stream);
  IPRangeList.SaveToStream(stream);
  LogFilesList.SaveToStream(stream);
}

void TSettingsFile::LoadFromFile(const std::filesystem::path &file) {
  std::error_code ec;
  // Defaults apply only when the file is known to be missing. If the check itself fails, ec is set
  // and opening the file decides.
  if (!std::filesystem::exists(file, ec) && !ec) {
    *this = TSettingsFile();
    return;
  }
  platform::TBufferedFileStream stream(file, platform::FileMode::OpenRead);
  LoadFromStream(stream);
}

void TSettingsFile::SaveToFile(const std::filesystem::path &file) {
  platform::TMemoryStream content;
  SaveToStream(content);
  platform::WriteFileAtomic(file, content.DataString(), 0600, platform::TReplacedFile::KeepOwnerAndMode);
}

} // namespace vesk::config
