/*
 * Checks temporary files that vanish with their stream object, and zlib compression that replaces
 * a stream's content with its compressed form. The compression tests build repetitive text,
 * compress it in a memory or file stream, and unpack the result with zlib itself, so the format is
 * judged independently of the code under test. Streams on files sit in inner blocks, because
 * deletion and the final file content are looked at after the stream is destroyed.
 */
#include "base/streamzipUnit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace vesk::base;
using vesk::platform::FileMode;
using vesk::platform::TFileStream;
using vesk::platform::TMemoryStream;
namespace fs = std::filesystem;

namespace {
// The size is an upper bound: uncompress takes the room from length and puts the real length back,
// to which the result is then cut.
std::string inflateAll(const std::string &data, size_t size) {
  std::string out(size, '\0');
  uLongf length = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                       reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size())),
            Z_OK);
  out.resize(length);
  return out;
}
std::string sample(size_t size) {
  std::string s;
  while (s.size() < size)
    s += "Datensicherung " + std::to_string(s.size() % 977) + "\n";
  s.resize(size);
  return s;
}
} // namespace

TEST(TempFileStreams, ExtensionsAndDeletion) {
  struct Case {
    std::string given, extension;
  };
  // Blanks around the extension are trimmed and a missing dot is added; if nothing but a dot or
  // nothing at all remains, the default extension is used.
  for (const Case &c : {Case{"tmp", ".tmp"}, Case{".tmp", ".tmp"}, Case{"", ".vesktmp"},
                        Case{"  .  ", ".vesktmp"}, Case{" dat ", ".dat"}}) {
    SCOPED_TRACE(c.given);
    fs::path file;
    {
      TFileStreamTemp stream(c.given);
      file = stream.FileName();
      EXPECT_EQ(file.extension(), c.extension);
      EXPECT_EQ(file.filename().string().substr(0, 3), "TMP");
      stream.WriteString("x");
      EXPECT_TRUE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(file));
  }
  vesk::test::TempDir dir;
  { TFileStreamDelete stream(dir / "gone", FileMode::Create); }
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(CompressInPlace, RoundTripWithZlibHeader) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{100000}, size_t{3 * 1048576 + 5}}) {
    SCOPED_TRACE(size);
    const std::string original = sample(size);
    TMemoryStream stream(original);
    // The modulo keeps the position inside the stream: 0 for size 0, 1 for size 1, otherwise 7.
    // The whole original must still come out.
    stream.SetPosition(7 % (size + 1));
    std::vector<double> fractions;
    CompressStreamInPlace(stream, [&](double f) { fractions.push_back(f); });
    const std::string packed = stream.DataString();
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    // zlib requires the first two bytes, read as one big-endian number, to be a multiple of 31, as
    // 0x789C = 30876 = 31 * 996 is.
    EXPECT_EQ(((static_cast<unsigned char>(packed[0]) << 8) | static_cast<unsigned char>(packed[1])) % 31, 0);
    EXPECT_EQ(inflateAll(packed, size + 16), original);
    ASSERT_FALSE(fractions.empty());
    // Progress rises to 1.0 and is then reset by a final 0.0, so the order check leaves out the
    // last value. Empty input reports just the reset.
    EXPECT_EQ(fractions.back(), 0.0);
    if (size > 0) {
      EXPECT_EQ(fractions[fractions.size() - 2], 1.0);
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end() - 1));
    } else {
      EXPECT_EQ(fractions.size(), 1u);
    }
  }
}

TEST(CompressInPlace, FileStreamShrinksToTheCompressedData) {
  vesk::test::TempDir dir;
  const std::string original = sample(500000);
  vesk::test::writeFile(dir / "data", original);
  {
    TFileStream file(dir / "data", FileMode::OpenReadWrite);
    CompressStreamInPlace(file, nullptr);
  }
  const std::string packed = vesk::test::readFile(dir / "data");
  // A file that kept its old length would fail here, even with correct compressed data at its
  // start.
  EXPECT_LT(packed.size(), original.size() / 10);
  EXPECT_EQ(inflateAll(packed, original.size()), original);
}
