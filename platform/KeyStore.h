#pragma once
// KeyStore: the machine's and the user's settings tree that stands in for the registry. A hive holds
// keys addressed by paths ("Software\VESK Software\VESKServiceGuardian"; '\' and '/' both separate,
// empty parts are ignored, so a leading or trailing separator does not matter). Every key holds typed
// values and subkeys. Key and value names compare without regard to case (ASCII and Latin letters of
// UTF-8 text) and keep the case they were created with. The value name "" is the key's default value.
//
// Storage: one text file per hive, "<root>/keys.txt", one section per key, readable by an admin:
//   [Software\VESK Software\VESKServiceGuardian]
//   @=string:"{...}"
//   "State"=dword:1
// Machine root: $VESK_KEYSTORE_ROOT, else /var/lib/vesk/keystore. User root: $XDG_CONFIG_HOME/vesk/keystore,
// else ~/.config/vesk/keystore.
//
// Writes: every write (one value, or a KeyStoreBatch of changes) is one save: under an flock on
// "<root>/keys.lock" the file is read afresh, only the changes of this write are applied, and the
// result replaces the file atomically (temporary file + rename). Concurrent writers in any number of
// processes and threads therefore never lose each other's values: the last save wins value by value.
// Reads take the file as it is (a rename never shows a half-written file).
//
// Errors: every failure raises EKeyStoreError (a save that failed leaves the file as it was; reading a
// value of another type; a file that cannot be parsed; a bad key path). Missing keys and values are no
// error: readers return std::nullopt or an empty list, deletions return false.
//
// Threads: a KeyStore object may be used by several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

class EKeyStoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class Hive { Machine, User };

// ExpandString is a string that holds %VARIABLE% references (the registry's expandable string); it
// reads back through ReadString like a plain string.
enum class KeyValueType { String, ExpandString, Int32, Int64, Binary };

struct KeyValue {
  KeyValueType type = KeyValueType::String;
  std::string text;   // String, ExpandString; Binary: the bytes
  int64_t number = 0; // Int32 (within int32_t), Int64

  static KeyValue String(std::string s) { return {KeyValueType::String, std::move(s), 0}; }
  static KeyValue ExpandString(std::string s) { return {KeyValueType::ExpandString, std::move(s), 0}; }
  static KeyValue Int32(int32_t v) { return {KeyValueType::Int32, {}, v}; }
  static KeyValue Int64(int64_t v) { return {KeyValueType::Int64, {}, v}; }
  static KeyValue Binary(std::string bytes) { return {KeyValueType::Binary, std::move(bytes), 0}; }
  bool operator==(const KeyValue &) const = default;
};

// Changes that one save applies together, in the order they were added.
class KeyStoreBatch {
public:
  // Creates the key (and its missing parents) when missing; writing a value does so too.
  KeyStoreBatch &CreateKey(std::string_view key);
  KeyStoreBatch &Write(std::string_view key, std::string_view name, KeyValue value);
  KeyStoreBatch &DeleteValue(std::string_view key, std::string_view name);
  // Deletes the key with all its subkeys and values.
  KeyStoreBatch &DeleteKey(std::string_view key);
  bool Empty() const { return ops_.empty(); }

  enum class Op { CreateKey, Write, DeleteValue, DeleteKey };

private:
  friend class KeyStore;
  struct Change {
    Op op;
    std::string key, name;
    KeyValue value;
  };
  std::vector<Change> ops_;
};

// Where a key store lives and how it writes; tests put their own root and writer here.
struct KeyStoreOptions {
  std::filesystem::path root;
  // Replaces a file atomically with the given bytes and mode; raises on failure. Default: WriteFileAtomic.
  std::function<void(const std::filesystem::path &, const std::string &, unsigned mode)> writeFile;
};

class KeyStore {
public:
  // The hive at its configured root (environment, see above).
  explicit KeyStore(Hive hive);
  KeyStore(Hive hive, KeyStoreOptions options);
  ~KeyStore();
  KeyStore(const KeyStore &) = delete;
  KeyStore &operator=(const KeyStore &) = delete;

  static std::filesystem::path DefaultRoot(Hive hive);
  Hive GetHive() const { return hive_; }
  const std::filesystem::path &Root() const { return options_.root; }
  std::filesystem::path DataFile() const;

  bool KeyExists(std::string_view key) const;
  // Names of the direct subkeys and of the values of a key, in the case they were stored with,
  // sorted without regard to case; empty when the key is missing.
  std::vector<std::string> SubKeyNames(std::string_view key) const;
  std::vector<std::string> ValueNames(std::string_view key) const;
  bool ValueExists(std::string_view key, std::string_view name) const;

  std::optional<KeyValue> ReadValue(std::string_view key, std::string_view name) const;
  // Typed readers: std::nullopt when the key or the value is missing; EKeyStoreError when the value
  // has another type (ReadString accepts String and ExpandString).
  std::optional<std::string> ReadString(std::string_view key, std::string_view name) const;
  std::optional<int32_t> ReadInt32(std::string_view key, std::string_view name) const;
  std::optional<int64_t> ReadInt64(std::string_view key, std::string_view name) const;
  std::optional<std::string> ReadBinary(std::string_view key, std::string_view name) const;

  // Each of these is one save (see above) and creates the key when missing.
  void CreateKey(std::string_view key);
  void WriteValue(std::string_view key, std::string_view name, KeyValue value);
  void WriteString(std::string_view key, std::string_view name, std::string_view value);
  void WriteExpandString(std::string_view key, std::string_view name, std::string_view value);
  void WriteInt32(std::string_view key, std::string_view name, int32_t value);
  void WriteInt64(std::string_view key, std::string_view name, int64_t value);
  void WriteBinary(std::string_view key, std::string_view name, std::string_view bytes);
  // True when there was something to delete.
  bool DeleteValue(std::string_view key, std::string_view name);
  bool DeleteKey(std::string_view key);
  // Applies all changes of the batch in one save. Returns false when a deletion found nothing (all
  // other changes still apply).
  bool Apply(const KeyStoreBatch &batch);

  struct Node; // the parsed tree, private to the implementation

private:
  // The file is parsed afresh for every read: it is small, and a cache keyed by file times could
  // miss a save by another process within the same clock tick.
  std::unique_ptr<Node> load() const;
  std::optional<KeyValue> find(std::string_view key, std::string_view name) const;

  Hive hive_;
  KeyStoreOptions options_;
};

// Splits a key path into its parts; raises EKeyStoreError for a part with a control character.
std::vector<std::string> SplitKeyPath(std::string_view key);

} // namespace vesk::platform
