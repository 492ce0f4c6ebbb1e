#pragma once
// Byte streams with the semantics the product's units were written against: a position, a size that
// can be set, short reads at the end, and ReadBuffer/WriteBuffer that raise when the full count does
// not move. Positions and sizes are signed 64-bit so files over 4 GiB work everywhere.
//
// A stream object belongs to one thread at a time. Streams that own a file descriptor close it on
// destruction; copying is deleted.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {

class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

enum class SeekOrigin { Beginning, Current, End };

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream &) = delete;
  TStream &operator=(const TStream &) = delete;

  // Reads up to count bytes; returns the number read (0 at the end).
  virtual size_t Read(void *buffer, size_t count) = 0;
  // Writes up to count bytes; returns the number written.
  virtual size_t Write(const void *buffer, size_t count) = 0;
  // Moves the position; returns the new position. Raises EStreamError when the stream cannot seek.
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual int64_t GetSize();
  // Raises EStreamError when the stream cannot change its size.
  virtual void SetSize(int64_t newSize);
  // Whether the stream could grow to newSize bytes, asked without growing it (a file asks its file
  // system for the free room). True unless the stream knows better.
  virtual bool HasRoomFor(int64_t newSize);

  int64_t GetPosition() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t pos) { Seek(pos, SeekOrigin::Beginning); }

  // Raise EReadError / EWriteError unless exactly count bytes move.
  void ReadBuffer(void *buffer, size_t count);
  void WriteBuffer(const void *buffer, size_t count);
  void WriteString(const std::string &bytes) { WriteBuffer(bytes.data(), bytes.size()); }

  // Copies count bytes from source at its position; count 0 copies the whole source from position 0.
  // Returns the number of bytes copied; raises EReadError when the source ends early.
  int64_t CopyFrom(TStream &source, int64_t count);
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(bytes.begin(), bytes.end()) {}

  size_t Read(void *buffer, size_t count) override;
  size_t Write(const void *buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;

  void Clear();
  const uint8_t *Memory() const { return data_.data(); }
  uint8_t *Memory() { return data_.data(); }
  std::string DataString() const { return std::string(data_.begin(), data_.end()); }
  void LoadFromStream(TStream &source);
  void LoadFromFile(const std::filesystem::path &file);
  void SaveToStream(TStream &target) const;
  void SaveToFile(const std::filesystem::path &file) const;

private:
  std::vector<uint8_t> data_;
  size_t pos_ = 0;
};

// Open modes of file streams.
enum class FileMode {
  Create,    // create or truncate, read and write
  CreateNew, // create, fail when the file exists (never replaces a file)
  OpenRead,
  OpenWrite,
  OpenReadWrite,
};

// An unbuffered file stream over a POSIX descriptor. Raises EFOpenError / EFCreateError with the
// file name and the system's reason when the file cannot be opened.
class TFileStream : public TStream {
public:
  TFileStream(const std::filesystem::path &file, FileMode mode, unsigned permissions = 0644);
  // Takes over an open descriptor of the file (closed with the stream).
  TFileStream(int fd, const std::filesystem::path &file);
  ~TFileStream() override;

  size_t Read(void *buffer, size_t count) override;
  size_t Write(const void *buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  bool HasRoomFor(int64_t newSize) override;

  const std::filesystem::path &FileName() const { return file_; }
  int Handle() const { return fd_; }
  // Flushes to the disk (fsync); raises EWriteError on failure.
  virtual void Flush();
  // Closes now and reports a failing close (EWriteError), which a destructor cannot.
  virtual void Close();

protected:
  std::filesystem::path file_;
  int fd_ = -1;
};

// A file stream with a read/write buffer; the buffer is written back before a seek, a size change,
// Flush and Close. A destructor that finds unwritten data writes it but cannot report a failure:
// call Close when the result matters.
class TBufferedFileStream : public TFileStream {
public:
  TBufferedFileStream(const std::filesystem::path &file, FileMode mode, size_t bufferSize = 32768,
                      unsigned permissions = 0644);
  ~TBufferedFileStream() override;

  size_t Read(void *buffer, size_t count) override;
  size_t Write(const void *buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  void Flush() override;
  void Close() override;

private:
  void flushWrites();
  void dropReadAhead();

  std::vector<uint8_t> buffer_;
  size_t readPos_ = 0, readLen_ = 0; // unread bytes of the read-ahead
  size_t writeLen_ = 0;              // bytes waiting to be written
};

// What an atomic write does with the file it replaces: the new file gets the given mode (Replace),
// or takes the old file's owner, group and mode, the given mode only when there is none yet (Keep).
enum class TReplacedFile { Replace, KeepOwnerAndMode };

// Writes bytes to a file atomically: a temporary file in the same folder with the given mode, fsync,
// rename over the target, fsync of the folder. On failure the old file is untouched and the
// temporary file is gone; raises EWriteError with the reason (also when the old file's owner and
// group cannot be given to the new one).
void WriteFileAtomic(const std::filesystem::path &file, const std::string &bytes, unsigned permissions = 0644,
                     TReplacedFile replaced = TReplacedFile::Replace);

// Reads from an open descriptor to its end (the descriptor stays open); raises EReadError with the
// system's reason.
std::string ReadAllFromDescriptor(int fd);

// Reads a whole file; raises EFOpenError / EReadError.
std::string ReadWholeFile(const std::filesystem::path &file);

} // namespace vesk::platform
