#pragma once
// The wire primitives of the maintenance protocol: every value that crosses a connection, the reply
// codes, the protocol identity and the transfer of streams and files. Both peers read exactly what
// the other writes, in the order the request cycle gives; there is no outer frame.
//
// Byte order: numbers little-endian; the size prefixes of String (Int32) and Stream (Int64) in
// network order. Sizes from the peer are never trusted for allocation: a String above MaxStringSize,
// or a Stream that its target cannot take, raises ETcpError(TooLarge) before the content is read,
// and a target grows only with the bytes that arrive.
// A Stream that breaks off half-way raises ETcpError (TransferBroken when the local side failed),
// because the connection is then out of step for good.
//
// TIdIOHandlerHelper keeps only a reference to the handler and belongs to the handler's thread.

#include "platform/Guid.h"
#include "platform/IOHandler.h"
#include "platform/Stream.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vesk::service {

// Reply and marker codes, each sent as Int64.
inline constexpr int64_t CMD_OK = 1;
inline constexpr int64_t CMD_ERROR = 2;
inline constexpr int64_t CMD_END = 3;
inline constexpr int64_t CMD_UNSUPPORTED = 4;

// Progress of a stream transfer: Max is always 100, Position the percentage done.
using TBufferedStream_Progress = std::function<void(int64_t Max, int64_t Position)>;

// The protocol identity that opens every request; client and server take it from here alone.
class TComSignature {
public:
  static platform::TGUID Signature();
};

// The protocol key text (64 hexadecimal digits) that keys the enciphered strings on the wire: the
// product key text, a deployment setting shared by all peers. Never logged or shown.
std::string ProtocolKeyText();

// Opens a regular file for reading without waiting on it (O_NONBLOCK, fstat before any read).
// Raises EFOpenError for a file that cannot be opened and for anything but a regular file (a FIFO,
// a device, a folder).
platform::TFileStream OpenRegularFileForReading(const std::filesystem::path &file);

// Sets the stream's size; when that moved the position, the old position is restored.
void AdjustStreamSize(platform::TStream &stream, int64_t newSize);

class TIdIOHandlerHelper {
public:
  explicit TIdIOHandlerHelper(platform::TIOHandler &handler) : io_(handler) {}

  // A String longer than this is refused (ends the connection); no text of the protocol comes near.
  static constexpr int32_t MaxStringSize = 64 * 1024 * 1024;
  // A memory stream is never given more than this from the peer.
  static constexpr int64_t MaxMemoryStreamSize = 256LL * 1024 * 1024;
  // The Strings being received at one time, over every connection of the process, share this many
  // bytes; a String whose announced size would go beyond is refused (ETcpError(TooLarge), which
  // ends its connection) before its content is read.
  static constexpr int64_t DefaultStringBudget = 512LL * 1024 * 1024;
  // For tests. Any thread.
  static void SetStringBudget(int64_t ABytes);
  static int64_t StringBudget();
  // The bytes of the Strings being received now, over every connection. For tests; any thread.
  static int64_t StringsInFlight();

  platform::TIOHandler &Handler() const { return io_; }

  int64_t ReadInt64();
  void WriteInt64(int64_t value);
  int32_t ReadInt32();
  void WriteInt32(int32_t value);
  bool ReadBoolean();
  void WriteBoolean(bool value);
  double ReadDateTime();
  void WriteDateTime(double value);
  platform::TGUID ReadGUID();
  void WriteGUID(const platform::TGUID &value);
  std::string ReadString();
  void WriteString(const std::string &value);
  // Enciphered with the protocol key text; the plain text never reaches a log or an error text.
  std::string ReadEncryptedString();
  void WriteEncryptedString(const std::string &plain);

  // Receives a Stream into target at its position (target may be null: the bytes are dropped).
  void ReadStream(platform::TStream *target, const TBufferedStream_Progress &progress = {});
  // Sends the whole source from its beginning.
  void WriteStream(platform::TStream &source, const TBufferedStream_Progress &progress = {});
  // ReadStream into a new temporary file beside the target that replaces the target only when every
  // byte has arrived (platform::TIncomingServerFile), so a cut transfer leaves the old file as it
  // was. Raises EFCreateError before reading a byte when the file cannot be created.
  void ReadFile(const std::filesystem::path &file, const TBufferedStream_Progress &progress = {});
  // Opens the regular file for reading, then WriteStream of it. Raises EFOpenError before sending a
  // byte (OpenRegularFileForReading).
  void WriteFile(const std::filesystem::path &file, const TBufferedStream_Progress &progress = {});

  void WriteSignature();
  void WriteOK();
  void WriteError(const std::string &message);
  void WriteEnd();
  void WriteUnsupported();

private:
  int64_t readStreamSize();
  void writeStreamSize(int64_t size);
  platform::TIOHandler &io_;
};

// The wire types of request and reply values: Bool, I32, I64, DT (as double) and Str.
template <class T> T ReadValue(TIdIOHandlerHelper &io);
template <> inline bool ReadValue<bool>(TIdIOHandlerHelper &io) {
  return io.ReadBoolean();
}
template <> inline int32_t ReadValue<int32_t>(TIdIOHandlerHelper &io) {
  return io.ReadInt32();
}
template <> inline int64_t ReadValue<int64_t>(TIdIOHandlerHelper &io) {
  return io.ReadInt64();
}
template <> inline double ReadValue<double>(TIdIOHandlerHelper &io) {
  return io.ReadDateTime();
}
template <> inline std::string ReadValue<std::string>(TIdIOHandlerHelper &io) {
  return io.ReadString();
}
inline void WriteValue(TIdIOHandlerHelper &io, bool v) {
  io.WriteBoolean(v);
}
inline void WriteValue(TIdIOHandlerHelper &io, int32_t v) {
  io.WriteInt32(v);
}
inline void WriteValue(TIdIOHandlerHelper &io, int64_t v) {
  io.WriteInt64(v);
}
inline void WriteValue(TIdIOHandlerHelper &io, double v) {
  io.WriteDateTime(v);
}
inline void WriteValue(TIdIOHandlerHelper &io, const std::string &v) {
  io.WriteString(v);
}

} // namespace vesk::service
