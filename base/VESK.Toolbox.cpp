/*
 * Bundles general helpers for text, paths, disk space, error texts and file operations. The
 * synchronous SH functions queue one item into a fresh file operation through runShellOperation.
 * Their Async counterparts run the same functions on a worker through runAsync and AsyncExecution,
 * while the calling thread pumps its dispatcher so that progress is still shown there. The disk
 * functions ask statvfs, and where a path cannot be asked directly, VolumeFreeDiskSpace falls back
 * on the kernel's mount list. Text lengths and separators count in UTF-8 characters, not bytes, so
 * a cut does not split a valid character.
 */
#include "base/VESK.Toolbox.h"

#include "base/Ip_RemoteUnit.h"
#include "base/TerminalScanUnit.h"
#include "base/qv_Stream_Helper.h"
#include "base/qv_Thread.h"
#include "base/qv_VersionInfo.h"
#include "platform/Dispatcher.h"
#include "platform/Guid.h"
#include "platform/NumberFormat.h"
#include "platform/PathDelimiter.h"
#include "platform/TextEncoding.h"
#include "platform/Win32Error.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vesk::base {

namespace fs = std::filesystem;

namespace {

// Code points of UTF-8 text with the byte offset where each begins; malformed bytes count alone.
std::vector<size_t> charStarts(std::string_view s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size();) {
    starts.push_back(i);
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the expected length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A
    // stray continuation byte or another invalid lead falls to 1.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    size_t k = 1;
    // Stops at the first byte that is not 10xxxxxx, so a sequence cut short never swallows the
    // character after it. E2 82 followed by "A" gives one entry of two bytes, then "A".
    while (k < len && i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80)
      ++k;
    i += k;
  }
  return starts;
}

// The pieces are views into s, so the text must outlive the result. Each piece ends where the next
// begins, the last one at the end of s.
std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  auto starts = charStarts(s);
  for (size_t i = 0; i < starts.size(); ++i)
    out.push_back(s.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : s.size()) - starts[i]));
  return out;
}

// Takes off any mix of blanks, line ends and full stops, so that the text can stand inside a
// longer sentence: "Fehler. \r\n" becomes "Fehler".
std::string stripMessageEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n' || s.back() == '.'))
    s.pop_back();
  return s;
}

// Texts of the copy engine's own result codes (0x8027xxxx).
std::string copyEngineMessage(uint32_t code) {
  switch (code) {
  case 0x80270000:
    return "Der Vorgang wurde vom Benutzer abgebrochen.";
  case 0x80270001:
    return "Der Vorgang wurde abgebrochen.";
  case 0x80270002:
    return "Das Ziel ist ein Unterordner der Quelle.";
  case 0x80270003:
    return "Der Zielpfad ist zu lang.";
  case 0x80270010:
    return "Die Quelle und das Ziel sind dieselbe Datei.";
  case 0x80270011:
    return "Die Quelle und das Ziel sind derselbe Ordner.";
  case 0x8027002C:
    return "Der Pfad ist zu tief verschachtelt.";
  default:
    return "Der Vorgang kann nicht abgeschlossen werden.";
  }
}

// Both fields hold the path as it really is, with the octal escapes already resolved.
struct Mount {
  std::string mountPoint, source;
};

// mountinfo writes blanks, tabs, newlines and backslashes in paths as "\ooo" octal escapes.
std::string unescapeMountField(std::string_view s) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash with three octal digits after it is an escape; anything else is copied as
    // it stands. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) && isOctal(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The mounts of our mount namespace, in the order the kernel lists them (later ones cover earlier).
std::vector<Mount> readMounts() {
  // If the mount list cannot be opened, the loop never runs and the result is empty, which callers
  // treat as no mount found.
  std::vector<Mount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      fields.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 6;
    // The number of optional fields varies from line to line, so type and source can be located
    // only from the "-". The search starts after the six fixed fields, so a mount point named "-"
    // is not taken for it.
    while (dash < fields.size() && fields[dash] != "-")
      ++dash;
    // A line without the "-" or without a source after it is skipped; the index dash + 2 is the
    // source.
    if (fields.size() < 5 || dash + 2 >= fields.size()) continue;
    mounts.push_back({unescapeMountField(fields[4]), unescapeMountField(fields[dash + 2])});
  }
  return mounts;
}

// Compares whole path elements, not text, so "/data2" does not count as lying under "/data". Both
// paths should be normalized alike, as the elements must be equal one by one.
bool underMount(const fs::path &path, const fs::path &mountPoint) {
  auto p = path.begin();
  for (auto m = mountPoint.begin(); m != mountPoint.end(); ++m, ++p) {
    if (m->empty()) continue; // the trailing empty element of "/x/"
    if (p == path.end() || *p != *m) return false;
  }
  return true;
}

// Leaves both results untouched on failure. The free figure is what an unprivileged process may
// use (f_bavail), so it can be smaller than the blocks really free.
bool statVolume(const std::string &path, uint64_t &freeBytes, uint64_t &total) {
  struct statvfs v;
  if (path.empty() || ::statvfs(path.c_str(), &v) != 0) return false;
  // Widened before the multiplication, so that a large volume does not overflow where the fields
  // are 32 bits wide.
  freeBytes = static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
  total = static_cast<uint64_t>(v.f_blocks) * v.f_frsize;
  return true;
}

} // namespace

// The 16 bytes of a GUID give 22 base64 characters and "==". Without "+", "/" and "=" only letters
// and digits remain; the first is skipped and up to ten are taken. The result is shorter when many
// characters were dropped, and upper and lower case both carry information.
std::string TToolbox::ShortUID() {
  const auto bytes = platform::TGUID::Create().ToBytes();
  std::string text = Base64Encode(std::string(bytes.begin(), bytes.end()));
  std::string kept;
  for (char c : text)
    if (c != '+' && c != '/' && c != '=') kept += c;
  return kept.substr(1, 10);
}

// The ellipsis counts towards aMaxSize: "Rechnung" with 6 and "..." keeps 6 - 3 = 3 characters and
// gives "Rec...". A text that fits comes back unchanged.
std::string TToolbox::TrimText(const std::string &aText, int32_t aMaxSize,
                               const std::string &aEndEllipsisText) {
  auto starts = charStarts(aText);
  if (static_cast<int64_t>(starts.size()) <= aMaxSize) return aText;
  int64_t keep = static_cast<int64_t>(aMaxSize) - static_cast<int64_t>(charStarts(aEndEllipsisText).size());
  // With no room for any text the ellipsis is returned whole, even if it is longer than aMaxSize.
  if (keep <= 0) return aEndEllipsisText;
  return aText.substr(0, starts[static_cast<size_t>(keep)]) + aEndEllipsisText;
}

// Each character of Separator splits by itself; it is not one long separator. "a;;b;" with ";"
// gives "a", "" and "b": empty parts in the middle stay, an empty one at the end is dropped.
std::vector<std::string> TToolbox::SplitString(const std::string &aString, std::string_view Separator) {
  std::vector<std::string> parts;
  if (aString.empty()) return parts;
  const auto separators = chars(Separator);
  std::string current;
  for (auto c : chars(aString)) {
    if (std::find(separators.begin(), separators.end(), c) != separators.end()) {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next part is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

// Compares whole characters, because "ä" and "ö" share their first UTF-8 byte and a byte search
// would confuse them. An empty aSearchFor finds nothing.
bool TToolbox::StringContainsAnyOf(const std::string &aString, std::string_view aSearchFor) {
  const auto wanted = chars(aSearchFor);
  for (auto c : chars(aString))
    if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) return true;
  return false;
}

// Expects an HRESULT. 0x80070005 carries the Win32 code 5 in its low word, and 0x8027xxxx has
// texts of its own. Any other value except 0 gets the general text of ERROR_CAN_NOT_COMPLETE, even
// a bare Win32 code such as 5, which belongs in GetErrorMessage.
std::string TToolbox::ShellErrorMessage(int32_t aErrorCode) {
  const uint32_t code = static_cast<uint32_t>(aErrorCode);
  if ((code >> 16) == 0x8027) return stripMessageEnd(copyEngineMessage(code));
  uint32_t system = (code >> 16) == 0x8007 ? (code & 0xFFFF)
                    : code == 0            ? 0
                                           : platform::win32::ERROR_CAN_NOT_COMPLETE;
  return stripMessageEnd(platform::Win32ErrorMessage(system));
}

// Takes a plain Win32 code and, unlike ShellErrorMessage, keeps the end of the text as it is. Code
// 0 gives an empty string.
std::string TToolbox::GetErrorMessage(int32_t aErrorCode) {
  if (aErrorCode == 0) return {};
  std::string text = platform::Win32ErrorMessage(static_cast<uint32_t>(aErrorCode));
  auto starts = charStarts(text);
  // starts[256] is the byte where the 257th character begins, so the cut keeps exactly 256 whole
  // characters.
  if (starts.size() > 256) text.resize(starts[256]);
  return text;
}

// Follows symbolic links. A missing file, a directory and an empty file all give 0, so the result
// cannot tell whether the file exists.
uint64_t TToolbox::FileSize(const fs::path &aFileName) {
  struct stat st;
  if (::stat(aFileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// Works on the text alone, without the file system. "/a/b/" loses its last slash, then "b", then
// the slash before it, and gives "/a". "/a" and "/" both give "/", while a relative name without a
// slash gives an empty string.
std::string TToolbox::ParentFolder(const std::string &aFolder) {
  std::string s = platform::Trim(aFolder);
  const bool absolute = !s.empty() && s.front() == '/';
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  while (!s.empty() && s.back() != '/')
    s.pop_back();
  while (s.size() > 1 && s.back() == '/')
    s.pop_back();
  if (s.empty() && !absolute) return {};
  return s.empty() ? "/" : s;
}

// Replaces %NAME% by the environment variable. Inserted values are not searched again, so a value
// containing "%" cannot cause further replacements.
std::string TToolbox::ExpandEnvironmentVar(const std::string &Value) {
  if (Value.find('%') == std::string::npos) return Value;
  std::string out;
  size_t i = 0;
  while (i < Value.size()) {
    size_t open = Value.find('%', i);
    if (open == std::string::npos) break;
    size_t close = Value.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(Value, i, open - i);
    const std::string name = Value.substr(open + 1, close - open - 1);
    const char *v = name.empty() ? nullptr : std::getenv(name.c_str());
    if (v != nullptr) {
      out += v;
      i = close + 1;
    } else {
      // In "50% of %HOME%" the first pair encloses " of ", which is not set. "% of " is copied
      // without its closing "%", which then opens "%HOME%", so that is still replaced.
      out += Value.substr(open, close - open); // "%NAME" stays; the closing % may open the next one
      i = close;
    }
  }
  // Copies what follows the last complete pair, including a single "%" without a partner.
  out.append(Value, i, std::string::npos);
  return out;
}

// Finds out by really creating and removing a file, since permission bits alone do not show a
// read-only mount, for example. A missing folder gives false, and exceptions become false as well.
bool TToolbox::FolderCheckWriteAccess(const fs::path &aFolderName) {
  try {
    const std::string folder = platform::WithDelimiter(aFolderName.string());
    std::string name = folder + std::string(WriteTestFileName);
    // O_EXCL with O_NOFOLLOW: an existing entry of that name (a file or a planted link) is left
    // alone, and a fresh unique name is tried instead.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EEXIST || errno == ELOOP)) {
      // ShortUID contains no "/", so the longer name still lies in the same folder. There is just
      // this one second attempt.
      name += "." + ShortUID();
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return false;
    ::close(fd);
    struct stat st;
    // Access counts only if the new entry is a regular file, can be deleted and is really gone
    // afterwards. A folder that allows creating but not deleting gives false.
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::unlink(name.c_str()) != 0) return false;
    return ::lstat(name.c_str(), &st) != 0 && errno == ENOENT;
  } catch (...) {
    return false;
  }
}

// 1536 bytes give exponent 1 and divisor 1024, so the value is 1.5 with the unit kB, followed by
// the exact byte count. More than 3 digits are treated as 3.
std::string TToolbox::FormatDiskSpace(int64_t aDiskspaceInBytes, uint8_t aDigits) {
  static const char *const units[] = {" B", " kB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
  const int digits = std::min<int>(aDigits, 3);
  int exponent = 0;
  int64_t divisor = 1;
  // The largest int64_t stops at EB with divisor 2^60, so the divisor cannot overflow. A negative
  // size never enters the loop and is shown in B.
  while (aDiskspaceInBytes / divisor >= 1024) {
    ++exponent;
    divisor *= 1024;
  }
  const double scale = std::pow(10.0, digits);
  double value = static_cast<double>(aDiskspaceInBytes) / static_cast<double>(divisor);
  // Rounding comes after the unit is chosen, so 1048575 bytes without digits show as 1024 kB, not
  // 1 MB.
  value = std::round(value * scale) / scale; // std::round: halves away from zero
  return platform::FloatToStr(value) + units[exponent] + " (" + std::to_string(aDiskspaceInBytes) + " Bytes)";
}

// Gives -1 when the first file is lower, 1 when it is higher and 0 when equal. The version decides
// first; the modification time counts only when the versions do not.
int32_t TToolbox::CompareFilesByVersionAndFileDate(const fs::path &aFileName1, const fs::path &aFileName2) {
  TVersionInfo info(aFileName1);
  const IFileVersionPtr first = NewFileVersion(info.FileVersion());
  info.SetLibraryName(aFileName2);
  const IFileVersionPtr second = NewFileVersion(info.FileVersion());
  // The second version is the one that compares itself with the first, so the cases read the other
  // way round from the function's result.
  switch (second->Compare(*first)) {
  case 0:
    return -1; // the first is lower
  case 2:
    return 1;
  default:
    break;
  }
  auto modified = [](const fs::path &f) {
    struct stat st;
    // A file that cannot be read counts as time 0, so it is older than a file with an ordinary
    // date.
    if (::stat(f.c_str(), &st) != 0) return std::pair<int64_t, int64_t>{0, 0};
    return std::pair<int64_t, int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  };
  const auto a = modified(aFileName1), b = modified(aFileName2);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Needs the exact mount point, not just a path below it. Trailing slashes are dropped except for
// "/" itself, and the result is empty when nothing is mounted there.
std::string TToolbox::LogicalDiskDeviceID(const std::string &aDrive) {
  std::string wanted = aDrive;
  while (wanted.size() > 1 && wanted.back() == '/')
    wanted.pop_back();
  std::string found;
  for (const auto &m : readMounts())
    if (m.mountPoint == wanted) found = m.source; // the last mount at a point is the visible one
  return found;
}

// Tries the path itself, then its parent folder, then the mount that would hold it, so a file
// still to be created can be asked about too. The results are written only on success.
bool TToolbox::VolumeFreeDiskSpace(const std::string &aDriveLetter, uint64_t &aFreeDiskSpace,
                                   uint64_t &aTotal) {
  // An embedded zero byte would cut the path short in the system call and measure another place,
  // so it is refused along with the empty path.
  if (aDriveLetter.empty() || aDriveLetter.find('\0') != std::string::npos)
    throw std::invalid_argument("Ungültiger Pfad: \"" + aDriveLetter + "\"");
  const fs::path full = fs::absolute(aDriveLetter).lexically_normal();
  uint64_t freeBytes = 0, total = 0;
  bool ok = statVolume(platform::WithDelimiter(full.string()), freeBytes, total);
  if (!ok) {
    // Taken from the path as given, so a bare relative name has no parent here and goes straight
    // on to the mount list.
    const std::string folder = fs::path(aDriveLetter).parent_path().string();
    ok = !folder.empty() && statVolume(platform::WithDelimiter(folder), freeBytes, total);
  }
  if (!ok) {
    // The mount holding the path answers also when the path itself does not exist.
    std::optional<Mount> best;
    // The longest mount point wins: "/data/x/new" belongs to "/data/x" rather than "/data" or "/".
    // With equal length ">=" takes the later entry, which covers the earlier one.
    for (const auto &m : readMounts())
      if (underMount(full, m.mountPoint) &&
          (!best || fs::path(m.mountPoint).lexically_normal().string().size() >=
                        fs::path(best->mountPoint).lexically_normal().string().size()))
        best = m;
    ok = best && statVolume(best->mountPoint, freeBytes, total);
  }
  if (ok) {
    aFreeDiskSpace = freeBytes;
    aTotal = total;
  }
  return ok;
}

// False means either too little space or a volume that could not be measured. An invalid path
// raises std::invalid_argument, passed on from VolumeFreeDiskSpace.
bool TToolbox::CheckMinimalDiskSpace(const std::string &aDirectory, uint64_t aNumberOfBytes) {
  uint64_t freeBytes = 0, total = 0;
  return VolumeFreeDiskSpace(aDirectory, freeBytes, total) && freeBytes >= aNumberOfBytes;
}

// Asks the given path only, without the fallbacks of VolumeFreeDiskSpace, so a path that does not
// exist gives 0 just like a full volume.
uint64_t TToolbox::GetFreeDiskSpace(const std::string &aDirectory) {
  uint64_t freeBytes = 0, total = 0;
  return statVolume(aDirectory, freeBytes, total) ? freeBytes : 0;
}

// Like GetFreeDiskSpace this needs an existing path; 0 stands for any failure.
uint64_t TToolbox::GetTotalDiskSpace(const std::string &aDirectory) {
  uint64_t freeBytes = 0, total = 0;
  return statVolume(aDirectory, freeBytes, total) ? total : 0;
}

// ----- shell operations -----

namespace {

using TSHProgressProc = TToolbox::TSHProgressProc;

// Used wherever the caller gives no options, except in SHRemoveDirectory, which must not carry
// fofFilesOnly.
const Tqv_FileOperationOptions fixedShellOptions{fofAllowUndo,      fofFilesOnly, fofNoConfirmation,
                                                 fofNoConfirmMkDir, fofNoErrorUi, fofSilent};

// The error texts, printf-style: the shell's text of the code, then the code in 8 upper-case digits.
constexpr const char *copyFailure = "SHCopyFile failure. %s (x%.8X)";
constexpr const char *createDirectoryFailure = "SHCreateDirectory failure. %s (x%.8X)";
constexpr const char *removeDirectoryFailure = "SHRemoveDirectory failure. %s (x%.8X)";
constexpr const char *deleteFailure = "SHDelete failure. %s (x%.8X)";
constexpr const char *moveFailure = "SHMoveFile failure. %s (x%.8X)";
constexpr const char *renameFailure = "SHRenameFile failure. %s (x%.8X)";

// One batch of one operation, as every one-call function runs it.
bool runShellOperation(Tqv_FileOperationOptions options, const TSHProgressProc &progress, bool raiseOnError,
                       const char *errorText, bool dropProgressException,
                       const std::function<void(Tqv_FileOperationItems &)> &queue) {
  // A new operation for each call, so no item, option or handler of an earlier call carries over.
  Tqv_FileOperation operation;
  if (raiseOnError)
    operation.OnErrorAction = [errorText](Tqv_FileOperation *, HRESULT code) {
      // The handler throws, so the caller gets an EToolboxException instead of false. The code is
      // cast to unsigned because %X expects that type.
      EToolboxException::RaiseIt(errorText, TToolbox::ShellErrorMessage(code), static_cast<unsigned>(code));
    };
  // progress is captured by reference, which holds because Execute runs before this function
  // returns.
  operation.OnProgressAction = [&progress, dropProgressException](Tqv_FileOperation *sender, int32_t total,
                                                                  int32_t soFar,
                                                                  const Iqv_FileOperationProgressInfoPtr &) {
    if (!progress) return;
    try {
      progress(total, soFar);
    } catch (...) {
      // Cancelled first in either case, so the rest of the batch does not go on after a progress
      // procedure has failed. Only then does dropProgressException decide whether the caller sees
      // the exception.
      sender->Cancel();
      if (!dropProgressException) throw;
    }
  };
  // options is this function's own copy, so the shared fixedShellOptions stays unchanged.
  if (raiseOnError) options.Include(fofxEarlyFailure);
  operation.Options = options;
  operation.Operations().Clear();
  queue(operation.Operations());
  return operation.Execute();
}

// Keeps the last remaining character, so "/" stays "/" and does not become an empty path.
std::string withoutTrailingDelimiter(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  return path;
}

// Runs a one-call function on a worker; its progress procedure is run on the calling thread.
bool runAsync(const TSHProgressProc &progress,
              const std::function<bool(const TSHProgressProc &relay)> &function) {
  // The dispatcher is fetched here on the calling thread, because the relay later runs on the
  // worker and has to send back to this thread.
  auto dispatcher = platform::TDispatcher::Pumped();
  std::mutex keptLock;
  std::exception_ptr kept;
  TSHProgressProc relay;
  // Without a progress procedure the relay stays empty, and runShellOperation then skips it
  // without any traffic between the threads.
  if (progress)
    relay = [&](int64_t total, int64_t soFar) {
      try {
        // The inner function refers to the worker's local values, so this relies on Send not
        // returning before it has run.
        dispatcher->Send([&] { progress(total, soFar); });
      } catch (...) {
        // The exception ends here and does not reach runShellOperation, so the operation is not
        // cancelled and runs to its end. Only the answer becomes false, and the first exception is
        // the one kept.
        std::lock_guard lock(keptLock);
        if (!kept) kept = std::current_exception();
      }
    };
  bool answered = false;
  const bool ran = TToolbox::AsyncExecution([&] { answered = function(relay); });
  std::lock_guard lock(keptLock);
  // Errors raised on the worker are caught in AsyncExecution and show here as ran being false. The
  // Async functions therefore answer false where the direct ones would raise, even with
  // aRaiseExceptionOnError set.
  return answered && ran && !kept;
}

// Runs a single function on a thread of its own; AsyncExecution starts it with Start and owns it.
class TAsyncWorker : public Tqv_Thread {
public:
  explicit TAsyncWorker(std::function<void()> body)
      : Tqv_Thread(true, "TAsyncWorker"), fBody(std::move(body)) {}
  // Must wait here and not leave it to the base class: fBody is destroyed before the base
  // destructor runs, and the thread may still be using it.
  ~TAsyncWorker() override { TerminateAndWait(); }

protected:
  void Execute() override { fBody(); }

private:
  std::function<void()> fBody;
};

} // namespace

bool TToolbox::SHCopyFile(const std::string &aSource, const std::string &aDestination,
                          const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  return SHCopyFile(aSource, aDestination, fixedShellOptions, aProgressProc, aRaiseExceptionOnError);
}

// The copy is the one operation that swallows an exception of the progress procedure: it is
// cancelled and the result of Execute is returned. The other operations pass the exception on.
bool TToolbox::SHCopyFile(const std::string &aSource, const std::string &aDestination,
                          Tqv_FileOperationOptions aOptions, const TSHProgressProc &aProgressProc,
                          bool aRaiseExceptionOnError) {
  return runShellOperation(aOptions, aProgressProc, aRaiseExceptionOnError, copyFailure, true,
                           [&](Tqv_FileOperationItems &q) { q.AddCopyOperation(aSource, aDestination); });
}

bool TToolbox::SHCreateDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                 bool aRaiseExceptionOnError) {
  return runShellOperation(
      fixedShellOptions, aProgressProc, aRaiseExceptionOnError, createDirectoryFailure, false,
      [&](Tqv_FileOperationItems &q) { q.AddNewOperation(aDirectory, FILE_ATTRIBUTE_DIRECTORY, ""); });
}

// A missing folder or a name that is not a directory gives false before any operation starts, so
// nothing is raised for it even with aRaiseExceptionOnError.
bool TToolbox::SHRemoveDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                 bool aRaiseExceptionOnError) {
  const std::string folder = withoutTrailingDelimiter(aDirectory);
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return false;
  return runShellOperation({fofNoConfirmation, fofNoErrorUi, fofSilent}, aProgressProc,
                           aRaiseExceptionOnError, removeDirectoryFailure, false,
                           [&](Tqv_FileOperationItems &q) { q.AddDeleteOperation(folder); });
}

// Makes no check of its own, unlike SHRemoveDirectory; a missing name is left to the operation to
// report.
bool TToolbox::SHDelete(const std::string &aName, const TSHProgressProc &aProgressProc,
                        bool aRaiseExceptionOnError) {
  return runShellOperation(fixedShellOptions, aProgressProc, aRaiseExceptionOnError, deleteFailure, false,
                           [&](Tqv_FileOperationItems &q) { q.AddDeleteOperation(aName); });
}

bool TToolbox::SHMoveFile(const std::string &aSource, const std::string &aDestination,
                          const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  return runShellOperation(fixedShellOptions, aProgressProc, aRaiseExceptionOnError, moveFailure, false,
                           [&](Tqv_FileOperationItems &q) { q.AddMoveOperation(aSource, aDestination); });
}

// Only the part after the last slash or backslash of aDestination is used: "/y/b.txt" passes on
// just "b.txt". The folder in it has no effect, so a change of folder needs SHMoveFile.
bool TToolbox::SHRenameFile(const std::string &aSource, const std::string &aDestination,
                            const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  const size_t slash = aDestination.find_last_of("/\\");
  const std::string newName = slash == std::string::npos ? aDestination : aDestination.substr(slash + 1);
  return runShellOperation(fixedShellOptions, aProgressProc, aRaiseExceptionOnError, renameFailure, false,
                           [&](Tqv_FileOperationItems &q) { q.AddRenameOperation(aSource, newName); });
}

// The arguments may be captured by reference because runAsync does not return before the worker
// has ended; the same holds for the other Async functions.
bool TToolbox::AsyncSHCopyFile(const std::string &aSource, const std::string &aDestination,
                               const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHCopyFile(aSource, aDestination, relay, aRaiseExceptionOnError);
  });
}

bool TToolbox::AsyncSHCopyFile(const std::string &aSource, const std::string &aDestination,
                               Tqv_FileOperationOptions aOptions, const TSHProgressProc &aProgressProc,
                               bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHCopyFile(aSource, aDestination, aOptions, relay, aRaiseExceptionOnError);
  });
}

bool TToolbox::AsyncSHCreateDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                      bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHCreateDirectory(aDirectory, relay, aRaiseExceptionOnError);
  });
}

// The check for an existing directory also runs on the worker, so a missing folder still costs a
// thread before it gives false.
bool TToolbox::AsyncSHRemoveDirectory(const std::string &aDirectory, const TSHProgressProc &aProgressProc,
                                      bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHRemoveDirectory(aDirectory, relay, aRaiseExceptionOnError);
  });
}

bool TToolbox::AsyncSHDelete(const std::string &aName, const TSHProgressProc &aProgressProc,
                             bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHDelete(aName, relay, aRaiseExceptionOnError);
  });
}

bool TToolbox::AsyncSHMoveFile(const std::string &aSource, const std::string &aDestination,
                               const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHMoveFile(aSource, aDestination, relay, aRaiseExceptionOnError);
  });
}

bool TToolbox::AsyncSHRenameFile(const std::string &aSource, const std::string &aDestination,
                                 const TSHProgressProc &aProgressProc, bool aRaiseExceptionOnError) {
  return runAsync(aProgressProc, [&](const TSHProgressProc &relay) {
    return SHRenameFile(aSource, aDestination, relay, aRaiseExceptionOnError);
  });
}

// Blocks the caller until aMethod has ended but keeps handling its messages, so other handlers of
// this thread can run in the meantime and must not assume the caller is finished. False means that
// aMethod threw; an empty aMethod gives true.
bool TToolbox::AsyncExecution(const std::function<void()> &aMethod) {
  auto dispatcher = platform::TDispatcher::Pumped();
  std::atomic<bool> running{true};
  std::exception_ptr kept;
  auto worker = NewThread<TAsyncWorker>([&] {
    try {
      if (aMethod) aMethod();
    } catch (...) {
      // Written by the worker and read only after WaitFor, so it needs no lock.
      kept = std::current_exception();
    }
    // Cleared before Wake, so that the woken loop already sees it and ends.
    running = false;
    dispatcher->Wake();
  });
  worker->Start();
  while (running) {
    dispatcher->ProcessMessages();
    // Checked again because the worker may have ended during ProcessMessages. The 10 ms limit
    // bounds the delay if a wake-up comes just before the wait begins.
    if (running) dispatcher->WaitForMessages(std::chrono::milliseconds(10));
  }
  dispatcher->ProcessMessages(); // what the worker sent last
  // running turns false while the worker is still about to call Wake. It must have ended before
  // the locals it refers to disappear.
  worker->WaitFor();
  // Read before reset, which gives up the worker and with it the exception object.
  const bool fatal = worker->FatalException() != nullptr;
  worker.reset();
  return !fatal && !kept;
}

// The session is checked first, so outside a remote session the client is not even asked for. With
// false the cached answer is used, which does not notice a client extension that came or went
// since the detection.
bool TToolbox::TerminalModeRunning() {
  return IsRemoteSession() && TerminalClientAvailable(false);
}

} // namespace vesk::base
