/*
 * Keeps an ordered list of aliases and moves it between memory and a tagged stream: an optional
 * version string, then one list holding four values per alias. LoadFromStream and SaveToStream
 * must agree on that order, because nothing in the stream names a value. Access by index passes
 * checkIndex first.
 */
#include "config/VESK_Maintenance.BackupAliasList.h"

#include "config/TextConvert.h"
#include "config/ValueStream.h"

#include <stdexcept>

namespace vesk::config {
namespace {

constexpr int kCurrentVersion = 1;

bool isStringTag(uint8_t tag) {
  switch (static_cast<TValueType>(tag)) {
  case TValueType::vaString:
  case TValueType::vaLString:
  case TValueType::vaWString:
  case TValueType::vaUTF8String:
    return true;
  default:
    return false;
  }
}

void checkIndex(int index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("Argument außerhalb des Bereichs");
}

} // namespace

TBackupPathAlias &TBackupPathAliasList::at(int Index) {
  checkIndex(Index, items_.size());
  return items_[Index];
}

const TBackupPathAlias &TBackupPathAliasList::at(int Index) const {
  checkIndex(Index, items_.size());
  return items_[Index];
}

std::unique_ptr<TBackupPathAliasList> TBackupPathAliasList::CreateFromStream(platform::TStream *Stream) {
  auto list = std::make_unique<TBackupPathAliasList>();
  list->LoadFromStream(Stream);
  return list;
}

void TBackupPathAliasList::LoadFromStream(platform::TStream *Stream) {
  items_.clear();
  if (Stream == nullptr || Stream->GetPosition() >= Stream->GetSize()) return;
  TValueReader reader(*Stream);
  int version = 0;
  // Files written before the version marker existed start directly with the list.
  if (isStringTag(reader.PeekTag())) {
    // The digits after "#V" give the version, so "#V1" yields 1; a string without that prefix is
    // consumed and leaves version at 0.
    const std::string marker = reader.ReadString();
    if (marker.rfind("#V", 0) == 0) version = StrToInt(marker.substr(2, 10));
  }
  reader.ReadListBegin();
  while (!reader.EndOfList()) {
    TBackupPathAlias alias;
    alias.Alias = reader.ReadString();
    alias.Path = reader.ReadString();
    alias.ReadOnly = reader.ReadBoolean();
    // Version 0 entries hold three values. Reading a fourth would run into the next entry's alias,
    // so the flag keeps its default of false.
    if (version >= 1) alias.UseEncryption = reader.ReadBoolean();
    // Entries are added one by one, so a read error midway leaves the earlier ones in the list.
    items_.push_back(std::move(alias));
  }
  reader.ReadListEnd();
  reader.FinishReading();
}

void TBackupPathAliasList::SaveToStream(platform::TStream &Stream) const {
  TValueWriter writer(Stream);
  writer.WriteString("#V" + std::to_string(kCurrentVersion));
  writer.WriteListBegin();
  for (const auto &alias : items_) {
    writer.WriteString(alias.Alias);
    writer.WriteString(alias.Path);
    writer.WriteBoolean(alias.ReadOnly);
    writer.WriteBoolean(alias.UseEncryption);
  }
  writer.WriteListEnd();
}

TBackupPathAlias &TBackupPathAliasList::AddAlias(const std::string &AAlias) {
  items_.push_back(TBackupPathAlias{AAlias, "", false, false});
  // The reference points into the vector: a later AddAlias may reallocate and invalidate it.
  return items_.back();
}

void TBackupPathAliasList::Delete(int Index) {
  checkIndex(Index, items_.size());
  items_.erase(items_.begin() + Index);
}

} // namespace vesk::config
