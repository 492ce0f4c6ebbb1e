#pragma once
// Renames an entry only when the target name is free; what stands at the target (a file, a folder,
// a link) is never replaced. Where the file system knows renameat2(RENAME_NOREPLACE) that is all;
// elsewhere a file moves by a hard link to the new name and removal of the old one (link refuses an
// existing name, so no race), and what cannot be linked (a folder, a file system without hard
// links) by a test for the name and a plain rename, which leaves a small race. Links are moved as
// links, never followed. Returns 0 or the errno value (EEXIST when the target exists, EXDEV across
// file systems). Any thread.

#include <filesystem>
#include <string>

namespace vesk::platform {

int RenameNoReplaceAt(int fromDir, const std::string &from, int toDir, const std::string &to);
int RenameNoReplace(const std::filesystem::path &from, const std::filesystem::path &to);

// The way taken where RENAME_NOREPLACE is refused, on its own.
int RenameNoReplaceFallbackAt(int fromDir, const std::string &from, int toDir, const std::string &to);

} // namespace vesk::platform
