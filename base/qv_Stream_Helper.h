#pragma once
// Small value reads and writes on any stream, and the Base64 text of a whole stream.
//
// Tqv_StreamHelper wraps a stream the caller owns; it keeps only the reference, so it is as cheap to
// make as a pointer and must not outlive the stream. Multi-byte values are little-endian and move the
// stream's position by their width. Same thread rules as the stream itself.

#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::base {

class Tqv_StreamHelper {
public:
  explicit Tqv_StreamHelper(platform::TStream &stream) : stream_(stream) {}

  // Each returns the stream's own write count (the width on success) and raises only what the
  // stream raises.
  size_t WriteByte(uint8_t value);
  size_t WriteWord(uint16_t value);
  size_t WriteInteger(int32_t value);

  // Plain reads that do not check the count: bytes missing at the end of the stream count as 0,
  // so a short read gives the value of the bytes that were there.
  uint8_t ReadByte();
  uint16_t ReadWord();
  int32_t ReadInteger();

  // The whole content (from position 0, whatever the position) as standard Base64 in lines of 76
  // characters separated by CR LF. The position is restored, also when reading fails.
  std::string AsBase64();

private:
  platform::TStream &stream_;
};

// The whole content (from position 0) as standard Base64, handed to out in pieces as it is read, so
// that a stream of any size is encoded without a copy of it in memory; lineLength 0 gives one line,
// otherwise lines of that many characters joined by CR LF. The position is restored.
using Base64Sink = std::function<void(std::string_view)>;
void StreamBase64(platform::TStream &stream, size_t lineLength, const Base64Sink &out);

// AsBase64 of the stream without any line break.
std::string StreamToBase64Text(platform::TStream &stream);

// Standard Base64 (with "=" padding) of bytes; lineLength 0 gives one line, otherwise lines of that
// many characters joined by CR LF.
std::string Base64Encode(const std::string &bytes, size_t lineLength = 0);

} // namespace vesk::base
