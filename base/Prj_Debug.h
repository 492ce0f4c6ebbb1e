#pragma once
// DebugTrace: the trace hook that engines call with progress texts. It records, shows and sends
// nothing (so no text passed to it, secret or not, ever leaves the process) and may be called from
// any thread at no cost. The result is always true.

#include <string_view>

namespace vesk::base {

inline bool DebugTrace(std::string_view /*text*/) noexcept {
  return true;
}

} // namespace vesk::base
