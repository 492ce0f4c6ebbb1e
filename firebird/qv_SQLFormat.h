#pragma once
// The toolkit's statements and messages are filled with the base library's Delphi-style Format.

#include "base/Format.h"

namespace vesk::firebird {

using vesk::base::Format;
using vesk::base::TFormatArgs;

} // namespace vesk::firebird
