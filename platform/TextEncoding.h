#pragma once
// Conversions between the UTF-8 text used everywhere inside and the Windows-1252 bytes ("ANSI code
// page") of files, ciphers and peers that speak 8-bit text. Any thread.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// Windows-1252 bytes to UTF-8. The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 control characters of the same value, as Windows does, so every byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view bytes);

// The text of a file's bytes: after a UTF-8 byte-order mark the bytes are UTF-8 (a malformed byte is
// read as Windows-1252), after a UTF-16 LE or BE mark UTF-16. Without a mark, bytes that are valid
// UTF-8 as a whole (the system's code page) are UTF-8, any others Windows-1252 (files written on
// Windows). The mark itself is not part of the text.
std::string DecodeTextBytes(std::string_view bytes);

// UTF-8 to Windows-1252. A character that Windows-1252 cannot hold becomes '?'; malformed UTF-8
// sequences become '?' byte by byte.
std::string Utf8ToCp1252(std::string_view utf8);

// True when every character of the UTF-8 text has a Windows-1252 byte.
bool IsCp1252Representable(std::string_view utf8);

// Decodes one UTF-8 sequence at pos and advances past it; a malformed or overlong sequence or a
// surrogate advances by one byte and returns false.
bool DecodeUtf8Char(std::string_view utf8, size_t &pos, char32_t &cp);
void AppendUtf8(std::string &out, char32_t cp);

// UTF-8 <-> UTF-16 code units; malformed UTF-8 and unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view units);

// Folds upper-case letters of ASCII, Latin-1 and Latin Extended-A to lower case, as names compare on
// Windows (keys, value names, masks, database names); every other byte stays as it is.
std::string FoldCase(std::string_view utf8);
// Without leading and trailing characters of code 32 or less (blanks and control characters), as
// the product's texts have always been trimmed.
std::string Trim(std::string_view text);
// The items of a list of names separated by commas, each trimmed (Trim); empty items are dropped.
std::vector<std::string> SplitAtCommas(std::string_view text);

// True when both texts are equal after FoldCase.
bool SameText(std::string_view a, std::string_view b);

// Only the letters A-Z and a-z change case, whatever the locale of the process: for keywords,
// switches, extensions and names of the system's own (a byte of a UTF-8 sequence never changes).
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsTextAscii(std::string_view text, std::string_view prefix);
// Like Trim, without the leading characters.
std::string TrimRight(std::string_view text);

} // namespace vesk::platform
