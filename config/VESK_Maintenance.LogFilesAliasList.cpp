/*
 * Keeps log-file aliases in a vector, stores them as one list of strings in a stream, and finds
 * the files on disk that a single alias selects. Each alias is three strings in a row, name,
 * folder and masks, so LoadFromStream and SaveToStream must keep the same order. CollectLogFiles
 * needs only the alias, not the list: it reads the folder once, then runs the names through each
 * mask that searchMasks lets pass.
 */
#include "config/VESK_Maintenance.LogFilesAliasList.h"

#include "config/TextConvert.h"
#include "config/ValueStream.h"
#include "platform/OleDate.h"
#include "platform/PathDelimiter.h"
#include "platform/Wildcard.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <sys/stat.h>

#include <dirent.h>

namespace vesk::config {
namespace {

// The vector's own operator[] checks nothing, so at() and Delete call this first. With an empty
// list it rejects every index.
void checkIndex(int index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("Argument außerhalb des Bereichs");
}

std::vector<std::string> searchMasks(const TLogFilesAlias &alias) {
  std::vector<std::string> masks = SplitCommaText(alias.FileMasks);
  // Runs backwards because erase shifts only the masks already examined. The test comes before the
  // decrement, so three masks are visited as 2, 1, 0 and the unsigned index stops cleanly.
  for (size_t i = masks.size(); i-- > 0;) {
    // The last dot decides: "*.exe" is dropped, "app.exe.log" counts as ".log" and stays, and a
    // mask without a dot stays too.
    const size_t dot = masks[i].rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = masks[i].substr(dot);
    if (std::any_of(ExecutableExtensions.begin(), ExecutableExtensions.end(),
                    [&](const char *e) { return ext == e; }))
      masks.erase(masks.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return masks;
}

// Names in the folder (hidden ones included), sorted so that listings are stable.
std::vector<std::string> folderEntries(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent *e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

std::unique_ptr<TLogFilesAliasList> TLogFilesAliasList::CreateFromStream(platform::TStream *aStream) {
  auto list = std::make_unique<TLogFilesAliasList>();
  list->LoadFromStream(aStream);
  return list;
}

void TLogFilesAliasList::LoadFromStream(platform::TStream *aStream) {
  // Cleared before the stream is checked, so a null or exhausted stream leaves an empty list, not
  // the old one.
  items_.clear();
  if (aStream == nullptr || aStream->GetPosition() >= aStream->GetSize()) return;
  TValueReader reader(*aStream);
  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    TLogFilesAlias alias;
    alias.Alias = reader.ReadString();
    alias.Path = reader.ReadString();
    alias.FileMasks = reader.ReadString();
    // Appended only once all three strings are read, so a read error never leaves a half-filled
    // alias.
    items_.push_back(std::move(alias));
  }
  reader.ReadListEnd();
  reader.FinishReading();
}

void TLogFilesAliasList::SaveToStream(platform::TStream &aStream) const {
  TValueWriter writer(aStream);
  writer.WriteListBegin();
  for (const auto &alias : items_) {
    writer.WriteString(alias.Alias);
    writer.WriteString(alias.Path);
    writer.WriteString(alias.FileMasks);
  }
  writer.WriteListEnd();
}

// The reference points into the vector; a later AddAlias, Delete or load can invalidate it.
TLogFilesAlias &TLogFilesAliasList::AddAlias(const std::string &aAlias) {
  items_.push_back(TLogFilesAlias{aAlias, "", "*.log"});
  return items_.back();
}

TLogFilesAlias &TLogFilesAliasList::at(int aIndex) {
  checkIndex(aIndex, items_.size());
  return items_[aIndex];
}

const TLogFilesAlias &TLogFilesAliasList::at(int aIndex) const {
  checkIndex(aIndex, items_.size());
  return items_[aIndex];
}

void TLogFilesAliasList::Delete(int aIndex) {
  checkIndex(aIndex, items_.size());
  items_.erase(items_.begin() + aIndex);
}

void TLogFiles::AddFile(const std::string &aFileName, platform::TDateTime aFileDate, int64_t aFileSize) {
  items_.push_back(TLogFile{aFileName, aFileDate, aFileSize});
}

int TLogFiles::IndexOfFile(const std::string &aFileName) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].FileName == aFileName) return static_cast<int>(i);
  return -1;
}

std::shared_ptr<ILogFilesHolder> CollectLogFiles(const TLogFilesAlias &alias) {
  auto holder = TLogFilesHolder::CreateInterface();
  TLogFiles &files = holder->LogFiles();
  const std::string folder = platform::WithDelimiter(alias.Path);
  const std::vector<std::string> names = folderEntries(folder);
  // Masks form the outer loop, so mask order outranks name order: "b*.log,*.log" over a.log and
  // b.log lists b.log first.
  for (const std::string &mask : searchMasks(alias)) {
    for (const std::string &name : names) {
      if (!platform::MatchesMask(name, mask)) continue;
      const std::string full = folder + name;
      struct stat st {};
      // stat follows links, so a link to a folder is skipped, as is a name that has vanished since
      // the folder was read.
      if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (files.IndexOfFile(full) >= 0) continue;
      // The file-date format counts in two-second steps.
      const auto when = std::chrono::system_clock::from_time_t(st.st_mtime - st.st_mtime % 2);
      // The time was rounded down to an even second: 1001 becomes 1000.
      files.AddFile(full, platform::ToOleDate(when), static_cast<int64_t>(st.st_size));
    }
  }
  return holder;
}

} // namespace vesk::config
