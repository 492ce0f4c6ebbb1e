#pragma once
// Block 1 of the settings file: the backup folder aliases. A backup folder alias gives a folder on the
// server a name under which clients address it. The list owns its aliases, keeps them in order and
// forces no unique names; lookups by name are the caller's (exact, first match).
//
// One list belongs to one thread. LoadFromStream raises the value reader's EValueReadError for a
// block that does not follow the layout and EConvertError for a version marker that is no number;
// index accessors raise std::out_of_range.

#include "platform/Stream.h"

#include <memory>
#include <string>
#include <vector>

namespace vesk::config {

struct TBackupPathAlias {
  std::string Alias;
  std::string Path;
  bool ReadOnly = false;
  bool UseEncryption = false;
  bool operator==(const TBackupPathAlias &) const = default;
};

class TBackupPathAliasList {
public:
  TBackupPathAliasList() = default;

  static std::unique_ptr<TBackupPathAliasList> CreateFromStream(platform::TStream *Stream);
  // Removes all aliases, then reads block 1 at the stream's position; nothing is read at its end.
  void LoadFromStream(platform::TStream *Stream);
  // Writes block 1 (always with the version marker "#V1") at the stream's position.
  void SaveToStream(platform::TStream &Stream) const;

  // Appends an alias with that name, an empty path and both flags off.
  TBackupPathAlias &AddAlias(const std::string &AAlias);

  const std::string &GetAlias(int Index) const { return at(Index).Alias; }
  const std::string &GetPath(int Index) const { return at(Index).Path; }
  bool GetReadOnly(int Index) const { return at(Index).ReadOnly; }
  bool GetUseEncryption(int Index) const { return at(Index).UseEncryption; }
  void SetAlias(int Index, const std::string &Value) { at(Index).Alias = Value; }
  void SetPath(int Index, const std::string &Value) { at(Index).Path = Value; }
  void SetReadOnly(int Index, bool Value) { at(Index).ReadOnly = Value; }
  void SetUseEncryption(int Index, bool Value) { at(Index).UseEncryption = Value; }

  int Count() const { return static_cast<int>(items_.size()); }
  void Delete(int Index);
  void Clear() { items_.clear(); }
  const TBackupPathAlias &operator[](int Index) const { return at(Index); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const TBackupPathAliasList &) const = default;

private:
  TBackupPathAlias &at(int Index);
  const TBackupPathAlias &at(int Index) const;
  std::vector<TBackupPathAlias> items_;
};

} // namespace vesk::config
