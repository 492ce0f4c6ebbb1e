/*
 * Checks a string helper object that is created from UTF-8 text and works on whole characters, so
 * positions and lengths count code points and not bytes. Most cases compare one call's result with
 * a fixed text; Insert also changes the value the helper holds, which later calls on the same
 * object then see. The enumeration tests follow the chain from helper to enumeration to
 * enumerator, and the last test covers the decoding to UTF-32, where malformed bytes become
 * U+FFFD.
 */
#include "base/qv_StringHelpers_Unit.h"

#include <gtest/gtest.h>

using namespace vesk::base;

namespace {
// Collects what one enumerator still yields; MoveNext has to come before the first GetCurrent.
std::string walk(const TCharEnumeration &enumeration) {
  std::u32string seen;
  for (auto e = enumeration->GetEnumerator(); e->MoveNext();)
    seen.push_back(e->GetCurrent());
  return U32ToUtf8(seen);
}
} // namespace

TEST(StringHelpers, QuotingRoundTrips) {
  struct Case {
    std::string value, dequoted;
  };
  // Without a quote at both ends the text stays as it is. Otherwise the outer quotes go, a doubled
  // inner quote becomes one, and a single inner quote is dropped: 'a'b' gives ab.
  for (const Case &c : {Case{"'xyz'", "xyz"}, Case{"''''", "'"}, Case{"'a", "'a"}, Case{"'", "'"},
                        Case{"'a'b'", "ab"}, Case{"'it''s'", "it's"}, Case{"xyz", "xyz"}, Case{"''", ""}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(StringHelper(c.value)->DeQuotedString(), c.dequoted);
  }
  EXPECT_EQ(StringHelper("it's")->QuotedString(), "'it''s'");
  for (const std::string value : {"a'", "'", "ä'ö''", ""}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(StringHelper(StringHelper(value)->QuotedString())->DeQuotedString(), value);
  }
  EXPECT_EQ(StringHelper("\"1.2\"")->DeQuotedString(U'"'), "1.2");
  EXPECT_EQ(StringHelper("a\"b")->QuotedString(U'"'), "\"a\"\"b\"");
}

TEST(StringHelpers, SplitTrimAndSubstrings) {
  // Empty pieces between, before and after separators are left out, so three commas alone give an
  // empty list.
  EXPECT_EQ(StringHelper(",a,,b,")->Split(U","), (std::vector<std::string>{"a", "b"}));
  // Each character of the separator text separates by itself; it is not matched as a whole.
  EXPECT_EQ(StringHelper("a;b c")->Split(U"; "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(StringHelper(",,,")->Split(U",").empty());
  // An empty delimiter falls back to a dot, while an empty qualifier leaves out the delimiter too.
  EXPECT_EQ(StringHelper("v")->ToQualifiedString("T", ""), "T.v");
  EXPECT_EQ(StringHelper("v")->ToQualifiedString("T", "::"), "T::v");
  EXPECT_EQ(StringHelper("v")->ToQualifiedString("", "::"), "v");
  EXPECT_EQ(StringHelper("  ab\t")->Trim(), "ab");
  EXPECT_EQ(StringHelper("ab")->Trim(), "ab");
  EXPECT_EQ(StringHelper("xxabyx")->Trim(U"xy"), "ab");
  EXPECT_EQ(StringHelper("xyx")->Trim(U"xy"), "");
  EXPECT_EQ(StringHelper("ab")->Trim(U"xy"), "ab");
  // Positions start at 1, so 1 here skips one character because a single argument is a count to
  // skip; with two arguments the first is the start position.
  EXPECT_EQ(StringHelper("xyz")->Substring(1), "yz");
  EXPECT_EQ(StringHelper("xyz")->Substring(1, 2), "xy");
  // A start of 0 is treated like 1.
  EXPECT_EQ(StringHelper("xyz")->Substring(0, 2), "xy");
  EXPECT_EQ(StringHelper("xyz")->Substring(4, 2), "");
  EXPECT_EQ(StringHelper("xyz")->Substring(2, 0), "");
  EXPECT_EQ(StringHelper("xyz")->Substring(5), "");
  EXPECT_EQ(StringHelper("äöü")->Substring(2, 1), "ö");
  EXPECT_EQ(StringHelper("äöü")->Length(), 3);
  EXPECT_EQ(StringHelper("äöü")->GetChars(3), U'ü');
}

TEST(StringHelpers, CaseReverseReplaceInsert) {
  // The sharp s stays, so the text keeps its length in characters.
  EXPECT_EQ(StringHelper("Straße äÖ")->ToUpper(), "STRAßE ÄÖ");
  EXPECT_EQ(StringHelper("ÄÖx")->ToLower(), "äöx");
  EXPECT_EQ(StringHelper("xyz")->Reverse(), "zyx");
  EXPECT_EQ(StringHelper("aöb")->Reverse(), "böa");
  EXPECT_EQ(StringHelper("")->Reverse(), "");
  EXPECT_EQ(StringHelper("aXa")->Replace("a", "b", 0), "bXa");
  EXPECT_EQ(StringHelper("aXA")->Replace("a", "b", rfReplaceAll), "bXA");
  EXPECT_EQ(StringHelper("aXA")->Replace("a", "b", rfReplaceAll | rfIgnoreCase), "bXb");
  // Each pattern over the result of the one before.
  EXPECT_EQ(StringHelper("abc")->Replace(std::vector<std::string>{"a", "xb"}, "x", rfReplaceAll), "xc");
  auto h = StringHelper("xyz");
  EXPECT_EQ(h->Insert(0, "w"), "wxyz");
  EXPECT_EQ(h->GetValue(), "wxyz");
  // A position behind the end appends. The text is already "wxyz" from the first Insert.
  EXPECT_EQ(h->Insert(99, "!"), "wxyz!");
  EXPECT_TRUE(StringHelper("")->IsEmpty());
}

TEST(StringHelpers, EnumeratorsWalkOnceEachWay) {
  auto h = StringHelper("aäz");
  EXPECT_EQ(walk(h->CharsEnum()), "aäz");
  EXPECT_EQ(walk(h->CharsReverseEnum()), "zäa");
  auto empty = StringHelper("");
  auto e = empty->CharsReverseEnum()->GetEnumerator();
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(empty->CharsEnum()->GetEnumerator()->MoveNext());
  // The enumerator keeps the helper alive and reads its current value.
  auto enumeration = StringHelper("ab")->CharsEnum();
  EXPECT_EQ(walk(enumeration), "ab");
  // The second walk finds nothing, because the enumeration keeps its place between calls to
  // GetEnumerator.
  EXPECT_EQ(walk(enumeration), "");
}

// Only shortest forms decode: an overlong '/' (C0 AF) or a surrogate must not pass as a character
// that a later check of the text would miss.
TEST(StringHelpers, Utf8ToU32RefusesOverlongAndSurrogates) {
  EXPECT_EQ(Utf8ToU32("a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::u32string{U'a', 0xE4, 0x20AC, 0x1F600}));
  // Each refused byte gives its own U+FFFD, so two bytes give two and the three-byte forms below
  // give three.
  EXPECT_EQ(Utf8ToU32("\xC0\xAF"), (std::u32string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToU32("\xE0\x80\xAF"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToU32("\xED\xA0\x80"), (std::u32string{0xFFFD, 0xFFFD, 0xFFFD}));
  // A sequence cut off by the end of the text gives one replacement and reads no further.
  EXPECT_EQ(Utf8ToU32("x\xC3"), (std::u32string{U'x', 0xFFFD}));
}
