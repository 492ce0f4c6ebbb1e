#pragma once
// Delphi-style Format for the toolkit's statement and message texts: %s, %d, %n with optional
// precision (%.0n: thousands separated by '.', decimals by ','), an explicit argument index
// ("%0:s"), and "%%". Raises EConvertError-like std::invalid_argument for a bad format or a missing
// argument. Any thread.

#include "platform/fb/FbTypes.h"

#include <string>
#include <vector>

namespace vesk::firebird {

using TFormatArgs = std::vector<vesk::fb::TVariant>;

std::string Format(const std::string &format, const TFormatArgs &args);

} // namespace vesk::firebird
