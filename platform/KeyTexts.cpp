/*
 * Looks names up in a "Name=Value" text and creates random values for names it lacks. GetKeyText
 * first reads without a lock, so a stored name costs one read. On a miss, addMissing takes the
 * lock, reads again, appends what is still absent and replaces the file in one step. GetKeyText
 * then reads once more and returns what the file holds, which may be a value another process
 * stored first. Nothing is cached between calls.
 */
#include "platform/KeyTexts.h"

#include "platform/FileLock.h"
#include "platform/Stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/rand.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::platform {

namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The file's text, std::nullopt when it does not exist. Refuses a file that others could read.
std::optional<std::string> readKeyFile(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw EKeyTextError("Cannot open the key file \"" + file.string() + "\": " + std::strerror(errno));
  }
  // fstat looks at the open descriptor, so type and mode belong to the very file that is read
  // below, even when a rename replaces the path in between.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw EKeyTextError("The key file \"" + file.string() + "\" is not a regular file");
  }
  // Any group or other bit counts, not only read: 0640 and 0620 are refused, 0600 and 0400 pass.
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    throw EKeyTextError("The key file \"" + file.string() + "\" has mode " + mode +
                        ": it must be readable by its owner only (chmod 600)");
  }
  try {
    std::string text = ReadAllFromDescriptor(fd);
    ::close(fd);
    return text;
  } catch (const EReadError &e) {
    ::close(fd);
    throw EKeyTextError("Cannot read the key file \"" + file.string() + "\": " + e.what());
  }
}

// The value of name in the text; error texts name the line, never a value.
std::optional<std::string> lookup(const std::string &text, std::string_view name, const fs::path &file) {
  std::string_view rest = text;
  size_t lineNo = 0;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    ++lineNo;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const size_t eq = line.find('=');
    // A bad line raises only when it stands before the match. For an absent name the scan runs to
    // the end, so addMissing never appends to a text with a bad line.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty())
      throw EKeyTextError("The key file \"" + file.string() + "\" has a line " + std::to_string(lineNo) +
                          " that is not Name=Value");
    // The first of several equal names wins, and only the first '=' splits: "a = b=c" gives "b=c".
    // "a=" gives an empty string, which counts as present.
    if (trim(line.substr(0, eq)) == name) return std::string(trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

// Rounds up to whole bytes, then cuts the surplus: 5 digits take 3 bytes, which give 6 digits.
std::string randomHex(int digits) {
  std::string bytes(static_cast<size_t>((digits + 1) / 2), '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(bytes.size())) != 1)
    throw EKeyTextError("No random bytes for a new key text");
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  for (const char b : bytes) {
    out += hex[static_cast<unsigned char>(b) >> 4];
    out += hex[static_cast<unsigned char>(b) & 15];
  }
  out.resize(static_cast<size_t>(digits));
  return out;
}

// Rejects names that lookup could not find again in a stored line, such as "#a" (skipped as a
// comment) or "a=b" (read as a).
void checkName(std::string_view name, int hexDigits) {
  if (name.empty() || name.find_first_of("=\r\n") != std::string_view::npos || trim(name) != name ||
      name[0] == '#' || name[0] == ';')
    throw EKeyTextError("Invalid key text name \"" + std::string(name) + "\"");
  if (hexDigits < 1 || hexDigits > 1024) throw EKeyTextError("Invalid key text length");
}

} // namespace

fs::path KeyTexts::DefaultFile() {
  const char *env = std::getenv("VESK_KEYFILE");
  return env != nullptr && *env != '\0' ? fs::path(env) : fs::path("/etc/vesk/keys.conf");
}

KeyTexts::KeyTexts(fs::path file) : file_(std::move(file)) {}

std::string KeyTexts::GetKeyText(std::string_view name, int hexDigits) {
  checkName(name, hexDigits);
  if (const auto text = readKeyFile(file_))
    if (auto value = lookup(*text, name, file_)) return *value;
  const KeyTextDefinition key{name, hexDigits};
  addMissing(std::span<const KeyTextDefinition>(&key, 1));
  if (auto value = lookup(readKeyFile(file_).value_or(std::string()), name, file_)) return *value;
  throw EKeyTextError("The key file \"" + file_.string() + "\" lost a key text that was just stored");
}

void KeyTexts::CreateMissing(std::span<const KeyTextDefinition> definitions) {
  for (const KeyTextDefinition &key : definitions)
    checkName(key.name, key.hexDigits);
  addMissing(definitions);
}

void KeyTexts::addMissing(std::span<const KeyTextDefinition> definitions) {
  try {
    if (file_.has_parent_path()) CreateFolders(file_.parent_path(), 0700);
    // The lock has its own file because the rename in the save puts a new file at the key file's
    // path; it is held until after that save.
    FileLock lock(file_.string() + ".lock", 0600);
    // Another process may have added a name since the first look.
    const std::optional<std::string> stored = readKeyFile(file_);
    std::string text = stored.value_or(std::string());
    bool added = false;
    for (const KeyTextDefinition &key : definitions) {
      // Searches the growing text, so a name listed twice in definitions gets one line.
      if (lookup(text, key.name, file_)) continue;
      // Without this, a last line lacking its line break would swallow the new entry: "a=1" and
      // "b=2" would become "a=1b=2".
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += std::string(key.name) + "=" + randomHex(key.hexDigits) + "\n";
      added = true;
    }
    if (added) WriteFileAtomic(file_, text, 0600);
  } catch (const EKeyTextError &) {
    // Passed on unchanged; the handler below would otherwise wrap its text a second time.
    throw;
  } catch (const std::exception &e) {
    throw EKeyTextError("Cannot store a new key text in \"" + file_.string() + "\": " + e.what());
  }
}

std::string GetKeyText(std::string_view name, int hexDigits) {
  return KeyTexts().GetKeyText(name, hexDigits);
}

std::string GetKeyText(const KeyTextDefinition &key) {
  return KeyTexts().GetKeyText(key);
}

} // namespace vesk::platform
