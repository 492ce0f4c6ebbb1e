#pragma once
// The trailing '/' of folder names that are joined with a file name by plain concatenation. Pure;
// any thread.

#include <string>
#include <string_view>

namespace vesk::platform {

inline bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() && path.back() == '/';
}

// The folder with one '/' at its end; an empty folder becomes "/".
inline std::string WithDelimiter(std::string folder) {
  if (!EndsWithDelimiter(folder)) folder += '/';
  return folder;
}

} // namespace vesk::platform
