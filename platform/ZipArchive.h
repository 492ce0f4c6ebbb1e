#pragma once
// ZIP archives over libzip, split into volumes by ZipVolumes.h: writing a new archive from files
// (deflate at a level, WinZip AES-256 or traditional encryption when a password is given, an archive
// comment of raw bytes, ZIP64 records always) and reading an archive or split set back (entries,
// comment, extraction).
//
// Deflating runs on a pool of threads (ParallelDeflate.h); libzip takes the joined stream as the
// entry's compressed data and enciphers it, so an entry is an ordinary deflate entry. Files that
// are known only once the entries are written (FilesAfter) follow them in a second pass of libzip,
// which keeps every byte written so far and writes only those files and a new central directory.
//
// Entry names are stored as given; callers pass bare file names. Extraction writes a temporary
// file beside the target and renames it over the target only when the entry was read completely
// and its checksum matched, so a failed entry never leaves a half-written file under its name.
//
// Objects belong to one thread at a time. Failures raise EZipError; a failure that concerns one
// file (a source that cannot be read, an entry that cannot be extracted) raises EZipFileFailure
// with the file's name, libzip's error code and its text. Passwords never appear in error texts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vesk::platform {

class EZipError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class EZipFileFailure : public EZipError {
public:
  EZipFileFailure(std::string fileName, int errorCode, std::string errorMessage);
  const std::string &FileName() const { return fileName_; }
  int ErrorCode() const { return errorCode_; }
  const std::string &ErrorMessage() const { return errorMessage_; }

private:
  std::string fileName_;
  int errorCode_;
  std::string errorMessage_;
};

// Percentage 0..100 of the work of one Close or Extract; called often, callers throttle.
using TZipProgress = std::function<void(double percent)>;

enum class TZipEncryption { Aes256, Traditional };

struct TZipWriteOptions {
  int CompressionLevel = 6; // 0 stores, 1..9 deflate
  uint64_t VolumeSize = 0;  // bytes per volume; 0: one file (Requires: 0 or >= kMinZipVolumeSize)
  std::string Password;     // non-empty: every entry enciphered with it
  TZipEncryption Encryption = TZipEncryption::Aes256; // WinZip AES-256 or traditional PKWARE
  unsigned Threads = 0; // threads that deflate; 0: the cores this process may use
  std::string Comment;  // raw bytes of the archive comment (at most 65535)
  TZipProgress Progress;
  // Input bytes of every entry taken so far (the only progress a stream of unknown length has).
  std::function<void(uint64_t bytes)> BytesProgress;
  // Called once the entries added before Close are written: files that follow them (source, entry
  // name), packed like AddFile's, when what they are is known only then. What it raises fails Close.
  std::function<std::vector<std::pair<std::filesystem::path, std::string>>()> FilesAfter;
  // Called once every entry's data is written, before the central directory: the archive's final
  // comment (raw bytes) and name (in the same folder) may change here. What it raises fails Close.
  std::function<void(std::string &comment, std::filesystem::path &zipName)> BeforeCommit;
};

// An entry's bytes as they come: fills up to count bytes, returns their number, 0 only at the end.
// What it raises fails Close (the archive is then not written).
using TZipStreamInput = std::function<size_t(void *data, size_t count)>;

// Collects files and streams, then writes the archive in Close. Nothing exists under the archive's name
// before Close succeeds; a failed Close leaves no volume behind and an older archive of that name intact.
class TZipArchiveWriter {
public:
  TZipArchiveWriter(std::filesystem::path zipName, TZipWriteOptions options);
  ~TZipArchiveWriter();
  TZipArchiveWriter(const TZipArchiveWriter &) = delete;
  TZipArchiveWriter &operator=(const TZipArchiveWriter &) = delete;

  // Raises EZipFileFailure when source is no readable regular file, EZipError for a duplicate name.
  void AddFile(const std::filesystem::path &source, const std::string &entryName);
  // An entry read from input during Close, once and in order (its length is not known before).
  // Raises EZipError for a duplicate name.
  void AddStream(TZipStreamInput input, const std::string &entryName, time_t mtime);
  // Writes every volume and the central directory, synced to disk; returns the volumes in order.
  std::vector<std::filesystem::path> Close();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct TZipEntry {
  std::string Name; // as stored, UTF-8
  uint64_t Size = 0;
  bool IsDirectory = false;
  bool Encrypted = false;
};

// One entry of an open archive read as a stream, inflated and deciphered as the bytes are asked for.
// Read raises EZipFileFailure when the entry's data cannot be read, ends before its size or fails its
// CRC (checked at its end, so the last Read before 0 is the one that proves it). Must not outlive its
// archive; one thread at a time.
class TZipEntryStream {
public:
  ~TZipEntryStream();
  TZipEntryStream(const TZipEntryStream &) = delete;
  TZipEntryStream &operator=(const TZipEntryStream &) = delete;
  // Up to ASize bytes into AData; 0 at the entry's end.
  size_t Read(char *AData, size_t ASize);
  // The bytes read so far.
  uint64_t Position() const { return position_; }

private:
  friend class TZipArchiveReader;
  TZipEntryStream(void *file, std::string name) : file_(file), name_(std::move(name)) {}
  void *file_;
  std::string name_;
  uint64_t position_ = 0;
};

// An open archive (plain or split). The constructor raises EZipError when the file is no valid
// archive (missing, foreign, damaged, a volume missing).
class TZipArchiveReader {
public:
  explicit TZipArchiveReader(const std::filesystem::path &zipName, const std::string &password = {});
  ~TZipArchiveReader();
  TZipArchiveReader(const TZipArchiveReader &) = delete;
  TZipArchiveReader &operator=(const TZipArchiveReader &) = delete;

  const std::vector<TZipEntry> &Entries() const;
  const std::string &Comment() const; // raw bytes
  const std::vector<std::filesystem::path> &Volumes() const;
  bool IsSplit() const;

  // Entry index as a stream (raises EZipFileFailure when it cannot be opened).
  std::unique_ptr<TZipEntryStream> OpenEntry(size_t index);
  // Extracts entry index to the file target (replacing it). onBytes gets the bytes written so far.
  void Extract(size_t index, const std::filesystem::path &target,
               const std::function<void(uint64_t)> &onBytes = {});

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True when zipName opens as an archive.
bool IsZipArchive(const std::filesystem::path &zipName);

// The bare file name an entry may be written under: the name after the last '/' or '\'. Empty for
// a folder entry. Raises EZipError for names that try to leave the target folder: absolute names
// ("/x", "\x", "C:x"), names with a ".." component, and names with a NUL byte.
std::string ZipEntryBareName(const std::string &entryName);

// Name and version of the ZIP library in use: "libzip" and its version text, such as "1.7.3".
std::string ZipEngineName();
std::string ZipEngineVersion();

} // namespace vesk::platform
