#pragma once
// String utilities of the dialogs.
//
// BreakLongLines keeps a dialog readable with texts that have very long runs without a blank (a
// statement, a path, base64): a text of at most 4096 UTF-16 units comes back unchanged; in a longer
// one, every run of 4098 units without a separator (tab, LF, VT, CR, 0x1C, blank or the break
// character itself, when it is at most 255) gets the break character after its 4098th unit, and
// the count starts again. A surrogate pair is never split (the break then follows the pair).
// Any thread; raises nothing.

#include <string>

namespace vesk::base {

inline constexpr size_t kBreakLongLinesLimit = 4096;
inline constexpr size_t kBreakLongLinesRun = 4098;

std::string BreakLongLines(const std::string &AText, char16_t ABreakChar);

} // namespace vesk::base
