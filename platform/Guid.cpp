/*
 * Creates random GUIDs and converts them between the struct, a 16-byte array and text. Create
 * sends its random bytes through FromBytes and then overwrites the version and variant bits.
 * ToBytes reverses FromBytes, and FromString reads back what ToString writes, reporting malformed
 * text as an empty optional instead of an exception.
 */
#include "platform/Guid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace vesk::platform {

TGUID TGUID::Create() {
  std::array<uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("no random bytes for a GUID");
  TGUID g = FromBytes(b);
  // The top four bits become the version: a random D3 of 0xABCD turns into 0x4BCD.
  g.D3 = static_cast<uint16_t>((g.D3 & 0x0FFF) | 0x4000);
  // The top two bits become binary 10, so 0xFF turns into 0xBF.
  g.D4[0] = static_cast<uint8_t>((g.D4[0] & 0x3F) | 0x80);
  return g;
}

TGUID TGUID::FromBytes(const std::array<uint8_t, 16> &b) {
  TGUID g;
  // b[3] is widened first because shifting a promoted int by 24 could reach its sign bit. Bytes 78
  // 56 34 12 give 0x12345678.
  g.D1 = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  g.D2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
  g.D3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
  for (int i = 0; i < 8; ++i) g.D4[i] = b[8 + i];
  return g;
}

std::array<uint8_t, 16> TGUID::ToBytes() const {
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(D1 >> (8 * i));
  b[4] = static_cast<uint8_t>(D2);
  b[5] = static_cast<uint8_t>(D2 >> 8);
  b[6] = static_cast<uint8_t>(D3);
  b[7] = static_cast<uint8_t>(D3 >> 8);
  for (int i = 0; i < 8; ++i) b[8 + i] = D4[i];
  return b;
}

std::string TGUID::ToString() const {
  // 38 characters plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return text;
}

std::optional<TGUID> TGUID::FromString(std::string_view t) {
  // Braces count only as a pair; a single one leaves 37 characters, which the next check refuses.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  if (t.size() != 36) return std::nullopt;
  auto hex = [&](size_t pos, size_t len, uint64_t &out) {
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      const char c = t[i];
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) return false;
      out = out * 16 + static_cast<uint64_t>(v);
    }
    return true;
  };
  if (t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  uint64_t v = 0;
  TGUID g;
  if (!hex(0, 8, v)) return std::nullopt;
  g.D1 = static_cast<uint32_t>(v);
  if (!hex(9, 4, v)) return std::nullopt;
  g.D2 = static_cast<uint16_t>(v);
  if (!hex(14, 4, v)) return std::nullopt;
  g.D3 = static_cast<uint16_t>(v);
  // Text offsets of the D4 bytes; the step from 21 to 24 skips the dash at 23.
  static constexpr size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos[i], 2, v)) return std::nullopt;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string NewGuidText() { return TGUID::Create().ToString(); }

} // namespace vesk::platform
