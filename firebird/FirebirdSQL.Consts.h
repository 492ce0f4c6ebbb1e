#pragma once
// Positions, flags and clumplet types of the header page of Firebird database files (on-disk
// structures 11, 12 and 13), as Firebird publishes them.

#include <cstdint>

namespace vesk::firebird {

inline constexpr int64_t HDR_PAGE_SIZE_OFFSET = 16;
inline constexpr int64_t HDR_ODS_VERSION_OFFSET = 18;
inline constexpr int64_t HDR_FLAGS_OFFSET = 42;
inline constexpr uint16_t ODS_VERSION_FLAG = 0x8000;

inline constexpr uint16_t HDR_BACKUP_MASK = 0xC00;
inline constexpr uint16_t HDR_NBAK_NORMAL = 0x000;
inline constexpr uint16_t HDR_NBAK_STALLED = 0x400;

inline constexpr uint16_t ODS11_READ_ONLY = 0x200;
inline constexpr uint16_t ODS12_READ_ONLY = 0x20;
inline constexpr uint16_t ODS13_READ_ONLY = 0x20;

inline constexpr int ODS11_CLUMPLETS_OFFSET = 96;
inline constexpr int ODS12_CLUMPLETS_OFFSET = 132;
inline constexpr int ODS13_CLUMPLETS_OFFSET = 128;
// The fixed part of the header that is read first.
inline constexpr int ODS11_FIXED_HEADER_SIZE = 97;
inline constexpr int ODS12_FIXED_HEADER_SIZE = 133;
inline constexpr int ODS13_FIXED_HEADER_SIZE = 129;

inline constexpr uint8_t HDR_END = 0;
inline constexpr uint8_t ODS11_HDR_DIFFERENCE_FILE = 12;
inline constexpr uint8_t ODS12_HDR_DIFFERENCE_FILE = 6;
inline constexpr uint8_t ODS13_HDR_DIFFERENCE_FILE = 6;
inline constexpr uint8_t ODS13_HDR_DB_GUID = 10;
inline constexpr uint8_t ODS13_HDR_REPL_SEQ = 11;

// Page sizes that Firebird writes.
inline constexpr int MIN_PAGE_SIZE = 1024;
inline constexpr int MAX_PAGE_SIZE = 32768;

} // namespace vesk::firebird
