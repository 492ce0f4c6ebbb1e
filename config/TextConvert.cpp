/*
 * Converts text to integers and Booleans, and string lists to and from comma text. The Try
 * functions do the parsing and return an empty optional for bad text; their raising partners only
 * add the exception. SplitCommaText reads back what JoinCommaText writes because both use the same
 * test for blanks.
 */
#include "config/TextConvert.h"
#include "platform/TextEncoding.h"

namespace vesk::config {
namespace {

bool isBlankOrControl(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the bytes of
  // UTF-8 letters would pass for blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

bool needsQuotes(std::string_view item) {
  for (char c : item)
    if (isBlankOrControl(c) || c == ',' || c == '"') return true;
  return false;
}

std::string quoted(std::string_view item) {
  std::string out = "\"";
  for (char c : item) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

} // namespace

std::optional<int32_t> TryStrToInt(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isBlankOrControl(text[b]))
    ++b;
  while (e > b && isBlankOrControl(text[e - 1]))
    --e;
  text = text.substr(b, e - b);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Testing the limit after every digit keeps a long text from overflowing 64 bits. The decimal
    // limit is one above INT32_MAX so that -2147483648 gets through; the range test at the end
    // rejects the same digits without the minus.
    value = value * base + digit;
    // Hexadecimal texts may spell the full unsigned 32-bit range, as Delphi's StrToInt accepts.
    if (value > (base == 16 ? 0xFFFFFFFFLL : 0x80000000LL)) return std::nullopt;
  }
  // An unsigned hexadecimal text is taken as a bit pattern, so $FFFFFFFF gives -1. With a minus
  // sign it is an ordinary number: -$80000000 fits, -$80000001 does not.
  if (base == 16 && !negative) return static_cast<int32_t>(static_cast<uint32_t>(value));
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t StrToInt(std::string_view text) {
  if (auto v = TryStrToInt(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

std::optional<bool> TryStrToBool(std::string_view text) {
  if (platform::SameTextAscii(text, "true")) return true;
  if (platform::SameTextAscii(text, "false")) return false;
  if (auto v = TryStrToInt(text)) return *v != 0;
  return std::nullopt;
}

bool StrToBool(std::string_view text) {
  if (auto v = TryStrToBool(text)) return *v;
  throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

std::string Trim(std::string_view text) {
  return platform::Trim(text);
}

std::string JoinCommaText(const std::vector<std::string> &items) {
  // Without this case the result would be an empty text, which SplitCommaText reads as a list with
  // no items.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += needsQuotes(items[i]) ? quoted(items[i]) : items[i];
  }
  return out;
}

std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (p < n && isBlankOrControl(text[p]))
      ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      // A doubled quote adds one quote and goes on, a single one closes the item, and without a
      // closing quote the item runs to the end of the text.
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      while (p < n && !isBlankOrControl(text[p]) && text[p] != ',')
        item += text[p++];
    }
    items.push_back(std::move(item));
    skipBlanks();
    if (p < n && text[p] == ',') {
      // A comma as the very last character stands before one more, empty item: "a," gives "a" and
      // "". The loop would end without adding it.
      if (p + 1 == n) items.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return items;
}

} // namespace vesk::config
