#pragma once
// TToolbox: small file, folder, version, text and disk functions as static members (a namespace in
// the form of a class, so that the services tools class can derive from it), and its exception.
//
// Texts are UTF-8; "characters" are code points. Numbers in texts use the German separators.
// Disk functions read /proc/self/mountinfo and statvfs(3).
// Any thread; nothing is shared. What raises is said at each function.
//
// Shell operations: each one-call function runs one Tqv_FileOperation batch on the calling thread
// (base/qv_FileOperations.h). The asynchronous forms run it on a worker thread while the calling
// thread pumps its dispatcher (platform/Dispatcher.h: TDispatcher::Pumped); the caller's progress
// procedure then runs on the calling thread. No exception of a worker reaches the caller.

#include "base/qv_FileOperations.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vesk::base {

class EToolboxException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;

  // Raises a new exception of class E (EToolboxException or a class derived from it).
  template <class E = EToolboxException> [[noreturn]] static void RaiseIt(const std::string &aMessage) {
    throw E(aMessage);
  }
  // The same with the text formatted printf-style from aMessage and Args (%s takes std::string too).
  template <class E = EToolboxException, class... A>
  [[noreturn]] static void RaiseIt(const std::string &aMessage, const A &...Args) {
    throw E(FormatText(aMessage, Args...));
  }

private:
  template <class... A> static std::string FormatText(const std::string &format, const A &...Args);
};

class TToolbox {
public:
  // The name of the file that FolderCheckWriteAccess creates.
  static constexpr std::string_view WriteTestFileName =
      "{7BC34CE0-C273-4B44-B631-2951A5A8E309}.{01019505-8108-446A-922D-C10A2E22E6A1}";

  // Texts and identifiers.
  static std::string ShortUID();
  static std::string TrimText(const std::string &aText, int32_t aMaxSize,
                              const std::string &aEndEllipsisText);
  // Split at every separator character; a part between two neighbouring separators is an empty
  // part, an empty text gives no part and a trailing separator no trailing empty part.
  static std::vector<std::string> SplitString(const std::string &aString, std::string_view Separator);
  static bool StringContainsAnyOf(const std::string &aString, std::string_view aSearchFor);
  // The text of a file-operation result code, without trailing blanks, line breaks and full stops.
  static std::string ShellErrorMessage(int32_t aErrorCode);
  // The system text of a Windows error code, at most 256 characters; empty for 0 and unknown codes.
  static std::string GetErrorMessage(int32_t aErrorCode);

  // Files and folders; none of these raises.
  static uint64_t FileSize(const std::filesystem::path &aFileName);
  // The folder above aFolder: "/a/b/" and "/a/b" give "/a", "/a" gives "/", a bare name "".
  static std::string ParentFolder(const std::string &aFolder);
  // %NAME% replaced by the environment variable's value; unknown names stay as written.
  static std::string ExpandEnvironmentVar(const std::string &Value);
  // Whether a file can be created in the folder and deleted again. Never follows a link planted in
  // the folder and never replaces an existing entry: when the test name is taken, a unique
  // variant of it is used.
  static bool FolderCheckWriteAccess(const std::filesystem::path &aFolderName);
  // "1,5 kB (1536 Bytes)": at most 3 decimals, halves away from zero.
  static std::string FormatDiskSpace(int64_t aDiskspaceInBytes, uint8_t aDigits);

  // -1 when the first file is older (lower file version, or at equal versions an earlier
  // modification time), 0 when equal, 1 when newer. Raises EVersionInfoException when a file cannot
  // be read as an executable; a file without version record counts as version 0.0.0.0.
  static int32_t CompareFilesByVersionAndFileDate(const std::filesystem::path &aFileName1,
                                                  const std::filesystem::path &aFileName2);

  // Disks and volumes.
  // The source of the file system mounted exactly at aDrive (a mount point), e.g. "/dev/vda";
  // empty when nothing is mounted there.
  static std::string LogicalDiskDeviceID(const std::string &aDrive);
  // Free bytes for the caller and size of the volume holding aDriveLetter (a folder or file path);
  // tries the full path, then its folder, then the mount that holds the path (which also answers
  // for paths that do not exist). Outputs are written only on success. Raises
  // std::invalid_argument for an empty path or one with a NUL character.
  static bool VolumeFreeDiskSpace(const std::string &aDriveLetter, uint64_t &aFreeDiskSpace,
                                  uint64_t &aTotal);
  static bool CheckMinimalDiskSpace(const std::string &aDirectory, uint64_t aNumberOfBytes);
  // For exactly that path; 0 on failure (0 is also a possible answer).
  static uint64_t GetFreeDiskSpace(const std::string &aDirectory);
  static uint64_t GetTotalDiskSpace(const std::string &aDirectory);

  // Shell operations. The work total and the amount done so far; may be empty. A progress
  // procedure that raises cancels the batch: SHCopyFile then drops the exception and answers false,
  // the other functions raise it once the batch has stopped. With aRaiseExceptionOnError the first
  // failure raises EToolboxException ("SHCopyFile failure. <text> (x80070005)"); without it every
  // failure shows only as false.
  using TSHProgressProc = std::function<void(int64_t aWorkTotal, int64_t aWorkSoFar)>;
  static bool SHCopyFile(const std::string &aSource, const std::string &aDestination,
                         const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);
  static bool SHCopyFile(const std::string &aSource, const std::string &aDestination,
                         Tqv_FileOperationOptions aOptions, const TSHProgressProc &aProgressProc,
                         bool aRaiseExceptionOnError);
  static bool SHCreateDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                bool aRaiseExceptionOnError);
  // False without any file operation when the folder does not exist; a trailing delimiter is ignored.
  static bool SHRemoveDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                bool aRaiseExceptionOnError);
  // aName may be a mask.
  static bool SHDelete(const std::string &aName, const TSHProgressProc &aProgressProc,
                       bool aRaiseExceptionOnError);
  static bool SHMoveFile(const std::string &aSource, const std::string &aDestination,
                         const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);
  // Renames aSource to the file-name part of aDestination.
  static bool SHRenameFile(const std::string &aSource, const std::string &aDestination,
                           const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);

  // The same on a worker thread: true only when the function answered true, the worker ended
  // normally and the progress procedure raised nothing (its exception is kept, not passed on, so
  // the batch goes on). Exceptions, also that of aRaiseExceptionOnError, only make the result false.
  static bool AsyncSHCopyFile(const std::string &aSource, const std::string &aDestination,
                              const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);
  static bool AsyncSHCopyFile(const std::string &aSource, const std::string &aDestination,
                              Tqv_FileOperationOptions aOptions, const TSHProgressProc &aProgressProc,
                              bool aRaiseExceptionOnError);
  static bool AsyncSHCreateDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                     bool aRaiseExceptionOnError);
  static bool AsyncSHRemoveDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                     bool aRaiseExceptionOnError);
  static bool AsyncSHDelete(const std::string &aName, const TSHProgressProc &aProgressProc,
                            bool aRaiseExceptionOnError);
  static bool AsyncSHMoveFile(const std::string &aSource, const std::string &aDestination,
                              const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);
  static bool AsyncSHRenameFile(const std::string &aSource, const std::string &aDestination,
                                const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError);

  // Runs aMethod (may be empty) on a worker thread while the calling thread pumps its dispatcher;
  // true when it ran to its end without an exception. Never raises what aMethod raised.
  static bool AsyncExecution(const std::function<void()> &aMethod);

  // Whether the process runs in a remote-desktop session with the product's client extension
  // answering (detected once, base/TerminalScanUnit.h). False outside a session, without traffic.
  static bool TerminalModeRunning();
};

template <class... A> std::string EToolboxException::FormatText(const std::string &format, const A &...Args) {
  auto conv = [](const auto &v) {
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
      return v.c_str();
    else
      return v;
  };
  int n = std::snprintf(nullptr, 0, format.c_str(), conv(Args)...);
  if (n < 0) return format;
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), conv(Args)...);
  out.resize(static_cast<size_t>(n));
  return out;
}

} // namespace vesk::base
