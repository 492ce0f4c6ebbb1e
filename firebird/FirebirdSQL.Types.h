#pragma once
// Header records of the three on-disk structures: the fields the fixup tools use, read from and
// written back into the bytes of a header page (little-endian). Plain values; any thread.

#include "firebird/FirebirdSQL.Consts.h"

#include <cstdint>
#include <string>

namespace vesk::firebird {

template <int ODS> struct TFirebirdHeaderTraits;
template <> struct TFirebirdHeaderTraits<11> {
  static constexpr int FixedSize = ODS11_FIXED_HEADER_SIZE;
  static constexpr int ClumpletsOffset = ODS11_CLUMPLETS_OFFSET;
  static constexpr uint8_t DifferenceFile = ODS11_HDR_DIFFERENCE_FILE;
  static constexpr uint16_t ReadOnly = ODS11_READ_ONLY;
};
template <> struct TFirebirdHeaderTraits<12> {
  static constexpr int FixedSize = ODS12_FIXED_HEADER_SIZE;
  static constexpr int ClumpletsOffset = ODS12_CLUMPLETS_OFFSET;
  static constexpr uint8_t DifferenceFile = ODS12_HDR_DIFFERENCE_FILE;
  static constexpr uint16_t ReadOnly = ODS12_READ_ONLY;
};
template <> struct TFirebirdHeaderTraits<13> {
  static constexpr int FixedSize = ODS13_FIXED_HEADER_SIZE;
  static constexpr int ClumpletsOffset = ODS13_CLUMPLETS_OFFSET;
  static constexpr uint8_t DifferenceFile = ODS13_HDR_DIFFERENCE_FILE;
  static constexpr uint16_t ReadOnly = ODS13_READ_ONLY;
};

template <int ODS> struct TFirebirdHeader {
  using Traits = TFirebirdHeaderTraits<ODS>;
  uint16_t PageSize = 0;
  uint16_t ODSVersion = 0; // with the flag bit
  uint16_t Flags = 0;

  static uint16_t word(const std::string &bytes, int64_t offset) {
    return uint16_t(uint8_t(bytes[offset]) | (uint8_t(bytes[offset + 1]) << 8));
  }
  // Requires: bytes holds at least the fixed part.
  static TFirebirdHeader Read(const std::string &bytes) {
    TFirebirdHeader h;
    h.PageSize = word(bytes, HDR_PAGE_SIZE_OFFSET);
    h.ODSVersion = word(bytes, HDR_ODS_VERSION_OFFSET);
    h.Flags = word(bytes, HDR_FLAGS_OFFSET);
    return h;
  }
  void WriteFlags(std::string &bytes) const {
    bytes[HDR_FLAGS_OFFSET] = char(Flags & 0xFF);
    bytes[HDR_FLAGS_OFFSET + 1] = char(Flags >> 8);
  }
  int ODSMajor() const { return ODSVersion & ~ODS_VERSION_FLAG; }
  bool TestBits(uint16_t mask, uint16_t value) const { return (Flags & mask) == value; }
  void SetBits(uint16_t mask, uint16_t value) { Flags = uint16_t((Flags & ~mask) | (value & mask)); }
};

using TODS11Header = TFirebirdHeader<11>;
using TODS12Header = TFirebirdHeader<12>;
using TODS13Header = TFirebirdHeader<13>;

} // namespace vesk::firebird
