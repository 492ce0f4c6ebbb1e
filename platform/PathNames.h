#pragma once
// The parts of a path that another machine may have written, where '/' and '\' both separate
// folders (database paths of a VYR host, names a peer pushes, entry names of archives). Paths of
// this machine join with platform/PathDelimiter.h ('/' only). Pure; any thread.

#include <string>
#include <string_view>

namespace vesk::platform {

// The part after the last '/' or '\' (the whole text when it has none).
std::string BareName(std::string_view path);

// The part up to and including the last '/' or '\'; empty for a bare name.
std::string FolderWithDelimiterOf(std::string_view path);

// The folder without its delimiters at the end ("a/b" of "a/b//c"); "/" stays "/"; empty for a bare
// name.
std::string FolderOf(std::string_view path);

// Whether the text can name a file inside a folder without leaving it: not empty, not "." or "..",
// no '/', '\' or NUL. The callers that take names from outside refuse more on top of this (the
// server's listings also ':' and control characters).
bool IsNameInFolder(std::string_view name);

} // namespace vesk::platform
