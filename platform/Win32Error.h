#pragma once
// Windows error numbers where the product shows them to people ("(Fehlercode %d - %s)"): the numbers
// and message texts of a German Windows system, and the mapping of POSIX errno values onto them.
// Pure functions; any thread.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vesk::platform {

namespace win32 {
constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr uint32_t ERROR_WRITE_PROTECT = 19;
constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t ERROR_FILE_EXISTS = 80;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_DISK_FULL = 112;
constexpr uint32_t ERROR_INVALID_NAME = 123;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
constexpr uint32_t ERROR_DIRECTORY = 267;
constexpr uint32_t ERROR_CAN_NOT_COMPLETE = 1003;
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_CANCELLED = 1223;
constexpr uint32_t ERROR_CONNECTION_REFUSED = 1225;
constexpr uint32_t ERROR_TIMEOUT = 1460;
constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
} // namespace win32

// What the failing call was doing: creating a file reports an existing file as ERROR_FILE_EXISTS,
// every other call (creating a folder, renaming) as ERROR_ALREADY_EXISTS, as Windows does.
enum class ErrnoContext { General, CreateFile };

// errno 0 gives ERROR_SUCCESS; a value without a Windows counterpart gives ERROR_CAN_NOT_COMPLETE.
uint32_t Win32ErrorFromErrno(int err, ErrnoContext context = ErrnoContext::General);

// As above, and a missing file whose folder is missing too is ERROR_PATH_NOT_FOUND, as on Windows.
uint32_t Win32ErrorForPath(int err, const std::filesystem::path &path,
                           ErrnoContext context = ErrnoContext::General);

// The system message text of a code, with its closing full stop where Windows has one; empty when
// the code has no text here.
std::string Win32ErrorMessage(uint32_t code);

} // namespace vesk::platform
