/*
 * Puts breaks into overlong runs of text and cuts a text into lines. The first job counts UTF-16
 * units, so the text goes from UTF-8 to UTF-16 and back; the second works on bytes, as CR and LF
 * never occur inside a multi-byte UTF-8 character.
 */
#include "base/qv_StrUtils.h"

#include "platform/TextEncoding.h"

namespace vesk::base {

namespace {

bool isSeparator(char16_t c, char16_t breakChar) {
  if (c > 255) return false;
  return c == 9 || c == 10 || c == 11 || c == 13 || c == 28 || c == 32 || c == breakChar;
}

bool isHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}

} // namespace

std::string BreakLongLines(const std::string &AText, char16_t ABreakChar) {
  const std::u16string units = platform::Utf8ToUtf16(AText);
  if (units.size() <= kBreakLongLinesLimit) return AText;
  std::u16string out;
  out.reserve(units.size() + units.size() / kBreakLongLinesRun + 1);
  size_t run = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    out += c;
    if (isSeparator(c, ABreakChar)) {
      run = 0;
      continue;
    }
    // The count can pass the limit: when unit 4098 is a high surrogate, the break waits for unit
    // 4099, hence >= and not ==.
    if (++run >= kBreakLongLinesRun && !isHighSurrogate(c)) {
      out += ABreakChar;
      run = 0;
    }
  }
  return platform::Utf16ToUtf8(out);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // Skips the LF of a CR LF pair, which would otherwise add an empty line: "a\r\nb" gives two
      // lines, "a\n\nb" three.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

} // namespace vesk::base
