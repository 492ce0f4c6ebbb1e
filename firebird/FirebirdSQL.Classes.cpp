/*
 * Inspects and repairs the header page of a database file directly on disk. A TODSFixup instance
 * reads the fixed header first, then the whole page once its size has passed the check, and walks
 * the clumplets in it. DeltaFileName takes the difference file's name from that list,
 * FixupRequired tests whether that file exists, and Fixup edits a copy of the page in memory and
 * writes it back whole. The tools keep no state of their own, but their calls move the position of
 * the stream they are given.
 */
#include "firebird/FirebirdSQL.Classes.h"

#include "firebird/FirebirdSQL.Types.h"
#include "platform/Guid.h"
#include "platform/TextEncoding.h"

#include <vector>

namespace vesk::firebird {

using vesk::platform::SeekOrigin;

TFirebirdDatabaseFileStream::TFirebirdDatabaseFileStream(const std::filesystem::path &file,
                                                         vesk::platform::FileMode mode)
    : TFileStream(file, mode) {}

// The version word is little-endian: bytes 0C 80 give 0x800C, and without bit 15 that is 12. The
// masked value is never negative, so -1 can mark a version not read yet.
int16_t TFirebirdDatabaseFileStream::ODS_Major() {
  if (FODS_Major < 0) {
    char bytes[64];
    Seek(0, SeekOrigin::Beginning);
    ReadBuffer(bytes, sizeof(bytes));
    const uint16_t word =
        uint16_t(uint8_t(bytes[HDR_ODS_VERSION_OFFSET]) | (uint8_t(bytes[HDR_ODS_VERSION_OFFSET + 1]) << 8));
    FODS_Major = int16_t(word & ~ODS_VERSION_FLAG);
  }
  return FODS_Major;
}

namespace {

// Answers false for a file of another ODS, which makes the callers return early; a file shorter
// than the fixed part raises.
template <int ODS> bool readFixed(TFirebirdDatabaseFileStream &stream, TFirebirdHeader<ODS> &header) {
  std::string bytes(TFirebirdHeaderTraits<ODS>::FixedSize, '\0');
  stream.Seek(0, SeekOrigin::Beginning);
  if (stream.Read(bytes.data(), bytes.size()) != bytes.size())
    throw EFirebirdSQLException("Die Datei \"" + stream.FileName().string() + "\" ist keine Datenbankdatei.");
  header = TFirebirdHeader<ODS>::Read(bytes);
  return header.ODSMajor() == ODS;
}

// The whole header page, after checking its size against what Firebird writes and the file.
template <int ODS>
std::string readPage(TFirebirdDatabaseFileStream &stream, const TFirebirdHeader<ODS> &header) {
  const int size = header.PageSize;
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, 5000 & 4999 is not.
  const bool powerOfTwo = size > 0 && (size & (size - 1)) == 0;
  if (!powerOfTwo || size < MIN_PAGE_SIZE || size > MAX_PAGE_SIZE)
    throw EFirebirdSQLException("Ungültige Seitengröße " + std::to_string(size) + " in \"" +
                                stream.FileName().string() + "\".");
  std::string page(size_t(size), '\0');
  stream.Seek(0, SeekOrigin::Beginning);
  if (stream.Read(page.data(), page.size()) != page.size())
    throw EFirebirdSQLException("Die Kopfseite von \"" + stream.FileName().string() +
                                "\" ist unvollständig.");
  return page;
}

bool isUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    // n counts the continuation bytes that must follow; a sequence cut off by the end fails below,
    // as with n = 1 at i = 4 in 5 bytes.
    const int n = c < 0x80                   ? 0
                  : (c >= 0xC2 && c <= 0xDF) ? 1
                  : (c >> 4) == 0xE          ? 2
                  : (c >= 0xF0 && c <= 0xF4) ? 3
                                             : -1;
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}

struct Clumplet {
  int offset; // of the type byte
  uint8_t type;
  uint8_t length;
};

// Walks the clumplets; visit returns false to stop. A clumplet that runs past the page raises.
template <int ODS, class F>
void walkClumplets(const std::string &page, const std::string &fileName, F visit) {
  const int size = int(page.size());
  int offset = TFirebirdHeaderTraits<ODS>::ClumpletsOffset;
  while (offset < size && uint8_t(page[offset]) != HDR_END) {
    // Type and length byte must lie inside the page before the length is read, and then the data
    // too. A clumplet at 96 with length 10 leads to the next one at 108.
    if (offset + 2 > size || offset + 2 + uint8_t(page[offset + 1]) > size)
      throw EFirebirdSQLException("Beschädigte Kopfseite in \"" + fileName + "\".");
    const Clumplet c{offset, uint8_t(page[offset]), uint8_t(page[offset + 1])};
    if (!visit(c)) return;
    offset += c.length + 2;
  }
}

} // namespace

template <int ODS> std::string TODSFixup<ODS>::DeltaFileName(TFirebirdDatabaseFileStream &stream) {
  std::filesystem::path full = std::filesystem::absolute(stream.FileName());
  // This name stands for a file of another ODS and for a header without a difference-file
  // clumplet.
  std::string result = full.string() + ".delta";
  TFirebirdHeader<ODS> header;
  if (!readFixed(stream, header)) return result;
  const std::string page = readPage(stream, header);
  walkClumplets<ODS>(page, stream.FileName().string(), [&](const Clumplet &c) {
    if (c.type != TFirebirdHeaderTraits<ODS>::DifferenceFile) return true;
    // Names in the header are bytes of the server's file-name encoding: UTF-8 here, the ANSI code
    // page for files that come from Windows servers.
    const std::string bytes = page.substr(size_t(c.offset + 2), c.length);
    result = isUtf8(bytes) ? bytes : vesk::platform::Cp1252ToUtf8(bytes);
    return false;
  });
  return result;
}

template <int ODS> bool TODSFixup<ODS>::FixupRequired(TFirebirdDatabaseFileStream &stream) {
  TFirebirdHeader<ODS> header;
  if (!readFixed(stream, header)) return false;
  // Only the stalled state needs the difference file, so for any other state its name is not
  // looked up.
  if (!header.TestBits(HDR_BACKUP_MASK, HDR_NBAK_STALLED)) return false;
  std::error_code ec;
  return !std::filesystem::exists(DeltaFileName(stream), ec);
}

// Tests the backup state again but not the difference file; FixupDatabase calls FixupRequired
// first for that.
template <int ODS> bool TODSFixup<ODS>::Fixup(TFirebirdDatabaseFileStream &stream, bool setReadOnly) {
  TFirebirdHeader<ODS> header;
  if (!readFixed(stream, header)) return false;
  if (!header.TestBits(HDR_BACKUP_MASK, HDR_NBAK_STALLED)) return false;
  std::string page = readPage(stream, header);
  // The walk checks the whole list before anything changes.
  std::vector<Clumplet> clumplets;
  walkClumplets<ODS>(page, stream.FileName().string(), [&](const Clumplet &c) {
    clumplets.push_back(c);
    return true;
  });
  if constexpr (ODS == 13) {
    for (const Clumplet &c : clumplets) {
      // The new data is as long as the old, so the offsets collected above stay right.
      if (c.type == ODS13_HDR_DB_GUID && c.length == 16) {
        const auto guid = vesk::platform::TGUID::Create().ToBytes();
        page.replace(size_t(c.offset + 2), 16, reinterpret_cast<const char *>(guid.data()), 16);
      } else if (c.type == ODS13_HDR_REPL_SEQ && c.length == 8) {
        page.replace(size_t(c.offset + 2), 8, std::string(8, '\0'));
      }
    }
  }
  header.SetBits(HDR_BACKUP_MASK, HDR_NBAK_NORMAL);
  if (setReadOnly) header.SetBits(TFirebirdHeaderTraits<ODS>::ReadOnly, TFirebirdHeaderTraits<ODS>::ReadOnly);
  header.WriteFlags(page);
  stream.Seek(0, SeekOrigin::Beginning);
  stream.WriteBuffer(page.data(), page.size());
  stream.Flush();
  return true;
}

// The member functions are defined in this source only and the header declares these instances
// extern, so another ODS needs a line here besides its traits.
template class TODSFixup<11>;
template class TODSFixup<12>;
template class TODSFixup<13>;

} // namespace vesk::firebird
