#pragma once
// Names shared by the scan units: the data source manager's library and where the scan settings
// live in the user's key store (platform/KeyStore.h).

#include <string_view>

namespace vesk::base {

constexpr std::string_view TwainDSMLibraryName = "TWAINDSM.DLL";
constexpr std::string_view TwainRegistryRoot = "Software\\Vesk Software";
constexpr std::string_view TwainRegistrySection = "Twain";
constexpr std::string_view TwainRegistryDefaultSource = "DefaultSource";

} // namespace vesk::base
