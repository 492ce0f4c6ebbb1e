/*
 * Writes and reads values that each begin with a tag byte, followed where needed by a
 * little-endian number or by a length and content. The writer chooses the shortest suitable tag.
 * The reader fetches blocks ahead of need: ensure makes bytes available, take consumes them, and
 * the typed methods build on this pair. Because the stream thereby runs ahead of the values
 * consumed, FinishReading, called at the latest by the destructor, sets it back for the next
 * reader. Errors carry the offset at which the failing value starts.
 */
#include "config/ValueStream.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstring>

namespace vesk::config {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
namespace {

// The least number of bytes requested per refill, unless the stream has fewer left; it spares a
// stream call for each small value.
constexpr size_t kReadAhead = 2000;

} // namespace

namespace {

std::string utf16LeToUtf8(std::string_view bytes) {
  // Works on byte pairs, low byte first: 41 00 gives U+0041. An odd last byte would be ignored,
  // but ReadString always passes an even count.
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return Utf16ToUtf8(units);
}

// Emits the lowest byte first: 300 in two bytes is 2C 01. Negative numbers arrive in two's
// complement, so -2 in one byte is FE.
void putLe(std::string &out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

EValueReadError::EValueReadError(const std::string &reason, int64_t offset)
    : platform::EReadError(reason + " at offset " + std::to_string(offset)), reason_(reason),
      offset_(offset) {}

const char *ValueTypeName(uint8_t tag) {
  switch (static_cast<TValueType>(tag)) {
  case TValueType::vaNull:
    return "end of list";
  case TValueType::vaList:
    return "begin of list";
  case TValueType::vaInt8:
    return "8-bit integer";
  case TValueType::vaInt16:
    return "16-bit integer";
  case TValueType::vaInt32:
    return "32-bit integer";
  case TValueType::vaString:
    return "short string";
  case TValueType::vaFalse:
    return "false";
  case TValueType::vaTrue:
    return "true";
  case TValueType::vaBinary:
    return "binary";
  case TValueType::vaLString:
    return "long string";
  case TValueType::vaWString:
    return "wide string";
  case TValueType::vaUTF8String:
    return "UTF-8 string";
  }
  // Reached for bytes outside the enumeration, so error texts can also describe an unknown tag.
  return "unknown tag";
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t cp = 0;
    // A sequence that does not decode counts as one unit. The loop relies on DecodeUtf8Char moving
    // pos forward in that case too.
    units += platform::DecodeUtf8Char(utf8, pos, cp) && cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// ---- writer

void TValueWriter::writeTag(TValueType tag) {
  const auto b = static_cast<uint8_t>(tag);
  stream_.WriteBuffer(&b, 1);
}

void TValueWriter::WriteString(std::string_view utf8) {
  // Here abc has 3 bytes against 6 and becomes a short string; aé has 3 against 4 and becomes
  // UTF-8; é alone has 2 against 2, which is not shorter, and becomes a wide string.
  const size_t m = Utf16Length(utf8);
  std::string out;
  // The tag that takes the fewest bytes: UTF-8 when it is shorter than UTF-16, 8-bit tags only for
  // pure ASCII (identical in every code page), UTF-16 otherwise (also for the empty string).
  if (utf8.size() < 2 * m) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
      out += static_cast<char>(TValueType::vaUTF8String);
      // This length counts bytes, whereas that of a wide string counts 16-bit units; ReadString
      // makes the same distinction.
      putLe(out, static_cast<uint32_t>(utf8.size()), 4);
    } else if (utf8.size() >= 256) {
      // A short string has a one-byte length, so 255 bytes is its limit.
      out += static_cast<char>(TValueType::vaLString);
      putLe(out, static_cast<uint32_t>(utf8.size()), 4);
    } else {
      out += static_cast<char>(TValueType::vaString);
      putLe(out, static_cast<uint32_t>(utf8.size()), 1);
    }
    out.append(utf8);
  } else {
    const std::u16string units = Utf8ToUtf16(utf8);
    out += static_cast<char>(TValueType::vaWString);
    putLe(out, static_cast<uint32_t>(units.size()), 4);
    for (char16_t u : units)
      putLe(out, u, 2);
  }
  stream_.WriteString(out);
}

void TValueWriter::WriteInteger(int32_t value) {
  std::string out;
  // 127 fits the 8-bit form, 128 needs 16 bits and 32768 needs 32. ReadInteger accepts all three
  // forms, so callers need not know which was chosen.
  if (value >= -128 && value <= 127) {
    out += static_cast<char>(TValueType::vaInt8);
    putLe(out, static_cast<uint32_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    out += static_cast<char>(TValueType::vaInt16);
    putLe(out, static_cast<uint32_t>(value), 2);
  } else {
    out += static_cast<char>(TValueType::vaInt32);
    putLe(out, static_cast<uint32_t>(value), 4);
  }
  stream_.WriteString(out);
}

void TValueWriter::WriteBinary(const std::function<void(platform::TMemoryStream &)> &proc) {
  // The content is collected first because its length precedes it in the stream. If proc throws,
  // nothing has been written yet; an empty proc gives a value of length 0.
  platform::TMemoryStream content;
  if (proc) proc(content);
  std::string out;
  out += static_cast<char>(TValueType::vaBinary);
  putLe(out, static_cast<uint32_t>(content.GetSize()), 4);
  stream_.WriteString(out);
  stream_.WriteString(content.DataString());
}

// ---- reader

TValueReader::TValueReader(platform::TStream &stream, int64_t offsetBase)
    : stream_(stream), offsetBase_(offsetBase), start_(stream.GetPosition()), size_(stream.GetSize()) {}

TValueReader::~TValueReader() {
  try {
    FinishReading();
  } catch (...) {
    // A destructor cannot report; the next reader will find the stream where the seek left it.
  }
}

void TValueReader::FinishReading() {
  if (finished_) return;
  // Set before the seek, so that after a failed SetPosition the destructor does not try again.
  finished_ = true;
  stream_.SetPosition(Position());
}

void TValueReader::Fail(const std::string &reason, int64_t at) const {
  // offsetBase_ shifts positions of a nested stream to those of the outer one: with base 15, an
  // error at position 3 is reported at offset 18.
  throw EValueReadError(reason, offsetBase_ + at);
}

bool TValueReader::AtEnd() {
  // size_ was taken at construction, so bytes appended to the stream later are not expected here.
  return Position() >= size_ && buffer_.size() == bufPos_;
}

// Makes count unread bytes available in the buffer or fails with the offset valueStart; it
// consumes nothing.
void TValueReader::ensure(size_t count, int64_t valueStart, const char *what) {
  const size_t avail = buffer_.size() - bufPos_;
  if (avail >= count) return;
  // Tested before any allocation, so a damaged length such as 4294967295 fails at once instead of
  // requesting that much memory. The lower bound 0 keeps a position beyond the end from turning
  // into a huge unsigned number.
  if (count > static_cast<uint64_t>(std::max<int64_t>(0, size_ - Position())))
    Fail(std::string(what) + " runs past the end of the stream", valueStart);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufPos_));
  bufPos_ = 0;
  // Bytes not yet fetched: with size 5000, position 1990 and 10 unread bytes, 3000 are left. A
  // request for 100 lacks 90, so 2000 are read ahead.
  const int64_t left = size_ - Position() - static_cast<int64_t>(avail);
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, std::max(count - avail, kReadAhead)));
  const size_t old = buffer_.size();
  buffer_.resize(old + want);
  size_t got = 0;
  // Read may deliver less than requested, so it is repeated until the block is full or nothing
  // more comes.
  while (got < want) {
    const size_t n = stream_.Read(buffer_.data() + old + got, want - got);
    if (n == 0) break;
    got += n;
  }
  buffer_.resize(old + got);
  // Checked again because the stream may deliver fewer bytes than its size promised.
  if (buffer_.size() < count) Fail(std::string(what) + " runs past the end of the stream", valueStart);
}

// Does no check of its own: ensure must have succeeded for at least count bytes. consumed_ keeps
// growing when ensure moves the buffer's content to the front and resets bufPos_.
std::string TValueReader::take(size_t count) {
  std::string out(reinterpret_cast<const char *>(buffer_.data() + bufPos_), count);
  bufPos_ += count;
  consumed_ += static_cast<int64_t>(count);
  return out;
}

uint32_t TValueReader::takeLength(int64_t valueStart, const char *what) {
  ensure(4, valueStart, what);
  const std::string b = take(4);
  uint32_t v = 0;
  // The highest byte is taken first: 2C 01 00 00 gives 300.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(b[i]);
  return v;
}

uint8_t TValueReader::PeekTag() {
  // Fails at the end of the stream, so loops over values must ask AtEnd first or stop at an end
  // tag.
  ensure(1, Position(), "a value");
  return buffer_[bufPos_];
}

uint8_t TValueReader::ReadTag() {
  const uint8_t tag = PeekTag();
  take(1);
  return tag;
}

void TValueReader::CheckValue(TValueType expected) {
  // Saved before the tag is consumed, so the error points at the tag itself. A mismatch still
  // leaves the tag consumed.
  const int64_t at = Position();
  const uint8_t tag = ReadTag();
  if (tag != static_cast<uint8_t>(expected))
    Fail(std::string("expected ") + ValueTypeName(static_cast<uint8_t>(expected)) + ", found tag " +
             std::to_string(tag) + " (" + ValueTypeName(tag) + ")",
         at);
}

std::string TValueReader::ReadString() {
  const int64_t at = Position();
  const uint8_t tag = ReadTag();
  switch (static_cast<TValueType>(tag)) {
  case TValueType::vaString: {
    ensure(1, at, "a short string");
    // The cast keeps lengths above 127 positive where char is signed: C8 is 200, not -56.
    const auto n = static_cast<uint8_t>(take(1)[0]);
    ensure(n, at, "a short string");
    return platform::Cp1252ToUtf8(take(n));
  }
  case TValueType::vaLString: {
    const uint32_t n = takeLength(at, "a long string");
    ensure(n, at, "a long string");
    return platform::Cp1252ToUtf8(take(n));
  }
  case TValueType::vaWString: {
    const uint32_t n = takeLength(at, "a wide string");
    // Widened before doubling; in 32 bits a length of 2147483648 would double to 0 and pass the
    // check.
    ensure(static_cast<size_t>(n) * 2, at, "a wide string");
    return utf16LeToUtf8(take(static_cast<size_t>(n) * 2));
  }
  case TValueType::vaUTF8String: {
    const uint32_t n = takeLength(at, "a UTF-8 string");
    ensure(n, at, "a UTF-8 string");
    // Returned as stored, without a test for valid UTF-8.
    return take(n);
  }
  default:
    Fail("expected a string, found tag " + std::to_string(tag) + " (" + ValueTypeName(tag) + ")", at);
  }
}

int32_t TValueReader::ReadInteger() {
  const int64_t at = Position();
  const uint8_t tag = ReadTag();
  int bytes;
  switch (static_cast<TValueType>(tag)) {
  case TValueType::vaInt8:
    bytes = 1;
    break;
  case TValueType::vaInt16:
    bytes = 2;
    break;
  case TValueType::vaInt32:
    bytes = 4;
    break;
  default:
    Fail("expected an integer, found tag " + std::to_string(tag) + " (" + ValueTypeName(tag) + ")", at);
  }
  ensure(bytes, at, "an integer");
  const std::string b = take(bytes);
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(b[i]);
  // The narrow cast restores the sign: FE is 254 in v and becomes -2.
  if (bytes == 1) return static_cast<int8_t>(v);
  if (bytes == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

bool TValueReader::ReadBoolean() {
  const int64_t at = Position();
  const uint8_t tag = ReadTag();
  if (tag == static_cast<uint8_t>(TValueType::vaTrue)) return true;
  if (tag == static_cast<uint8_t>(TValueType::vaFalse)) return false;
  Fail("expected a Boolean, found tag " + std::to_string(tag) + " (" + ValueTypeName(tag) + ")", at);
}

void TValueReader::ReadBinary(const std::function<void(platform::TMemoryStream &, int64_t)> &proc) {
  const int64_t at = Position();
  CheckValue(TValueType::vaBinary);
  const uint32_t n = takeLength(at, "a binary value");
  // The whole content is loaded before proc runs, so the reader stands behind the value however
  // much proc reads, even if it throws.
  ensure(n, at, "a binary value");
  // Taken after tag and length: a value starting at 10 has its content at 15. Passed on with
  // offsetBase_ added, it can serve as the base of a nested reader.
  const int64_t contentOffset = Position();
  platform::TMemoryStream content(take(n));
  content.SetPosition(0);
  if (proc) proc(content, offsetBase_ + contentOffset);
}

} // namespace vesk::config
