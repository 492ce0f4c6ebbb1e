#pragma once
// Internal seam of the layer onto fbclient: the master interface, a throwing status wrapper whose
// failures become EIBInterBaseError, and the character-set conversions at the layer's edge.
// Not for use outside platform/fb.

#include "platform/fb/IBError.h"

#include <firebird/Interface.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::fb::detail {

Firebird::IMaster *master();
Firebird::IUtil *util();

// A status wrapper for one call sequence. Disposed on destruction.
class Status {
public:
  Status();
  ~Status();
  Status(const Status &) = delete;
  Status &operator=(const Status &) = delete;
  Firebird::ThrowStatusWrapper *operator&() { return &wrapper_; }
  Firebird::ThrowStatusWrapper &wrapper() { return wrapper_; }

private:
  Firebird::ThrowStatusWrapper wrapper_;
};

// Converts the error of a failed call into the layer's exception.
[[noreturn]] void raise(const Firebird::FbException &e);

// Runs f; a Firebird failure becomes EIBInterBaseError.
template <typename F> auto guarded(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const Firebird::FbException &e) {
    raise(e);
  }
}

// Firebird character set ids that the layer converts itself.
enum CharSetId : unsigned {
  CS_NONE = 0,
  CS_OCTETS = 1,
  CS_ASCII = 2,
  CS_UNICODE_FSS = 3,
  CS_UTF8 = 4,
  CS_ISO8859_1 = 21,
  CS_WIN1252 = 53,
};

// The id of a connection character set name as given in "lc_ctype" (any case); CS_NONE when empty.
unsigned charSetIdOfName(std::string_view name);
// Bytes of the given character set to UTF-8. Unknown sets and NONE pass bytes that are valid UTF-8
// unchanged and read others as ISO 8859-1, so the result is always valid UTF-8.
std::string toUtf8(std::string_view bytes, unsigned charSet);
// UTF-8 to the bytes of the given character set. Raises EIBClientError naming the character that the
// set cannot hold (sets without own conversion receive the UTF-8 bytes).
std::string fromUtf8(std::string_view utf8, unsigned charSet);
bool isValidUtf8(std::string_view bytes);

// A connection string without a host part ("/path", an alias) reaches the server over loopback.
std::string withLocalHost(const std::string &name);

// A "name=value" line of connection or service parameters: the name trimmed and in lower case,
// hasValue false when the line has no "=".
void splitParamLine(const std::string &line, std::string &name, std::string &value, bool &hasValue);

} // namespace vesk::fb::detail
