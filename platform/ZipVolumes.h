#pragma once
// Split ZIP sets on one disk, in the standard split format: the volumes <base>.z01, <base>.z02, ...
// and last <base>.zip; the first volume starts with the split signature 50 4B 07 08; every header
// offset is relative to the start of its volume and carries its volume's number; no local or
// central header is cut by a volume boundary, and the end records lie together in the last volume.
// A set of one volume is a single .zip that begins with the split signature (as Info-ZIP writes it).
//
// This layer knows the format only; TZipArchiveWriter/TZipArchiveReader (ZipArchive.h) put libzip
// on top: libzip writes and reads one plain ZIP byte stream with absolute offsets, and the classes
// here map that stream onto the volumes and rewrite the central directory in between.
//
// Objects belong to one thread at a time; they own their file descriptors. Everything raises
// EZipFormatError with a text that names the file and the reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::platform {

class EZipFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Smallest volume size a split set may have (the end records must fit into one volume).
inline constexpr uint64_t kMinZipVolumeSize = 64 * 1024;

// File name of volume diskIndex (0-based) of a set of diskCount volumes whose last volume is
// zipName: the last is zipName itself, the others zipName with the extension ".z01", ".z02", ...
// (three or more digits from 100 on).
std::filesystem::path ZipVolumeName(const std::filesystem::path &zipName, uint32_t diskIndex,
                                    uint32_t diskCount);

// The files of the archive zipName in volume order (just zipName unless it is split). Raises when
// zipName is no readable archive or a volume is missing.
std::vector<std::filesystem::path> ZipVolumeFiles(const std::filesystem::path &zipName);

// Takes the byte stream of one plain ZIP archive (absolute offsets, as libzip writes it, with
// seeks back to rewrite local headers) and lays it into volumes of volumeSize bytes (0: one file
// without the split signature). Until Commit everything goes to hidden temporary files beside
// zipName; Commit rewrites the central directory for the split layout, always adds ZIP64 end
// records, syncs the files to disk and renames them into place (replacing an older set of the same
// name, whose surplus volumes are removed). Rollback, or destruction without Commit, removes every
// volume written so far and touches no existing file.
// Requires: volumeSize is 0 or at least kMinZipVolumeSize.
class TZipVolumeWriter {
public:
  TZipVolumeWriter(std::filesystem::path zipName, uint64_t volumeSize);
  ~TZipVolumeWriter();
  TZipVolumeWriter(const TZipVolumeWriter &) = delete;
  TZipVolumeWriter &operator=(const TZipVolumeWriter &) = delete;

  void Write(const void *data, size_t count); // at Position, which advances
  void Seek(uint64_t position);               // Requires: position <= Size()
  uint64_t Position() const { return pos_; }
  uint64_t Size() const;
  // The plain stream written so far, read back (Requires: position + count <= Size()).
  void ReadAt(uint64_t position, void *data, size_t count) { readAt(position, data, count); }
  // Keeps the first size bytes of the plain stream; writing goes on there. Requires: size <= Size().
  void Truncate(uint64_t size) { truncateTo(size); }

  // The archive comment (raw bytes, at most 65535) that Commit writes in place of the stream's own.
  // libzip refuses comments that are not UTF-8, and ours are Windows-1252.
  void SetComment(std::string rawBytes);
  // The name Commit gives the set, when it is decided only once the data is written.
  // Requires: a name in the folder of the first one.
  void SetZipName(std::filesystem::path zipName) { zipName_ = std::move(zipName); }

  // Returns the final file names in volume order.
  std::vector<std::filesystem::path> Commit();
  void Rollback();

private:
  struct Volume {
    std::filesystem::path temp;
    int fd = -1;
    uint64_t logicalStart = 0; // offset of its first byte in the plain stream
    uint64_t physStart = 0;    // bytes before it in the file (the split signature)
    uint64_t length = 0;       // bytes of the plain stream it holds
    uint64_t writtenBack = 0;  // bytes of the file handed to the disk's writeback so far
  };

  uint64_t capacity(const Volume &v) const;
  void startVolume();
  void append(const uint8_t *data, size_t count);
  void writeAt(uint64_t pos, const uint8_t *data, size_t count);
  void readAt(uint64_t pos, void *data, size_t count);
  size_t volumeOf(uint64_t pos) const;
  int fdOf(Volume &v);
  void appendRecord(const std::string &bytes); // never cut by a volume boundary
  void truncateTo(uint64_t pos);
  void closeAll();

  std::filesystem::path zipName_;
  uint64_t volumeSize_;
  std::string tempStem_;
  std::optional<std::string> comment_;
  std::vector<Volume> volumes_;
  uint64_t pos_ = 0;
  bool done_ = false;
};

// A read-only view of an archive (split or not) as one plain ZIP byte stream with absolute offsets
// and a single volume: the volumes' bytes one after the other up to the central directory, then a
// central directory and end records rebuilt for that layout. libzip reads archives through it.
// Raises EZipFormatError from the constructor when the file is no archive, a record is damaged or
// a volume is missing or too short.
class TZipVolumeReader {
public:
  explicit TZipVolumeReader(const std::filesystem::path &zipName);
  ~TZipVolumeReader();
  TZipVolumeReader(const TZipVolumeReader &) = delete;
  TZipVolumeReader &operator=(const TZipVolumeReader &) = delete;

  uint64_t Size() const { return dataLength_ + tail_.size(); }
  // Reads up to count bytes at pos; returns the number read (0 at the end). Raises on I/O errors.
  size_t ReadAt(uint64_t pos, void *data, size_t count);

  const std::vector<std::filesystem::path> &Volumes() const { return paths_; }
  bool IsSplit() const { return paths_.size() > 1 || splitSignature_; }
  const std::string &Comment() const { return comment_; } // raw bytes as stored

private:
  std::vector<std::filesystem::path> paths_;
  std::vector<uint64_t> starts_; // offset of each volume in the joined stream
  std::vector<uint64_t> sizes_;
  std::vector<int> fds_;
  uint64_t dataLength_ = 0;
  std::string tail_;
  std::string comment_;
  bool splitSignature_ = false;
};

} // namespace vesk::platform
