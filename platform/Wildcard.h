#pragma once
// Windows-style wildcard masks: '*' matches any run of characters, '?' exactly one character, and
// letters compare without regard to case (ASCII and the Latin letters of UTF-8 text). As on Windows,
// "*.*" matches every name, also one without a dot, and a trailing ".*" also matches a name without
// an extension. Any thread.

#include <string_view>

namespace vesk::platform {

bool MatchesMask(std::string_view name, std::string_view mask);

// True when the text holds '*' or '?'.
bool HasWildcards(std::string_view text);

} // namespace vesk::platform
