/*
 * Moves bytes between memory, files and callers through a few virtual calls. The base class builds
 * exact-count transfers and CopyFrom on Read, Write and Seek, so a subclass may move fewer bytes
 * than asked. TBufferedFileStream puts one buffer before the descriptor and uses it for read-ahead
 * or for pending writes, never both: Read first writes out what is pending, Write first gives back
 * what was read ahead. The free functions at the end handle whole files; WriteFileAtomic renames
 * over its target only after the new contents are synced and closed.
 */
#include "platform/Stream.h"
#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vesk::platform {

namespace {

std::string reason() {
  return std::strerror(errno);
}

int whence(SeekOrigin origin) {
  switch (origin) {
  case SeekOrigin::Beginning:
    return SEEK_SET;
  case SeekOrigin::Current:
    return SEEK_CUR;
  case SeekOrigin::End:
    break;
  }
  return SEEK_END;
}

} // namespace

// Measures by seeking to the end and back, so it needs a stream that can seek; the caller's
// position is restored.
int64_t TStream::GetSize() {
  const int64_t pos = Seek(0, SeekOrigin::Current);
  const int64_t size = Seek(0, SeekOrigin::End);
  Seek(pos, SeekOrigin::Beginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError("Stream size cannot be changed");
}

bool TStream::HasRoomFor(int64_t) {
  return true;
}

void TStream::ReadBuffer(void *buffer, size_t count) {
  auto *p = static_cast<uint8_t *>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = Read(p + done, count - done);
    // A short read just continues the loop; only 0 bytes means the source ended early. The bytes
    // read until then stay in buffer and the position stays advanced.
    if (n == 0) throw EReadError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void *buffer, size_t count) {
  const auto *p = static_cast<const uint8_t *>(buffer);
  size_t done = 0;
  while (done < count) {
    const size_t n = Write(p + done, count - done);
    if (n == 0) throw EWriteError("Stream write error");
    done += n;
  }
}

int64_t TStream::CopyFrom(TStream &source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // At most 1 MiB is held at a time: 2,500,000 bytes move as 1,048,576, 1,048,576 and 402,848.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t left = count;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= static_cast<int64_t>(n);
  }
  return count;
}

// --- TMemoryStream

size_t TMemoryStream::Read(void *buffer, size_t count) {
  // The position may lie past the end after a Seek; returning here also keeps the subtraction
  // below from wrapping around.
  if (pos_ >= data_.size()) return 0;
  const size_t n = std::min(count, data_.size() - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

size_t TMemoryStream::Write(const void *buffer, size_t count) {
  // Without this, an empty write at a position past the end would grow the block.
  if (count == 0) return 0;
  // A gap left by seeking past the end is filled with zeros: size 4, position 10 and a write of 3
  // bytes give size 13 with bytes 4 to 9 zero.
  if (pos_ + count > data_.size()) data_.resize(pos_ + count);
  std::memcpy(data_.data() + pos_, buffer, count);
  pos_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::Beginning ? 0
                 : origin == SeekOrigin::Current ? static_cast<int64_t>(pos_)
                                                 : static_cast<int64_t>(data_.size());
  const int64_t target = base + offset;
  // Only a negative target is refused. A target past the end is kept, and the block does not grow
  // until something is written there.
  if (target < 0) throw EStreamError("Invalid stream position");
  pos_ = static_cast<size_t>(target);
  return target;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(newSize));
  pos_ = std::min(pos_, data_.size());
}

void TMemoryStream::Clear() {
  data_.clear();
  pos_ = 0;
}

// Replaces the contents with the whole source, whatever its position was, and leaves this stream
// at its start.
void TMemoryStream::LoadFromStream(TStream &source) {
  source.SetPosition(0);
  const int64_t size = source.GetSize();
  data_.resize(static_cast<size_t>(size));
  if (size > 0) source.ReadBuffer(data_.data(), data_.size());
  pos_ = 0;
}

void TMemoryStream::LoadFromFile(const std::filesystem::path &file) {
  TFileStream in(file, FileMode::OpenRead);
  LoadFromStream(in);
}

// Writes at the target's current position and leaves this stream's own position alone.
void TMemoryStream::SaveToStream(TStream &target) const {
  if (!data_.empty()) target.WriteBuffer(data_.data(), data_.size());
}

void TMemoryStream::SaveToFile(const std::filesystem::path &file) const {
  TFileStream out(file, FileMode::Create);
  SaveToStream(out);
  // Closed by hand because the destructor ignores the result of close, and a failed save would go
  // unnoticed.
  out.Close();
}

// --- TFileStream

TFileStream::TFileStream(const std::filesystem::path &file, FileMode mode, unsigned permissions)
    : file_(file) {
  int flags = O_CLOEXEC;
  switch (mode) {
  case FileMode::Create:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case FileMode::CreateNew:
    flags |= O_RDWR | O_CREAT | O_EXCL;
    break;
  case FileMode::OpenRead:
    flags |= O_RDONLY;
    break;
  case FileMode::OpenWrite:
    // Neither creates nor truncates: old bytes outside the written range remain.
    flags |= O_WRONLY;
    break;
  case FileMode::OpenReadWrite:
    flags |= O_RDWR;
    break;
  }
  fd_ = ::open(file.c_str(), flags, permissions);
  if (fd_ < 0) {
    const std::string text = "\"" + file.string() + "\". " + reason();
    if (mode == FileMode::Create || mode == FileMode::CreateNew)
      throw EFCreateError("Cannot create file " + text);
    throw EFOpenError("Cannot open file " + text);
  }
  struct stat st {};
  // Opening a directory read-only succeeds, so it has to be caught here. The descriptor is closed
  // by hand because the destructor does not run when a constructor throws.
  if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw EFOpenError("Cannot open file \"" + file.string() + "\". Is a directory");
  }
}

TFileStream::TFileStream(int fd, const std::filesystem::path &file) : file_(file), fd_(fd) {}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void *buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EReadError("Stream read error: " + file_.string() + ": " + reason());
  }
}

// May write less than count, which WriteBuffer makes up for. A call interrupted by a signal before
// any byte moved is repeated.
size_t TFileStream::Write(const void *buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::write(fd_, buffer, count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) throw EWriteError("Stream write error: " + file_.string() + ": " + reason());
  }
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  const off_t pos = ::lseek(fd_, offset, whence(origin));
  if (pos < 0) throw EStreamError("Seek failed: " + file_.string() + ": " + reason());
  return pos;
}

int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw EStreamError("Cannot read size: " + file_.string() + ": " + reason());
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(fd_, newSize) != 0)
    throw EStreamError("Cannot set size: " + file_.string() + ": " + reason());
  // ftruncate leaves the file offset where it was. With the position at 100 and a cut to 40, the
  // next write would otherwise leave a gap of zeros from 40 to 100.
  if (GetPosition() > newSize) Seek(newSize, SeekOrigin::Beginning);
}

bool TFileStream::HasRoomFor(int64_t newSize) {
  struct statvfs fsInfo {};
  if (::fstatvfs(fd_, &fsInfo) != 0) return true; // unknown: the writes will tell
  const int64_t size = GetSize();
  if (newSize <= size) return true;
  // Room is counted in blocks open to unprivileged users; 128 bits keep the product from
  // overflowing. Only the growth has to fit: from 1000 to 5000 bytes needs 4000, so one free block
  // of 4096 is enough.
  const auto free = static_cast<unsigned __int128>(fsInfo.f_bavail) * fsInfo.f_frsize;
  return static_cast<unsigned __int128>(newSize - size) <= free;
}

void TFileStream::Flush() {
  // fsync reports EINVAL for descriptors that cannot be synced, such as pipes; that does not count
  // as a failure.
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL)
    throw EWriteError("Stream write error: " + file_.string() + ": " + reason());
}

void TFileStream::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  // Cleared before the close, so that after a failure the destructor does not close the same
  // number again.
  fd_ = -1;
  if (::close(fd) != 0) throw EWriteError("Stream write error: " + file_.string() + ": " + reason());
}

// --- TBufferedFileStream

TBufferedFileStream::TBufferedFileStream(const std::filesystem::path &file, FileMode mode, size_t bufferSize,
                                         unsigned permissions)
    : TFileStream(file, mode, permissions), buffer_(std::max<size_t>(bufferSize, 512)) {}

TBufferedFileStream::~TBufferedFileStream() {
  try {
    flushWrites();
  } catch (...) {
    // Close() is the place to learn about a failing write; a destructor must not throw.
  }
}

void TBufferedFileStream::flushWrites() {
  size_t done = 0;
  while (done < writeLen_) {
    const size_t n = TFileStream::Write(buffer_.data() + done, writeLen_ - done);
    if (n == 0) throw EWriteError("Stream write error: " + file_.string());
    done += n;
  }
  writeLen_ = 0;
}

void TBufferedFileStream::dropReadAhead() {
  // The descriptor is ahead of the caller by the unread bytes. With 512 read and 100 taken it
  // moves back 412, to where the caller believes it is.
  if (readLen_ > readPos_) TFileStream::Seek(-static_cast<int64_t>(readLen_ - readPos_), SeekOrigin::Current);
  readPos_ = readLen_ = 0;
}

size_t TBufferedFileStream::Read(void *buffer, size_t count) {
  flushWrites();
  auto *out = static_cast<uint8_t *>(buffer);
  size_t done = 0;
  while (done < count) {
    if (readPos_ == readLen_) {
      // With the buffer empty, a request at least as large as the buffer goes straight to the
      // caller's memory in a single read, which may come up short.
      if (count - done >= buffer_.size()) {
        const size_t n = TFileStream::Read(out + done, count - done);
        done += n;
        break;
      }
      readPos_ = 0;
      readLen_ = TFileStream::Read(buffer_.data(), buffer_.size());
      if (readLen_ == 0) break;
    }
    const size_t n = std::min(count - done, readLen_ - readPos_);
    std::memcpy(out + done, buffer_.data() + readPos_, n);
    readPos_ += n;
    done += n;
  }
  return done;
}

size_t TBufferedFileStream::Write(const void *buffer, size_t count) {
  dropReadAhead();
  const auto *in = static_cast<const uint8_t *>(buffer);
  // With a buffer of 32768, 30000 pending bytes and 5000 new ones, the 30000 are written out and
  // the 5000 then start the emptied buffer. Data as large as the buffer bypasses it.
  if (writeLen_ + count > buffer_.size()) {
    flushWrites();
    if (count >= buffer_.size()) {
      size_t done = 0;
      while (done < count)
        done += TFileStream::Write(in + done, count - done);
      return count;
    }
  }
  std::memcpy(buffer_.data() + writeLen_, in, count);
  writeLen_ += count;
  return count;
}

int64_t TBufferedFileStream::Seek(int64_t offset, SeekOrigin origin) {
  // Answers a position query without emptying the buffer. After a read-ahead of 32768 bytes from 0
  // with 100 taken, it is 32768 + 0 - 32668 = 100.
  if (origin == SeekOrigin::Current && offset == 0)
    return TFileStream::Seek(0, SeekOrigin::Current) + static_cast<int64_t>(writeLen_) -
           static_cast<int64_t>(readLen_ - readPos_);
  // Pending bytes belong at the old position, so they go out before the move. Dropping the
  // read-ahead makes an offset from Current count from the caller's position.
  flushWrites();
  dropReadAhead();
  return TFileStream::Seek(offset, origin);
}

int64_t TBufferedFileStream::GetSize() {
  flushWrites();
  return TFileStream::GetSize();
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  // Bytes still pending after the cut would be written later and could grow the file again.
  flushWrites();
  dropReadAhead();
  TFileStream::SetSize(newSize);
}

void TBufferedFileStream::Flush() {
  flushWrites();
  TFileStream::Flush();
}

void TBufferedFileStream::Close() {
  if (fd_ < 0) return;
  try {
    flushWrites();
  } catch (...) {
    // Discards what could not be written, so the destructor does not try it again on a closed
    // descriptor.
    writeLen_ = 0;
    TFileStream::Close();
    throw;
  }
  TFileStream::Close();
}

// --- whole files

void WriteFileAtomic(const std::filesystem::path &file, const std::string &bytes, unsigned permissions,
                     TReplacedFile replaced) {
  const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::random_device rd;
  // The same folder keeps the rename within one file system. Should the random name already exist,
  // CreateNew fails instead of overwriting it.
  const auto temp = folder / ("." + file.filename().string() + "." + std::to_string(rd()) + ".tmp");
  struct stat old {};
  const bool keep =
      replaced == TReplacedFile::KeepOwnerAndMode && ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (keep) permissions = old.st_mode & 07777;
  try {
    // Set-id and sticky bits are left out at creation; the fchmod below adds them once the owner
    // is settled.
    TFileStream out(temp, FileMode::CreateNew, permissions & 0777);
    // Owner and group before the mode: a change of owner clears the set-id bits.
    if (keep && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(out.Handle(), old.st_uid, old.st_gid) != 0)
      throw EWriteError("Cannot give \"" + file.string() + "\" its owner and group back: " + reason());
    ::fchmod(out.Handle(), permissions); // the umask must not widen or narrow what the caller asked for
    out.WriteString(bytes);
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    out.Flush();
    out.Close();
    if (::rename(temp.c_str(), file.c_str()) != 0)
      throw EWriteError("Cannot replace \"" + file.string() + "\": " + reason());
  } catch (const EStreamError &e) {
    ::unlink(temp.c_str());
    // Open, create and write failures all leave as EWriteError, so callers have one stream error
    // type to catch.
    throw EWriteError(e.what());
  }
  SyncFolder(folder);
}

std::string ReadAllFromDescriptor(int fd) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError(reason());
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

std::string ReadWholeFile(const std::filesystem::path &file) {
  // Read to the end rather than trusting the size: files of /proc report a size of 0.
  TFileStream in(file, FileMode::OpenRead);
  try {
    return ReadAllFromDescriptor(in.Handle());
  } catch (const EReadError &e) {
    // The descriptor reader knows no file name, so it is added here.
    throw EReadError("Stream read error: " + file.string() + ": " + e.what());
  }
}

} // namespace vesk::platform
