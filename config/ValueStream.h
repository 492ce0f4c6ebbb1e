#pragma once
// The tagged value encoding of the settings file: every value is a one-byte tag followed by its
// bytes, little-endian. TValueWriter writes values at a stream's position; TValueReader reads them.
//
// A reader reads ahead in chunks of 2000 bytes and, when destroyed (or on FinishReading), puts the
// stream back right after the last value it consumed, so that the next block's reader starts there.
// Readers trust no length they read: a length that runs past the end of the stream raises before
// anything is allocated. Texts are UTF-8 inside; 8-bit texts on disk are Windows-1252.
//
// A reader or writer and its stream belong to one thread. Readers raise EValueReadError (a
// platform::EReadError) with the stream offset of the value that failed; writers pass the stream's
// errors on.

#include "platform/Stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::config {

enum class TValueType : uint8_t {
  vaNull = 0, // end of list
  vaList = 1, // begin of list
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaString = 6,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaLString = 12,
  vaWString = 18,
  vaUTF8String = 20,
};

class EValueReadError : public platform::EReadError {
public:
  EValueReadError(const std::string &reason, int64_t offset);
  int64_t Offset() const { return offset_; }
  const std::string &Reason() const { return reason_; }

private:
  std::string reason_;
  int64_t offset_;
};

// Number of UTF-16 code units of a UTF-8 text (a malformed byte counts as one unit, U+FFFD).
size_t Utf16Length(std::string_view utf8);

class TValueWriter {
public:
  explicit TValueWriter(platform::TStream &stream) : stream_(stream) {}
  TValueWriter(const TValueWriter &) = delete;
  TValueWriter &operator=(const TValueWriter &) = delete;

  void WriteListBegin() { writeTag(TValueType::vaList); }
  void WriteListEnd() { writeTag(TValueType::vaNull); }
  // Chooses tag 6, 12, 18 or 20 by the rule of the file format (see the .cpp).
  void WriteString(std::string_view utf8);
  // Tag 2, 3 or 4, whichever is the smallest that holds the value.
  void WriteInteger(int32_t value);
  void WriteBoolean(bool value) { writeTag(value ? TValueType::vaTrue : TValueType::vaFalse); }
  // Tag 10, the length and the bytes that proc wrote into a fresh memory stream.
  void WriteBinary(const std::function<void(platform::TMemoryStream &)> &proc);

private:
  void writeTag(TValueType tag);
  platform::TStream &stream_;
};

class TValueReader {
public:
  // offsetBase is added to positions in error texts (the offset of a nested stream's content).
  explicit TValueReader(platform::TStream &stream, int64_t offsetBase = 0);
  ~TValueReader();
  TValueReader(const TValueReader &) = delete;
  TValueReader &operator=(const TValueReader &) = delete;

  // Position of the next unread byte in the stream.
  int64_t Position() const { return start_ + consumed_; }
  // True when no byte is left.
  bool AtEnd();
  uint8_t ReadTag();
  // The next tag without consuming it.
  uint8_t PeekTag();
  // True when the next byte is end of list; consumes nothing.
  bool EndOfList() { return PeekTag() == static_cast<uint8_t>(TValueType::vaNull); }
  // Consumes one tag; raises unless it is the expected one.
  void CheckValue(TValueType expected);
  void ReadListBegin() { CheckValue(TValueType::vaList); }
  void ReadListEnd() { CheckValue(TValueType::vaNull); }
  std::string ReadString();
  int32_t ReadInteger();
  bool ReadBoolean();
  // Reads a binary value; proc gets its content (positioned at 0) and the content's offset, for a
  // nested reader's error texts.
  void ReadBinary(const std::function<void(platform::TMemoryStream &, int64_t)> &proc);
  // Puts the stream back right after the last consumed value. Raises the stream's error.
  void FinishReading();

  [[noreturn]] void Fail(const std::string &reason, int64_t at) const;

private:
  void ensure(size_t count, int64_t valueStart, const char *what);
  std::string take(size_t count);
  uint32_t takeLength(int64_t valueStart, const char *what);

  platform::TStream &stream_;
  int64_t offsetBase_;
  int64_t start_; // stream position when the reader began
  int64_t size_;  // stream size when the reader began
  int64_t consumed_ = 0;
  std::vector<uint8_t> buffer_; // read-ahead bytes not yet consumed, from bufPos_
  size_t bufPos_ = 0;
  bool finished_ = false;
};

const char *ValueTypeName(uint8_t tag);

} // namespace vesk::config
