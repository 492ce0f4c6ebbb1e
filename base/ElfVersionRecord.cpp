/*
 * Finds a named section in an ELF file by walking the section header table, and converts version
 * records between bytes and key/value pairs. Both ReadElfSection overloads build a Reader, which
 * checks the descriptor and notes the file size, and hand it to readSection. There the
 * identification bytes decide the Layout, which decodes the header fields, and sectionAt turns
 * table entries into Section values. ParseVersionRecord and BuildVersionRecord work on bytes alone
 * and are each other's inverse.
 */
#include "base/ElfVersionRecord.h"

#include "platform/Stream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::base {

namespace {

// Section tables and names beyond these sizes are no ELF file of ours; refusing them keeps a damaged
// or hostile file from making us allocate without bound.
constexpr uint64_t kMaxSections = 1u << 20;
constexpr uint64_t kMaxNameTable = 16u << 20;
// Applies to whichever section is asked for, not just the version record: a match above 1 MiB is
// refused with ENOEXEC.
constexpr uint64_t kMaxRecord = 1u << 20;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHN_XINDEX = 0xFFFF;

// Reads through a descriptor that is checked to be a regular file before the first byte is read.
class Reader {
public:
  // O_NONBLOCK: opening a FIFO or a device returns at once instead of waiting for a writer.
  explicit Reader(const std::filesystem::path &file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw EElfFileError(errno);
    // Set before checkRegular runs, because that method closes an owned descriptor itself when it
    // refuses the file.
    owned_ = true;
    checkRegular();
  }
  // owned_ stays false, so the caller's descriptor is left open on success and on failure.
  explicit Reader(int fd) : fd_(fd) { checkRegular(); }
  ~Reader() {
    if (owned_) ::close(fd_);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  std::string read(uint64_t offset, uint64_t count) {
    // Written as a subtraction because offset + count could wrap around with values from a damaged
    // header. With a size of 100, offset 90 and count 20 fail since 20 > 10. The buffer below is
    // therefore never larger than the file was at the check.
    if (offset > size_ || count > size_ - offset) throw EElfFileError(ENOEXEC);
    std::string bytes(count, '\0');
    size_t done = 0;
    while (done < count) {
      // pread leaves the file position alone, so a borrowed descriptor comes back as it was.
      ssize_t n = ::pread(fd_, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EElfFileError(errno);
      // The file has become shorter since fstat; without this test the loop would not end.
      if (n == 0) throw EElfFileError(ENOEXEC);
      done += static_cast<size_t>(n);
    }
    return bytes;
  }

private:
  // Closes an owned descriptor before throwing, because a constructor that throws gets no
  // destructor call.
  void checkRegular() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      // Saved first, since close may overwrite errno.
      const int err = errno;
      if (owned_) ::close(fd_);
      throw EElfFileError(err);
    }
    if (!S_ISREG(st.st_mode)) {
      if (owned_) ::close(fd_);
      throw EElfFileError(S_ISDIR(st.st_mode) ? EISDIR : ENOEXEC);
    }
    size_ = static_cast<uint64_t>(st.st_size);
  }

  int fd_ = -1;
  bool owned_ = false;
  uint64_t size_ = 0;
};

struct Layout {
  bool is64 = false;
  bool littleEndian = true;

  // Assembles width bytes into a number in the file's byte order: the bytes 12 34 give 0x3412 in
  // little-endian and 0x1234 in big-endian.
  uint64_t get(const std::string &b, size_t off, size_t width) const {
    if (off + width > b.size()) throw EElfFileError(ENOEXEC);
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
      uint64_t byte = static_cast<uint8_t>(b[off + i]);
      v |= littleEndian ? byte << (8 * i) : byte << (8 * (width - 1 - i));
    }
    return v;
  }
  size_t word() const { return is64 ? 8 : 4; }
};

struct Section {
  uint32_t name, type, link;
  uint64_t offset, size;
};

Section sectionAt(const Layout &l, const std::string &h) {
  Section s;
  s.name = static_cast<uint32_t>(l.get(h, 0, 4));
  s.type = static_cast<uint32_t>(l.get(h, 4, 4));
  s.offset = l.get(h, l.is64 ? 24 : 16, l.word());
  s.size = l.get(h, l.is64 ? 32 : 20, l.word());
  s.link = static_cast<uint32_t>(l.get(h, l.is64 ? 40 : 24, 4));
  return s;
}

std::optional<std::string> readSection(Reader &r, std::string_view sectionName) {
  std::string ident;
  try {
    ident = r.read(0, 16);
  } catch (const EElfFileError &) {
    throw EElfFileError(ENOEXEC);
  }
  // The literal is split because the hex escape would otherwise take the E as a further digit.
  if (ident.compare(0, 4,
                    "\x7f"
                    "ELF") != 0)
    throw EElfFileError(ENOEXEC);
  Layout l;
  if (ident[4] != 1 && ident[4] != 2) throw EElfFileError(ENOEXEC);
  if (ident[5] != 1 && ident[5] != 2) throw EElfFileError(ENOEXEC);
  l.is64 = ident[4] == 2;
  l.littleEndian = ident[5] == 1;

  const std::string header = r.read(0, l.is64 ? 64 : 52);
  const uint64_t shoff = l.get(header, l.is64 ? 0x28 : 0x20, l.word());
  const uint64_t shentsize = l.get(header, l.is64 ? 0x3A : 0x2E, 2);
  uint64_t shnum = l.get(header, l.is64 ? 0x3C : 0x30, 2);
  uint64_t shstrndx = l.get(header, l.is64 ? 0x3E : 0x32, 2);
  if (shoff == 0) return std::nullopt; // no section table: nothing to find
  if (shentsize < (l.is64 ? 64u : 40u)) throw EElfFileError(ENOEXEC);

  auto header0 = sectionAt(l, r.read(shoff, shentsize));
  if (shnum == 0) shnum = header0.size; // the count did not fit the header
  if (shstrndx == SHN_XINDEX) shstrndx = header0.link;
  // Bounding shnum here also keeps the product below from overflowing: at most 2^20 entries of at
  // most 65535 bytes stay under 2^36.
  if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum) throw EElfFileError(ENOEXEC);

  const std::string table = r.read(shoff, shnum * shentsize);
  auto section = [&](uint64_t i) { return sectionAt(l, table.substr(i * shentsize, shentsize)); };
  const Section names = section(shstrndx);
  if (names.type == SHT_NOBITS || names.size > kMaxNameTable) throw EElfFileError(ENOEXEC);
  const std::string nameTable = r.read(names.offset, names.size);

  // Entry 0 is reserved by the ELF format and names no section.
  for (uint64_t i = 1; i < shnum; ++i) {
    const Section s = section(i);
    if (s.name >= nameTable.size()) throw EElfFileError(ENOEXEC);
    const char *name = nameTable.data() + s.name;
    // The last name may lack its NUL, so the search stops at the end of the table.
    const size_t len = strnlen(name, nameTable.size() - s.name);
    if (std::string_view(name, len) != sectionName) continue;
    // The first section of that name decides. A NOBITS section takes no bytes in the file, so its
    // offset must not be read.
    if (s.type == SHT_NOBITS || s.size == 0) return std::nullopt;
    if (s.size > kMaxRecord) throw EElfFileError(ENOEXEC);
    return r.read(s.offset, s.size);
  }
  return std::nullopt;
}

} // namespace

EElfFileError::EElfFileError(int errorCode)
    : std::runtime_error(std::strerror(errorCode)), ErrorCode(errorCode) {}

std::optional<std::string> ReadElfSection(const std::filesystem::path &file, std::string_view sectionName) {
  Reader r(file);
  return readSection(r, sectionName);
}

std::optional<std::string> ReadElfSection(int fd, std::string_view sectionName) {
  Reader r(fd);
  return readSection(r, sectionName);
}

TVersionRecordEntries ParseVersionRecord(std::string_view record) {
  TVersionRecordEntries entries;
  if (record.substr(0, kVersionRecordMagic.size()) != kVersionRecordMagic) return entries;
  size_t pos = kVersionRecordMagic.size();
  auto text = [&]() {
    const size_t end = record.find('\0', pos);
    if (end == std::string_view::npos) throw platform::EReadError("Stream read error");
    std::string s(record.substr(pos, end - pos));
    pos = end + 1;
    return s;
  };
  // After the magic, the bytes A NUL 1 NUL NUL give the single entry (A, 1). An empty value is
  // allowed, and whatever follows the empty key is ignored.
  for (;;) {
    std::string key = text();
    if (key.empty()) return entries;
    std::string value = text();
    entries.emplace_back(std::move(key), std::move(value));
  }
}

// Keys must not be empty and no text may contain a NUL, or ParseVersionRecord would stop early or
// pair the texts differently.
std::string BuildVersionRecord(const TVersionRecordEntries &entries) {
  std::string record(kVersionRecordMagic);
  for (const auto &[key, value] : entries) {
    record += key;
    record += '\0';
    record += value;
    record += '\0';
  }
  record += '\0';
  return record;
}

} // namespace vesk::base
