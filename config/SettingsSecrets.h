#pragma once
// Passwords in the settings file are enciphered with the deployment's settings key (a key text of
// the key file, made on first use), so that the file alone does not give them away. The empty
// password stays empty. Any thread.
//
// Raises platform::EKeyTextError when the key file cannot be read or written; the texts of errors
// never hold the password or the key.

#include <string>

namespace vesk::config {

inline constexpr const char *SettingsKeyName = "SettingsKey";
inline constexpr int SettingsKeyHexDigits = 64;

std::string EncipherSettingsPassword(const std::string &clearText);
std::string DecipherSettingsPassword(const std::string &storedText);

} // namespace vesk::config
