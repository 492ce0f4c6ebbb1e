#pragma once
// GUIDs: 16 random bytes (version 4) with the Windows text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// in upper-case hexadecimal. The byte order of ToBytes/FromBytes is the in-memory layout of a Windows
// GUID (Data1..Data3 little-endian), which is how GUIDs travel in binary streams. Any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  static TGUID Create(); // raises std::runtime_error when no random bytes can be had
  static std::optional<TGUID> FromString(std::string_view text); // with or without braces
  static TGUID FromBytes(const std::array<uint8_t, 16> &bytes);

  std::string ToString() const; // braced, upper case
  std::array<uint8_t, 16> ToBytes() const;
  bool IsEmpty() const { return *this == TGUID{}; }
  bool operator==(const TGUID &) const = default;
};

// The text of a newly created GUID, braced and upper case.
std::string NewGuidText();

} // namespace vesk::platform
