/*
 * Maps one continuous archive stream onto volume files and back, so that code above it can work as
 * if the archive were a single file. The writer keeps logical positions apart from physical ones,
 * takes writes and seeks into hidden temporary files, and in Commit parses the single-file
 * directory at the stream's end, cuts it off and writes it again with volume numbers and offsets
 * within volumes. Only then are the files synced and renamed to their final names. The reader does
 * the reverse: it opens the last volume, finds the others through its end records, and serves
 * their joined bytes followed by a directory rebuilt in memory for one disk. Both directions share
 * the parse and build helpers, which keep ZIP64 values at full width between reading and writing.
 */
#include "platform/ZipVolumes.h"
#include "platform/FileDescriptor.h"

#include "platform/Guid.h"
#include "platform/ServerFiles.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vesk::platform {

namespace {

// Signatures are written as the little-endian numbers get32 yields: the bytes 'P', 'K', 3, 4 read
// as 0x04034b50.
constexpr uint32_t kSigLocal = 0x04034b50;
constexpr uint32_t kSigCentral = 0x02014b50;
constexpr uint32_t kSigEnd = 0x06054b50;
constexpr uint32_t kSigEnd64 = 0x06064b50;
constexpr uint32_t kSigLocator64 = 0x07064b50;
constexpr uint32_t kSigSplit = 0x08074b50;
constexpr uint32_t kSigSingleSplit = 0x30304b50; // "PK00": a split set that needed one volume
// Sizes of the fixed parts only; names, extra fields and comments follow them. kEnd64Size counts
// the whole record, including its 4-byte signature and 8-byte size field.
constexpr size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
// Damaged end records must not make us allocate or walk without bound.
constexpr uint64_t kMaxCentralDirectory = 256ull << 20;
constexpr uint64_t kWriteBackStep = 8ull << 20;
// Bounds both the volumes a writer may start and the disk count a reader accepts from end records.
constexpr uint64_t kMaxVolumes = 100000;

std::string reason() {
  return std::strerror(errno);
}

// Reads little-endian whatever the host's order: bytes 34 12 give 0x1234. The cast to uint8_t
// comes first because a signed char of 0x80 or more would spread its sign over the upper byte.
// There is no bounds check, so callers test the length beforehand.
uint16_t get16(const std::string &b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
// The upper half is widened before the shift; as a promoted int, a value of 0x8000 or more would
// be shifted into the sign bit.
uint32_t get32(const std::string &b, size_t at) {
  return get16(b, at) | uint32_t(get16(b, at + 2)) << 16;
}
uint64_t get64(const std::string &b, size_t at) {
  return get32(b, at) | uint64_t(get32(b, at + 4)) << 32;
}
// The put functions overwrite bytes that must already exist; the add functions grow the string and
// then put into the new bytes.
void put16(std::string &b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void add16(std::string &b, uint16_t v) {
  b.append(2, '\0');
  put16(b, b.size() - 2, v);
}
void add32(std::string &b, uint32_t v) {
  b.append(4, '\0');
  put32(b, b.size() - 4, v);
}
void add64(std::string &b, uint64_t v) {
  add32(b, static_cast<uint32_t>(v));
  add32(b, static_cast<uint32_t>(v >> 32));
}

// Reads exactly count bytes or throws. pread may return fewer than asked, so the loop continues
// from where it stopped, and an end of file before count is reached counts as an error. The
// descriptor's own file offset is neither used nor moved.
void preadAll(int fd, void *data, size_t count, uint64_t at, const fs::path &file) {
  auto *p = static_cast<uint8_t *>(data);
  while (count > 0) {
    const ssize_t n = ::pread(fd, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EZipFormatError("Cannot read " + file.string() + ": " + reason());
    if (n == 0) throw EZipFormatError(file.string() + " ends unexpectedly");
    p += n, at += static_cast<uint64_t>(n), count -= static_cast<size_t>(n);
  }
}

void pwriteAll(int fd, const void *data, size_t count, uint64_t at, const fs::path &file) {
  const auto *p = static_cast<const uint8_t *>(data);
  while (count > 0) {
    const ssize_t n = ::pwrite(fd, p, count, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EZipFormatError("Cannot write " + file.string() + ": " + reason());
    p += n, at += static_cast<uint64_t>(n), count -= static_cast<size_t>(n);
  }
}

// What the end records of an archive say.
struct EndInfo {
  // Disk numbers count from zero, totalDisks from one. Offsets are relative to the start of the
  // disk they belong to, which for a single-file stream is the stream itself.
  uint32_t thisDisk = 0, cdDisk = 0, totalDisks = 1;
  uint64_t entriesThisDisk = 0, entries = 0, cdSize = 0, cdOffset = 0;
  bool zip64 = false;
  uint32_t zip64Disk = 0;
  uint64_t zip64Offset = 0;
  std::string comment;
};

// Finds the end record in the last bytes of a stream (tail) and the ZIP64 locator before it.
EndInfo parseEnd(const std::string &tail, const std::string &what) {
  if (tail.size() < kEndSize) throw EZipFormatError(what + " is too short for an archive");
  std::optional<size_t> at;
  // Searches backwards, starting at the last place where a whole record fits. A signature alone is
  // not enough, as a comment may contain the same bytes: the comment length must also reach
  // exactly to the end. In a 100-byte tail with a 5-byte comment, p = 73 matches because 73 + 22 +
  // 5 = 100.
  for (size_t p = tail.size() - kEndSize + 1; p-- > 0;) {
    if (get32(tail, p) == kSigEnd && p + kEndSize + get16(tail, p + 20) == tail.size()) {
      at = p;
      break;
    }
  }
  if (!at) throw EZipFormatError(what + " has no end of central directory record");
  EndInfo e;
  const size_t p = *at;
  e.thisDisk = get16(tail, p + 4);
  e.cdDisk = get16(tail, p + 6);
  e.entriesThisDisk = get16(tail, p + 8);
  e.entries = get16(tail, p + 10);
  e.cdSize = get32(tail, p + 12);
  e.cdOffset = get32(tail, p + 16);
  e.comment = tail.substr(p + kEndSize);
  e.totalDisks = e.thisDisk + 1;
  // The locator has a fixed size and stands directly before the end record. It only says where the
  // ZIP64 record is; the caller reads that record and passes it to applyEnd64, and until then the
  // 16- and 32-bit values above may be mere overflow markers.
  if (p >= kLocatorSize && get32(tail, p - kLocatorSize) == kSigLocator64) {
    const size_t l = p - kLocatorSize;
    e.zip64 = true;
    e.zip64Disk = get32(tail, l + 4);
    e.zip64Offset = get64(tail, l + 8);
    e.totalDisks = get32(tail, l + 16);
  }
  return e;
}

// Replaces the narrow values of the end record with the full ones. The comment and totalDisks stay
// as parseEnd left them, since the ZIP64 record is not read for either.
void applyEnd64(EndInfo &e, const std::string &rec, const std::string &what) {
  if (rec.size() < kEnd64Size || get32(rec, 0) != kSigEnd64)
    throw EZipFormatError(what + ": damaged ZIP64 end of central directory record");
  e.thisDisk = get32(rec, 16);
  e.cdDisk = get32(rec, 20);
  e.entriesThisDisk = get64(rec, 24);
  e.entries = get64(rec, 32);
  e.cdSize = get64(rec, 40);
  e.cdOffset = get64(rec, 48);
}

// One central directory header, taken apart so that its place can be written anew.
struct CentralEntry {
  // Kept as raw bytes so that fields not handled here, such as times, CRC and attributes, pass
  // through unchanged.
  std::string head;                 // the fixed part
  std::string name, extra, comment; // extra without the ZIP64 field
  // Full values, with any ZIP64 markers already resolved; offset is relative to the start of disk.
  uint64_t usize = 0, csize = 0, offset = 0;
  uint32_t disk = 0;
};

// Succeeds only when the headers fill cd exactly and their number equals expected; an empty
// directory with expected 0 gives an empty list.
std::vector<CentralEntry> parseCentral(const std::string &cd, uint64_t expected, const std::string &what) {
  std::vector<CentralEntry> out;
  const std::string damaged = what + ": damaged central directory";
  size_t p = 0;
  while (p < cd.size()) {
    // The length is tested first, because get32 would otherwise read past the end of cd.
    if (cd.size() - p < kCentralSize || get32(cd, p) != kSigCentral) throw EZipFormatError(damaged);
    CentralEntry e;
    e.head = cd.substr(p, kCentralSize);
    const size_t nlen = get16(cd, p + 28), elen = get16(cd, p + 30), clen = get16(cd, p + 32);
    if (cd.size() - p - kCentralSize < nlen + elen + clen) throw EZipFormatError(damaged);
    e.csize = get32(cd, p + 20);
    e.usize = get32(cd, p + 24);
    e.disk = get16(cd, p + 34);
    e.offset = get32(cd, p + 42);
    e.name = cd.substr(p + kCentralSize, nlen);
    const std::string extra = cd.substr(p + kCentralSize + nlen, elen);
    e.comment = cd.substr(p + kCentralSize + nlen + elen, clen);
    // Walks the extra fields, each an id and a length of two bytes followed by its data. A
    // remainder of fewer than four bytes cannot be a field and is dropped.
    for (size_t x = 0; x + 4 <= extra.size();) {
      const uint16_t id = get16(extra, x), len = get16(extra, x + 2);
      if (extra.size() - x - 4 < len) throw EZipFormatError(damaged);
      // The ZIP64 field is used up here and not copied to e.extra, because buildCentral makes a
      // new one that fits the new offset and disk; keeping both would give the entry two.
      if (id == 0x0001) {
        size_t f = x + 4;
        const size_t end = f + len;
        auto take64 = [&](uint64_t &v) {
          if (end - f < 8) throw EZipFormatError(damaged);
          v = get64(extra, f);
          f += 8;
        };
        // The field holds only those values whose narrow counterpart is all ones, in this fixed
        // order. If just the offset is marked, its first 8 bytes are the offset, so reordering
        // these lines would assign values to the wrong members.
        if (e.usize == 0xffffffff) take64(e.usize);
        if (e.csize == 0xffffffff) take64(e.csize);
        if (e.offset == 0xffffffff) take64(e.offset);
        if (e.disk == 0xffff) {
          if (end - f < 4) throw EZipFormatError(damaged);
          e.disk = get32(extra, f);
        }
      } else {
        e.extra += extra.substr(x, 4 + len);
      }
      x += 4 + len;
    }
    out.push_back(std::move(e));
    p += kCentralSize + nlen + elen + clen;
    // Tested inside the loop too, so that a directory with more headers than announced stops at
    // the first surplus one.
    if (out.size() > expected) throw EZipFormatError(damaged);
  }
  if (out.size() != expected) throw EZipFormatError(damaged);
  return out;
}

// Writes the header again for a new disk and offset. The name and comment lengths in head remain
// valid because those parts are unchanged; only the extra length has to be set anew.
std::string buildCentral(const CentralEntry &e, uint32_t disk, uint64_t offset) {
  std::string z64;
  std::string head = e.head;
  auto field32 = [&](size_t at, uint64_t v) {
    // 0xffffffff itself also moves to the ZIP64 field, since in the narrow field it is the marker.
    // A size of 5,000,000,000 leaves the marker in head and adds 8 bytes to z64, while 1000 stays
    // in head alone.
    if (v >= 0xffffffff) {
      put32(head, at, 0xffffffff);
      add64(z64, v);
    } else {
      put32(head, at, static_cast<uint32_t>(v));
    }
  };
  // The call order fixes the order of values in z64, and it must be the one parseCentral reads:
  // uncompressed size before compressed, although their places in head are the other way round.
  field32(24, e.usize);
  field32(20, e.csize);
  field32(42, offset);
  if (disk >= 0xffff) {
    put16(head, 34, 0xffff);
    add32(z64, disk);
  } else {
    put16(head, 34, static_cast<uint16_t>(disk));
  }
  std::string extra;
  if (!z64.empty()) {
    add16(extra, 0x0001);
    add16(extra, static_cast<uint16_t>(z64.size()));
    extra += z64;
    // 45 is the version needed to extract that stands for ZIP64; a higher requirement already
    // present is kept.
    if (get16(head, 6) < 45) put16(head, 6, 45);
  }
  extra += e.extra;
  // The length field has 16 bits, and a new ZIP64 field can push an extra part that was already
  // long over that limit.
  if (extra.size() > 0xffff) throw EZipFormatError("Extra field of " + e.name + " too long");
  put16(head, 30, static_cast<uint16_t>(extra.size()));
  return head + e.name + extra + e.comment;
}

// A value that does not fit becomes all ones, which tells a reader to take it from the ZIP64
// record.
uint16_t clamp16(uint64_t v) {
  return v >= 0xffff ? 0xffff : static_cast<uint16_t>(v);
}
uint32_t clamp32(uint64_t v) {
  return v >= 0xffffffff ? 0xffffffff : static_cast<uint32_t>(v);
}

// ZIP64 end record, its locator and the end record; zip64At is the record's offset in its volume.
std::string buildEnd(uint32_t thisDisk, uint32_t cdDisk, uint64_t entriesHere, uint64_t entries,
                     uint64_t cdSize, uint64_t cdOffset, uint64_t zip64At, const std::string &comment) {
  std::string b;
  add32(b, kSigEnd64);
  // The size field leaves out the signature and itself: 56 - 12 = 44.
  add64(b, kEnd64Size - 12);
  add16(b, 45);
  add16(b, 45);
  add32(b, thisDisk);
  add32(b, cdDisk);
  add64(b, entriesHere);
  add64(b, entries);
  add64(b, cdSize);
  add64(b, cdOffset);
  add32(b, kSigLocator64);
  // The locator names thisDisk as the disk of the ZIP64 record, so the whole block must land in
  // the last volume. Commit makes room for it before it calls this.
  add32(b, thisDisk);
  add64(b, zip64At);
  add32(b, thisDisk + 1);
  add32(b, kSigEnd);
  add16(b, clamp16(thisDisk));
  add16(b, clamp16(cdDisk));
  add16(b, clamp16(entriesHere));
  add16(b, clamp16(entries));
  add32(b, clamp32(cdSize));
  add32(b, clamp32(cdOffset));
  add16(b, static_cast<uint16_t>(comment.size()));
  return b + comment;
}

bool hasZipExtension(const fs::path &p) {
  return SameTextAscii(p.extension().string(), ".zip");
}

} // namespace

// The last volume bears the archive's own name, the others a numbered extension: three volumes of
// a.zip are a.z01, a.z02 and a.zip. Two digits are a minimum, so the hundredth numbered volume is
// .z100.
fs::path ZipVolumeName(const fs::path &zipName, uint32_t diskIndex, uint32_t diskCount) {
  if (diskIndex + 1 >= diskCount) return zipName;
  char ext[16];
  std::snprintf(ext, sizeof(ext), ".z%02u", diskIndex + 1);
  fs::path p = zipName;
  p.replace_extension(ext);
  return p;
}

// Opens the set as for reading, so a missing volume or a damaged directory raises here as well.
std::vector<fs::path> ZipVolumeFiles(const fs::path &zipName) {
  return TZipVolumeReader(zipName).Volumes();
}

// --- TZipVolumeWriter

TZipVolumeWriter::TZipVolumeWriter(fs::path zipName, uint64_t volumeSize)
    : zipName_(std::move(zipName)), volumeSize_(volumeSize) {
  if (volumeSize_ != 0 && volumeSize_ < kMinZipVolumeSize)
    throw EZipFormatError("Volume size below " + std::to_string(kMinZipVolumeSize) + " bytes");
  std::string guid = NewGuidText();
  // Drops the first and last character, the braces around the GUID text.
  guid = guid.substr(1, guid.size() - 2);
  // The temporary files lie in the target's folder so that Commit can rename them into place; a
  // rename does not work across file systems.
  tempStem_ = (zipName_.parent_path() / ("." + zipName_.filename().string() + "." + guid)).string();
  // Size and append look at the last volume, so one must exist from the start.
  startVolume();
}

TZipVolumeWriter::~TZipVolumeWriter() {
  if (!done_) Rollback();
}

// Counts logical bytes. The first volume of a split set loses the 4 bytes of its signature: with
// 100,000,000 bytes per volume it holds 99,999,996 bytes of the stream.
uint64_t TZipVolumeWriter::capacity(const Volume &v) const {
  return volumeSize_ == 0 ? UINT64_MAX : volumeSize_ - v.physStart;
}

uint64_t TZipVolumeWriter::Size() const {
  const Volume &last = volumes_.back();
  return last.logicalStart + last.length;
}

void TZipVolumeWriter::startVolume() {
  if (volumes_.size() >= kMaxVolumes) throw EZipFormatError("Too many volumes for " + zipName_.string());
  Volume v;
  v.temp = tempStem_ + ".v" + std::to_string(volumes_.size());
  // Must be taken before the new volume is pushed, as Size reads the last one in the list. Volumes
  // thereby join without a gap even when the previous one was left partly unfilled.
  v.logicalStart = volumes_.empty() ? 0 : Size();
  try {
    v.fd = CreateServerDataFile(v.temp); // a backup's volume: for the database server's group
  } catch (const EServerFileError &e) {
    throw EZipFormatError(e.what());
  }
  // Earlier volumes are closed so that a large set does not hold a descriptor for each; fdOf
  // reopens one when it is needed.
  if (!volumes_.empty()) {
    Volume &prev = volumes_.back();
    ::close(prev.fd);
    prev.fd = -1;
  }
  volumes_.push_back(v);
  // The signature lies outside the logical stream: physStart becomes 4, so stream position 0 is
  // byte 4 of the first file and the code above does not see the shift.
  if (volumes_.size() == 1 && volumeSize_ != 0) {
    std::string sig;
    add32(sig, kSigSplit);
    pwriteAll(volumes_.back().fd, sig.data(), sig.size(), 0, v.temp);
    volumes_.back().physStart = sig.size();
  }
}

int TZipVolumeWriter::fdOf(Volume &v) {
  if (v.fd < 0) {
    v.fd = ::open(v.temp.c_str(), O_RDWR | O_CLOEXEC);
    if (v.fd < 0) throw EZipFormatError("Cannot open " + v.temp.string() + ": " + reason());
  }
  return v.fd;
}

// Takes the last volume that starts at or before pos. With starts 0, 100 and 200, position 99
// gives 0 and 100 gives 1; a position equal to Size gives the last volume.
size_t TZipVolumeWriter::volumeOf(uint64_t pos) const {
  auto it = std::upper_bound(volumes_.begin(), volumes_.end(), pos,
                             [](uint64_t p, const Volume &v) { return p < v.logicalStart; });
  return static_cast<size_t>(it - volumes_.begin()) - 1;
}

void TZipVolumeWriter::append(const uint8_t *data, size_t count) {
  // A local header that would be cut by the volume boundary goes to the next volume whole.
  if (volumeSize_ != 0 && count >= kLocalSize) {
    // Only the beginning of a block is examined, so a header is recognised when it opens the data
    // passed in. With 40 bytes left, a header with a 15-byte name and no extra part needs 45 and
    // moves on. An empty volume takes it in any case, as a further one would offer no more room.
    const std::string head(reinterpret_cast<const char *>(data), kLocalSize);
    if (get32(head, 0) == kSigLocal) {
      const uint64_t need = kLocalSize + get16(head, 26) + get16(head, 28);
      const Volume &v = volumes_.back();
      if (v.length > 0 && capacity(v) - v.length < need) startVolume();
    }
  }
  while (count > 0) {
    // A volume is started only when there are bytes for it, so a stream that ends exactly at a
    // boundary leaves no empty volume behind.
    if (capacity(volumes_.back()) == volumes_.back().length) startVolume();
    // Fetched anew in each round, because startVolume may reallocate the list and invalidate
    // earlier references.
    Volume &v = volumes_.back();
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, capacity(v) - v.length));
    pwriteAll(fdOf(v), data, n, v.physStart + v.length, v.temp);
    v.length += n, pos_ += n, data += n, count -= n;
    // The written bytes go to the disk while the archive grows (without waiting for them), so that
    // the sync at its end has little left to write.
    const uint64_t end = v.physStart + v.length;
    if (end - v.writtenBack >= kWriteBackStep) {
      (void)::sync_file_range(fdOf(v), static_cast<off_t>(v.writtenBack),
                              static_cast<off_t>(end - v.writtenBack), SYNC_FILE_RANGE_WRITE);
      v.writtenBack = end;
    }
  }
}

// Overwrites bytes that already exist, across volume boundaries if needed; the caller keeps pos +
// count within Size. Bytes already written back are covered again by the fsync in Commit.
void TZipVolumeWriter::writeAt(uint64_t pos, const uint8_t *data, size_t count) {
  while (count > 0) {
    const size_t i = volumeOf(pos);
    Volume &v = volumes_[i];
    const uint64_t in = pos - v.logicalStart;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, v.length - in));
    pwriteAll(fdOf(v), data, n, v.physStart + in, v.temp);
    // Closes an earlier volume after use; only the last one stays open for appending.
    if (i + 1 != volumes_.size()) ::close(v.fd), v.fd = -1;
    pos += n, data += n, count -= n;
  }
}

void TZipVolumeWriter::readAt(uint64_t pos, void *data, size_t count) {
  auto *p = static_cast<uint8_t *>(data);
  while (count > 0) {
    const size_t i = volumeOf(pos);
    Volume &v = volumes_[i];
    const uint64_t in = pos - v.logicalStart;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, v.length - in));
    if (n == 0) throw EZipFormatError("Read past the end of " + zipName_.string());
    preadAll(fdOf(v), p, n, v.physStart + in, v.temp);
    if (i + 1 != volumes_.size()) ::close(v.fd), v.fd = -1;
    pos += n, p += n, count -= n;
  }
}

void TZipVolumeWriter::Write(const void *data, size_t count) {
  // Has to come first: a finished writer has no volumes left, and Size reads the last one.
  if (done_) throw EZipFormatError("Archive " + zipName_.string() + " is already finished");
  const auto *p = static_cast<const uint8_t *>(data);
  const uint64_t end = Size();
  // After a seek back, the part inside the stream overwrites and the rest appends. At position 90
  // of 100, a write of 30 bytes replaces 10 and adds 20.
  if (pos_ < end) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end - pos_));
    writeAt(pos_, p, n);
    pos_ += n, p += n, count -= n;
  }
  if (count > 0) append(p, count);
}

// Takes precedence over the comment found in the stream when Commit runs, even if it is empty. The
// limit is that of the 16-bit length field.
void TZipVolumeWriter::SetComment(std::string rawBytes) {
  if (rawBytes.size() > 0xffff) throw EZipFormatError("Archive comment too long");
  comment_ = std::move(rawBytes);
}

// Seeking to exactly Size is allowed and means appending; going further would leave a hole that no
// volume covers.
void TZipVolumeWriter::Seek(uint64_t position) {
  if (position > Size()) throw EZipFormatError("Seek past the end of " + zipName_.string());
  pos_ = position;
}

// Keeps a record whole by moving it to a new volume when the current one lacks the room. A record
// larger than an empty volume is still split by append.
void TZipVolumeWriter::appendRecord(const std::string &bytes) {
  const Volume &v = volumes_.back();
  if (volumeSize_ != 0 && v.length > 0 && capacity(v) - v.length < bytes.size()) startVolume();
  pos_ = Size();
  append(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

void TZipVolumeWriter::truncateTo(uint64_t pos) {
  size_t keep = volumeOf(pos);
  // With volumes starting at 0 and 100, cutting at 100 keeps only the first, filled to its end.
  if (keep > 0 && pos == volumes_[keep].logicalStart) --keep; // an empty volume would be useless
  while (volumes_.size() > keep + 1) {
    Volume &v = volumes_.back();
    if (v.fd >= 0) ::close(v.fd);
    ::unlink(v.temp.c_str());
    volumes_.pop_back();
  }
  Volume &v = volumes_.back();
  v.length = pos - v.logicalStart;
  // The mark must not lie beyond the new end, or the unsigned subtraction in append would wrap to
  // a huge number.
  v.writtenBack = std::min(v.writtenBack, v.physStart + v.length);
  if (::ftruncate(fdOf(v), static_cast<off_t>(v.physStart + v.length)) != 0)
    throw EZipFormatError("Cannot truncate " + v.temp.string() + ": " + reason());
  pos_ = pos;
}

void TZipVolumeWriter::closeAll() {
  for (Volume &v : volumes_)
    if (v.fd >= 0) ::close(v.fd), v.fd = -1;
}

std::vector<fs::path> TZipVolumeWriter::Commit() {
  if (done_) throw EZipFormatError("Archive " + zipName_.string() + " is already finished");
  const std::string what = zipName_.string();
  const uint64_t total = Size();
  // Long enough for the longest comment plus the end record and the locator: 65535 + 22 + 20 =
  // 65577 bytes, or the whole stream if that is shorter.
  std::string tail(static_cast<size_t>(std::min<uint64_t>(total, 0xffff + kEndSize + kLocatorSize)), '\0');
  readAt(total - tail.size(), tail.data(), tail.size());
  EndInfo end = parseEnd(tail, what);
  if (end.zip64) {
    std::string rec(kEnd64Size, '\0');
    if (end.zip64Offset + kEnd64Size > total) throw EZipFormatError(what + ": damaged ZIP64 end record");
    readAt(end.zip64Offset, rec.data(), rec.size());
    applyEnd64(end, rec, what);
  }
  if (end.cdSize > kMaxCentralDirectory || end.cdOffset + end.cdSize > total)
    throw EZipFormatError(what + ": damaged central directory");
  std::string cd(static_cast<size_t>(end.cdSize), '\0');
  readAt(end.cdOffset, cd.data(), cd.size());
  std::vector<CentralEntry> entries = parseCentral(cd, end.entries, what);
  if (comment_) end.comment = *comment_;

  struct Place {
    uint32_t disk;
    uint64_t offset;
  };
  std::vector<Place> locals;
  for (const CentralEntry &e : entries) {
    // Entry data must lie before the directory. This also guarantees that the volume found here
    // survives the truncation below, so its index stays valid.
    if (e.offset >= end.cdOffset) throw EZipFormatError(what + ": damaged central directory");
    const size_t i = volumeOf(e.offset);
    // Turns the stream offset into one within the file. In a split set, an entry at stream
    // position 0 gets disk 0 and offset 4.
    locals.push_back(
        {static_cast<uint32_t>(i), volumes_[i].physStart + (e.offset - volumes_[i].logicalStart)});
  }

  truncateTo(end.cdOffset);
  std::vector<uint32_t> headerDisks;
  std::optional<Place> cdStart;
  uint64_t cdSize = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    const std::string rec = buildCentral(entries[k], locals[k].disk, locals[k].offset);
    appendRecord(rec);
    // Looked up after appending, since appendRecord may have opened a new volume for the record.
    const size_t i = volumeOf(Size() - rec.size());
    const Volume &v = volumes_[i];
    if (!cdStart)
      cdStart = Place{static_cast<uint32_t>(i), v.physStart + (Size() - rec.size() - v.logicalStart)};
    headerDisks.push_back(static_cast<uint32_t>(i));
    // Summed up afresh, because a header's length changes when values move into or out of its
    // ZIP64 field.
    cdSize += rec.size();
  }
  // The end records contain their own disk number and offset, so their volume has to be settled
  // before they are built. Were it left to appendRecord to open a new volume, the numbers inside
  // would name the previous one.
  const size_t endSize = kEnd64Size + kLocatorSize + kEndSize + end.comment.size();
  if (volumeSize_ != 0 && volumes_.back().length > 0 &&
      capacity(volumes_.back()) - volumes_.back().length < endSize)
    startVolume();
  const uint32_t thisDisk = static_cast<uint32_t>(volumes_.size() - 1);
  // Without entries there is no first header, and the directory counts as starting where the end
  // records stand.
  if (!cdStart) cdStart = Place{thisDisk, volumes_.back().physStart + volumes_.back().length};
  const uint64_t here = static_cast<uint64_t>(std::count(headerDisks.begin(), headerDisks.end(), thisDisk));
  appendRecord(buildEnd(thisDisk, cdStart->disk, here, entries.size(), cdSize, cdStart->offset,
                        volumes_.back().physStart + volumes_.back().length, end.comment));

  // Synced before any rename, so that a final name does not come to stand for data still waiting
  // to be written. Volumes closed earlier are reopened for this.
  for (Volume &v : volumes_)
    if (::fsync(fdOf(v)) != 0) throw EZipFormatError("Cannot write " + v.temp.string() + ": " + reason());
  closeAll();
  const uint32_t count = static_cast<uint32_t>(volumes_.size());
  std::vector<fs::path> names;
  // The archive's own name comes last, after the numbered volumes it refers to.
  for (uint32_t i = 0; i < count; ++i) {
    names.push_back(ZipVolumeName(zipName_, i, count));
    if (::rename(volumes_[i].temp.c_str(), names.back().c_str()) != 0)
      throw EZipFormatError("Cannot rename " + volumes_[i].temp.string() + " to " + names.back().string() +
                            ": " + reason());
  }
  done_ = true;
  if (hasZipExtension(zipName_)) {
    // Surplus volumes of an older set of the same name would be copied along with this one.
    for (uint32_t n = count;; ++n) {
      // Index n - 1 of n + 1 yields the numbered name .z followed by n. A new set of 3 volumes
      // uses .z01 and .z02, so the search starts at .z03 and ends at the first name that cannot be
      // removed.
      const fs::path stale = ZipVolumeName(zipName_, n - 1, n + 1);
      if (::unlink(stale.c_str()) != 0) break;
    }
  }
  SyncFolder(zipName_.parent_path());
  volumes_.clear();
  return names;
}

// Removes temporary names only. The list is empty afterwards, so a second call does nothing, and
// done_ makes Write and Commit refuse further work.
void TZipVolumeWriter::Rollback() {
  closeAll();
  for (const Volume &v : volumes_)
    ::unlink(v.temp.c_str());
  volumes_.clear();
  done_ = true;
}

// --- TZipVolumeReader

TZipVolumeReader::TZipVolumeReader(const fs::path &zipName) {
  const std::string what = "\"" + zipName.string() + "\"";
  // The descriptor enters the list only after the checks, so it is closed either here or by the
  // catch block below, not by both.
  auto openVolume = [&](const fs::path &p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EZipFormatError("Cannot open " + p.string() + ": " + reason());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw EZipFormatError(p.string() + " is no regular file");
    }
    fds_.push_back(fd);
    paths_.push_back(p);
    sizes_.push_back(static_cast<uint64_t>(st.st_size));
  };
  // A destructor does not run for an object whose constructor throws, so the descriptors opened so
  // far are closed in the catch block.
  try {
    openVolume(zipName);
    const uint64_t lastSize = sizes_[0];
    std::string tail(static_cast<size_t>(std::min<uint64_t>(lastSize, 0xffff + kEndSize + kLocatorSize)),
                     '\0');
    preadAll(fds_[0], tail.data(), tail.size(), lastSize - tail.size(), zipName);
    EndInfo end = parseEnd(tail, what);
    // Checked before the numbers are used to open files and to index the lists.
    if (end.totalDisks == 0 || end.totalDisks > kMaxVolumes || (end.zip64 && end.zip64Disk >= end.totalDisks))
      throw EZipFormatError(what + ": damaged end records");
    // The last volume is zipName; the others are opened in order in front of it.
    const uint32_t disks = end.zip64 ? end.totalDisks : end.thisDisk + 1;
    for (uint32_t d = 0; d + 1 < disks; ++d)
      openVolume(ZipVolumeName(zipName, d, disks));
    // Moves the last volume from the front to the end: zip, z01, z02 becomes z01, z02, zip. The
    // three lists must turn alike, as one index serves them all; a single volume stays where it
    // is.
    std::rotate(fds_.begin(), fds_.begin() + 1, fds_.end());
    std::rotate(paths_.begin(), paths_.begin() + 1, paths_.end());
    std::rotate(sizes_.begin(), sizes_.begin() + 1, sizes_.end());
    // Volumes of 100, 100 and 40 bytes start at 0, 100 and 200, with a joined length of 240.
    uint64_t at = 0;
    for (uint64_t s : sizes_)
      starts_.push_back(at), at += s;
    const uint64_t joined = at;
    // Reads across volume boundaries, since the directory may begin in one volume and go on in the
    // next.
    auto readJoined = [&](uint64_t pos, char *out, size_t n) {
      if (pos + n > joined) throw EZipFormatError(what + ": damaged central directory");
      while (n > 0) {
        const size_t i =
            static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin() - 1);
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizes_[i] - (pos - starts_[i])));
        if (k == 0) throw EZipFormatError(what + ": damaged central directory");
        preadAll(fds_[i], out, k, pos - starts_[i], paths_[i]);
        pos += k, out += k, n -= k;
      }
    };
    if (end.zip64) {
      std::string rec(kEnd64Size, '\0');
      if (end.zip64Offset + kEnd64Size > sizes_[end.zip64Disk])
        throw EZipFormatError(what + ": damaged end records");
      readJoined(starts_[end.zip64Disk] + end.zip64Offset, rec.data(), rec.size());
      applyEnd64(end, rec, what);
    }
    // Tested after applyEnd64, which may have replaced all three values, and with the disk number
    // first because it indexes sizes_.
    if (end.cdDisk >= disks || end.cdOffset > sizes_[end.cdDisk] || end.cdSize > kMaxCentralDirectory)
      throw EZipFormatError(what + ": damaged end records");
    // Everything before the directory is served as it lies in the files, a split signature
    // included, so joined offsets need no correction for it.
    dataLength_ = starts_[end.cdDisk] + end.cdOffset;
    std::string cd(static_cast<size_t>(end.cdSize), '\0');
    readJoined(dataLength_, cd.data(), cd.size());
    const std::vector<CentralEntry> entries = parseCentral(cd, end.entries, what);
    for (const CentralEntry &e : entries) {
      if (e.disk >= disks || e.offset >= sizes_[e.disk] || starts_[e.disk] + e.offset >= dataLength_)
        throw EZipFormatError(what + ": damaged central directory");
      // An entry at offset 30 of a disk that starts at 200 becomes offset 230 of disk 0.
      tail_ += buildCentral(e, 0, starts_[e.disk] + e.offset);
    }
    // The ZIP64 record follows the rebuilt directory directly, so its offset is dataLength_ plus
    // the directory's length, which is also the directory size passed in.
    tail_ += buildEnd(0, 0, entries.size(), entries.size(), tail_.size(), dataLength_,
                      dataLength_ + tail_.size(), end.comment);
    comment_ = end.comment;
    if (sizes_[0] >= 4) {
      std::string sig(4, '\0');
      preadAll(fds_[0], sig.data(), 4, 0, paths_[0]);
      splitSignature_ = get32(sig, 0) == kSigSplit || get32(sig, 0) == kSigSingleSplit;
    }
  } catch (...) {
    for (int fd : fds_)
      ::close(fd);
    throw;
  }
}

TZipVolumeReader::~TZipVolumeReader() {
  for (int fd : fds_)
    ::close(fd);
}

// Returns fewer bytes than asked only when the joined stream ends. A request may cross from the
// files into the rebuilt directory: starting 10 bytes before dataLength_, a read of 50 takes 10
// from the volume and up to 40 from tail_.
size_t TZipVolumeReader::ReadAt(uint64_t pos, void *data, size_t count) {
  auto *out = static_cast<char *>(data);
  size_t done = 0;
  while (done < count && pos < Size()) {
    size_t n;
    if (pos < dataLength_) {
      const size_t i =
          static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin() - 1);
      // The limit at dataLength_ keeps the directory stored in the files from showing through; its
      // place in the stream belongs to tail_.
      n = static_cast<size_t>(
          std::min<uint64_t>({count - done, sizes_[i] - (pos - starts_[i]), dataLength_ - pos}));
      if (n == 0) break;
      preadAll(fds_[i], out + done, n, pos - starts_[i], paths_[i]);
    } else {
      const size_t t = static_cast<size_t>(pos - dataLength_);
      n = std::min(count - done, tail_.size() - t);
      std::memcpy(out + done, tail_.data() + t, n);
    }
    pos += n, done += n;
  }
  return done;
}

} // namespace vesk::platform
