#pragma once
// Block 5 of the settings file: the IPv4 addresses allowed to use the maintenance service, as a flag
// that allows every address plus a list of ranges that can each be switched on and off. The same
// block alone is the settings program's IP range export file.
//
// One list belongs to one thread; IPAllowed only reads. LoadFromStream raises EValueReadError for a
// block that does not follow the layout (the ranges read before stay, no "local" range is added);
// FromString raises EIPV4Error; LoadFromFile/SaveToFile pass the file system's errors on.

#include "platform/Stream.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::config {

class EIPV4Error : public std::runtime_error {
public:
  EIPV4Error() : std::runtime_error("Not a valid IPV4 Address!") {}
};

struct TIPV4Address {
  uint8_t fOctet1 = 0, fOctet2 = 0, fOctet3 = 0, fOctet4 = 0;

  std::string ToString() const;
  // Parts separated by "." (blanks and control characters separate too), each 0 to 255; missing
  // trailing parts are 0. Raises EIPV4Error for anything else.
  static TIPV4Address FromString(const std::string &text);
  uint32_t AsCardinal() const {
    return (uint32_t{fOctet1} << 24) | (uint32_t{fOctet2} << 16) | (uint32_t{fOctet3} << 8) | fOctet4;
  }
  bool operator==(const TIPV4Address &) const = default;
};

struct TIPRange {
  bool ApplyRange = true;
  TIPV4Address FromIP;
  TIPV4Address ToIP;
  std::string Description;
  bool operator==(const TIPRange &) const = default;
};

// FromIP <= address <= ToIP as unsigned 32-bit numbers.
bool InRange(const TIPRange &range, const TIPV4Address &address);

class TIPRangeList {
public:
  static std::unique_ptr<TIPRangeList> CreateFromStream(platform::TStream *AStream);
  // Replaces ranges and AllowAll; a list read from a stream is never empty (it then gets the range
  // 127.0.0.1 to 127.0.0.1 "local").
  void LoadFromStream(platform::TStream *AStream);
  void SaveToStream(platform::TStream &AStream) const;
  void LoadFromFile(const std::filesystem::path &AFileName);
  // Written to a temporary file and renamed over the target, readable by its owner only.
  void SaveToFile(const std::filesystem::path &AFileName) const;

  // Appends 0.0.0.0 to 0.0.0.0, applied, without description.
  TIPRange &NewItem();
  bool IPAllowed(const TIPV4Address &address) const;

  bool AllowAll() const { return fAllowAll; }
  void SetAllowAll(bool v) { fAllowAll = v; }
  int Count() const { return static_cast<int>(items_.size()); }
  TIPRange &operator[](int index) { return items_.at(static_cast<size_t>(index)); }
  const TIPRange &operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  void Delete(int index);
  void Clear() { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const TIPRangeList &) const = default;

private:
  bool fAllowAll = true;
  std::vector<TIPRange> items_;
};

} // namespace vesk::config
