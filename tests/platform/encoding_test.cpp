/*
 * Checks the text helpers that code pages, file masks and option strings rely on. Bytes go from
 * Windows-1252 to UTF-8 and back, and text of unknown encoding is decoded by its mark or its
 * content. Masks are matched as Windows does, and the ASCII helpers fold case, split and trim
 * without touching bytes beyond ASCII. The tests are mostly tables of input and expected result,
 * run in a loop that keeps no state between rows.
 */
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vp = vesk::platform;

TEST(Cp1252, ConvertsBothWays) {
  struct Case {
    // Held as std::string because the last row is a single NUL byte: it is built with an explicit
    // length of 1, since a plain literal would end at the NUL and test an empty string.
    std::string cp1252, utf8;
  } cases[] = {
      {"abc", "abc"},     {"\xE4\xF6\xFC\xDF\xC4", "äöüßÄ"},
      {"\x80", "€"},      {"\x9F", "Ÿ"},
      {"\x8A\x9A", "Šš"}, {std::string("\x00", 1), std::string("\x00", 1)},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vp::Cp1252ToUtf8(c.cp1252), c.utf8);
    EXPECT_EQ(vp::Utf8ToCp1252(c.utf8), c.cp1252);
  }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip) {
  std::string all;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  // The range includes the five bytes Windows-1252 leaves unassigned (81, 8D, 8F, 90 and 9D hex).
  // They too need a distinct UTF-8 form, or a text read and written back would change.
  EXPECT_EQ(vp::Utf8ToCp1252(vp::Cp1252ToUtf8(all)), all);
}

TEST(Cp1252, UnrepresentableAndMalformedBecomeQuestionMarks) {
  // Malformed input costs one question mark per byte, so the two bytes left of the cut sequence
  // give two.
  EXPECT_EQ(vp::Utf8ToCp1252("a\xE2\x82"), "a??");        // cut sequence
  EXPECT_EQ(vp::Utf8ToCp1252("\xC3\x28"), "?(");          // bad continuation
  // A well-formed character without a Windows-1252 code costs one question mark however many bytes
  // it has: three here, four in the next line, where the x shows that decoding resumes at the
  // right byte.
  EXPECT_EQ(vp::Utf8ToCp1252("\xE4\xB8\xAD"), "?");       // CJK
  EXPECT_EQ(vp::Utf8ToCp1252("\xF0\x9F\x98\x80x"), "?x"); // emoji
  EXPECT_EQ(vp::Utf8ToCp1252("\xC0\xAF"), "??");          // overlong
  EXPECT_FALSE(vp::IsCp1252Representable("中"));
  EXPECT_TRUE(vp::IsCp1252Representable("Grüße €"));
}

TEST(DecodeTextBytes, ByteOrderMarkElseUtf8ElseWindows1252) {
  struct Case {
    // Some literals are split before an "e" or "a" because a hex escape takes in every hex digit
    // that follows. The UTF-16 rows contain NULs and so state their length: 8 bytes are the mark
    // plus three units, the last, AC 20, being 20AC, the euro sign.
    std::string bytes, text;
  } cases[] = {
      {"Gr\xFC\xDF"
       "e \x80",
       "Grüße €"}, // no mark, not UTF-8: Windows-1252
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC",
       "Grüße €"},                         // no mark, valid UTF-8: UTF-8
      {"M\xC3\xBCller \xFC", "MÃ¼ller ü"}, // one byte that is not UTF-8: all of it Windows-1252
      {"\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße"}, // UTF-8 mark
      {"\xEF\xBB\xBF"
       "a\xFC",
       "aü"}, // malformed byte after the mark
      {std::string("\xFF\xFE"
                   "a\0\xFC\0\xAC\x20",
                   8),
       "aü€"},                                     // UTF-16 LE
      {std::string("\xFE\xFF\0a\0\xFC", 6), "aü"}, // UTF-16 BE
      {"", ""},
      {"\xEF\xBB", "ï»"}, // a cut mark is text
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::DecodeTextBytes(c.bytes), c.text) << c.bytes;
}

TEST(Wildcard, MatchesLikeWindows) {
  struct Case {
    const char *name, *mask;
    bool match;
  } cases[] = {
      {"backup.gbk", "*.gbk", true},
      {"BACKUP.GBK", "*.gbk", true},
      {"backup.gbk", "*.*", true},
      {"noext", "*.*", true},
      {"noext", "*", true},
      {"a.zip", "*.z??", true},
      {"a.z01", "a.z??", true},
      {"a.zip1", "a.z??", false},
      {"db.fdb", "*.gbk", false},
      {"Größe.txt", "GRÖSSE.txt", false},
      {"Ärger.txt", "ärger.*", true},
      {"readme", "readme.*", true},
      {"L1_x_y.BS", "l?_*_*.bs", true},
      {"", "*", true},
      {"abc", "", false},
      {"aaa", "a*a*a", true},
      {"aa", "a*a*a", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(AsciiText, OnlyAsciiLettersChangeCase) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"localhost", "LocalHost", true},
      {".BFD", ".bfd", true},
      {"Ärger", "ärger", false}, // the UTF-8 bytes of a letter beyond ASCII stay as they are
      {"ab", "abc", false},
      {"", "", true},
      {"[", "{", false}, // six apart, as the letters are: not a case pair
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::SameTextAscii(c.a, c.b), c.same) << c.a << " ~ " << c.b;
  // Views with a stated length: the comparison has to go past the embedded NUL to see that b and c
  // differ.
  EXPECT_FALSE(vp::SameTextAscii(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_TRUE(vp::StartsTextAscii("-Install:x", "-INSTALL"));
  // A text shorter than the prefix is no match, even though all of it agrees.
  EXPECT_FALSE(vp::StartsTextAscii("-In", "-INSTALL"));
  EXPECT_EQ(vp::AsciiUpper("insert größe_1$"), "INSERT GRößE_1$");
  EXPECT_EQ(vp::AsciiLower("INSERT GRÖSSE_1$"), "insert grÖsse_1$");
}

TEST(AsciiText, CommaListsAreTrimmedAndSkipEmptyItems) {
  const struct {
    const char *text;
    // Order is kept, and an item that is blank after trimming is dropped, so " , " gives an empty
    // list and not two empty strings.
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"VYR_BACKUP.zip", {"VYR_BACKUP.zip"}},
      {"VYR_BACKUP.z01,VYR_BACKUP.zip", {"VYR_BACKUP.z01", "VYR_BACKUP.zip"}},
      {" a.fbk , b.fbk\t", {"a.fbk", "b.fbk"}},
      {",,a,, ,b,", {"a", "b"}},
      {" , ", {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vp::SplitAtCommas(c.text), c.items) << c.text;
}

TEST(AsciiText, TrimmingDropsCodesUpTo32) {
  struct Case {
    // The last row guards against comparing plain chars with 32: where char is signed, byte A0 hex
    // is -96 and would be cut off as if it were a blank.
    const char *text, *both, *right;
  } cases[] = {
      {" \t a b \r\n", "a b", " \t a b"},
      {"\v\f<a@b.de>\x1f", "<a@b.de>", "\v\f<a@b.de>"},
      {"  ", "", ""},
      {"ä\xa0", "ä\xa0", "ä\xa0"}, // bytes of 128 and above are text
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vp::Trim(c.text), c.both) << c.text;
    EXPECT_EQ(vp::TrimRight(c.text), c.right) << c.text;
  }
}
