/*
 * Moves small integers to and from a stream byte by byte, and turns streams or strings into Base64
 * text. The integer methods share two templates that fix the byte order by shifting, so the
 * machine's own order plays no part. Base64 goes through one writer that takes input in pieces,
 * carries up to two leftover bytes from one piece to the next and passes the text to a sink. Its
 * Finish has to come once, after the last piece, because only there may padding arise.
 */
#include "base/qv_Stream_Helper.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace vesk::base {

using platform::SeekOrigin;
using platform::TMemoryStream;
using platform::TStream;

namespace {

// The lowest byte goes first: 0x1234 with N = 2 is written as 34 12.
template <size_t N> size_t writeLittleEndian(TStream &stream, uint64_t value) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return stream.Write(bytes.data(), N);
}

template <size_t N> uint64_t readLittleEndian(TStream &stream) {
  // The zero fill gives bytes that a short read leaves out their value of 0: with only 34 12 left,
  // a 4-byte read yields 0x1234.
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
    // A destructor is noexcept by default, so an exception leaving it would end the process; a
    // failed restore is therefore dropped.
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

namespace {

// Standard Base64 of bytes that arrive in pieces, handed on in pieces: no count ever has to fit
// in an int, whatever the total.
class Base64Writer {
public:
  Base64Writer(size_t lineLength, const Base64Sink &out) : lineLength_(lineLength), out_(out) {}

  void Add(const unsigned char *data, size_t size) {
    while (size > 0) {
      // Leftover bytes must be completed to a triple before whole triples are taken straight from
      // data, or the output would be out of order. With 2 bytes carried and 5 arriving, 1 fills
      // the triple, 3 are encoded directly and 1 is carried on.
      if (carry_ > 0 || size < 3) {
        while (carry_ < 3 && size > 0) {
          pending_[carry_++] = *data++;
          --size;
        }
        if (carry_ == 3) encode(pending_, 3);
        continue;
      }
      // A multiple of 3 keeps "=" out of the middle of the text, and the cap of 196608 bytes keeps
      // the size within the int that EVP_EncodeBlock takes.
      const size_t whole = std::min(size / 3 * 3, kTriples);
      encode(data, whole);
      data += whole;
      size -= whole;
    }
  }
  void Finish() {
    if (carry_ > 0) encode(pending_, carry_);
  }

private:
  static constexpr size_t kTriples = 3 * 65536;

  void encode(const unsigned char *data, size_t size) {
    // Four characters for each started triple, plus one for the NUL that EVP_EncodeBlock appends
    // and leaves out of its count.
    text_.resize(4 * ((size + 2) / 3) + 1);
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text_.data()), data, static_cast<int>(size));
    carry_ = 0;
    emit(std::string_view(text_.data(), static_cast<size_t>(n)));
  }
  void emit(std::string_view chars) {
    if (lineLength_ == 0) {
      out_(chars);
      return;
    }
    lines_.clear();
    while (!chars.empty()) {
      // The break is written only when another character follows a full line, so the text never
      // ends in CR LF: 152 characters in lines of 76 get one break. The column lasts across calls,
      // since pieces end anywhere in a line.
      if (column_ == lineLength_) {
        lines_ += "\r\n";
        column_ = 0;
      }
      const size_t take = std::min(chars.size(), lineLength_ - column_);
      lines_.append(chars.substr(0, take));
      column_ += take;
      chars.remove_prefix(take);
    }
    out_(lines_);
  }

  size_t lineLength_;
  // Only a reference, so the sink must outlive the writer; a lambda passed straight to the
  // constructor would become a temporary std::function that dies too early.
  const Base64Sink &out_;
  unsigned char pending_[3] = {};
  size_t carry_ = 0;
  size_t column_ = 0;
  std::string text_, lines_;
};

} // namespace

void StreamBase64(TStream &stream, size_t lineLength, const Base64Sink &out) {
  // Must come before the move to 0, as it records the position to return to.
  PositionKeeper keeper(stream);
  stream.SetPosition(0);
  Base64Writer writer(lineLength, out);
  std::vector<unsigned char> block(kCopyBlock);
  while (const size_t n = stream.Read(block.data(), block.size()))
    writer.Add(block.data(), n);
  writer.Finish();
}

std::string Tqv_StreamHelper::AsBase64() {
  std::string text;
  StreamBase64(stream_, 76, [&](std::string_view piece) { text += piece; });
  return text;
}

std::string StreamToBase64Text(TStream &stream) {
  std::string text;
  StreamBase64(stream, 0, [&](std::string_view piece) { text += piece; });
  return text;
}

std::string Base64Encode(const std::string &bytes, size_t lineLength) {
  std::string text;
  text.reserve(4 * ((bytes.size() + 2) / 3) + (lineLength ? 2 * (bytes.size() / lineLength) : 0));
  const Base64Sink append = [&](std::string_view piece) { text += piece; };
  Base64Writer writer(lineLength, append);
  writer.Add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
  writer.Finish();
  return text;
}

} // namespace vesk::base
