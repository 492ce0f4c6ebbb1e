/*
 * Checks the memory and file streams, the helpers that read or replace a whole file, and the text
 * and byte forms of GUIDs. The stream tests follow the position through mixed reads, writes and
 * seeks, since each operation starts where the previous one ended. The file tests also look at
 * what is left on disk after a failed call.
 */
#include "platform/Guid.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vesk::platform;

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream m;
  m.WriteString("hello world");
  EXPECT_EQ(m.GetSize(), 11);
  m.SetPosition(6);
  char buf[16] = {};
  // Read returns what is left, five bytes of the sixteen asked for, and then 0 at the end;
  // ReadBuffer treats a shortfall as an error.
  EXPECT_EQ(m.Read(buf, sizeof(buf)), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(m.Read(buf, 1), 0u);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  m.SetSize(5);
  EXPECT_EQ(m.DataString(), "hello");
  // The position stood at 11 and is pulled back to the new end.
  EXPECT_EQ(m.GetPosition(), 5);
}

TEST(Streams, CopyFromZeroCopiesTheWholeSource) {
  TMemoryStream src("abcdef"), dst;
  src.SetPosition(4);
  // A count of 0 rewinds the source first: six bytes are copied although its position was 4. Other
  // counts start at the current position, so asking for 3 below fails with two bytes left.
  EXPECT_EQ(dst.CopyFrom(src, 0), 6);
  EXPECT_EQ(dst.DataString(), "abcdef");
  src.SetPosition(4);
  EXPECT_THROW(dst.CopyFrom(src, 3), EReadError);
}

TEST(Streams, BufferedFileStreamMixesReadsWritesAndSeeks) {
  vesk::test::TempDir dir;
  const auto file = dir / "data.bin";
  {
    TBufferedFileStream out(file, FileMode::Create, 512);
    // A thousand bytes against a buffer of 512, so the writes cross a buffer boundary.
    for (int i = 0; i < 1000; ++i) out.WriteString(std::to_string(i % 10));
    EXPECT_EQ(out.GetPosition(), 1000);
    out.SetPosition(10);
    out.WriteString("XY");
    // The two letters replace the digits at 10 and 11, so the file does not grow.
    EXPECT_EQ(out.GetSize(), 1000);
    out.Close();
  }
  TBufferedFileStream in(file, FileMode::OpenReadWrite, 512);
  char buf[4] = {};
  in.SetPosition(9);
  in.ReadBuffer(buf, 4);
  // Offset 9 holds the digit 9, then come the two replaced bytes, and offset 12 holds 2.
  EXPECT_EQ(std::string(buf, 4), "9XY2");
  EXPECT_EQ(in.GetPosition(), 13);
  in.WriteString("Z"); // write after a read lands where the read stopped
  in.SetPosition(13);
  in.ReadBuffer(buf, 1);
  EXPECT_EQ(buf[0], 'Z');
  // Larger than both the buffer and the existing file, which has to grow from 1000 to 5000 bytes.
  std::string big(5000, 'q');
  in.SetPosition(0);
  in.WriteString(big);
  in.Close();
  EXPECT_EQ(ReadWholeFile(file).substr(0, 5000), big);
}

TEST(Streams, OpenErrorsNameTheFile) {
  vesk::test::TempDir dir;
  try {
    TFileStream s(dir / "missing" / "x", FileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError &e) {
    EXPECT_NE(std::string(e.what()).find("missing/x"), std::string::npos);
  }
  vesk::test::writeFile(dir / "exists", "1");
  EXPECT_THROW(TFileStream(dir / "exists", FileMode::CreateNew), EFCreateError);
  EXPECT_EQ(ReadWholeFile(dir / "exists"), "1");
}

TEST(Streams, WriteFileAtomicReplacesWithModeAndLeavesNoTempOnFailure) {
  vesk::test::TempDir dir;
  const auto file = dir / "settings.dat";
  WriteFileAtomic(file, "one", 0600);
  WriteFileAtomic(file, "two", 0600);
  EXPECT_EQ(ReadWholeFile(file), "two");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder in place of the target: the rename fails, the folder and its sibling stay as they were.
  std::filesystem::create_directory(dir / "blocked");
  vesk::test::writeFile(dir / "blocked" / "inner", "x");
  EXPECT_THROW(WriteFileAtomic(dir / "blocked", "data"), EWriteError);
  size_t entries = 0;
  for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The two are settings.dat and blocked; a forgotten temporary file would be the third.
  EXPECT_EQ(entries, 2u);
}

TEST(Streams, ReadWholeFileReadsFilesThatReportNoSize) {
  // Files in /proc report a size of 0, so the reader has to go on until the end of the data
  // instead of trusting the size.
  const std::string cmdline = ReadWholeFile("/proc/self/cmdline");
  EXPECT_FALSE(cmdline.empty());
  EXPECT_NE(cmdline.find("test_platform_stream"), std::string::npos);
}

TEST(Guid, TextFormAndBytesRoundTrip) {
  const TGUID g = TGUID::Create();
  const std::string text = g.ToString();
  // 32 hex digits, four hyphens and two braces.
  ASSERT_EQ(text.size(), 38u);
  EXPECT_EQ(text.front(), '{');
  // Index 15 is the first digit of the third group, which holds the version; 4 marks a random
  // GUID.
  EXPECT_EQ(text[15], '4');
  for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f');
  EXPECT_EQ(TGUID::FromString(text), g);
  EXPECT_EQ(TGUID::FromBytes(g.ToBytes()), g);
  EXPECT_NE(NewGuidText(), NewGuidText());
  const auto known = TGUID::FromString("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  ASSERT_TRUE(known);
  const auto b = known->ToBytes();
  // The first three groups are stored with the lowest byte first, so 00112233 becomes 33 22 11 00
  // and 4455 becomes 55 44. From byte 8 on, the bytes follow the text.
  EXPECT_EQ(b[0], 0x33);
  EXPECT_EQ(b[3], 0x00);
  EXPECT_EQ(b[4], 0x55);
  EXPECT_EQ(b[8], 0x88);
  // Malformed text, here one digit short and below with a letter that is no hex digit, gives an
  // empty result and no exception.
  EXPECT_FALSE(TGUID::FromString("{0011223-4455-6677-8899-AABBCCDDEEFF}"));
  EXPECT_FALSE(TGUID::FromString("{00112233-4455-6677-8899-AABBCCDDEEFG}"));
}
