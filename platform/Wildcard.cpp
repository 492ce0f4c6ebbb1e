#include "platform/Wildcard.h"

#include "platform/TextEncoding.h"

#include <string>

namespace vesk::platform {
namespace {

// Lenient UTF-8 decoding: a malformed byte stands for itself, so any name can be matched.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : 0;
    char32_t cp = b;
    bool ok = extra > 0 && i + extra < s.size();
    for (int k = 1; ok && k <= extra; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      cp = b & (0x3F >> extra);
      for (int k = 1; k <= extra; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += extra + 1;
    } else {
      ++i;
    }
    out += cp;
  }
  return out;
}

bool match(const std::u32string &n, const std::u32string &m) {
  size_t ni = 0, mi = 0, star = std::u32string::npos, back = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == U'*') {
      star = mi++;
      back = ni;
    } else if (star != std::u32string::npos) {
      mi = star + 1;
      ni = ++back;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == U'*')
    ++mi;
  return mi == m.size();
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  const std::u32string n = decode(FoldCase(name));
  const std::u32string m = decode(FoldCase(mask));
  if (m == U"*.*" || m == U"*") return true;
  if (match(n, m)) return true;
  // "name.*" also matches "name" without an extension.
  if (m.size() >= 2 && m.compare(m.size() - 2, 2, U".*") == 0 && n.find(U'.') == std::u32string::npos)
    return match(n, m.substr(0, m.size() - 2));
  return false;
}

bool HasWildcards(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

} // namespace vesk::platform
