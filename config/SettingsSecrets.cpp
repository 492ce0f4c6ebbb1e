#include "config/SettingsSecrets.h"

#include "base/qv_Password_Tools.h"
#include "platform/KeyTexts.h"
#include "platform/TextEncoding.h"

#include <memory>

namespace vesk::config {
namespace {

static_assert(std::string_view(SettingsKeyName) == platform::SettingsKeyText.name &&
              SettingsKeyHexDigits == platform::SettingsKeyText.hexDigits);

std::unique_ptr<base::TRijndaelEncoder> settingsEncoder() {
  return std::make_unique<base::TRijndaelEncoder>(platform::GetKeyText(SettingsKeyName, SettingsKeyHexDigits),
                                                  std::make_shared<base::TSHA256HashClassProducer>());
}

} // namespace

std::string EncipherSettingsPassword(const std::string &clearText) {
  if (clearText.empty()) return clearText;
  // The encoder enciphers 8-bit text; handing it every UTF-8 byte as one character keeps any
  // character of the password.
  return settingsEncoder()->Encode(platform::Cp1252ToUtf8(clearText));
}

std::string DecipherSettingsPassword(const std::string &storedText) {
  if (storedText.empty()) return storedText;
  return platform::Utf8ToCp1252(settingsEncoder()->Decode(storedText));
}

} // namespace vesk::config
