#pragma once
// Windows-style wildcard masks: '*' matches any run of characters, '?' exactly one character, and
// letters compare without regard to case (ASCII and the Latin letters of UTF-8 text). As on Windows,
// "*.*" matches every name, also one without a dot, and a trailing ".*" also matches a name without
// an extension. Any thread.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vesk::platform {

bool MatchesMask(std::string_view name, std::string_view mask);

// True when the text holds '*' or '?'.
bool HasWildcards(std::string_view text);

// The regular files of folder whose names match mask, as folder / name in ascending name order.
// Links, folders and special files are left out (a link is never followed: in a folder that another
// account can write it could name any file). Empty when the folder cannot be read.
std::vector<std::filesystem::path> FilesMatchingMask(const std::filesystem::path &folder,
                                                     std::string_view mask);

} // namespace vesk::platform
