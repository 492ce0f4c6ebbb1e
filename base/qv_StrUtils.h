#pragma once
// String utilities of the dialogs and the script engine.
//
// BreakLongLines keeps a dialog readable with texts that have very long runs without a blank (a
// statement, a path, base64): a text of at most 4096 UTF-16 units comes back unchanged; in a longer
// one, every run of 4098 units without a separator (tab, LF, VT, CR, 0x1C, blank or the break
// character itself, when it is at most 255) gets the break character after its 4098th unit, and
// the count starts again. A surrogate pair is never split (the break then follows the pair).
// Any thread; raises nothing.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::base {

inline constexpr size_t kBreakLongLinesLimit = 4096;
inline constexpr size_t kBreakLongLinesRun = 4098;

std::string BreakLongLines(const std::string &AText, char16_t ABreakChar);

// The lines of a text as a string list reads them: CR LF, LF and CR each end a line; a last line
// without an end counts, an empty rest after the last end does not ("" has no line).
std::vector<std::string> SplitTextLines(std::string_view text);

} // namespace vesk::base
