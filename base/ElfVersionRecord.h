#pragma once
// The version record of our executables: an ELF section ".vesk_version" that the build writes into
// every program (cmake/Vesk.cmake, vesk_add_version_record). This unit finds the section in any ELF
// file (32 or 64 bit, either byte order) by reading the file, never by loading or running it, and
// parses the record.
//
// Record layout: the 8 bytes "VESKVER" 0x01, then pairs of NUL-terminated key and value texts
// (UTF-8), ended by an empty key.
//
// The file is opened without waiting (O_NONBLOCK) and checked through its descriptor before anything
// is read: a FIFO, a device or a folder is refused at once (EISDIR for a folder, else ENOEXEC), so a
// FIFO in place of a program never blocks the reader.
//
// Any thread; no shared state. Errors: EElfFileError carries the errno value of the failure: the
// system's reason when the file cannot be opened or read, ENOEXEC when it is not a sound ELF file.
// A record without its end raises platform::EReadError.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::base {

inline constexpr std::string_view kVersionRecordSection = ".vesk_version";
inline constexpr std::string_view kVersionRecordMagic{"VESKVER\x01", 8};

class EElfFileError : public std::runtime_error {
public:
  // The text is the system's message for errorCode.
  explicit EElfFileError(int errorCode);
  int ErrorCode;
};

// The bytes of the named section, or nothing when the file has no such section (or it holds no data).
std::optional<std::string> ReadElfSection(const std::filesystem::path &file, std::string_view sectionName);
// The same from a descriptor the caller opened (and keeps): for a file whose checks were made on that
// descriptor, so that the bytes read are those of the file that was checked.
std::optional<std::string> ReadElfSection(int fd, std::string_view sectionName);

using TVersionRecordEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a record in their stored order; empty when the bytes do not start with the magic.
TVersionRecordEntries ParseVersionRecord(std::string_view record);
// The bytes of a record holding entries (for tools and tests that write records).
std::string BuildVersionRecord(const TVersionRecordEntries &entries);

} // namespace vesk::base
