#pragma once
// Start parameters, the process's own temporary folder and names for new temporary files.
//
// At program start (or the first use of this unit, whichever comes first) the origin temporary
// folder is fixed: the inherited "ORIGIN_TEMP" when it is set (then "TEMP" and "TMP" are pointed at
// it), otherwise the temporary folder (TMP, or the system's temporary folder when TMP is unset),
// which is then put into "ORIGIN_TEMP" for child processes.
//
// TApplicationParamList holds the command line (entry 0 is the program path) and the lines of the
// "[STARTPARAMS]" section of the INI file. The first list made in a process also makes the
// per-process temporary folder (origin folder + braced GUID) and points "TEMP" and "TMP" at it; the
// list that made it deletes it when destroyed. ApplicationParams() gives the process's list, made
// on first call and freed at program end.
//
// Threads: ApplicationParams, NewTempFileName and TFileTemp_AutoDelete may be called from any
// thread. A list's look-ups belong to one thread at a time. The environment is changed with
// setenv: do it before starting threads that read it.
//
// Raises: EXProcsError (with the texts below); EConvertError from GetParamValueInt.
//
// Also here: the operating-system flags (constants on this platform), the user's language number,
// rounding to significant digits, freeing without letting an error escape, and the four numbers of
// an executable's file version. The window half of the unit (default fonts, monitors, system
// metrics) is base/ui/xProcs_Gui.h.

#include "platform/OleDate.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::base {

class EXProcsError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A text that is not a number where one is needed.
using platform::EConvertError;

// Trims the text, drops enclosing double quotes, and replaces %NAME% references by the environment
// variable's value; an unknown variable stays as written. %TMP% and %TEMP% of unset variables give
// the system's temporary folder, so a path is never left holding the literal reference.
std::string ExpandEnvironmentPath(const std::string &text);

// TMP when set, else the system's temporary folder (TMPDIR or /tmp); no trailing delimiter.
std::string SystemTempFolder();

class TApplicationParamList {
public:
  // The process's command line (read from /proc/self/cmdline, entry 0 the executable's path).
  TApplicationParamList();
  // The given entries instead of the process's command line (entry 0 the program path).
  explicit TApplicationParamList(std::vector<std::string> commandLine);
  ~TApplicationParamList();
  TApplicationParamList(const TApplicationParamList &) = delete;
  TApplicationParamList &operator=(const TApplicationParamList &) = delete;

  int Count() const { return static_cast<int>(fItems.size()); }
  const std::string &Strings(int index) const { return fItems.at(static_cast<size_t>(index)); }
  void Add(const std::string &entry) { fItems.push_back(entry); }

  // Value of the first entry holding "/PARAM:" (without regard to case), at most 255 characters in
  // the case written; empty when none.
  std::string GetParamValue(const std::string &Param);
  // The trimmed value as a decimal integer; -1 when empty; EConvertError when not a number.
  int GetParamValueInt(const std::string &Param);
  // Whether an entry names Value: /X, -X, \X, X, /X:..., X=... all name X.
  bool GetCheckParam(const std::string &Value);
  int GetParamIndex(const std::string &Param) const;
  // Deletes the entry GetParamIndex finds, never entry 0.
  void DeleteParam(const std::string &AParam);
  void SetParamValue(const std::string &Param, const std::string &Value);
  // Report of the names asked for; names with "$" only when AHiddenValues, values of names holding
  // "PASSWORD" masked.
  std::vector<std::string> RequestedParams(bool AHiddenValues);

  std::string TempFolderOrigin() const;
  std::string TempFolder() const;
  // Raises EXProcsError "Verzeichnis <folder> ist nicht vorhanden" when the folder does not exist.
  void SetTempFolder(const std::string &value);

private:
  void construct();
  void readIniFile();
  void setUpProcessFolder(const std::string &baseValue);
  void NoteRequestedParam(const std::string &name);

  std::vector<std::string> fItems;
  std::string fTempFolderDelete;
  std::vector<std::string> fRequestedParams;
};

// The process's list; made on first call.
TApplicationParamList &ApplicationParams();

// A new, empty file in the process's temporary folder (or the origin folder when useOrigin):
// "TMP" + a unique part + extension. Never replaces an existing file; raises EXProcsError when no
// free name can be made. With autoDelete the file is deleted at program end.
std::string NewTempFileName(const std::string &extension, bool autoDelete, bool useOrigin);

// Steps of NewTempFileName after the system made the unique file `created` ("....tmp"): gives it
// the extension, trying "_2", "_3" ... up to "_501" before the extension while a name is taken, and
// returns the name. Raises EXProcsError (and deletes `created`) when every name is taken.
std::string ClaimTempFileName(const std::string &created, const std::string &extension);

struct TFileTemp_Item {
  std::string FileName;
  int64_t CreationTime = 0; // steady-clock milliseconds at registration
};

// Temporary files deleted at program end (or earlier through DoDelete).
class TFileTemp_AutoDelete {
public:
  // Registers an existing file; a name that does not exist is ignored.
  static void AddTempFile(const std::string &aFile);
  // Deletes the files registered longer than AMinimumFileAgeMS ago (all when <= 0); files gone
  // afterwards leave the list. Errors are swallowed.
  static void DoDelete(int64_t AMinimumFileAgeMS);
  static size_t Count();
};

// Operating-system flags. The product's code asks for Windows versions; this platform answers as the
// NT line from Vista on, never as Windows 10 or 11, so the branches meant for newer systems stay off.
inline constexpr bool IsWinNT = true;
inline constexpr bool IsWindows11 = false;
inline constexpr bool IsWindows11OrLater = false;
constexpr bool IsVistaOrLater() {
  return true;
}
constexpr bool IsWin10OrLater() {
  return false;
}

// The language number of a locale name ("de_DE.UTF-8", "en", "C"): German 70000, English 71000,
// Spanish 72000, Russian 73000, Italian 74000, French 75000, Portuguese 76000, any other 71000.
int LanguageNumberOf(const std::string &locale);
// The user's language number: of the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty;
// read once, at the first call. Any thread.
int LanguageNumber();

// x rounded to `digits` significant digits (fewer than 1 count as 1) in steps of `step` (1, 2 or 5;
// any other counts as 1) of the last digit; halves go to the even neighbour. |x| < 1e-16 stays as
// it is. 123456/3 gives 123000 (step 5: 125000), 0.0123456/2 gives 0.012.
double RoundToSignificant(double x, int digits, int step);

// Frees what the variable holds (if anything), swallows an exception raised while freeing, and
// leaves the variable empty.
template <class T> void FreeAndNilSilent(T *&object) noexcept {
  T *held = object;
  object = nullptr;
  try {
    delete held;
  } catch (...) {
  }
}
template <class T, class D> void FreeAndNilSilent(std::unique_ptr<T, D> &object) noexcept {
  T *held = object.release();
  try {
    if (held) object.get_deleter()(held);
  } catch (...) {
  }
}
// The file version of an executable's version record as major, minor, release and build; four
// zeros when the file has no record or cannot be read. The name is expanded with
// ExpandEnvironmentPath first. Any thread.
std::array<uint32_t, 4> ReadFileVersionNumbers(const std::string &fileName);

} // namespace vesk::base
