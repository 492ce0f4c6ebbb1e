/*
 * Keeps a tree of keys and typed values in one text file per store root. Reads parse the file anew
 * and search the resulting tree, so no tree is cached between calls. Every change goes through
 * Apply, which takes a file lock, loads the current tree, runs the batch on it in memory and
 * writes the whole file back. Keys and values are looked up by case-folded name, while the stored
 * spelling is what gets listed and written. The writer and the parser must agree on escapes, type
 * words and section form, or a saved store cannot be loaded again.
 */
#include "platform/KeyStore.h"

#include "platform/FileLock.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace vesk::platform {

namespace fs = std::filesystem;

// One key of the tree. A node owns its children, so erasing it from its parent's map destroys the
// whole subtree. The maps sort by folded name, which also fixes the order of listings and of the
// file.
struct KeyStore::Node {
  std::string name;
  std::map<std::string, std::unique_ptr<Node>> children;          // by folded name
  std::map<std::string, std::pair<std::string, KeyValue>> values; // folded name -> (name, value)
};

namespace {

using Node = KeyStore::Node;

constexpr const char *kDataFile = "keys.txt";
// The lock has a file of its own, so the data file can be replaced while the lock is held.
constexpr const char *kLockFile = "keys.lock";

// --- escaping ----------------------------------------------------------------------------------

const char *kHex = "0123456789abcdef";

// Makes a text fit on one line between quotes; unquote reverses it. Line breaks must be escaped
// because parse splits the file at '\n' before it looks at quotes.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // Other control characters become two hex digits, so byte 0x1B is written as \x1b. Bytes
      // from 0x80 up pass unchanged, which leaves UTF-8 text readable in the file.
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  return out + "\"";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Carries only the reason; parse catches it and adds the file name and line number.
class ParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Reads a quoted text starting at pos (which holds the opening quote); leaves pos after the closing one.
std::string unquote(std::string_view line, size_t &pos) {
  if (pos >= line.size() || line[pos] != '"') throw ParseError("quoted text expected");
  std::string out;
  for (++pos; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the very end of the line has nothing to escape and ends in the "unterminated"
    // error below.
    if (++pos >= line.size()) break;
    switch (line[pos]) {
    case '\\':
      out += '\\';
      break;
    case '"':
      out += '"';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'x': {
      // A digit beyond the end of the line counts as -1, so a cut-off escape is refused without
      // reading past the text.
      const int hi = pos + 1 < line.size() ? hexDigit(line[pos + 1]) : -1;
      const int lo = pos + 2 < line.size() ? hexDigit(line[pos + 2]) : -1;
      if (hi < 0 || lo < 0) throw ParseError("bad \\x escape");
      out += static_cast<char>(hi * 16 + lo);
      // pos stands on the 'x'; this skips the two digits, and the loop's own step moves on to the
      // next character.
      pos += 2;
      break;
    }
    default:
      throw ParseError("unknown escape");
    }
  }
  throw ParseError("unterminated quoted text");
}

// --- the tree ----------------------------------------------------------------------------------

Node *findChild(const Node &node, std::string_view name) {
  const auto it = node.children.find(FoldCase(name));
  return it == node.children.end() ? nullptr : it->second.get();
}

// Walks down one part at a time and returns null at the first missing key. An empty path gives the
// root itself.
const Node *findKey(const Node &root, const std::vector<std::string> &parts) {
  const Node *node = &root;
  for (const auto &part : parts) {
    node = findChild(*node, part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

// Like findKey, but creates each missing key on the way. An existing key keeps the spelling it was
// first created with, even when the path writes it in another case.
Node &makeKey(Node &root, const std::vector<std::string> &parts) {
  Node *node = &root;
  for (const auto &part : parts) {
    auto &slot = node->children[FoldCase(part)];
    if (!slot) {
      slot = std::make_unique<Node>();
      slot->name = part;
    }
    node = slot.get();
  }
  return *node;
}

// These words are part of the file format; parseData must accept each of them.
std::string typeWord(KeyValueType type) {
  switch (type) {
  case KeyValueType::String:
    return "string";
  case KeyValueType::ExpandString:
    return "expand";
  case KeyValueType::Int32:
    return "dword";
  case KeyValueType::Int64:
    return "qword";
  case KeyValueType::Binary:
    break;
  }
  return "binary";
}

// Writes a key's section, then its values, then its subkeys recursively. The values must come
// before the subkeys, because parse assigns every value line to the section last opened.
void writeNode(const Node &node, const std::string &path, std::string &out, bool isRoot) {
  // A key without values still gets its section line, or it would vanish on the next load. The
  // root gets one only when it holds values; it is written as "[]", which parse splits into an
  // empty path and so resolves to the root again.
  if (!isRoot || !node.values.empty()) out += '[' + path + "]\n";
  for (const auto &[folded, entry] : node.values) {
    const auto &[name, value] = entry;
    // The default value has an empty name and is written as a bare @, without quotes.
    out += name.empty() ? std::string("@") : quote(name);
    out += '=' + typeWord(value.type) + ':';
    switch (value.type) {
    case KeyValueType::String:
    case KeyValueType::ExpandString:
      out += quote(value.text);
      break;
    case KeyValueType::Int32:
    case KeyValueType::Int64:
      out += std::to_string(value.number);
      break;
    case KeyValueType::Binary:
      for (const char ch : value.text) {
        out += kHex[static_cast<unsigned char>(ch) >> 4];
        out += kHex[static_cast<unsigned char>(ch) & 15];
      }
      break;
    }
    out += '\n';
  }
  // Children of the root start their path without a backslash; deeper ones are joined to the
  // parent's path, as in "A\B".
  for (const auto &[folded, child] : node.children)
    writeNode(*child, isRoot ? child->name : path + '\\' + child->name, out, false);
}

// Builds the complete file text. The heading starts with ';', so parse skips it. Only the tree is
// written, so comments added to the file by hand are lost at the next save.
std::string serialise(const Node &root) {
  std::string out = "; VESK key store. One [key] section per key, then its values: \"name\"=type:data,\n"
                    "; @ is the default value; types string, expand, dword, qword (decimal), binary (hex).\n";
  writeNode(root, "", out, true);
  return out;
}

// Accepts a decimal number only if it fills the whole text and lies within lo..hi. "12a" fails
// because the conversion stops at 'a', and an empty text or one that overflows 64 bits fails
// through ec.
int64_t parseNumber(std::string_view text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    throw ParseError("bad number");
  return v;
}

// Turns the part of the line from pos onwards into a value of the named type. The whole line is
// passed because unquote works with a position in it.
KeyValue parseData(std::string_view type, std::string_view line, size_t pos) {
  KeyValue value;
  const std::string_view data = line.substr(pos);
  if (type == "string" || type == "expand") {
    value.type = type == "string" ? KeyValueType::String : KeyValueType::ExpandString;
    value.text = unquote(line, pos);
    // unquote left pos behind the closing quote, so anything but the end of the line is surplus
    // text.
    if (pos != line.size()) throw ParseError("text after the value");
  } else if (type == "dword") {
    value = KeyValue::Int32(static_cast<int32_t>(parseNumber(data, INT32_MIN, INT32_MAX)));
  } else if (type == "qword") {
    value = KeyValue::Int64(parseNumber(data, INT64_MIN, INT64_MAX));
  } else if (type == "binary") {
    // Checked first because the loop below reads digits in pairs. Empty data is valid and gives an
    // empty value.
    if (data.size() % 2 != 0) throw ParseError("odd number of hex digits");
    value.type = KeyValueType::Binary;
    for (size_t i = 0; i < data.size(); i += 2) {
      const int hi = hexDigit(data[i]), lo = hexDigit(data[i + 1]);
      if (hi < 0 || lo < 0) throw ParseError("bad hex digit");
      value.text += static_cast<char>(hi * 16 + lo);
    }
  } else {
    throw ParseError("unknown value type");
  }
  return value;
}

// Builds the tree line by line and stops at the first bad line by raising an error, so a damaged
// file is never loaded in part.
std::unique_ptr<Node> parse(std::string_view text, const fs::path &file) {
  auto root = std::make_unique<Node>();
  // Values that come before any section belong to the root.
  Node *current = root.get();
  size_t lineNo = 0;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    // On a last line without '\n', eol is npos and substr takes the rest of the text.
    std::string_view line = text.substr(0, eol);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1); // a file edited with Windows line ends
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNo;
    try {
      if (line.empty() || line[0] == ';' || line[0] == '#') continue;
      if (line[0] == '[') {
        // Only the last character is checked, so a ']' inside a key name survives. A line holding
        // just "[" fails here, which keeps the length minus 2 below from wrapping.
        if (line.back() != ']') throw ParseError("section without ']'");
        // makeKey reopens a key that already exists, so repeated sections for one key are merged.
        current = &makeKey(*root, SplitKeyPath(line.substr(1, line.size() - 2)));
        continue;
      }
      size_t pos = 0;
      std::string name;
      if (line[0] == '@') {
        pos = 1;
      } else {
        name = unquote(line, pos);
      }
      if (pos >= line.size() || line[pos] != '=') throw ParseError("'=' expected");
      // The search starts at the '=' behind the quoted name, and the first colon found ends the
      // type. In "a:b"=string:"c:d" the '=' is at 5 and the colon at 12, so the type is the 6
      // characters from 6 and the data starts at 13.
      const size_t colon = line.find(':', pos);
      if (colon == std::string_view::npos) throw ParseError("value type expected");
      KeyValue value = parseData(line.substr(pos + 1, colon - pos - 1), line, colon + 1);
      // A later line with the same folded name replaces the earlier one, including its spelling.
      current->values[FoldCase(name)] = {name, std::move(value)};
    } catch (const ParseError &e) {
      throw EKeyStoreError("Key store file \"" + file.string() + "\", line " + std::to_string(lineNo) + ": " +
                           e.what());
    } catch (const EKeyStoreError &e) {
      // SplitKeyPath raises this type for a control character in a section name; rewrapping it
      // adds the file and line here too.
      throw EKeyStoreError("Key store file \"" + file.string() + "\", line " + std::to_string(lineNo) + ": " +
                           e.what());
    }
  }
  return root;
}

// Returns std::nullopt when the file or a folder on its way is missing.
std::optional<std::string> readIfPresent(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as an empty store. Any other failure must raise, or Apply would
    // take an unreadable store for an empty one and write over its contents.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw EKeyStoreError("Cannot read the key store \"" + file.string() + "\": " + std::strerror(errno));
  }
  try {
    std::string out = ReadAllFromDescriptor(fd);
    ::close(fd);
    return out;
  } catch (const EReadError &e) {
    ::close(fd);
    throw EKeyStoreError("Cannot read the key store \"" + file.string() + "\": " + e.what());
  }
}

// Prefers a non-empty HOME, then the user database entry of the real user id, then "/".
std::string homeFolder() {
  if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd *pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// Applies one change; returns false when a deletion found nothing.
bool applyChange(Node &root, KeyStoreBatch::Op op, const std::string &key, const std::string &name,
                 const KeyValue &value);

} // namespace

// --- paths -------------------------------------------------------------------------------------

std::vector<std::string> SplitKeyPath(std::string_view key) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Both slashes separate, and empty parts are dropped, so "\a//b\" gives "a" and "b". Running
  // until start passes the size lets the last part, which has no separator behind it, be handled
  // by the same loop.
  while (start <= key.size()) {
    size_t end = key.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = key.size();
    const std::string_view part = key.substr(start, end - start);
    for (const char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        throw EKeyStoreError("Invalid key name (control character): \"" + std::string(key) + "\"");
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// --- batch -------------------------------------------------------------------------------------

KeyStoreBatch &KeyStoreBatch::CreateKey(std::string_view key) {
  // The batch methods only queue the change and return the batch for chaining. The path is not
  // checked until Apply.
  ops_.push_back({Op::CreateKey, std::string(key), {}, {}});
  return *this;
}
KeyStoreBatch &KeyStoreBatch::Write(std::string_view key, std::string_view name, KeyValue value) {
  // number is 64 bits wide for both integer types. Without this check a dword could be saved that
  // parseNumber refuses, which would make the whole file unloadable.
  if (value.type == KeyValueType::Int32 && (value.number < INT32_MIN || value.number > INT32_MAX))
    throw EKeyStoreError("32-bit value out of range: \"" + std::string(name) + "\"");
  ops_.push_back({Op::Write, std::string(key), std::string(name), std::move(value)});
  return *this;
}
KeyStoreBatch &KeyStoreBatch::DeleteValue(std::string_view key, std::string_view name) {
  ops_.push_back({Op::DeleteValue, std::string(key), std::string(name), {}});
  return *this;
}
KeyStoreBatch &KeyStoreBatch::DeleteKey(std::string_view key) {
  ops_.push_back({Op::DeleteKey, std::string(key), {}, {}});
  return *this;
}

namespace {

// Changes only the tree in memory; Apply decides whether the result is saved.
bool applyChange(Node &root, KeyStoreBatch::Op op, const std::string &key, const std::string &name,
                 const KeyValue &value) {
  const auto parts = SplitKeyPath(key);
  switch (op) {
  case KeyStoreBatch::Op::CreateKey:
    // Also reports true when the key was there already, since only deletions can find nothing.
    makeKey(root, parts);
    return true;
  case KeyStoreBatch::Op::Write: {
    Node &node = makeKey(root, parts);
    auto &slot = node.values[FoldCase(name)];
    if (slot.first.empty()) slot.first = name; // an existing value keeps the case of its name
    slot.second = value;
    return true;
  }
  case KeyStoreBatch::Op::DeleteValue: {
    // The lookup must not create keys, so it uses findKey. The cast is valid because root is not
    // const here.
    Node *node = const_cast<Node *>(findKey(root, parts));
    return node != nullptr && node->values.erase(FoldCase(name)) > 0;
  }
  case KeyStoreBatch::Op::DeleteKey: {
    // No parent map holds the root, so it cannot be erased. In a batch this raises before the file
    // is written, so the changes made ahead of it are dropped as well.
    if (parts.empty()) throw EKeyStoreError("The root of a hive cannot be deleted");
    // The parent is looked up because its map owns the node. Erasing there takes the key's values
    // and subkeys along.
    std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
    Node *parent = const_cast<Node *>(findKey(root, parentParts));
    return parent != nullptr && parent->children.erase(FoldCase(parts.back())) > 0;
  }
  }
  return false;
}

} // namespace

// --- KeyStore ----------------------------------------------------------------------------------

fs::path KeyStore::DefaultRoot(Hive hive) {
  // An environment variable that is set but empty counts as unset, here and for the user hive
  // below.
  if (hive == Hive::Machine) {
    const char *root = std::getenv("VESK_KEYSTORE_ROOT");
    return root != nullptr && *root != '\0' ? fs::path(root) : fs::path("/var/lib/vesk/keystore");
  }
  const char *config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base =
      config != nullptr && *config != '\0' ? fs::path(config) : fs::path(homeFolder()) / ".config";
  return base / "vesk" / "keystore";
}

KeyStore::KeyStore(Hive hive) : KeyStore(hive, KeyStoreOptions{DefaultRoot(hive), {}}) {}

KeyStore::KeyStore(Hive hive, KeyStoreOptions options) : hive_(hive), options_(std::move(options)) {
  // Options may be given in part: an empty root or a missing writer is filled in with the default.
  if (options_.root.empty()) options_.root = DefaultRoot(hive);
  if (!options_.writeFile)
    options_.writeFile = [](const std::filesystem::path &file, const std::string &bytes, unsigned mode) {
      WriteFileAtomic(file, bytes, mode);
    };
}

KeyStore::~KeyStore() = default;

fs::path KeyStore::DataFile() const {
  return options_.root / kDataFile;
}

// Parses the file into a new tree that the caller owns; a missing file gives an empty root. It
// takes no lock itself: Apply calls it while holding one, the read methods without.
std::unique_ptr<Node> KeyStore::load() const {
  const auto file = DataFile();
  const auto text = readIfPresent(file);
  return text ? parse(*text, file) : std::make_unique<Node>();
}

bool KeyStore::KeyExists(std::string_view key) const {
  const auto parts = SplitKeyPath(key);
  // The temporary tree lives until the end of this statement, so the pointer is still valid when
  // it is compared.
  return findKey(*load(), parts) != nullptr;
}

std::vector<std::string> KeyStore::SubKeyNames(std::string_view key) const {
  const auto parts = SplitKeyPath(key);
  // The tree must stay in a local variable because node points into it. A missing key gives an
  // empty list, the same as a key without subkeys.
  const auto root = load();
  std::vector<std::string> names;
  if (const Node *node = findKey(*root, parts))
    for (const auto &[folded, child] : node->children)
      names.push_back(child->name);
  return names;
}

std::vector<std::string> KeyStore::ValueNames(std::string_view key) const {
  const auto parts = SplitKeyPath(key);
  const auto root = load();
  std::vector<std::string> names;
  if (const Node *node = findKey(*root, parts))
    for (const auto &[folded, entry] : node->values)
      names.push_back(entry.first);
  return names;
}

// Shared lookup of the typed readers. A missing key and a missing value both give nullopt, so
// callers cannot tell them apart.
std::optional<KeyValue> KeyStore::find(std::string_view key, std::string_view name) const {
  const auto parts = SplitKeyPath(key);
  const auto root = load();
  const Node *node = findKey(*root, parts);
  if (node == nullptr) return std::nullopt;
  const auto it = node->values.find(FoldCase(name));
  if (it == node->values.end()) return std::nullopt;
  // Copied out of the tree, which is destroyed on return.
  return it->second.second;
}

bool KeyStore::ValueExists(std::string_view key, std::string_view name) const {
  return find(key, name).has_value();
}

std::optional<KeyValue> KeyStore::ReadValue(std::string_view key, std::string_view name) const {
  return find(key, name);
}

namespace {
// Shared by the typed readers: a value of the wrong type raises, while a missing one is only
// reported as nullopt.
[[noreturn]] void wrongType(std::string_view key, std::string_view name, const char *wanted) {
  throw EKeyStoreError("Invalid data type for \"" + std::string(name) + "\" in key \"" + std::string(key) +
                       "\" (" + wanted + " expected)");
}
} // namespace

std::optional<std::string> KeyStore::ReadString(std::string_view key, std::string_view name) const {
  auto v = find(key, name);
  if (!v) return std::nullopt;
  if (v->type != KeyValueType::String && v->type != KeyValueType::ExpandString)
    wrongType(key, name, "string");
  // An ExpandString comes back as stored, with no expansion done here.
  return std::move(v->text);
}

std::optional<int32_t> KeyStore::ReadInt32(std::string_view key, std::string_view name) const {
  const auto v = find(key, name);
  if (!v) return std::nullopt;
  // The types are not converted into each other: a qword raises here even when its number would
  // fit, and ReadInt64 refuses a dword.
  if (v->type != KeyValueType::Int32) wrongType(key, name, "32-bit number");
  // Loses nothing, since both the batch's Write and the parser keep such numbers within 32 bits.
  return static_cast<int32_t>(v->number);
}

std::optional<int64_t> KeyStore::ReadInt64(std::string_view key, std::string_view name) const {
  const auto v = find(key, name);
  if (!v) return std::nullopt;
  if (v->type != KeyValueType::Int64) wrongType(key, name, "64-bit number");
  return v->number;
}

std::optional<std::string> KeyStore::ReadBinary(std::string_view key, std::string_view name) const {
  auto v = find(key, name);
  if (!v) return std::nullopt;
  if (v->type != KeyValueType::Binary) wrongType(key, name, "binary data");
  return std::move(v->text);
}

// Runs the batch in order on a freshly loaded tree and saves it once. Returns false if any
// deletion found nothing, although the other changes are still saved. If a step raises before the
// write, the data file keeps its old contents.
bool KeyStore::Apply(const KeyStoreBatch &batch) {
  // Validate every path before touching anything, so a bad change cannot leave half a batch applied.
  for (const auto &change : batch.ops_)
    SplitKeyPath(change.key);
  // An empty batch succeeds without creating the folder or the lock file.
  if (batch.Empty()) return true;
  const auto file = DataFile();
  try {
    const bool machine = hive_ == Hive::Machine;
    // The folder must exist before the lock file can be made in it. The machine hive is readable
    // by everybody, a user hive only by its owner.
    CreateFolders(options_.root, machine ? 0755 : 0700);
    // Held until the try block is left, so it spans load, change and write. Otherwise two writers
    // could start from the same tree and the second save would erase the first one's changes.
    FileLock lock(options_.root / kLockFile, machine ? 0644 : 0600);
    // Re-read under the lock: what other writers saved since this process last looked stays.
    auto root = load();
    bool allFound = true, anyApplied = false;
    for (const auto &change : batch.ops_) {
      // Stored in a variable first, so that an earlier miss cannot short-circuit the && below and
      // skip this change. Later changes see the effect of earlier ones.
      const bool applied = applyChange(*root, change.op, change.key, change.name, change.value);
      allFound = allFound && applied;
      anyApplied = anyApplied || applied;
    }
    // A batch of deletions that all found nothing leaves the file untouched. A write plus a failed
    // deletion is saved, yet the call returns false.
    if (anyApplied) options_.writeFile(file, serialise(*root), machine ? 0644 : 0600);
    return allFound;
  } catch (const EKeyStoreError &) {
    // Passed on unchanged, because parse and applyChange already name the cause; errors of other
    // types get the file name added below.
    throw;
  } catch (const std::exception &e) {
    throw EKeyStoreError("Cannot save the key store \"" + file.string() + "\": " + e.what());
  }
}

void KeyStore::CreateKey(std::string_view key) {
  // The result carries no news here: creating a key reports true or raises. The same holds for
  // WriteValue.
  Apply(KeyStoreBatch().CreateKey(key));
}
void KeyStore::WriteValue(std::string_view key, std::string_view name, KeyValue value) {
  Apply(KeyStoreBatch().Write(key, name, std::move(value)));
}
void KeyStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  WriteValue(key, name, KeyValue::String(std::string(value)));
}
void KeyStore::WriteExpandString(std::string_view key, std::string_view name, std::string_view value) {
  WriteValue(key, name, KeyValue::ExpandString(std::string(value)));
}
void KeyStore::WriteInt32(std::string_view key, std::string_view name, int32_t value) {
  WriteValue(key, name, KeyValue::Int32(value));
}
void KeyStore::WriteInt64(std::string_view key, std::string_view name, int64_t value) {
  WriteValue(key, name, KeyValue::Int64(value));
}
// Takes raw bytes, zeros included; the hex form exists only in the file.
void KeyStore::WriteBinary(std::string_view key, std::string_view name, std::string_view bytes) {
  WriteValue(key, name, KeyValue::Binary(std::string(bytes)));
}
bool KeyStore::DeleteValue(std::string_view key, std::string_view name) {
  // False means that the key or the value was not there.
  return Apply(KeyStoreBatch().DeleteValue(key, name));
}
bool KeyStore::DeleteKey(std::string_view key) {
  return Apply(KeyStoreBatch().DeleteKey(key));
}

} // namespace vesk::platform
