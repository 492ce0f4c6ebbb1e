#pragma once
// KeyTexts: the key texts of a deployment (protocol, archive and field keys) kept in a key file of
// lines "Name=Value" (blank lines and lines starting with '#' or ';' are ignored). The file must be
// readable by its owner only (mode 0600 or stricter); a file that group or others may read is refused.
// A name missing from the file (or a missing file) gets a fresh random upper-case hexadecimal value,
// which is added to the file at once, so every later call and every other process gets the same value.
// Key values never appear in a log line or an error text.
//
// File: $VESK_KEYFILE, else /etc/vesk/keys.conf. Names compare exactly; the value is trimmed.
// Additions happen under an flock on "<file>.lock", re-read the file first (a concurrent process may
// have added the name), and replace the file atomically with mode 0600.
//
// Raises EKeyTextError when the file cannot be read or written, is not private, or holds a line that
// is not "Name=Value". Any thread; concurrent calls from several processes are safe.

#include <array>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::platform {

// A key text of the deployment: its name in the key file and the length of a new value.
struct KeyTextDefinition {
  std::string_view name;
  int hexDigits;
};

// The key texts that the programs of a deployment use. Installations that work together share them:
// a copy of the key file made after the maintenance service's first start holds all of them.
inline constexpr KeyTextDefinition ProtocolKeyText{"protocol", 64};
inline constexpr KeyTextDefinition SettingsKeyText{"SettingsKey", 64};
inline constexpr KeyTextDefinition FieldKeyText{"field", 32};
inline constexpr KeyTextDefinition InternalUserPasswordKeyText{"InternalUserPassword", 8};
inline constexpr std::array<KeyTextDefinition, 4> DeploymentKeyTexts{
    ProtocolKeyText, SettingsKeyText, FieldKeyText, InternalUserPasswordKeyText};

class EKeyTextError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class KeyTexts {
public:
  explicit KeyTexts(std::filesystem::path file = DefaultFile());
  static std::filesystem::path DefaultFile();
  const std::filesystem::path &File() const { return file_; }

  // The stored value of name; when there is none, a new value of hexDigits random hexadecimal
  // digits (0-9, A-F), stored before it is returned.
  // Requires: name is not empty and holds no '=', line break or leading/trailing blank; 1 <= hexDigits <=
  // 1024.
  std::string GetKeyText(std::string_view name, int hexDigits);
  std::string GetKeyText(const KeyTextDefinition &key) { return GetKeyText(key.name, key.hexDigits); }
  // Gives every definition that the file lacks a fresh value, in one replacement of the file;
  // values already stored stay as they are. Requires: valid names and lengths, as above.
  void CreateMissing(std::span<const KeyTextDefinition> definitions);

private:
  void addMissing(std::span<const KeyTextDefinition> definitions);
  std::filesystem::path file_;
};

// GetKeyText of the key file named by the environment (see above).
std::string GetKeyText(std::string_view name, int hexDigits);
std::string GetKeyText(const KeyTextDefinition &key);

} // namespace vesk::platform
