#include "base/qv_Stream_Helper.h"

#include <gtest/gtest.h>

using namespace vesk::base;
using vesk::platform::TMemoryStream;

TEST(StreamHelper, LittleEndianValues) {
  TMemoryStream m;
  Tqv_StreamHelper h(m);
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
  m.SetPosition(3);
  EXPECT_EQ(Tqv_StreamHelper(m).AsBase64(), "Zm9vYmFy");
  EXPECT_EQ(m.GetPosition(), 3);

  std::string hundred(100, '\0');
  for (size_t i = 0; i < hundred.size(); ++i)
    hundred[i] = static_cast<char>(i * 7);
  TMemoryStream big(hundred);
  const std::string lines = Tqv_StreamHelper(big).AsBase64();
  ASSERT_EQ(lines.size(), 138u);
  EXPECT_EQ(lines.find("\r\n"), 76u);
  EXPECT_EQ(lines.size() - 78, 60u);
  const std::string flat = StreamToBase64Text(big);
  EXPECT_EQ(flat.size(), 136u);
  EXPECT_EQ(flat, lines.substr(0, 76) + lines.substr(78));
  EXPECT_EQ(flat.substr(0, 8), "AAcOFRwj");
  EXPECT_EQ(flat.substr(132), "tQ=="); // python3 base64 of the same bytes
}
