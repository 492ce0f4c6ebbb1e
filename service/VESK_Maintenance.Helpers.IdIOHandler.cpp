/*
 * Maps typed values, strings, streams and files to bytes on one connection and back. Strings and
 * streams travel as a size prefix plus raw content; the other values have a fixed width and no
 * prefix, so a reader must make its calls in the writer's order. ReadFile and WriteFile put a file
 * behind ReadStream and WriteStream, which move the content in chunks, report through
 * ProgressThrottle and turn other exceptions into ETcpError. The String budget is the state that
 * the connections of the process share, kept in two atomics.
 */
#include "service/VESK_Maintenance.Helpers.IdIOHandler.h"

#include "platform/ServerFiles.h"
#include "service/VESK_Maintenance.Tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace vesk::service {

using platform::ETcpError;
using platform::TStream;

// The text is parsed on the first call only, and C++ guarantees that concurrent first calls wait
// for that one initialisation.
platform::TGUID TComSignature::Signature() {
  // Fixed for every peer of the protocol; changing it breaks every client.
  static const platform::TGUID signature =
      *platform::TGUID::FromString("{5C3A9E71-2B84-4D0F-9A6E-71C2D4B8F013}");
  return signature;
}

std::string ProtocolKeyText() {
  return TVESK_Maintenance_Tools::ProductKeyText();
}

void AdjustStreamSize(TStream &stream, int64_t newSize) {
  int64_t position = stream.GetPosition();
  stream.SetSize(newSize);
  // If shrinking from 100 to 40 bytes pulled a position of 70 back to 40, it returns to 70, so it
  // may then lie beyond the end.
  if (stream.GetPosition() != position) stream.SetPosition(position);
}

namespace {

// Works by shifts and not by copying memory, so the result does not depend on the host's byte
// order: 01 02 00 00 gives 513. Each byte is widened before the shift, because an int could not
// take a shift of up to 56 bits.
template <class T> T fromLittleEndian(const uint8_t *b) {
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<std::make_unsigned_t<T>>(b[i]) << (8 * i);
  return static_cast<T>(v);
}
template <class T> void toLittleEndian(T value, uint8_t *b) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    b[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The first byte ends up highest: 00 00 01 02 gives 258.
template <class T> T fromBigEndian(const uint8_t *b) {
  std::make_unsigned_t<T> v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v = (v << 8) | b[i];
  return static_cast<T>(v);
}
template <class T> void toBigEndian(T value, uint8_t *b) {
  auto v = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    b[sizeof(T) - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
}

// Calls the progress callback at most once a second; the first report always goes out.
class ProgressThrottle {
public:
  explicit ProgressThrottle(const TBufferedStream_Progress &progress, int64_t total)
      : progress_(progress), total_(total) {}
  void chunkDone(int64_t done) {
    if (!progress_) return;
    auto now = std::chrono::steady_clock::now();
    // The steady clock keeps the interval right when the system time is changed.
    if (reported_ && now - last_ <= std::chrono::milliseconds(999)) return;
    reported_ = true;
    last_ = now;
    // Dividing first, in floating point, keeps large byte counts from overflowing: 50 of 200 bytes
    // gives 100.0 / 200 * 50 = 25. An empty stream or one of unknown length (negative total)
    // reports 0.
    progress_(100, total_ > 0
                       ? static_cast<int64_t>(100.0 / static_cast<double>(total_) * static_cast<double>(done))
                       : 0);
  }
  // Bypasses the time limit, so the closing 100 goes out even right after another report.
  void finished() {
    if (progress_) progress_(100, 100);
  }

private:
  // A reference, so the callback must outlive the throttle; both transfers keep the throttle as a
  // local next to their own parameter.
  const TBufferedStream_Progress &progress_;
  int64_t total_;
  bool reported_ = false;
  std::chrono::steady_clock::time_point last_;
};

std::atomic<int64_t> stringBudget{TIdIOHandlerHelper::DefaultStringBudget};
std::atomic<int64_t> stringsInFlight{0};

// The share of the process's String budget that one String being received holds.
class StringBudgetShare {
public:
  explicit StringBudgetShare(int64_t bytes) : bytes_(bytes) {
    // Adds first and checks afterwards, so two threads cannot both be admitted on the same old
    // total. With a budget of 512 MiB and 480 MiB in flight, a String of 64 MiB makes 544 MiB and
    // is refused.
    const int64_t before = stringsInFlight.fetch_add(bytes_);
    if (before + bytes_ > stringBudget.load()) {
      // The destructor does not run for a constructor that throws, so the share must be given back
      // here.
      stringsInFlight.fetch_sub(bytes_);
      throw ETcpError(
          ETcpError::Reason::TooLarge,
          "Textlänge " + std::to_string(bytes_) +
              " abgelehnt: die Texte aller Verbindungen, die gerade ankommen, hätten zusammen mehr als " +
              std::to_string(stringBudget.load()) + " Bytes");
    }
  }
  ~StringBudgetShare() { stringsInFlight.fetch_sub(bytes_); }
  // A copy would give the same bytes back twice.
  StringBudgetShare(const StringBudgetShare &) = delete;
  StringBudgetShare &operator=(const StringBudgetShare &) = delete;

private:
  int64_t bytes_;
};

// Call it only inside a catch block: the bare throw needs a current exception, otherwise the
// program terminates. An ETcpError passes with its reason intact; everything else becomes
// TransferBroken.
[[noreturn]] void rethrowAsTransferError() {
  try {
    throw;
  } catch (const ETcpError &) {
    throw;
  } catch (const std::exception &e) {
    throw ETcpError(ETcpError::Reason::TransferBroken, std::string("Übertragung abgebrochen: ") + e.what());
  } catch (...) {
    throw ETcpError(ETcpError::Reason::TransferBroken, "Übertragung abgebrochen");
  }
}

} // namespace

void TIdIOHandlerHelper::SetStringBudget(int64_t ABytes) {
  // Takes effect for Strings that start afterwards; those already admitted keep their share.
  stringBudget.store(ABytes);
}
int64_t TIdIOHandlerHelper::StringBudget() {
  return stringBudget.load();
}
int64_t TIdIOHandlerHelper::StringsInFlight() {
  return stringsInFlight.load();
}

int64_t TIdIOHandlerHelper::ReadInt64() {
  uint8_t b[8];
  io_.ReadBytes(b, sizeof b);
  return fromLittleEndian<int64_t>(b);
}
void TIdIOHandlerHelper::WriteInt64(int64_t value) {
  uint8_t b[8];
  toLittleEndian(value, b);
  io_.WriteBytes(b, sizeof b);
}
int32_t TIdIOHandlerHelper::ReadInt32() {
  uint8_t b[4];
  io_.ReadBytes(b, sizeof b);
  return fromLittleEndian<int32_t>(b);
}
void TIdIOHandlerHelper::WriteInt32(int32_t value) {
  uint8_t b[4];
  toLittleEndian(value, b);
  io_.WriteBytes(b, sizeof b);
}
bool TIdIOHandlerHelper::ReadBoolean() {
  uint8_t b;
  io_.ReadBytes(&b, 1);
  // Accepts every non-zero byte as true, although WriteBoolean sends only 0 or 1.
  return b != 0;
}
void TIdIOHandlerHelper::WriteBoolean(bool value) {
  uint8_t b = value ? 1 : 0;
  io_.WriteBytes(&b, 1);
}
double TIdIOHandlerHelper::ReadDateTime() {
  // Carries the bit pattern of the double as an Int64, so the value arrives without rounding.
  return std::bit_cast<double>(ReadInt64());
}
void TIdIOHandlerHelper::WriteDateTime(double value) {
  WriteInt64(std::bit_cast<int64_t>(value));
}

platform::TGUID TIdIOHandlerHelper::ReadGUID() {
  std::array<uint8_t, 16> b;
  io_.ReadBytes(b.data(), b.size());
  return platform::TGUID::FromBytes(b);
}
void TIdIOHandlerHelper::WriteGUID(const platform::TGUID &value) {
  auto b = value.ToBytes();
  io_.WriteBytes(b.data(), b.size());
}

std::string TIdIOHandlerHelper::ReadString() {
  uint8_t b[4];
  io_.ReadBytes(b, sizeof b);
  int32_t n = fromBigEndian<int32_t>(b);
  // A prefix of FF FF FF FF reads as -1 and is refused here, so the share below is never negative.
  if (n < 0 || n > MaxStringSize)
    throw ETcpError(ETcpError::Reason::TooLarge, "Ungültige Textlänge " + std::to_string(n) + " (höchstens " +
                                                     std::to_string(MaxStringSize) + " Bytes)");
  // Counts the full announced length from the start and is released on return as well as when a
  // read throws.
  StringBudgetShare share(n);
  // Grows with the bytes that really arrive, so a claimed length alone allocates nothing.
  std::string text;
  size_t done = 0, total = static_cast<size_t>(n);
  while (done < total) {
    // A text of 150000 bytes arrives in steps of 65536, 65536 and 18928; length 0 skips the loop
    // and gives an empty string.
    size_t step = std::min<size_t>(total - done, 64 * 1024);
    text.resize(done + step);
    io_.ReadBytes(text.data() + done, step);
    done += step;
  }
  return text;
}

void TIdIOHandlerHelper::WriteString(const std::string &value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw ETcpError(ETcpError::Reason::TooLarge, "Text zu lang für die Übertragung");
  // Prefix and text share one buffer and go out in a single write; an empty text is just four zero
  // bytes.
  std::vector<uint8_t> b(4 + value.size());
  toBigEndian(static_cast<int32_t>(value.size()), b.data());
  std::memcpy(b.data() + 4, value.data(), value.size());
  io_.WriteBytes(b.data(), b.size());
}

// On the wire this is an ordinary String, so the size limit and the budget apply to the enciphered
// text, not to the plain one.
std::string TIdIOHandlerHelper::ReadEncryptedString() {
  return TVESK_Maintenance_Tools::DecryptString(ReadString(), ProtocolKeyText());
}
void TIdIOHandlerHelper::WriteEncryptedString(const std::string &plain) {
  WriteString(TVESK_Maintenance_Tools::EncryptString(plain, ProtocolKeyText()));
}

int64_t TIdIOHandlerHelper::readStreamSize() {
  // LargeStream picks a prefix of 8 or 4 bytes. Both peers must use the same setting, or the
  // reader takes content for size or the reverse. A negative size is passed on, and ReadStream
  // gives it a meaning.
  if (!io_.LargeStream) {
    uint8_t b[4];
    io_.ReadBytes(b, sizeof b);
    return fromBigEndian<int32_t>(b);
  }
  uint8_t b[8];
  io_.ReadBytes(b, sizeof b);
  return fromBigEndian<int64_t>(b);
}

void TIdIOHandlerHelper::writeStreamSize(int64_t size) {
  if (!io_.LargeStream) {
    if (size > std::numeric_limits<int32_t>::max())
      throw ETcpError(ETcpError::Reason::TooLarge, "Stream zu groß für 32-Bit-Größen");
    uint8_t b[4];
    toBigEndian(static_cast<int32_t>(size), b);
    io_.WriteBytes(b, sizeof b);
    return;
  }
  uint8_t b[8];
  toBigEndian(size, b);
  io_.WriteBytes(b, sizeof b);
}

void TIdIOHandlerHelper::ReadStream(TStream *target, const TBufferedStream_Progress &progress) {
  const int64_t n = readStreamSize();
  // The target grows only with bytes that arrive: a size that a peer merely announces allocates
  // nothing (no sparse giant of a file, no memory). A size the target cannot take is refused before
  // the content is read.
  const bool inMemory = dynamic_cast<platform::TMemoryStream *>(target) != nullptr;
  int64_t start = target ? target->GetPosition() : 0;
  auto tooLarge = [&](const std::string &why) {
    return ETcpError(ETcpError::Reason::TooLarge,
                     "Stream-Daten zu groß (" + std::to_string(n) + " Bytes): " + why);
  };
  if (target && n >= 0) {
    // Compared by subtraction, because start + n itself could overflow; the sums below rely on
    // this check.
    if (n > std::numeric_limits<int64_t>::max() - start) throw tooLarge("über der größten Stream-Größe");
    if (inMemory && start + n > MaxMemoryStreamSize) throw tooLarge("über der Grenze eines Speicher-Streams");
    bool room = true;
    try {
      room = target->HasRoomFor(start + n);
    } catch (const std::exception &e) {
      throw tooLarge(e.what());
    }
    if (!room) throw tooLarge("nicht genug Platz für das Ziel");
  }

  ProgressThrottle throttle(progress, n);
  // At least one byte, since n may be 0, and at most the receive buffer size: 10 announced bytes
  // need a chunk of 10. A negative n means the length is unknown and takes the full buffer.
  std::vector<uint8_t> chunk(static_cast<size_t>(
      std::clamp<int64_t>(n < 0 ? INT64_MAX : n, 1, static_cast<int64_t>(io_.RecvBufferSize))));
  int64_t received = 0;
  try {
    while (n < 0 || received < n) {
      // Never asks for more than the rest of this stream, so the value that follows stays on the
      // connection.
      size_t want = n < 0 ? chunk.size() : static_cast<size_t>(std::min<int64_t>(chunk.size(), n - received));
      size_t got;
      try {
        got = io_.ReadSome(chunk.data(), want);
      } catch (const ETcpError &e) {
        // Data that runs until the peer closes ends at a graceful close.
        if (n < 0 && e.reason() == ETcpError::Reason::ClosedGracefully) break;
        throw;
      }
      if (target) {
        // Needed for streams of unknown length, which skipped the checks before the loop.
        if (inMemory && target->GetPosition() + static_cast<int64_t>(got) > MaxMemoryStreamSize)
          throw tooLarge("über der Grenze eines Speicher-Streams");
        target->WriteBuffer(chunk.data(), got);
      }
      received += static_cast<int64_t>(got);
      throttle.chunkDone(received);
    }
    // Cuts off what an older, longer target still holds: 30 bytes received at position 0 of a
    // 100-byte stream leave 30.
    if (target && target->GetPosition() < target->GetSize()) target->SetSize(target->GetPosition());
  } catch (...) {
    rethrowAsTransferError();
  }
  throttle.finished();
}

void TIdIOHandlerHelper::WriteStream(TStream &source, const TBufferedStream_Progress &progress) {
  source.SetPosition(0);
  const int64_t n = source.GetSize();
  ProgressThrottle throttle(progress, n);
  try {
    // The size is a promise to the peer: exactly n bytes must follow, or it would take later
    // values for content.
    writeStreamSize(n);
    std::vector<uint8_t> chunk(
        static_cast<size_t>(std::clamp<int64_t>(n, 1, static_cast<int64_t>(io_.SendBufferSize))));
    int64_t sent = 0;
    while (sent < n) {
      size_t want = static_cast<size_t>(std::min<int64_t>(chunk.size(), n - sent));
      size_t got = source.Read(chunk.data(), want);
      // A source that ends early cannot keep the announced size, so the transfer fails instead of
      // looping forever on empty reads.
      if (got == 0) throw ETcpError(ETcpError::Reason::NoSourceData, "Keine Daten mehr im Quell-Stream");
      io_.WriteBytes(chunk.data(), got);
      sent += static_cast<int64_t>(got);
      throttle.chunkDone(sent);
    }
  } catch (...) {
    // Reports 100 on failure too, before the exception leaves; ReadStream does so only on success.
    throttle.finished();
    rethrowAsTransferError();
  }
  throttle.finished();
}

void TIdIOHandlerHelper::ReadFile(const std::filesystem::path &file,
                                  const TBufferedStream_Progress &progress) {
  std::unique_ptr<platform::TIncomingServerFile> stream;
  try {
    // Comes before ReadStream, so on failure the peer's size prefix and content are still unread
    // on the connection.
    stream = std::make_unique<platform::TIncomingServerFile>(file);
  } catch (const platform::EServerFileError &e) {
    throw platform::EFCreateError(e.what());
  }
  ReadStream(stream.get(), progress);
  try {
    // Reached only when ReadStream did not throw. A failure here comes after the whole stream was
    // read, so the connection is still in step.
    stream->Commit();
  } catch (const platform::EServerFileError &e) {
    throw platform::EWriteError(e.what());
  }
}

platform::TFileStream OpenRegularFileForReading(const std::filesystem::path &file) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; fstat before the first read refuses it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". " + std::strerror(errno));
  struct stat st {};
  // No stream object exists yet, so the descriptor must be closed by hand on this path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw platform::EFOpenError("Cannot open file \"" + file.string() + "\". Not a regular file");
  }
  return platform::TFileStream(fd, file);
}

void TIdIOHandlerHelper::WriteFile(const std::filesystem::path &file,
                                   const TBufferedStream_Progress &progress) {
  platform::TFileStream stream = OpenRegularFileForReading(file);
  WriteStream(stream, progress);
}

void TIdIOHandlerHelper::WriteSignature() {
  WriteGUID(TComSignature::Signature());
}
void TIdIOHandlerHelper::WriteOK() {
  WriteInt64(CMD_OK);
}
void TIdIOHandlerHelper::WriteError(const std::string &message) {
  // The code goes first: a reader learns from it that a String follows, which the other reply
  // codes here do not bring.
  WriteInt64(CMD_ERROR);
  WriteString(message);
}
void TIdIOHandlerHelper::WriteEnd() {
  WriteInt64(CMD_END);
}
void TIdIOHandlerHelper::WriteUnsupported() {
  WriteInt64(CMD_UNSUPPORTED);
}

} // namespace vesk::service
