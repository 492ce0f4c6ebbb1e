/*
 * Implements the text operations by decoding UTF-8 into an array of code points, working on
 * indexes there and encoding the result again. The wrapped value stays UTF-8 and nothing decoded
 * is cached, so each such call costs time in proportion to the whole text. Case mapping goes
 * through a single locale object shared by the free functions and the helper methods. The
 * enumerator holds no text either: it keeps an index and asks the helper for length and character
 * at each step.
 */
#include "base/qv_StringHelpers_Unit.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace vesk::base {

namespace {

// Case rules come from C.UTF-8, whatever the process locale is, so results do not change with the
// environment a service is started in.
locale_t caseLocale() {
  // Created once, on first use, and kept for the life of the process. If the system lacks C.UTF-8,
  // a copy of the global locale at that moment serves instead.
  static const locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : ::duplocale(LC_GLOBAL_LOCALE);
  }();
  return loc;
}

bool inSet(char32_t c, std::u32string_view set) {
  return set.find(c) != std::u32string_view::npos;
}

std::u32string upperAll(std::u32string text) {
  for (char32_t &c : text)
    c = CharUpper(c);
  return text;
}

} // namespace

std::u32string Utf8ToU32(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    // The loop has no step of its own: DecodeUtf8Char has to move i on, for malformed bytes too,
    // or it would never end.
    out.push_back(platform::DecodeUtf8Char(text, i, cp) ? cp : char32_t(0xFFFD));
  }
  return out;
}

std::string U32ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Maps one code point to exactly one, so upper-casing a text keeps its indexes; Replace depends on
// that.
char32_t CharUpper(char32_t c) {
  return static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), caseLocale()));
}
char32_t CharLower(char32_t c) {
  return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), caseLocale()));
}

std::string UpperCase(std::string_view text) {
  return U32ToUtf8(upperAll(Utf8ToU32(text)));
}

std::string TrimText(std::string_view text) {
  return platform::Trim(text);
}

std::string TextWithCrLfLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  // Ends a last line that had no end of its own: "a\nb" becomes "a\r\nb\r\n", while "a\n" already
  // has its CR LF here.
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::shared_ptr<I_String_Helper> StringHelper(const std::string &value) {
  return std::make_shared<Tqv_StringHelper>(value);
}

char32_t Tqv_StringHelper::GetChars(int index) const {
  const std::u32string chars = Utf8ToU32(FValue);
  // Index 0 wraps to a huge size_t, so at() throws std::out_of_range for it just as for an index
  // beyond the length.
  return chars.at(static_cast<size_t>(index - 1));
}

std::string Tqv_StringHelper::ToUpper() const {
  return UpperCase(FValue);
}

std::string Tqv_StringHelper::ToLower() const {
  std::u32string chars = Utf8ToU32(FValue);
  for (char32_t &c : chars)
    c = CharLower(c);
  return U32ToUtf8(chars);
}

std::string Tqv_StringHelper::ToQualifiedString(const std::string &AQualifier,
                                                const std::string &ASeparator) const {
  if (AQualifier.empty()) return FValue;
  return AQualifier + (ASeparator.empty() ? std::string(".") : ASeparator) + FValue;
}

std::vector<std::string> Tqv_StringHelper::Split(std::u32string_view ASeparatorChars) const {
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t c : Utf8ToU32(FValue)) {
    if (inSet(c, ASeparatorChars)) {
      // Empty pieces are skipped here and after the loop, so ",a,,b," split at a comma gives "a"
      // and "b".
      if (!piece.empty()) pieces.push_back(U32ToUtf8(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(U32ToUtf8(piece));
  return pieces;
}

TCharEnumeration Tqv_StringHelper::CharsEnum() {
  // shared_from_this needs a helper that a shared_ptr owns, as StringHelper makes it; on any other
  // it throws std::bad_weak_ptr.
  return std::make_shared<Tqv_Char_Enumerator>(shared_from_this(), false);
}

TCharEnumeration Tqv_StringHelper::CharsReverseEnum() {
  return std::make_shared<Tqv_Char_Enumerator>(shared_from_this(), true);
}

std::string Tqv_StringHelper::Trim() const {
  return TrimText(FValue);
}

std::string Tqv_StringHelper::Trim(std::u32string_view ATrimChars) const {
  const std::u32string chars = Utf8ToU32(FValue);
  size_t first = 0, last = chars.size();
  while (first < last && inSet(chars[first], ATrimChars))
    ++first;
  while (last > first && inSet(chars[last - 1], ATrimChars))
    --last;
  // An untouched value is returned byte for byte, whereas the path through Substring re-encodes it
  // and turns malformed bytes into U+FFFD.
  if (first == 0 && last == chars.size()) return FValue;
  // last is exclusive and Substring counts from 1 here: trimming x from "xxabx" gives first 2 and
  // last 4, so Substring(3, 2) returns "ab". If everything is trimmed, the length is 0 and the
  // result empty.
  return Substring(static_cast<int>(first) + 1, static_cast<int>(last - first));
}

std::string Tqv_StringHelper::Substring(int StartIndex) const {
  const std::u32string chars = Utf8ToU32(FValue);
  if (StartIndex < 0) StartIndex = 0;
  if (static_cast<size_t>(StartIndex) >= chars.size()) return {};
  return U32ToUtf8(std::u32string_view(chars).substr(static_cast<size_t>(StartIndex)));
}

std::string Tqv_StringHelper::Substring(int StartIndex, int Length) const {
  const std::u32string chars = Utf8ToU32(FValue);
  // Raising the start does not shorten the length: on "abcd", (0, 2) gives "ab", the same as (1,
  // 2). The overload without a length counts from 0, so there 1 means "b".
  if (StartIndex < 1) StartIndex = 1;
  if (Length <= 0 || static_cast<size_t>(StartIndex) > chars.size()) return {};
  return U32ToUtf8(
      std::u32string_view(chars).substr(static_cast<size_t>(StartIndex - 1), static_cast<size_t>(Length)));
}

int Tqv_StringHelper::Length() const {
  return static_cast<int>(Utf8ToU32(FValue).size());
}

std::string Tqv_StringHelper::Reverse() const {
  std::u32string chars = Utf8ToU32(FValue);
  std::reverse(chars.begin(), chars.end());
  return U32ToUtf8(chars);
}

std::string Tqv_StringHelper::Replace(const std::string &OldPattern, const std::string &NewPattern,
                                      TReplaceFlags Flags) const {
  return Replace(std::vector<std::string>{OldPattern}, NewPattern, Flags);
}

std::string Tqv_StringHelper::Replace(const std::vector<std::string> &OldPattern,
                                      const std::string &NewPattern, TReplaceFlags Flags) const {
  const bool all = (Flags & rfReplaceAll) != 0, ignoreCase = (Flags & rfIgnoreCase) != 0;
  const std::u32string replacement = Utf8ToU32(NewPattern);
  std::u32string value = Utf8ToU32(FValue);
  for (const std::string &patternText : OldPattern) {
    const std::u32string pattern = Utf8ToU32(patternText);
    // An empty pattern matches at every position without moving pos, so with rfReplaceAll the loop
    // would never end.
    if (pattern.empty()) continue;
    const std::u32string needle = ignoreCase ? upperAll(pattern) : pattern;
    // The search runs on an upper-cased copy, but the kept parts come from value and so retain
    // their case; both have the same length, so a hit is valid in either. The copy is made anew
    // for each pattern because value has changed. Replacing "x" by "-" in "aXbx", ignoring case,
    // hits 1 and 3 and gives "a-b-".
    const std::u32string haystack = ignoreCase ? upperAll(value) : value;
    std::u32string result;
    size_t pos = 0;
    while (true) {
      const size_t hit = haystack.find(needle, pos);
      if (hit == std::u32string::npos) break;
      result.append(value, pos, hit - pos);
      result += replacement;
      // Continues behind the match, so inserted text is not searched again for this pattern,
      // though later patterns do see it.
      pos = hit + pattern.size();
      // Ends the search for this pattern only; each further pattern may still replace its own
      // first occurrence.
      if (!all) break;
    }
    result.append(value, pos, std::u32string::npos);
    value = std::move(result);
  }
  return U32ToUtf8(value);
}

std::string Tqv_StringHelper::Insert(int StartIndex, const std::string &AValue) {
  std::u32string chars = Utf8ToU32(FValue);
  const size_t at = StartIndex < 0 ? 0 : std::min(static_cast<size_t>(StartIndex), chars.size());
  chars.insert(at, Utf8ToU32(AValue));
  FValue = U32ToUtf8(chars);
  return FValue;
}

std::string Tqv_StringHelper::DeQuotedString(char32_t QuoteChar) const {
  const std::u32string chars = Utf8ToU32(FValue);
  if (chars.size() < 2 || chars.front() != QuoteChar || chars.back() != QuoteChar) return FValue;
  std::u32string result;
  bool previousDropped = false;
  for (size_t i = 1; i + 1 < chars.size(); ++i) {
    const char32_t c = chars[i];
    // The first inner character is kept even when it is the quote character. Further in, a quote
    // is dropped and whatever follows it is kept, which turns a doubled quote into one: 'it''s'
    // gives it's, and '''' gives a single quote.
    if (i == 1 || previousDropped) {
      result.push_back(c);
      previousDropped = false;
    } else if (c == QuoteChar) {
      previousDropped = true;
    } else {
      result.push_back(c);
    }
  }
  return U32ToUtf8(result);
}

std::string Tqv_StringHelper::QuotedString(char32_t QuoteChar) const {
  std::u32string result(1, QuoteChar);
  for (char32_t c : Utf8ToU32(FValue)) {
    result.push_back(c);
    // Doubling inner quotes lets DeQuotedString get the value back: it's becomes 'it''s'.
    if (c == QuoteChar) result.push_back(c);
  }
  result.push_back(QuoteChar);
  return U32ToUtf8(result);
}

Tqv_Char_Enumerator::Tqv_Char_Enumerator(std::shared_ptr<I_String_Helper> AString_Helper, bool AReverse)
    : FReverse(AReverse), FHelper(std::move(AString_Helper)) {
  Reset();
}

void Tqv_Char_Enumerator::Reset() {
  // Stands one step outside the text, so MoveNext must return true before GetCurrent is valid. For
  // "abc" backwards, the index starts at 4 and goes through 3, 2 and 1.
  FIndex = FReverse ? FHelper->Length() + 1 : 0;
}

bool Tqv_Char_Enumerator::MoveNext() {
  if (FReverse) {
    if (FIndex <= 1) return false;
    --FIndex;
    return true;
  }
  // The length is asked for at each step, so a forward walk follows a value changed meanwhile,
  // whereas a backward walk keeps the start that Reset computed.
  if (FIndex >= FHelper->Length()) return false;
  ++FIndex;
  return true;
}

char32_t Tqv_Char_Enumerator::GetCurrent() {
  return FHelper->GetChars(FIndex);
}

std::shared_ptr<Iqv_Enumerator<char32_t>> Tqv_Char_Enumerator::GetEnumerator() {
  // Gives the same object without a reset: a second call goes on where the walk stands, and a new
  // walk needs Reset first.
  return shared_from_this();
}

} // namespace vesk::base
