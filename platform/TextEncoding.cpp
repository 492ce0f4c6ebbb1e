/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, and folds, compares, trims and splits it.
 * DecodeUtf8Char and AppendUtf8 handle single characters; the conversions loop over them and
 * substitute what cannot be decoded or represented instead of failing. No state is kept between
 * calls. SameText folds accented Latin letters too, through foldChar, while the functions with
 * Ascii in their names treat only the 26 ASCII letters as having case. DecodeTextBytes picks the
 * encoding from the leading bytes or, without a mark, from whether the input is valid UTF-8.
 */
#include "platform/TextEncoding.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vesk::platform {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of the range equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Returns the byte for a code point, or -1 when Windows-1252 has none.
int byteFor(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  // The euro sign 0x20AC is found at index 0 and gives the byte 0x80.
  for (size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
  return -1;
}

} // namespace

// Decodes one UTF-8 sequence at pos; returns false (and advances by one byte) when malformed.
bool DecodeUtf8Char(std::string_view s, size_t &pos, char32_t &cp) {
  // pos must lie inside s. For C3 A9, cp starts as 0x03 with one byte to follow; 0x03 << 6 | 0x29
  // gives 0xE9, and pos moves by 2. After a failure cp may hold a partial value.
  const auto b0 = static_cast<uint8_t>(s[pos]);
  int extra = 0;
  if (b0 < 0x80) {
    cp = b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F;
    extra = 1;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F;
    extra = 2;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07;
    extra = 3;
  } else {
    ++pos;
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    // A sequence cut off by the end of s is malformed too. Skipping a single byte lets the caller
    // find a valid character right behind a broken lead byte.
    if (pos + i >= s.size() || (static_cast<uint8_t>(s[pos + i]) & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    cp = (cp << 6) | (static_cast<uint8_t>(s[pos + i]) & 0x3F);
  }
  // The smallest code point for each number of extra bytes. C0 80 decodes to 0, below 0x80, and is
  // refused as overlong; surrogates and values above 0x10FFFF are refused as well.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += extra + 1;
  return true;
}

char32_t foldChar(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // In this range and the one from 0x14A the capitals are even: 0x100 becomes 0x101, and 0x101
  // stays. In the ranges that add 1 they are odd: 0x139 becomes 0x13A.
  if (c >= 0x100 && c <= 0x137) return c | 1;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  return c;
}

void AppendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = 0;
    // Set afresh because a failed decode may leave bits in cp. A malformed byte gives one U+FFFD,
    // and pos has already moved past it.
    if (!DecodeUtf8Char(utf8, pos, cp)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give 0xD83D, and the lower ten,
      // 0x200, give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  const size_t n = units.size();
  auto unit = [&](size_t i) { return units[i]; };
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = unit(i);
    // A high surrogate counts only with a low one right behind it, and the two are consumed
    // together. A lone half becomes U+FFFD, since UTF-8 has no valid form for it.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b));
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    if (!DecodeUtf8Char(utf8, pos, cp)) {
      out += '?';
      continue;
    }
    const int b = byteFor(cp);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

bool IsCp1252Representable(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    if (!DecodeUtf8Char(utf8, pos, cp) || byteFor(cp) < 0) return false;
  }
  return true;
}

// Folds the letters that fold to a letter of the same UTF-8 length; every other byte stays as it is.
std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(foldChar(b));
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      // Two-byte sequences reach up to U+07FF, which covers the non-ASCII letters that foldChar
      // changes; longer sequences are copied byte by byte.
      const char32_t c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      AppendUtf8(out, foldChar(c));
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t first = 0, last = text.size();
  // Control characters, NUL included, are cut like spaces. Without the cast, bytes from 0x80 up
  // would be negative where char is signed and be cut as well.
  while (first < last && static_cast<unsigned char>(text[first]) <= 32)
    ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
    --last;
  return std::string(text.substr(first, last - first));
}

std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> items;
  for (size_t from = 0;;) {
    const size_t at = text.find(',', from);
    // "a, ,b," gives a and b: items that are empty after trimming are dropped, so an empty text
    // gives an empty list.
    std::string item = Trim(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (!item.empty()) items.push_back(std::move(item));
    if (at == std::string_view::npos) return items;
    from = at + 1;
  }
}

bool SameText(std::string_view a, std::string_view b) {
  return FoldCase(a) == FoldCase(b);
}

namespace {
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = asciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

bool StartsTextAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}

std::string TrimRight(std::string_view text) {
  size_t last = text.size();
  while (last > 0 && static_cast<unsigned char>(text[last - 1]) <= 32)
    --last;
  return std::string(text.substr(0, last));
}

std::string DecodeTextBytes(std::string_view bytes) {
  auto hasMark = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (hasMark("\xEF\xBB\xBF")) {
    std::string out;
    const std::string_view text = bytes.substr(3);
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
      const size_t start = pos;
      char32_t cp = 0;
      // After a UTF-8 mark a malformed byte is converted on its own as Windows-1252, so a stray E9
      // becomes é while the valid text around it is kept.
      if (DecodeUtf8Char(text, pos, cp))
        out.append(text.substr(start, pos - start));
      else
        out += Cp1252ToUtf8(text.substr(start, 1));
    }
    return out;
  }
  const bool littleEndian = hasMark("\xFF\xFE");
  if (littleEndian || hasMark("\xFE\xFF")) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starts behind the two bytes of the mark; the test on i + 1 drops an odd last byte.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto lo = static_cast<uint8_t>(bytes[littleEndian ? i : i + 1]);
      const auto hi = static_cast<uint8_t>(bytes[littleEndian ? i + 1 : i]);
      units += static_cast<char16_t>(lo | (hi << 8));
    }
    return Utf16ToUtf8(units);
  }
  // No mark: the system's code page, UTF-8; bytes that are not valid UTF-8 came from Windows.
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t cp = 0;
    // Unlike after a mark, one malformed sequence here makes the whole input Windows-1252, so
    // valid multi-byte characters in it are converted byte by byte too.
    if (!DecodeUtf8Char(bytes, pos, cp)) return Cp1252ToUtf8(bytes);
  }
  return std::string(bytes);
}

} // namespace vesk::platform
