/*
 * Helpers between the Firebird client library and code that works in UTF-8: access to the client's
 * interfaces, error translation, text conversion and the parsing of names and parameter lines.
 * Character set ids steer the text path, with toUtf8 for bytes coming from the database and
 * fromUtf8 for the way back. The two differ on bad input: toUtf8 falls back to Latin-1, while
 * fromUtf8 raises when a single-byte target cannot hold a character. Error texts take the same
 * path before they are thrown.
 */
#include "platform/fb/FbApi.h"

#include "platform/TextEncoding.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace vesk::fb::detail {

using namespace Firebird;

// The interface pointer is fetched on the first call and kept in the static for later ones.
IMaster *master() {
  static IMaster *m = fb_get_master_interface();
  return m;
}

IUtil *util() {
  return master()->getUtilInterface();
}

Status::Status() : wrapper_(master()->getStatus()) {}
Status::~Status() {
  wrapper_.dispose();
}

// Turns the status vector into one EIBInterBaseError and does not return. The first gds code found
// becomes the error code, and the message lines are joined with newlines.
void raise(const FbException &e) {
  const IStatus *status = e.getStatus();
  std::string message;
  const ISC_STATUS *vector = status->getErrors();
  long gds = 0;
  for (const ISC_STATUS *p = vector; *p != isc_arg_end;) {
    if (p[0] == isc_arg_gds && gds == 0) gds = long(p[1]);
    // A counted string takes three slots (type, length, pointer), other arguments two; a wrong
    // step would read a value as a type.
    if (p[0] == isc_arg_cstring)
      p += 3;
    else
      p += 2;
  }
  const long sqlCode = gds ? long(isc_sqlcode(vector)) : 0;
  char line[1024];
  const ISC_STATUS *cursor = vector;
  // fb_interpret moves cursor on by itself and returns 0 when no message is left.
  while (fb_interpret(line, sizeof(line), &cursor) > 0) {
    if (!message.empty()) message += '\n';
    message += line;
  }
  if (message.empty()) message = "Firebird error";
  throw EIBInterBaseError(toUtf8(message, CS_NONE), sqlCode, gds);
}

unsigned charSetIdOfName(std::string_view name) {
  const std::string n = platform::AsciiUpper(name);
  if (n.empty() || n == "NONE") return CS_NONE;
  if (n == "OCTETS" || n == "BINARY") return CS_OCTETS;
  if (n == "ASCII") return CS_ASCII;
  if (n == "UNICODE_FSS") return CS_UNICODE_FSS;
  if (n == "UTF8" || n == "UTF-8") return CS_UTF8;
  if (n == "ISO8859_1" || n == "LATIN1") return CS_ISO8859_1;
  if (n == "WIN1252") return CS_WIN1252;
  return 255; // a set without own conversion: bytes pass as they are
}

// Number of bytes that follow lead byte c, or -1 if c cannot start a character: continuation
// bytes, C0 and C1 (overlong forms) and anything above F4.
static int utf8TailLength(unsigned char c) {
  if (c < 0x80) return 0;
  if (c >= 0xC2 && c <= 0xDF) return 1;
  if ((c >> 4) == 0xE) return 2;
  if (c >= 0xF0 && c <= 0xF4) return 3;
  return -1;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const int n = utf8TailLength(static_cast<unsigned char>(s[i]));
    // i + n is the index of the character's last byte, so it must lie below size().
    if (n < 0 || i + n >= s.size()) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

static std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out += char(c);
    else {
      // Two bytes cover 80 to FF: E9 becomes C3 A9.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes one UTF-8 character at s[i]; returns the code point and advances i (U+FFFD on error).
static uint32_t nextCodePoint(std::string_view s, size_t &i) {
  const unsigned char c = s[i];
  const int n = utf8TailLength(c);
  if (n < 0 || i + n >= s.size()) {
    // Advancing by one byte even on error keeps the caller's loop moving.
    ++i;
    return 0xFFFD;
  }
  uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n + 1;
  return cp;
}

std::string toUtf8(std::string_view bytes, unsigned charSet) {
  switch (charSet) {
  case CS_OCTETS:
    return std::string(bytes);
  case CS_ISO8859_1:
    return latin1ToUtf8(bytes);
  case CS_WIN1252:
    return platform::Cp1252ToUtf8(bytes);
  default:
    // Covers NONE, UTF8 and unknown sets: valid UTF-8 stays, anything else is read as Latin-1.
    if (isValidUtf8(bytes)) return std::string(bytes);
    return latin1ToUtf8(bytes);
  }
}

std::string fromUtf8(std::string_view utf8, unsigned charSet) {
  if (charSet == CS_ISO8859_1 || charSet == CS_ASCII) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
      const size_t start = i;
      const uint32_t cp = nextCodePoint(utf8, i);
      // U+FFFD exceeds both limits, so a malformed lead byte or a cut-off character raises here
      // too.
      if (cp > (charSet == CS_ASCII ? 0x7Fu : 0xFFu))
        throw EIBClientError("Cannot transliterate character \"" +
                             std::string(utf8.substr(start, i - start)) +
                             "\" to the connection character set");
      out += char(cp);
    }
    return out;
  }
  if (charSet == CS_WIN1252) {
    if (!platform::IsCp1252Representable(utf8))
      throw EIBClientError("Cannot transliterate text to the connection character set WIN1252");
    return platform::Utf8ToCp1252(utf8);
  }
  return std::string(utf8);
}

std::string withLocalHost(const std::string &name) {
  // "host:path", "host/port:path", "inet://...", "\\host\path" name their server already.
  if (name.rfind("\\\\", 0) == 0 || name.find("://") != std::string::npos) return name;
  const size_t colon = name.find(':');
  const size_t slash = name.find('/');
  // A slash at position 0 before the colon marks a local path: "/data/a:b" gets the prefix,
  // "host/3050:a" does not.
  if (colon != std::string::npos && colon > 0 && (slash == std::string::npos || colon < slash || slash > 0))
    return name;
  return "localhost:" + name;
}

void splitParamLine(const std::string &line, std::string &name, std::string &value, bool &hasValue) {
  // Only the first '=' splits: "Key =a=b" gives "key" and "a=b", the value untrimmed. Without one,
  // the whole line is the name.
  const size_t eq = line.find('=');
  hasValue = eq != std::string::npos;
  name = platform::AsciiLower(platform::Trim(line.substr(0, eq)));
  value = hasValue ? line.substr(eq + 1) : std::string();
}

} // namespace vesk::fb::detail
