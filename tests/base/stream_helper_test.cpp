/*
 * Checks a stream helper that stores numbers low byte first and turns a whole stream into Base64,
 * comparing bytes, text and stream position with fixed values. Helper and test share one stream,
 * so its position links the calls: what is written can be read back only after setting it to 0.
 * The Base64 tests compare the text broken into lines of 76 characters with the flat text of the
 * same bytes, and a stream that makes up its zeros on demand takes the piecewise encoder past 2
 * GiB.
 */
#include "base/qv_Stream_Helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace vesk::base;
using vesk::platform::TMemoryStream;

TEST(StreamHelper, LittleEndianValues) {
  TMemoryStream m;
  Tqv_StreamHelper h(m);
  // 513 is 0x0201, so the low byte 01 goes out before 02; the results are byte counts and add up
  // to the 11 bytes compared below.
  EXPECT_EQ(h.WriteWord(513), 2u);
  EXPECT_EQ(h.WriteInteger(-1), 4u);
  EXPECT_EQ(h.WriteByte(0x7F), 1u);
  EXPECT_EQ(h.WriteInteger(0x01020304), 4u);
  EXPECT_EQ(m.DataString(), std::string("\x01\x02\xFF\xFF\xFF\xFF\x7F\x04\x03\x02\x01", 11));
  m.SetPosition(0);
  EXPECT_EQ(h.ReadWord(), 513);
  EXPECT_EQ(h.ReadInteger(), -1);
  EXPECT_EQ(h.ReadByte(), 0x7F);
  EXPECT_EQ(h.ReadInteger(), 0x01020304);
  EXPECT_EQ(m.GetPosition(), 11);
}

TEST(StreamHelper, ShortReadsCountMissingBytesAsZero) {
  TMemoryStream m(std::string("\x05\x01", 2));
  Tqv_StreamHelper h(m);
  // One byte, 01, is left: the integer takes it as its low byte and counts three zeros above it,
  // which gives 1.
  m.SetPosition(1);
  EXPECT_EQ(h.ReadInteger(), 1);
  EXPECT_EQ(h.ReadWord(), 0);
  EXPECT_EQ(h.ReadByte(), 0);
}

TEST(StreamHelper, Base64OfTheWholeStream) {
  TMemoryStream empty;
  EXPECT_EQ(Tqv_StreamHelper(empty).AsBase64(), "");
  EXPECT_EQ(empty.GetPosition(), 0);

  TMemoryStream m(std::string("foobar"));
  // Encoding has to start at byte 0 whatever the position is, and put the position back to 3
  // afterwards.
  m.SetPosition(3);
  EXPECT_EQ(Tqv_StreamHelper(m).AsBase64(), "Zm9vYmFy");
  EXPECT_EQ(m.GetPosition(), 3);

  std::string hundred(100, '\0');
  for (size_t i = 0; i < hundred.size(); ++i)
    hundred[i] = static_cast<char>(i * 7);
  TMemoryStream big(hundred);
  const std::string lines = Tqv_StreamHelper(big).AsBase64();
  // 100 bytes make 34 groups of 4, so 136 characters: a line of 76, CR LF, and a last line of 60
  // without a break.
  ASSERT_EQ(lines.size(), 138u);
  EXPECT_EQ(lines.find("\r\n"), 76u);
  EXPECT_EQ(lines.size() - 78, 60u);
  const std::string flat = StreamToBase64Text(big);
  EXPECT_EQ(flat.size(), 136u);
  EXPECT_EQ(flat, lines.substr(0, 76) + lines.substr(78));
  EXPECT_EQ(flat.substr(0, 8), "AAcOFRwj");
  EXPECT_EQ(flat.substr(132), "tQ=="); // python3 base64 of the same bytes
}

namespace {
// Zeros of any length without holding them: the size alone decides what the encoder must count.
class ZeroStream : public vesk::platform::TStream {
public:
  explicit ZeroStream(int64_t size) : size_(size) {}
  size_t Read(void *buffer, size_t count) override {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - pos_));
    std::memset(buffer, 0, n);
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  size_t Write(const void *, size_t) override { return 0; }
  int64_t Seek(int64_t offset, vesk::platform::SeekOrigin origin) override {
    pos_ = origin == vesk::platform::SeekOrigin::Beginning ? offset
           : origin == vesk::platform::SeekOrigin::Current ? pos_ + offset
                                                           : size_ + offset;
    return pos_;
  }
  int64_t GetSize() override { return size_; }

private:
  int64_t size_, pos_ = 0;
};
} // namespace

TEST(StreamHelper, Base64OfAStreamOverTwoGiB) {
  const int64_t size = (int64_t{1} << 31) + 5; // over INT_MAX; leaves one byte for the last group
  ZeroStream zeros(size);
  zeros.SetPosition(17);
  uint64_t chars = 0, breaks = 0, notA = 0;
  std::string tail;
  StreamBase64(zeros, 76, [&](std::string_view piece) {
    for (char c : piece) {
      if (c == '\n') ++breaks;
      if (c != 'A' && c != '\r' && c != '\n') ++notA;
    }
    chars += piece.size();
    tail += piece;
    // Keeping just the last four characters holds memory flat over almost three billion of them.
    if (tail.size() > 4) tail.erase(0, tail.size() - 4);
  });
  const uint64_t expected = 4 * ((static_cast<uint64_t>(size) + 2) / 3);
  // Breaks stand between lines, not after the last one, hence the minus 1: 76 characters would
  // give 0 breaks, 80 give 1.
  EXPECT_EQ(breaks, (expected - 1) / 76);
  EXPECT_EQ(chars, expected + 2 * breaks);
  EXPECT_EQ(tail, "AA==");
  // The two padding signs are the only characters besides 'A' and the line ends.
  EXPECT_EQ(notA, 2u);
  EXPECT_EQ(zeros.GetPosition(), 17);
}

TEST(StreamHelper, Base64InPiecesMatchesTheWholeText) {
  std::string bytes(1000003, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 131 + (i >> 8));
  TMemoryStream m(bytes);
  const std::string lines = Tqv_StreamHelper(m).AsBase64();
  EXPECT_EQ(lines, Base64Encode(bytes, 76));
  std::string flat = lines;
  std::erase(flat, '\r');
  std::erase(flat, '\n');
  EXPECT_EQ(StreamToBase64Text(m), flat);
  EXPECT_EQ(flat.size(), 4 * ((bytes.size() + 2) / 3));
  // A step of 78 is one line of 76 plus its CR LF.
  for (size_t pos = 76; pos < lines.size(); pos += 78)
    ASSERT_EQ(lines.substr(pos, 2), "\r\n") << pos;
}
