/*
 * Compares file names with wildcard masks and lists the matching files of a folder. MatchesMask
 * folds the case of both texts and decodes them to code points, so that '?' stands for a whole
 * character and not one byte, before match walks them.
 */
#include "platform/Wildcard.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <string>

namespace vesk::platform {
namespace {

// A malformed byte stands for itself, so any name can be matched.
std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    char32_t cp = 0;
    out += DecodeUtf8Char(s, i, cp) ? cp : static_cast<unsigned char>(s[start]);
  }
  return out;
}

// On a mismatch it returns to the latest '*' and lets that take one more character. With name
// "abcb" and mask "*b", the first 'b' leaves "cb" over, so the star grows to "abc" and the last
// 'b' matches.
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
  // Stars left over at the end match an empty run.
  while (mi < m.size() && m[mi] == U'*')
    ++mi;
  return mi == m.size();
}

} // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  const std::u32string n = decode(FoldCase(name));
  const std::u32string m = decode(FoldCase(mask));
  // match alone would demand a dot for "*.*".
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

std::vector<std::filesystem::path> FilesMatchingMask(const std::filesystem::path &folder,
                                                     std::string_view mask) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so one entry that cannot be examined is skipped without ending the
    // listing.
    std::error_code sec;
    if (it->symlink_status(sec).type() == std::filesystem::file_type::regular &&
        MatchesMask(it->path().filename().string(), mask))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace vesk::platform
