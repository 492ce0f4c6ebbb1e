/*
 * Asks the server for single information items and decodes the binary answers into numbers, text
 * and lists. A request goes out through the database's GetInfo, and the answer is read as an item
 * byte, a two-byte length with the low byte first, and data from offset 3. Nothing is cached, so
 * each getter asks the server again and needs a connected Database.
 */
#include "platform/fb/IBDatabaseInfo.h"

#include "platform/fb/FbApi.h"
#include "platform/fb/IBDatabase.h"

#include <ibase.h>

namespace vesk::fb {

namespace {
// Low byte first, whatever the machine's own order: the bytes 00 20 (hex) give 8192.
unsigned word(const unsigned char *p) {
  return unsigned(p[0]) | (unsigned(p[1]) << 8);
}
int64_t integer(const unsigned char *p, unsigned len) {
  return isc_portable_integer(p, short(len));
}
} // namespace

// The server can put an error or truncation mark in place of the item. The first byte then differs
// and the call raises before a caller decodes the rest. The size must be at least 1 for that byte
// to exist.
std::string TIBDatabaseInfo::answer(unsigned char item, size_t size) {
  if (!Database || !Database->Connected()) throw EIBClientError("Database not connected");
  std::string a = Database->GetInfo(std::string(1, char(item)), size);
  if (static_cast<unsigned char>(a[0]) != item) throw EIBClientError("Database information not available");
  return a;
}

int64_t TIBDatabaseInfo::GetLongDatabaseInfo(unsigned char item) {
  const std::string a = answer(item, 64);
  const auto *p = reinterpret_cast<const unsigned char *>(a.data());
  // The answer states the width of its number: a length of 04 00 followed by 00 20 00 00 (hex) is
  // read as the four-byte value 8192.
  return integer(p + 3, word(p + 1));
}

int64_t TIBDatabaseInfo::Allocation() {
  return GetLongDatabaseInfo(isc_info_allocation);
}
int TIBDatabaseInfo::BaseLevel() {
  const std::string a = answer(isc_info_base_level, 64);
  // Offset 3 holds a count, so the level itself is at offset 4.
  return static_cast<unsigned char>(a[4]);
}
int TIBDatabaseInfo::DBImplementationNo() {
  const std::string a = answer(isc_info_implementation, 64);
  return static_cast<unsigned char>(a[4]);
}
int TIBDatabaseInfo::DBImplementationClass() {
  const std::string a = answer(isc_info_implementation, 64);
  // The class follows the implementation number in the same answer, hence offset 5 here and 4
  // above.
  return static_cast<unsigned char>(a[5]);
}

std::string TIBDatabaseInfo::DBFileName() {
  // isc_info_db_id: count, then counted strings: the file name, the site name.
  const std::string a = answer(isc_info_db_id, 4096);
  // Skips the item, the length and the count (1 + 2 + 1 bytes) to the length byte of the first
  // string. CS_NONE lets toUtf8 keep a name that is valid UTF-8 and still return valid text for
  // other bytes.
  const auto *p = reinterpret_cast<const unsigned char *>(a.data()) + 4;
  const unsigned len = *p;
  return detail::toUtf8(std::string(reinterpret_cast<const char *>(p + 1), len), detail::CS_NONE);
}

std::string TIBDatabaseInfo::DBSiteName() {
  const std::string a = answer(isc_info_db_id, 4096);
  const auto *p = reinterpret_cast<const unsigned char *>(a.data()) + 4;
  // Steps over the file name together with its length byte: a name of 9 bytes moves p by 10.
  p += 1 + *p;
  const unsigned len = *p;
  return detail::toUtf8(std::string(reinterpret_cast<const char *>(p + 1), len), detail::CS_NONE);
}

int TIBDatabaseInfo::NoReserve() {
  return int(GetLongDatabaseInfo(isc_info_no_reserve));
}
int TIBDatabaseInfo::ODSMinorVersion() {
  return int(GetLongDatabaseInfo(isc_info_ods_minor_version));
}
int TIBDatabaseInfo::ODSMajorVersion() {
  return int(GetLongDatabaseInfo(isc_info_ods_version));
}
int TIBDatabaseInfo::PageSize() {
  return int(GetLongDatabaseInfo(isc_info_page_size));
}

std::string TIBDatabaseInfo::Version() {
  const std::string a = answer(isc_info_version, 1024);
  // Only the first of the counted strings is returned, without conversion.
  const auto *p = reinterpret_cast<const unsigned char *>(a.data()) + 4;
  return std::string(reinterpret_cast<const char *>(p + 1), *p);
}

int TIBDatabaseInfo::CurrentMemory() {
  return int(GetLongDatabaseInfo(isc_info_current_memory));
}
int TIBDatabaseInfo::ForcedWrites() {
  return int(GetLongDatabaseInfo(isc_info_forced_writes));
}
int TIBDatabaseInfo::MaxMemory() {
  return int(GetLongDatabaseInfo(isc_info_max_memory));
}
int TIBDatabaseInfo::NumBuffers() {
  return int(GetLongDatabaseInfo(isc_info_num_buffers));
}
int TIBDatabaseInfo::SweepInterval() {
  return int(GetLongDatabaseInfo(isc_info_sweep_interval));
}
int TIBDatabaseInfo::Fetches() {
  return int(GetLongDatabaseInfo(isc_info_fetches));
}
int TIBDatabaseInfo::Marks() {
  return int(GetLongDatabaseInfo(isc_info_marks));
}
int TIBDatabaseInfo::Reads() {
  return int(GetLongDatabaseInfo(isc_info_reads));
}
int TIBDatabaseInfo::Writes() {
  return int(GetLongDatabaseInfo(isc_info_writes));
}
int TIBDatabaseInfo::DBSQLDialect() {
  return int(GetLongDatabaseInfo(isc_info_db_sql_dialect));
}
int TIBDatabaseInfo::ReadOnly() {
  return int(GetLongDatabaseInfo(isc_info_db_read_only));
}
// Transaction numbers keep all 64 bits, as they can outgrow an int in a long-lived database.
int64_t TIBDatabaseInfo::OldestTransaction() {
  return GetLongDatabaseInfo(isc_info_oldest_transaction);
}
int64_t TIBDatabaseInfo::OldestActive() {
  return GetLongDatabaseInfo(isc_info_oldest_active);
}
int64_t TIBDatabaseInfo::NextTransaction() {
  return GetLongDatabaseInfo(isc_info_next_transaction);
}

std::vector<std::string> TIBDatabaseInfo::UserNames() {
  // One isc_info_user_names item per attachment: length, then a counted name.
  if (!Database || !Database->Connected()) throw EIBClientError("Database not connected");
  // The request bypasses answer, so a reply without a user item gives an empty list instead of an
  // error.
  const std::string a = Database->GetInfo(std::string(1, char(isc_info_user_names)), 32767);
  std::vector<std::string> names;
  const auto *p = reinterpret_cast<const unsigned char *>(a.data());
  const auto *end = p + a.size();
  // Ends at the first byte that is not this item, such as the end mark or the zero filling of the
  // buffer.
  while (p + 3 < end && *p == isc_info_user_names) {
    const unsigned len = word(p + 1);
    const unsigned nameLen = p[3];
    names.push_back(
        detail::toUtf8(std::string(reinterpret_cast<const char *>(p + 4), nameLen), detail::CS_NONE));
    // The length includes the name's own length byte: for SYSDBA len is 7 and nameLen 6, so the
    // next item starts 10 bytes on. Equal names are not merged.
    p += 3 + len;
  }
  return names;
}

TParamList TIBDatabaseInfo::counts(unsigned char item) {
  const std::string a = answer(item, 32767);
  const auto *p = reinterpret_cast<const unsigned char *>(a.data());
  const unsigned len = word(p + 1);
  TParamList lines;
  // Entries of six bytes: relation id (2 bytes), count (4 bytes).
  for (unsigned k = 0; k + 6 <= len; k += 6) {
    // A length of 12 gives entries at 0 and 6, and a tail shorter than six bytes is left out. The
    // bytes 80 00 05 00 00 00 (hex) become the line "128=5".
    const unsigned char *e = p + 3 + k;
    lines.Add(std::to_string(word(e)) + "=" + std::to_string(integer(e + 2, 4)));
  }
  return lines;
}

// This and the counters below each make their own request, so two read one after the other can
// show different moments.
TParamList TIBDatabaseInfo::BackoutCount() {
  return counts(isc_info_backout_count);
}
TParamList TIBDatabaseInfo::DeleteCount() {
  return counts(isc_info_delete_count);
}
TParamList TIBDatabaseInfo::ExpungeCount() {
  return counts(isc_info_expunge_count);
}
TParamList TIBDatabaseInfo::InsertCount() {
  return counts(isc_info_insert_count);
}
TParamList TIBDatabaseInfo::PurgeCount() {
  return counts(isc_info_purge_count);
}
TParamList TIBDatabaseInfo::ReadIdxCount() {
  return counts(isc_info_read_idx_count);
}
TParamList TIBDatabaseInfo::ReadSeqCount() {
  return counts(isc_info_read_seq_count);
}
TParamList TIBDatabaseInfo::UpdateCount() {
  return counts(isc_info_update_count);
}

} // namespace vesk::fb
