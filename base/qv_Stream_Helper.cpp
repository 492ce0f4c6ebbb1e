#include "base/qv_Stream_Helper.h"

#include <openssl/evp.h>

#include <array>

namespace vesk::base {

using platform::SeekOrigin;
using platform::TMemoryStream;
using platform::TStream;

namespace {

template <size_t N> size_t writeLittleEndian(TStream &stream, uint64_t value) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return stream.Write(bytes.data(), N);
}

template <size_t N> uint64_t readLittleEndian(TStream &stream) {
  std::array<uint8_t, N> bytes{};
  stream.Read(bytes.data(), N);
  uint64_t value = 0;
  for (size_t i = 0; i < N; ++i)
    value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Restores a stream's position on every way out.
class PositionKeeper {
public:
  explicit PositionKeeper(TStream &stream) : stream_(stream), position_(stream.GetPosition()) {}
  ~PositionKeeper() {
    try {
      stream_.SetPosition(position_);
    } catch (...) {
    }
  }
  PositionKeeper(const PositionKeeper &) = delete;
  PositionKeeper &operator=(const PositionKeeper &) = delete;

private:
  TStream &stream_;
  int64_t position_;
};

constexpr int64_t kCopyBlock = 1048576;

} // namespace

size_t Tqv_StreamHelper::WriteByte(uint8_t value) {
  return writeLittleEndian<1>(stream_, value);
}
size_t Tqv_StreamHelper::WriteWord(uint16_t value) {
  return writeLittleEndian<2>(stream_, value);
}
size_t Tqv_StreamHelper::WriteInteger(int32_t value) {
  return writeLittleEndian<4>(stream_, static_cast<uint32_t>(value));
}

uint8_t Tqv_StreamHelper::ReadByte() {
  return static_cast<uint8_t>(readLittleEndian<1>(stream_));
}
uint16_t Tqv_StreamHelper::ReadWord() {
  return static_cast<uint16_t>(readLittleEndian<2>(stream_));
}
int32_t Tqv_StreamHelper::ReadInteger() {
  return static_cast<int32_t>(static_cast<uint32_t>(readLittleEndian<4>(stream_)));
}

std::string Tqv_StreamHelper::AsBase64() {
  PositionKeeper keeper(stream_);
  TMemoryStream copy;
  stream_.SetPosition(0);
  int64_t left = stream_.GetSize();
  while (left > 0) {
    const int64_t block = std::min(left, kCopyBlock);
    copy.CopyFrom(stream_, block);
    left -= block;
  }
  return Base64Encode(copy.DataString(), 76);
}

std::string StreamToBase64Text(TStream &stream) {
  std::string text = Tqv_StreamHelper(stream).AsBase64();
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
  return text;
}

std::string Base64Encode(const std::string &bytes, size_t lineLength) {
  std::string flat(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char *>(flat.data()),
                      reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
  flat.resize(static_cast<size_t>(n));
  if (lineLength == 0 || flat.size() <= lineLength) return flat;
  std::string lines;
  lines.reserve(flat.size() + 2 * (flat.size() / lineLength));
  for (size_t pos = 0; pos < flat.size(); pos += lineLength) {
    if (pos > 0) lines += "\r\n";
    lines.append(flat, pos, lineLength);
  }
  return lines;
}

} // namespace vesk::base
