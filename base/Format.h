#pragma once
// Delphi-style Format for statement and message texts: %s, %d, %n with optional precision (%.0n:
// thousands separated by '.', decimals by ','; "%.*n" takes the precision from the next argument, a
// negative one counting as none), width and '-', an explicit argument index ("%0:s"),
// and "%%". Arguments beyond those the format names are ignored. Raises std::invalid_argument for a
// bad format or a missing argument. Any thread.

#include "platform/Variant.h"

#include <string>
#include <vector>

namespace vesk::base {

using TFormatArgs = std::vector<vesk::platform::TVariant>;

std::string Format(const std::string &format, const TFormatArgs &args);

} // namespace vesk::base
