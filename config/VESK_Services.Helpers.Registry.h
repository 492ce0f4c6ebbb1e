#pragma once
// Runs a procedure with a machine key store object that lives for the call only.

#include "platform/KeyStore.h"

#include <functional>

namespace vesk::config {

// Nothing happens when aProc is empty; exceptions of aProc pass to the caller.
void RunWithRegistry(const std::function<void(platform::KeyStore &)> &aProc);

} // namespace vesk::config
