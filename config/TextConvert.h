#pragma once
// Text conversions that the settings units share: integers and Booleans as the settings file and the
// backup documents write them, the comma text of string lists, and trimming. Any thread.
//
// Raises EConvertError (TryXxx variants never raise).

#include "platform/OleDate.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::config {

using platform::EConvertError;

// A decimal integer with an optional sign, or hexadecimal with a leading "$" or "0x"; blanks around
// it are allowed. Nothing else (no fraction, no trailing text). Fits in signed 32 bits.
std::optional<int32_t> TryStrToInt(std::string_view text);
int32_t StrToInt(std::string_view text); // raises EConvertError

// "True"/"False" in any case, or an integer (zero false). Raises EConvertError otherwise.
std::optional<bool> TryStrToBool(std::string_view text);
bool StrToBool(std::string_view text);

// Characters of code 32 or less are removed from both ends.
std::string Trim(std::string_view text);

// Comma text: items joined by ","; an item holding a blank, a control character, a comma or a double
// quote is enclosed in double quotes with inner quotes doubled; a list whose only item is empty is
// written as two double quotes.
std::string JoinCommaText(const std::vector<std::string> &items);
// Commas and blanks outside double quotes separate items; quotes enclose an item, a doubled quote
// inside stands for one.
std::vector<std::string> SplitCommaText(std::string_view text);

} // namespace vesk::config
