/*
 * Keeps one shared state per process, holding the origin folder, a GUID and the current parameter
 * list, and builds start parameters, temporary folders and temporary files on it. A list reads the
 * command line and the INI section first, because the per-process folder made next may depend on
 * those entries. NewTempFileName then picks its folder from the shared state and may hand the
 * finished file to the auto-delete list. That list is constructed after the state and so destroyed
 * before it: registered files go first, then the folder. The last functions, on language, rounding
 * and file versions, need none of this.
 */
#include "base/xProcs.h"

#include "base/qv_StringHelpers_Unit.h"
#include "base/qv_VersionInfo.h"
#include "platform/Guid.h"
#include "platform/PathDelimiter.h"
#include "platform/RenameNoReplace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <unistd.h>

namespace vesk::base {

namespace fs = std::filesystem;

namespace {

// The mutex is recursive because locked functions call each other: ApplicationParams holds it
// while the list's constructor takes it again, and TempFolderOrigin holds it while calling
// TempFolder. `instance` is a plain pointer to the current list, which may belong to a caller;
// `owned` is set when ApplicationParams had to make the list itself.
struct ProcessState {
  std::recursive_mutex lock;
  std::string guid;
  std::string origin;
  std::string setTempFolder;
  std::string processTempFolder;
  bool folderSetUp = false;
  TApplicationParamList *instance = nullptr;
  std::unique_ptr<TApplicationParamList> owned;
  ProcessState();
  ~ProcessState();
};

// Constant-initialised, so it reads as null before the state is constructed and again after it is
// destroyed. The list destructor relies on that to notice that the state is gone.
constinit std::atomic<ProcessState *> gState{nullptr};

void setTempVariables(const std::string &folder) {
  ::setenv("TEMP", folder.c_str(), 1);
  ::setenv("TMP", folder.c_str(), 1);
}

// Runs once per process, before any list exists.
ProcessState::ProcessState() {
  guid = platform::NewGuidText();
  // An unset or empty variable leaves the reference as written, so comparing the result with the
  // literal text tells whether a parent process handed its origin folder down.
  origin = ExpandEnvironmentPath("%ORIGIN_TEMP%");
  if (origin != "%ORIGIN_TEMP%") {
    setTempVariables(origin);
  } else {
    origin = ExpandEnvironmentPath("%TMP%");
    ::setenv("ORIGIN_TEMP", origin.c_str(), 1);
  }
  gState = this;
}

ProcessState::~ProcessState() {
  // The list's destructor still needs the state, so it must run before gState is cleared; the
  // other way round it would return early and leave the folder on disk.
  std::unique_ptr<TApplicationParamList> list = std::move(owned);
  list.reset(); // deletes the per-process folder
  gState = nullptr;
}

ProcessState &state() {
  static ProcessState processState;
  return processState;
}
// Forces construction during static initialisation, so that the origin is taken from the inherited
// TMP before a list points TMP at its own folder.
const bool kStartRuleAtStart = (state(), true);

// The kernel reports the process id of a tracer here, 0 when there is none. The label "TracerPid:"
// is 10 characters long, and atoi skips the white space after it.
bool underDebugger() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

std::string executablePath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

// Arguments are separated by NUL bytes, so blanks inside an argument survive. Entry 0 is replaced
// by the resolved executable path, since the caller of a program may pass any text there; it stays
// as passed when the link cannot be read.
std::vector<std::string> processCommandLine() {
  std::vector<std::string> entries;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string entry;
  while (std::getline(in, entry, '\0'))
    entries.push_back(entry);
  const std::string exe = executablePath();
  if (entries.empty())
    entries.push_back(exe);
  else if (!exe.empty())
    entries[0] = exe;
  return entries;
}

std::u32string upper32(const std::string &text) {
  std::u32string chars = Utf8ToU32(text);
  for (char32_t &c : chars)
    c = CharUpper(c);
  return chars;
}

// Tries the name as written, then in upper case, and treats an empty value as unset. TEMP without
// a value ends in SystemTempFolder, which looks at TMP first.
std::optional<std::string> environmentValue(const std::string &name) {
  if (const char *value = std::getenv(name.c_str()); value != nullptr && *value != '\0') return value;
  const std::string upper = UpperCase(name);
  if (const char *value = std::getenv(upper.c_str()); value != nullptr && *value != '\0') return value;
  if (upper == "TMP" || upper == "TEMP") return SystemTempFolder();
  return std::nullopt;
}

} // namespace

std::string SystemTempFolder() {
  (void)kStartRuleAtStart;
  std::string folder;
  if (const char *tmp = std::getenv("TMP"); tmp != nullptr && *tmp != '\0') {
    folder = tmp;
  } else {
    std::error_code ec;
    const fs::path system = fs::temp_directory_path(ec);
    folder = ec || system.empty() ? std::string("/tmp") : system.string();
  }
  // The size check keeps the root folder "/" from becoming an empty text.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// Works in one pass from left to right, and inserted values are not scanned again. With X=/d,
// "%X%/a" finds the closing sign at index 2, appends "/d", continues at index 3 and gives "/d/a".
// An empty name keeps its two percent signs.
std::string ExpandEnvironmentPath(const std::string &text) {
  std::string value = TrimText(text);
  if (value.size() > 1 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  if (value.find('%') == std::string::npos) return value;
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '%') {
      out += value[i++];
      continue;
    }
    const size_t close = value.find('%', i + 1);
    // A percent sign without a partner is ordinary text, so the rest is copied unchanged.
    if (close == std::string::npos) {
      out.append(value, i);
      break;
    }
    const std::string name = value.substr(i + 1, close - i - 1);
    const std::optional<std::string> expansion = name.empty() ? std::nullopt : environmentValue(name);
    out += expansion ? *expansion : "%" + name + "%";
    i = close + 1;
  }
  return out;
}

TApplicationParamList::TApplicationParamList() : fItems(processCommandLine()) {
  construct();
}

TApplicationParamList::TApplicationParamList(std::vector<std::string> commandLine)
    : fItems(std::move(commandLine)) {
  construct();
}

// The newest list becomes the process's current one. The INI file must be read before TEMP and
// PROCESSAFFINITYMASK are looked up, because its section may supply them. If the requested folder
// fails, a second attempt with an empty value falls back to the origin; an error from that attempt
// leaves the constructor.
void TApplicationParamList::construct() {
  ProcessState &s = state();
  std::lock_guard guard(s.lock);
  s.instance = this;
  readIniFile();
  if (!s.folderSetUp) {
    try {
      setUpProcessFolder(TrimText(GetParamValue("TEMP")));
    } catch (...) {
      setUpProcessFolder("");
    }
  }
  try {
    const std::string mask = TrimText(GetParamValue("PROCESSAFFINITYMASK"));
    // The mask is read as decimal. Text that is no number, or one that overflows, leaves 0 and the
    // affinity untouched. A value of 5 has bits 0 and 2 set and selects processors 0 and 2. Bit 63
    // is the sign, hence the loop's end at 62.
    long long value = 0;
    std::from_chars(mask.data(), mask.data() + mask.size(), value);
    if (value > 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int bit = 0; bit < 63; ++bit)
        if ((value >> bit) & 1) CPU_SET(bit, &set);
      ::sched_setaffinity(0, sizeof(set), &set);
    }
  } catch (...) {
  }
}

TApplicationParamList::~TApplicationParamList() {
  ProcessState *s = gState.load();
  if (s == nullptr) return;
  std::lock_guard guard(s->lock);
  // The GUID check protects a shared folder: a program whose name starts with "DS_" works directly
  // in the base folder, which must survive the list.
  if (!fTempFolderDelete.empty() && fTempFolderDelete.find(s->guid) != std::string::npos) {
    std::error_code ignored;
    fs::remove_all(fTempFolderDelete, ignored);
    // Whatever runs after this list must not be sent to a folder that is gone.
    if (s->processTempFolder == fTempFolderDelete) {
      s->processTempFolder.clear();
      if (!s->origin.empty()) setTempVariables(s->origin);
    }
  }
  // Hands the role of current list back to the one the state owns, if there is one and it is not
  // this list, so `instance` does not point at a destroyed object.
  if (s->instance == this) s->instance = s->owned.get() != this ? s->owned.get() : nullptr;
}

// Uses the INIFILE parameter when it names a regular file, otherwise the program path with its
// extension replaced, so "/opt/app/prog" gives "/opt/app/prog.INI". Lines are appended behind the
// command line, and since GetParamValue stops at the first match, the command line wins over the
// INI file. Errors leave the entries read so far.
void TApplicationParamList::readIniFile() {
  try {
    std::string name = GetParamValue("INIFILE");
    std::error_code ec;
    if (name.empty() || !fs::is_regular_file(name, ec)) {
      if (fItems.empty()) return;
      name = fs::path(fItems[0]).replace_extension(".INI").string();
    }
    std::ifstream in(name);
    if (!in) return;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
      // A line starting with a bracket opens or ends the section, so entries after the next
      // heading are ignored.
      if (!line.empty() && line.front() == '[') {
        inSection = UpperCase(TrimText(line)) == "[STARTPARAMS]";
        continue;
      }
      if (!inSection) continue;
      std::string entry = TrimText(line);
      if (!entry.empty()) fItems.push_back(std::move(entry));
    }
  } catch (...) {
  }
}

// Chooses the folder, creates it, proves that it can be written to, and redirects the environment
// only after that, so a failure leaves TEMP and TMP as they were. The flag is set first, which
// means a later list does not make another folder even if this call throws.
void TApplicationParamList::setUpProcessFolder(const std::string &baseValue) {
  ProcessState &s = state();
  s.folderSetUp = true;
  std::string base = TrimText(baseValue);
  // A relative value (a drive-letter path such as "C:\\X" among them) would depend on the working
  // folder: it is refused like a folder that cannot be made, and the origin folder is used.
  if (const std::string unquoted =
          [&] {
            std::string v = base;
            std::erase(v, '"');
            return v;
          }();
      !unquoted.empty() && unquoted.front() != '/')
    throw EXProcsError("Verzeichnis " + unquoted + " kann nicht angelegt werden");
  if (base.empty()) base = TrimText(s.origin);
  if (base.empty()) base = ExpandEnvironmentPath("%TMP%");
  std::erase(base, '"');
  base = platform::WithDelimiter(base);
  const std::string program = fItems.empty() ? executablePath() : fItems[0];
  const bool dsModule = UpperCase(fs::path(program).stem().string()).rfind("DS_", 0) == 0;
  // The GUID gives each process a folder of its own: with the base "/tmp/" the result is "/tmp/",
  // the GUID and a final slash.
  const std::string folder = dsModule ? base : base + s.guid + "/";

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder))
    throw EXProcsError("Verzeichnis " + folder + " kann nicht angelegt werden");
  // Creating a real file tests permissions, read-only mounts and similar obstacles together. The
  // doubled GUID keeps the name from meeting an existing file in a shared folder.
  const std::string probe = folder + s.guid + "." + s.guid;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Saved at once, because close and unlink may overwrite errno before the message is built.
  const int error = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  if (fd < 0) {
    // On failure the new GUID folder is removed again; the shared base folder of a "DS_" program
    // is left alone.
    if (!dsModule) fs::remove_all(folder, ec);
    throw EXProcsError("Verzeichnis " + folder + " ist nicht beschreibbar: " + std::strerror(error));
  }
  // Under a debugger the environment goes to the origin folder and processTempFolder stays empty,
  // so NewTempFileName does not use the GUID folder. The folder is still remembered below for
  // deletion.
  if (!underDebugger()) {
    setTempVariables(folder);
    s.processTempFolder = folder;
  } else if (const std::string origin = TempFolderOrigin(); !origin.empty()) {
    setTempVariables(origin);
  }
  fTempFolderDelete = folder;
}

// Compares in upper case but cuts the value from the entry as written. For "/TEMP:/data" the key
// "/TEMP:" has 6 characters, so the value is "/data". Lengths are counted in code points, which
// keeps the limit of 255 from splitting a UTF-8 sequence. An entry that ends with the colon gives
// an empty value and stops the search.
std::string TApplicationParamList::GetParamValue(const std::string &Param) {
  try {
    NoteRequestedParam(Param);
    const std::u32string key = upper32("/" + Param + ":");
    for (const std::string &entry : fItems) {
      if (upper32(entry).find(key) == std::u32string::npos) continue;
      const std::u32string chars = Utf8ToU32(entry);
      if (key.size() >= chars.size()) return {};
      return U32ToUtf8(std::u32string_view(chars).substr(key.size(), 255));
    }
  } catch (...) {
  }
  return {};
}

// from_chars accepts no leading plus sign, so one is skipped when something follows it: "+12"
// gives 12, while "+" alone raises. "12a" raises because parsing stops before the end, and a value
// beyond int raises too. A written -1 cannot be told from a missing parameter.
int TApplicationParamList::GetParamValueInt(const std::string &Param) {
  const std::string value = TrimText(GetParamValue(Param));
  if (value.empty()) return -1;
  const char *first = value.data() + (value.front() == '+' && value.size() > 1 ? 1 : 0);
  const char *last = value.data() + value.size();
  int number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end != last)
    throw EConvertError("'" + value + "' ist kein gültiger Integerwert");
  return number;
}

// Reduces each entry to its bare name: one leading switch character goes, then everything from the
// first colon or equals sign. "/TEMP:/x" becomes "TEMP" and "-mode=2" becomes "MODE". Value itself
// is only put in upper case, so callers pass the name without a prefix.
bool TApplicationParamList::GetCheckParam(const std::string &Value) {
  try {
    NoteRequestedParam(Value);
    const std::string wanted = UpperCase(Value);
    for (const std::string &entry : fItems) {
      std::string name = UpperCase(entry);
      if (!name.empty() && (name[0] == '-' || name[0] == '/' || name[0] == '\\')) name.erase(0, 1);
      name = name.substr(0, name.find(':'));
      name = name.substr(0, name.find('='));
      if (TrimText(name) == wanted) return true;
    }
  } catch (...) {
  }
  return false;
}

// Needs the colon form "/NAME:", so a plain flag such as "/NAME" is not found and gives -1. Unlike
// the value look-ups, it does not record the name as requested.
int TApplicationParamList::GetParamIndex(const std::string &Param) const {
  const std::u32string key = upper32("/" + Param + ":");
  for (size_t i = 0; i < fItems.size(); ++i)
    if (upper32(fItems[i]).find(key) != std::u32string::npos) return static_cast<int>(i);
  return -1;
}

void TApplicationParamList::DeleteParam(const std::string &AParam) {
  const int index = GetParamIndex(AParam);
  // The test covers both the missing parameter (-1) and the program path at index 0.
  if (index > 0) fItems.erase(fItems.begin() + index);
}

// Replaces the first matching entry in place, which keeps its precedence, or appends a new one.
// The name "level" with the value " 3 " is stored as "/LEVEL:3".
void TApplicationParamList::SetParamValue(const std::string &Param, const std::string &Value) {
  const std::string name = UpperCase(TrimText(Param));
  std::string entry = "/" + name + ":" + TrimText(Value);
  const int index = GetParamIndex(name);
  if (index >= 0)
    fItems[static_cast<size_t>(index)] = std::move(entry);
  else
    fItems.push_back(std::move(entry));
}

// Brings the spellings of a name to one form, so "/Temp:" and "temp" are both noted once as
// "TEMP". Names that start with "$" are not recorded at all, so even a report with hidden values
// lacks them; a "$" further inside is filtered by the report.
void TApplicationParamList::NoteRequestedParam(const std::string &name) {
  std::string noted = TrimText(UpperCase(name));
  while (!noted.empty() && std::strchr(" -/\\", noted.front()) != nullptr)
    noted.erase(0, 1);
  std::erase_if(noted, [](char c) { return c == ':' || c == '='; });
  if (noted.empty() || noted.front() == '$') return;
  if (std::find(fRequestedParams.begin(), fRequestedParams.end(), noted) == fRequestedParams.end())
    fRequestedParams.push_back(noted);
}

std::vector<std::string> TApplicationParamList::RequestedParams(bool AHiddenValues) {
  // Works on a copy, because the look-ups in the loop call NoteRequestedParam, which may append to
  // the member and invalidate iterators. The copy also leaves the recorded order unsorted.
  std::vector<std::string> names = fRequestedParams;
  std::sort(names.begin(), names.end());
  std::vector<std::string> report{"Gesetzte abgefragte Parameter:"};
  std::vector<std::string> missing;
  for (const std::string &name : names) {
    if (!AHiddenValues && name.find('$') != std::string::npos) continue;
    if (!GetCheckParam(name)) {
      missing.push_back("   " + name);
      continue;
    }
    std::string shown;
    // Checked before the value is fetched, so a password does not reach the report even when it is
    // blank.
    if (name.find("PASSWORD") != std::string::npos)
      shown = "*********";
    else if (std::string value = GetParamValue(name); !TrimText(value).empty())
      shown = value;
    else
      shown = "Flag ist gesetzt";
    report.push_back("   " + name + "         " + shown);
  }
  report.emplace_back();
  report.emplace_back("Nicht angegebene abgefragte Parameter:");
  report.insert(report.end(), missing.begin(), missing.end());
  return report;
}

std::string TApplicationParamList::TempFolderOrigin() const {
  ProcessState &s = state();
  std::lock_guard guard(s.lock);
  return s.origin.empty() ? TempFolder() : s.origin;
}

// The folder given to SetTempFolder has priority; without one the current TMP counts, which may by
// now be the per-process folder.
std::string TApplicationParamList::TempFolder() const {
  ProcessState &s = state();
  std::lock_guard guard(s.lock);
  return s.setTempFolder.empty() ? ExpandEnvironmentPath("%TMP%") : s.setTempFolder;
}

// Checks the folder before changing anything, so a failed call leaves state and environment as
// they were. NewTempFileName still prefers the per-process folder while that exists.
void TApplicationParamList::SetTempFolder(const std::string &value) {
  const std::string folder = platform::WithDelimiter(ExpandEnvironmentPath(value));
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw EXProcsError("Verzeichnis " + folder + " ist nicht vorhanden");
  ProcessState &s = state();
  std::lock_guard guard(s.lock);
  s.setTempFolder = folder;
  if (!underDebugger())
    setTempVariables(folder);
  else if (!s.origin.empty())
    setTempVariables(s.origin);
}

// The lock is held during construction, so two threads cannot both make a list. The constructor
// sets `instance` itself, and a list the program made earlier is returned instead of a new one.
TApplicationParamList &ApplicationParams() {
  ProcessState &s = state();
  std::lock_guard guard(s.lock);
  if (s.instance == nullptr) s.owned = std::make_unique<TApplicationParamList>();
  return *s.instance;
}

std::string NewTempFileName(const std::string &extension, bool autoDelete, bool useOrigin) {
  ProcessState &s = state();
  std::string folder;
  {
    // Making the list first ensures that the per-process folder has been set up before it is
    // chosen below. The origin variant does without a list.
    if (!useOrigin) ApplicationParams();
    std::lock_guard guard(s.lock);
    std::error_code ec;
    if (useOrigin)
      folder = s.origin;
    else if (!s.processTempFolder.empty() && fs::is_directory(s.processTempFolder, ec))
      folder = s.processTempFolder;
    else
      folder = !s.setTempFolder.empty() ? s.setTempFolder : s.origin;
  }
  folder = platform::WithDelimiter(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);

  std::string created = folder + "TMPXXXXXX.tmp";
  // mkstemps replaces the six X characters in place and creates the file in the same step, so the
  // name is reserved. The 4 is the length of the suffix ".tmp" that it must leave alone.
  const int fd = ::mkstemps(created.data(), 4);
  if (fd < 0)
    throw EXProcsError("Temporäre Datei in " + folder +
                       " kann nicht angelegt werden: " + std::strerror(errno));
  ::close(fd);
  const std::string target = ClaimTempFileName(created, extension);
  // Registered only now, because the file has its final name after the claim.
  if (autoDelete) TFileTemp_AutoDelete::AddTempFile(target);
  return target;
}

// The extension is appended as given, so it must bring its own dot. From "/t/TMPab12Cd.tmp" and
// ".txt" the first candidate is "/t/TMPab12Cd.txt", the second "/t/TMPab12Cd_2.txt".
std::string ClaimTempFileName(const std::string &created, const std::string &extension) {
  const std::string stem = fs::path(created).replace_extension().string();
  for (int attempt = 1; attempt <= 501; ++attempt) {
    const std::string candidate =
        stem + (attempt > 1 ? "_" + std::to_string(attempt) : std::string()) + extension;
    // With the extension ".tmp" the first candidate is the created file itself, which needs no
    // rename. Any failed rename, whatever its cause, leads to the next number.
    if (candidate == created || platform::RenameNoReplace(created, candidate) == 0) return candidate;
  }
  ::unlink(created.c_str());
  throw EXProcsError("Kein freier Name für eine temporäre Datei " + stem + extension);
}

namespace {

// Registered files with a lock of their own, independent of the process state. Its destructor
// deletes regardless of age and must do so while gAutoDelete is still set, since DoDelete finds
// the list through that pointer.
struct AutoDeleteList {
  std::mutex lock;
  std::vector<TFileTemp_Item> items;
  AutoDeleteList();
  ~AutoDeleteList();
};
constinit std::atomic<AutoDeleteList *> gAutoDelete{nullptr};
AutoDeleteList::AutoDeleteList() {
  gAutoDelete = this;
}
AutoDeleteList::~AutoDeleteList() {
  TFileTemp_AutoDelete::DoDelete(0);
  gAutoDelete = nullptr;
}
AutoDeleteList &autoDeleteList() {
  static AutoDeleteList list;
  return list;
}
const bool kAutoDeleteAtStart = (autoDeleteList(), true);

int64_t tickMs() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is changed, so file ages stay correct.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void TFileTemp_AutoDelete::AddTempFile(const std::string &aFile) {
  (void)kAutoDeleteAtStart;
  AutoDeleteList *list = gAutoDelete.load();
  std::error_code ec;
  // Outside the list's lifetime, early in start-up or late at program end, the call does nothing
  // and the file stays.
  if (list == nullptr || !fs::exists(aFile, ec)) return;
  std::lock_guard guard(list->lock);
  list->items.push_back({aFile, tickMs()});
}

void TFileTemp_AutoDelete::DoDelete(int64_t AMinimumFileAgeMS) {
  AutoDeleteList *list = gAutoDelete.load();
  if (list == nullptr) return;
  std::lock_guard guard(list->lock);
  const int64_t now = tickMs();
  // An entry leaves the list once its file no longer exists; one that could not be removed is kept
  // for the next call. With a minimum age of 5000 a file registered exactly 5000 ms ago stays, and
  // one of 5001 ms goes.
  std::erase_if(list->items, [&](const TFileTemp_Item &item) {
    try {
      if (AMinimumFileAgeMS > 0 && now - item.CreationTime <= AMinimumFileAgeMS) return false;
      std::error_code ec;
      fs::remove(item.FileName, ec);
      return !fs::exists(item.FileName, ec);
    } catch (...) {
      return false;
    }
  });
}

size_t TFileTemp_AutoDelete::Count() {
  AutoDeleteList *list = gAutoDelete.load();
  if (list == nullptr) return 0;
  std::lock_guard guard(list->lock);
  return list->items.size();
}

// Takes the leading letters in lower case and compares them whole: "de_DE.UTF-8" stops at the
// underscore and gives "de", so 70000, whereas "deu" matches nothing and gives 71000. The casts
// are needed because isalpha and tolower are undefined for negative char values.
int LanguageNumberOf(const std::string &locale) {
  std::string language;
  for (char c : locale) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  static const std::pair<const char *, int> numbers[] = {{"de", 70000}, {"en", 71000}, {"es", 72000},
                                                         {"ru", 73000}, {"it", 74000}, {"fr", 75000},
                                                         {"pt", 76000}};
  for (const auto &[code, number] : numbers)
    if (language == code) return number;
  return 71000;
}

int LanguageNumber() {
  // Initialised once, even with several threads calling; later changes to the environment have no
  // effect.
  static const int number = [] {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (const char *value = std::getenv(name); value && *value) return LanguageNumberOf(value);
    return LanguageNumberOf("");
  }();
  return number;
}

// Scales x until the wanted digits stand before the decimal point, counts the powers of ten in e,
// rounds, and scales back. For 123456 with 3 digits, three divisions give 123.456 and e = 3; step
// 5 rounds 24.69 to 25, so 125 and then 125000.
double RoundToSignificant(double x, int digits, int step) {
  if (std::fabs(x) < 1e-16) return x;
  if (digits < 1) digits = 1;
  if (step != 1 && step != 2 && step != 5) step = 1;
  double limit = std::pow(10.0, digits);
  int e = 0;
  if (std::fabs(x) > limit) {
    while (std::fabs(x) > limit) {
      x /= 10;
      ++e;
    }
  } else {
    // Small values need at least 10^(digits-1): 0.0123456 with 2 digits is multiplied three times
    // to 12.3456, so e = -3 and 12 / 1000 gives 0.012. A value exactly at the upper limit, such as
    // 1000 with 3 digits, also comes here and is not scaled.
    limit /= 10;
    while (std::fabs(x) < limit) {
      x *= 10;
      --e;
    }
  }
  // nearbyint rounds in the default mode: to nearest, halves to even.
  const double rounded = std::nearbyint(x / step) * step;
  // Dividing by a power of ten keeps 12 * 10^-3 at exactly the double nearest to 0.012.
  return e >= 0 ? rounded * std::pow(10.0, e) : rounded / std::pow(10.0, -e);
}

// A missing version text returns early, before parsing; standard exceptions from reading or
// parsing end in the same four zeros, so callers cannot tell these cases apart.
std::array<uint32_t, 4> ReadFileVersionNumbers(const std::string &fileName) {
  try {
    TVersionInfo info(ExpandEnvironmentPath(fileName));
    const std::string text = info.FileVersion();
    if (text.empty()) return {0, 0, 0, 0};
    const TFileVersionImpl version(text);
    return {static_cast<uint32_t>(version.Major()), static_cast<uint32_t>(version.Minor()),
            static_cast<uint32_t>(version.Release()), static_cast<uint32_t>(version.Build())};
  } catch (const std::exception &) {
    return {0, 0, 0, 0};
  }
}

} // namespace vesk::base
