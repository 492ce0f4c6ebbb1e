/*
 * Takes connection strings apart into host, port and database path, and derives folder paths. The
 * text is first brought to forward slashes, its kind follows from "@" and the number of colons,
 * and the other functions cut it where that kind dictates. The path part then passes through
 * NormalizeConnectionPath, which restores the separators of its own system.
 */
#include "config/ConnectionStrings.h"

#include "config/TextConvert.h"
#include "platform/Guid.h"

#include <algorithm>

namespace vesk::config {
namespace {

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:" at the start of the text, followed by a separator or nothing.
bool startsWithDrive(const std::string &s, size_t at = 0) {
  // "C:Data" is no drive here, because neither a separator nor the end follows the colon.
  return s.size() >= at + 2 && isLetter(s[at]) && s[at + 1] == ':' &&
         (s.size() == at + 2 || s[at + 2] == '/' || s[at + 2] == '\\');
}

std::string slashed(const std::string &text) {
  std::string s = text;
  std::replace(s.begin(), s.end(), '\\', '/');
  return Trim(s);
}

} // namespace

std::string NormalizeConnectionPath(const std::string &text) {
  std::string s = Trim(text);
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return s;
  // In "server:C:/Data/db.fdb" the first colon ends the host and the drive follows it, so the rest
  // becomes "C:\Data\db.fdb". Text before the first colon stays as it is.
  const bool windowsPath = startsWithDrive(s) || startsWithDrive(s, colon + 1);
  const char from = windowsPath ? '/' : '\\', to = windowsPath ? '\\' : '/';
  std::replace(s.begin() + static_cast<std::ptrdiff_t>(colon) + 1, s.end(), from, to);
  return s;
}

TConnectionStringKind ConnectionStringKind(const std::string &text) {
  const std::string s = slashed(text);
  // Tested before the colons are counted, so a path after "@" may hold a drive colon.
  if (s.find('@') != std::string::npos) return TConnectionStringKind::cskWithAt;
  const auto colons = std::count(s.begin(), s.end(), ':');
  if (colons == 2) return TConnectionStringKind::cskHostAndPath;
  if (colons == 1)
    return startsWithDrive(s) ? TConnectionStringKind::cskLocalPath : TConnectionStringKind::cskHostAndPath;
  // A second leading slash means a UNC name, which falls through to cskOther.
  if (colons == 0 && s.size() >= 1 && s[0] == '/' && (s.size() < 2 || s[1] != '/'))
    return TConnectionStringKind::cskLocalPath;
  return TConnectionStringKind::cskOther;
}

std::string ConnectionStringDatabase(const std::string &text) {
  const std::string s = slashed(text);
  switch (ConnectionStringKind(text)) {
  case TConnectionStringKind::cskHostAndPath:
    return NormalizeConnectionPath(s.substr(s.find(':') + 1));
  case TConnectionStringKind::cskWithAt:
    return NormalizeConnectionPath(s.substr(s.find('@') + 1));
  default:
    return NormalizeConnectionPath(s);
  }
}

namespace {

// The host part with its port, before it is cut at "/".
std::string hostPart(const std::string &text) {
  const std::string s = slashed(text);
  switch (ConnectionStringKind(text)) {
  case TConnectionStringKind::cskHostAndPath:
    return Trim(s.substr(0, s.find(':')));
  case TConnectionStringKind::cskWithAt:
    return Trim(s.substr(0, s.find('@')));
  default:
    return "";
  }
}

} // namespace

std::string ConnectionStringServer(const std::string &text) {
  const std::string host = hostPart(text);
  return host.substr(0, host.find('/'));
}

int32_t ConnectionStringPort(const std::string &text) {
  if (ConnectionStringKind(text) == TConnectionStringKind::cskLocalPath) return 0;
  const std::string host = hostPart(text);
  const size_t slash = host.find('/');
  // Also reached for cskOther, whose host part is empty, so an alias name gives 3050.
  if (slash == std::string::npos) return DefaultFirebirdPort;
  return TryStrToInt(host.substr(slash + 1)).value_or(DefaultFirebirdPort);
}

std::string ParentDirectoryOf(const std::string &path) {
  auto isDelimiter = [](char c) { return c == '/' || c == '\\'; };
  std::string s = Trim(path);
  // Without this the loop below would stop at once, and "/opt/vesk/bin/" would give
  // "/opt/vesk/bin".
  if (!s.empty() && isDelimiter(s.back())) s.pop_back();
  while (!s.empty() && !isDelimiter(s.back()))
    s.pop_back();
  if (!s.empty() && isDelimiter(s.back())) s.pop_back();
  return s;
}

std::string NewGUIDPath(const std::string &path) {
  std::string s = NormalizeConnectionPath(path);
  // An empty path also gets a delimiter, so the GUID then lands directly under "/".
  if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += startsWithDrive(s) ? '\\' : '/';
  return s + platform::NewGuidText();
}

} // namespace vesk::config
