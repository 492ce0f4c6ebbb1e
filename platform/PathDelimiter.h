#pragma once
// The trailing '/' of folder names that are joined with a file name by plain concatenation. Only
// '/' separates folders here: a '\' is part of a name. Pure; any thread.

#include <string>
#include <string_view>

namespace vesk::platform {

inline bool EndsWithDelimiter(std::string_view path) {
  return !path.empty() && path.back() == '/';
}

// The folder with one '/' at its end; an empty folder becomes "/", so that a name joined to it never
// turns into a path relative to whatever the working folder of a process is.
inline std::string WithDelimiter(std::string folder) {
  if (!EndsWithDelimiter(folder)) folder += '/';
  return folder;
}

} // namespace vesk::platform
