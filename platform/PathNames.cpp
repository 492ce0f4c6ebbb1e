/*
 * Splits paths at the last '/' or '\' by text alone, without asking the file system; FolderOf
 * builds on FolderWithDelimiterOf.
 */
#include "platform/PathNames.h"

namespace vesk::platform {

namespace {

constexpr std::string_view kDelimiters = "/\\";

} // namespace

std::string BareName(std::string_view path) {
  const size_t cut = path.find_last_of(kDelimiters);
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string FolderWithDelimiterOf(std::string_view path) {
  const size_t cut = path.find_last_of(kDelimiters);
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string FolderOf(std::string_view path) {
  std::string folder = FolderWithDelimiterOf(path);
  // Stopping at one character keeps a root: "//x" gives "//", then "/", not an empty text.
  while (folder.size() > 1 && kDelimiters.find(folder.back()) != std::string_view::npos)
    folder.pop_back();
  return folder;
}

bool IsNameInFolder(std::string_view name) {
  // A NUL would cut the name short where it is passed on as a C string.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(kDelimiters) == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

} // namespace vesk::platform
