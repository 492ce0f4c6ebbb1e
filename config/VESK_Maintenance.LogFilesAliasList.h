#pragma once
// Block 6 of the settings file: log-file aliases, each a name, a folder and file masks (comma
// text), and the collection of the log files one alias designates.
//
// Lists and holders belong to one thread. LoadFromStream raises EValueReadError for a block that does
// not follow the layout (aliases read before stay); index accessors raise std::out_of_range.
// CollectLogFiles never raises for file-system reasons: what cannot be searched adds nothing.

#include "platform/OleDate.h"
#include "platform/Stream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::config {

inline constexpr std::array<const char *, 3> ExecutableExtensions = {".bat", ".exe", ".com"};

struct TLogFilesAlias {
  std::string Alias;
  std::string Path;
  std::string FileMasks = "*.log";
  bool operator==(const TLogFilesAlias &) const = default;
};

class TLogFilesAliasList {
public:
  static std::unique_ptr<TLogFilesAliasList> CreateFromStream(platform::TStream *aStream);
  void LoadFromStream(platform::TStream *aStream);
  void SaveToStream(platform::TStream &aStream) const;

  // Appends an alias with that name, an empty path and the mask "*.log".
  TLogFilesAlias &AddAlias(const std::string &aAlias);
  const std::string &GetAlias(int aIndex) const { return at(aIndex).Alias; }
  const std::string &GetPath(int aIndex) const { return at(aIndex).Path; }
  const std::string &GetFileMasks(int aIndex) const { return at(aIndex).FileMasks; }
  void SetAlias(int aIndex, const std::string &aValue) { at(aIndex).Alias = aValue; }
  void SetPath(int aIndex, const std::string &aValue) { at(aIndex).Path = aValue; }
  void SetFileMasks(int aIndex, const std::string &aValue) { at(aIndex).FileMasks = aValue; }

  int Count() const { return static_cast<int>(items_.size()); }
  void Delete(int aIndex);
  void Clear() { items_.clear(); }
  const TLogFilesAlias &operator[](int aIndex) const { return at(aIndex); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const TLogFilesAliasList &) const = default;

private:
  TLogFilesAlias &at(int aIndex);
  const TLogFilesAlias &at(int aIndex) const;
  std::vector<TLogFilesAlias> items_;
};

struct TLogFile {
  std::string FileName;             // full path
  platform::TDateTime FileDate = 0; // local time of the last change, in 2-second steps
  int64_t FileSize = 0;
};

class TLogFiles {
public:
  void AddFile(const std::string &aFileName, platform::TDateTime aFileDate, int64_t aFileSize);
  // Index of the first file of exactly that name (with case), -1 when none.
  int IndexOfFile(const std::string &aFileName) const;
  int Count() const { return static_cast<int>(items_.size()); }
  const TLogFile &operator[](int aIndex) const { return items_.at(static_cast<size_t>(aIndex)); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

private:
  std::vector<TLogFile> items_;
};

// Holds the files one alias designates; shared between its users, freed with the last reference.
class ILogFilesHolder {
public:
  virtual ~ILogFilesHolder() = default;
  virtual TLogFiles &LogFiles() = 0;
};

class TLogFilesHolder : public ILogFilesHolder {
public:
  static std::shared_ptr<ILogFilesHolder> CreateInterface() { return std::make_shared<TLogFilesHolder>(); }
  TLogFiles &LogFiles() override { return fLogFiles; }

private:
  TLogFiles fLogFiles;
};

// Masks whose extension is exactly (with case) one of ExecutableExtensions are dropped; the others
// are searched in order, a file matched twice is listed at its first match; folders are skipped.
std::shared_ptr<ILogFilesHolder> CollectLogFiles(const TLogFilesAlias &alias);

} // namespace vesk::config
