/*
 * Tests the procedure first, so an empty one never causes a store to be constructed.
 */
#include "config/VESK_Services.Helpers.Registry.h"

namespace vesk::config {

void RunWithRegistry(const std::function<void(platform::KeyStore &)> &aProc) {
  if (!aProc) return;
  platform::KeyStore store(platform::Hive::Machine);
  aProc(store);
}

} // namespace vesk::config
