/*
 * Packs backup files, or one stream of bytes while it is still arriving, into a ZIP archive and
 * unpacks them again, with the backup's description kept as text in the archive comment. The base
 * class puts messages, cipher and comment values around the virtual DoZip, DoZipStream and
 * DoUnZip; the derived class does the archive work in those. The archive name comes first: setting
 * it may load an existing comment, and ContentEncrypted in that comment later decides whether
 * unpacked data is deciphered. Failures inside the archive work mostly end as a client message and
 * false, with fSucceeded carrying a failure reported on the way.
 */
#include "service/jobs/TDS_Server_CustomZipFile.h"

#include "base/qv_Password_Tools.h"
#include "platform/PathDelimiter.h"
#include "platform/TextEncoding.h"
#include "platform/Wildcard.h"
#include "platform/ZipArchive.h"
#include "service/VESK_Maintenance.Tools.h"
#include "service/jobs/TDSServer_Information.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace vesk::service {

namespace {

// Kept in a vector rather than a map, so that rewriting the comment leaves its lines in their
// order.
struct Line {
  std::string name, value;
};

// The comment's "Name=Value" lines; a line without "=" keeps its text as the name.
std::vector<Line> parseLines(const std::string &comment) {
  // Only the first "=" splits, so "A=1", CR LF, "B=x=y" gives A with "1" and B with "x=y". A line
  // break at the very end adds no further line, while an empty line in the middle becomes one with
  // an empty name.
  std::vector<Line> lines;
  size_t start = 0;
  while (start < comment.size()) {
    size_t end = comment.find('\n', start);
    if (end == std::string::npos) end = comment.size();
    std::string text = comment.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t eq = text.find('=');
    lines.push_back(eq == std::string::npos ? Line{text, {}} : Line{text.substr(0, eq), text.substr(eq + 1)});
    start = end + 1;
  }
  return lines;
}

bool trueText(const std::string &value) {
  return platform::AsciiUpper(platform::Trim(value)) == "TRUE";
}

// The files a FilesList line names: the file itself, or the regular files of its folder that match
// its wildcard mask, in name order.
std::vector<fs::path> filesOfLine(const std::string &line) {
  // Only the last part of the path may hold wildcards. A plain name is returned whether or not the
  // file exists, so callers have to cope with a missing one.
  const fs::path path(line);
  if (!platform::HasWildcards(path.filename().string())) return {path};
  return platform::FilesMatchingMask(path.parent_path().empty() ? fs::path(".") : path.parent_path(),
                                     path.filename().string());
}

// The files of a files list, each name or mask in its turn.
std::vector<fs::path> filesOfList(const std::vector<std::string> &lines) {
  std::vector<fs::path> files;
  for (const std::string &line : lines)
    for (const fs::path &file : filesOfLine(line))
      files.push_back(file);
  return files;
}

// Taken from the steady clock, so setting the system time neither blocks nor floods the progress
// reports that are spaced by it.
int64_t tickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Both directions get their cipher here. A change to the key text or the hash would make archives
// that are already enciphered unreadable.
std::unique_ptr<base::TRijndaelEncoder> archiveEncoder() {
  return std::make_unique<base::TRijndaelEncoder>(TVESK_Maintenance_Tools::ProductKeyText(),
                                                  std::make_shared<base::TSHA256HashClassProducer>());
}

// The process's archive class is ours unless the program chooses another.
[[maybe_unused]] const bool registered = (TDS_Server_ZipForgeFile::Register(), true);

} // namespace

// --- TDS_Server_CustomZipFile

TDS_Server_CustomZipFile::TDS_Server_CustomZipFile(TDSServer_CustomAction *AAction)
    : TDSServer_CustomAction(AAction) {}
TDS_Server_CustomZipFile::~TDS_Server_CustomZipFile() = default;

// The first line of that name wins, compared without regard to ASCII case. An absent name and an
// empty value both give an empty text.
std::string TDS_Server_CustomZipFile::GetCommentValue(const std::string &AValueName) const {
  for (const Line &l : parseLines(GetComment()))
    if (platform::SameTextAscii(l.name, AValueName)) return l.value;
  return {};
}

void TDS_Server_CustomZipFile::SetCommentValue(const std::string &AValueName, const std::string &AValue) {
  // Because blanks are ignored, a value once set can be replaced but not cleared through this
  // method.
  if (platform::Trim(AValueName).empty() || platform::Trim(AValue).empty()) return;
  std::vector<Line> lines = parseLines(GetComment());
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const Line &l) { return platform::SameTextAscii(l.name, AValueName); });
  if (it != lines.end())
    it->value = AValue;
  else
    lines.push_back({AValueName, AValue});
  std::string text;
  // The whole comment is written anew: a line that had no "=" gets one at its end, and bare LF
  // line ends become CR LF.
  for (const Line &l : lines)
    text += l.name + "=" + l.value + "\r\n";
  SetComment(text);
}

platform::TDateTime TDS_Server_CustomZipFile::BackupTimeStamp() const {
  const std::string v = GetCommentValue("BackupTimeStamp");
  // 0 stands for a missing time stamp; a text that is present but malformed raises instead.
  if (platform::Trim(v).empty()) return 0;
  return ParseXmlDateTime(platform::Trim(v));
}

void TDS_Server_CustomZipFile::SetBackupTimeStamp(platform::TDateTime v) {
  SetCommentValue("BackupTimeStamp", FormatXmlDateTime(v));
}

std::string TDS_Server_CustomZipFile::BackupServerVersion() const {
  const std::string v = GetCommentValue("BackupServerVersion");
  // The fallback covers archives whose comment names no version. A value that is present is
  // returned untrimmed.
  return platform::Trim(v).empty() ? "Firebird 1.5" : v;
}

std::string TDS_Server_CustomZipFile::BackupDescr(int Index) const {
  return GetCommentValue("BackupDescr" + std::to_string(Index));
}

void TDS_Server_CustomZipFile::SetBackupDescr(int Index, const std::string &v) {
  SetCommentValue("BackupDescr" + std::to_string(Index), v);
}

// The trimmed text must be a number from end to end: "8192" gives 8192, while an empty text, "8192
// KB" or a number too large for 32 bits gives 16384.
int32_t TDS_Server_CustomZipFile::PageSize() const {
  const std::string v = platform::Trim(GetCommentValue("PageSize"));
  int32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return 16384;
  return n;
}

bool TDS_Server_CustomZipFile::ContentEncrypted() const {
  return trueText(GetCommentValue("ContentEncrypted"));
}
bool TDS_Server_CustomZipFile::VYRIncluded() const {
  return trueText(GetCommentValue("VYR"));
}

std::string TDS_Server_CustomZipFile::FormatXmlDateTime(platform::TDateTime Value) {
  const platform::DateTimeParts p = platform::DecodeDateTime(Value);
  // The date and time digits come from Value's own parts; this conversion only serves to find the
  // zone offset in force on that date, so a summer date gets the summer offset.
  const std::time_t t = std::chrono::system_clock::to_time_t(platform::FromOleDate(Value));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                p.Minute, p.Second, p.Millisecond);
  std::string text = buf;
  // Seconds become minutes: 3600 gives 60 and "+01:00", -12600 gives -210 and "-03:30". The sign
  // is written apart from the hours, since at -30 minutes the hours are 0 and would lose it.
  const long offset = tm.tm_gmtoff / 60;
  if (offset == 0) return text + "Z";
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return text + buf;
}

// Reads strictly from left to right, with at as the position that number advances. Fraction and
// zone are optional, but whatever follows must fit one of the accepted forms up to the last
// character.
platform::TDateTime TDS_Server_CustomZipFile::ParseXmlDateTime(const std::string &Text) {
  const auto bad = [&] { return platform::EConvertError("\"" + Text + "\" is not a valid date and time"); };
  size_t at = 0;
  // Exactly n digits at the position, then the separator sep (0: none).
  auto number = [&](size_t n, char sep) {
    if (Text.size() < at + n) throw bad();
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = Text[at + i];
      if (c < '0' || c > '9') throw bad();
      v = v * 10 + (c - '0');
    }
    at += n;
    if (sep) {
      if (at >= Text.size() || Text[at] != sep) throw bad();
      ++at;
    }
    return v;
  };
  platform::DateTimeParts p;
  p.Year = number(4, '-');
  p.Month = number(2, '-');
  p.Day = number(2, 'T');
  p.Hour = number(2, ':');
  p.Minute = number(2, ':');
  p.Second = number(2, 0);
  if (at < Text.size() && Text[at] == '.') {
    ++at;
    std::string digits;
    while (at < Text.size() && Text[at] >= '0' && Text[at] <= '9')
      digits += Text[at++];
    if (digits.empty()) throw bad();
    // Padded and cut to three digits, so ".5" is 500 ms and ".1239" is 123 ms; further digits are
    // dropped, not rounded.
    p.Millisecond = std::stoi((digits + "00").substr(0, 3));
  }
  platform::TDateTime date = 0, time = 0;
  // The digit reader checks only the shape of the text; impossible values such as month 13 are
  // turned away here.
  if (!platform::TryEncodeDate(p.Year, p.Month, p.Day, date) ||
      !platform::TryEncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond, time))
    throw bad();
  const platform::TDateTime stated = date + time;
  if (at == Text.size()) return stated; // no zone: local time as written
  int offsetMinutes = 0;
  // "Z" must be the last character and an offset must fill exactly the last six, so trailing text
  // raises.
  if (Text[at] == 'Z' && at + 1 == Text.size()) {
    offsetMinutes = 0;
  } else if ((Text[at] == '+' || Text[at] == '-') && Text.size() == at + 6) {
    const int sign = Text[at] == '-' ? -1 : 1;
    ++at;
    const int h = number(2, ':');
    const int m = number(2, 0);
    // The sign covers hours and minutes together: "-03:30" gives -210, and subtracting that moves
    // 12:30 on to 16:00 UTC.
    offsetMinutes = sign * (h * 60 + m);
  } else {
    throw bad();
  }
  // The stated wall time minus its offset is UTC; shown in the local zone.
  const auto utc = platform::FromOleDateUtc(stated) - std::chrono::minutes(offsetMinutes);
  return platform::ToOleDate(utc);
}

TArchivePacking TArchivePacking::Of(const config::TBackupRestoreSettings &ASettings) {
  // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
  // volumes. Widening before the multiplication keeps 2048 MiB and more from overflowing 32 bits;
  // 700 gives 734003200 bytes.
  return {std::clamp(ASettings.CompressionLevel(), 0, 9),
          static_cast<uint64_t>(std::max(ASettings.MaxBackupFileSizeMB(), 0)) * 1048576ull};
}

void TDS_Server_CustomZipFile::Describe(const TArchiveDescription &ADescription) {
  // A blank text does not erase: if the comment already holds that value, for instance from an
  // existing archive, the old one stays.
  SetBackupServerVersion(ADescription.ServerVersion);
  if (ADescription.TimeStamp) SetBackupTimeStamp(*ADescription.TimeStamp);
  SetBackupName(ADescription.Name);
  SetBackupTitle(ADescription.Title);
  if (ADescription.VYRIncluded) SetVYRIncluded(*ADescription.VYRIncluded);
  SetBackupDatabaseFile(ADescription.DatabaseFile);
  SetBackupDescr(1, ADescription.Descr1);
  SetBackupDescr(2, ADescription.Descr2);
  if (ADescription.PageSize) SetPageSize(*ADescription.PageSize);
}

bool TDS_Server_CustomZipFile::Zip(const TArchivePacking &APacking, bool aEncryptBeforeZip,
                                   const std::optional<TArchiveDescription> &ADescription) {
  DoMessage(GetZipperVersion());
  // Description and flag have to be in the comment before DoZip, which copies the comment when it
  // sets up the writer. The sources are enciphered before it too, as it packs them as they lie on
  // disk.
  if (ADescription) Describe(*ADescription);
  SetContentEncrypted(aEncryptBeforeZip);
  if (aEncryptBeforeZip) EncryptFiles();
  return DoZip(APacking);
}

bool TDS_Server_CustomZipFile::ZipStream(const TArchivePacking &APacking, const std::string &AEntryName,
                                         const platform::TZipStreamInput &AInput, uint64_t AExpectedSize,
                                         const TAwaitStreamEnd &AAwaitEnd, bool AEncrypt) {
  DoMessage(GetZipperVersion());
  // Kept in a field because DoZipStream needs it only after the entry: for the files that follow
  // and for the ContentEncrypted value, which cannot be set before the final name.
  fStreamEncrypted = AEncrypt;
  if (!AEncrypt) return DoZipStream(APacking, AEntryName, AInput, AExpectedSize, AAwaitEnd);
  DoMessage("\"" + AEntryName + "\" wird verschlüsselt!");
  // The cipher holds back up to a block until it knows the end; the packing reads what is final.
  struct TEnciphered {
    std::unique_ptr<base::TCipherStreamTransform> cipher;
    std::vector<char> piece = std::vector<char>(1 << 20);
    std::string out;
    size_t pos = 0;
    bool ended = false;
  };
  // Shared because a std::function must be copyable and the state holds a unique_ptr. AInput is
  // captured by reference, so the function is good only during this call.
  auto state = std::make_shared<TEnciphered>();
  state->cipher = archiveEncoder()->NewStreamTransform(true);
  const platform::TZipStreamInput enciphered = [state, &AInput](void *data, size_t count) -> size_t {
    // Returning 0 means the end to the packing, so the loop goes on while the cipher has taken
    // input but given nothing out. At the end of the input Finish delivers what the cipher held
    // back.
    while (state->pos >= state->out.size() && !state->ended) {
      state->out.clear();
      state->pos = 0;
      const size_t n = AInput(state->piece.data(), state->piece.size());
      if (n == 0) {
        state->cipher->Finish(state->out);
        state->ended = true;
      } else {
        state->cipher->Update(state->piece.data(), n, state->out);
      }
    }
    // Hands out at most what is left in out; the rest stays for the next call, and new input is
    // read only once out is used up.
    const size_t k = std::min(count, state->out.size() - state->pos);
    std::memcpy(data, state->out.data() + state->pos, k);
    state->pos += k;
    return k;
  };
  return DoZipStream(APacking, AEntryName, enciphered, AExpectedSize, AAwaitEnd);
}

bool TDS_Server_CustomZipFile::UnZip() {
  // Without this, files of an earlier call on the same object would be deciphered a second time.
  fExtractedFiles.clear();
  DoMessage(GetZipperVersion());
  const bool result = DoUnZip();
  // Done even when the unpacking failed part of the way, so that the files already extracted are
  // left in clear form.
  if (ContentEncrypted()) DecryptFiles();
  return result;
}

void TDS_Server_CustomZipFile::EncryptFiles() {
  for (const std::string &line : fFilesList) {
    for (const fs::path &file : filesOfLine(line)) {
      std::error_code ec;
      // Folders and missing files are passed over without a message. Each file that is enciphered
      // gets a fresh encoder.
      if (!fs::is_regular_file(file, ec)) continue;
      DoMessage("\"" + file.string() + "\" wird verschlüsselt!");
      archiveEncoder()->EncodeFile(file, {});
    }
  }
}

// The extracted files are full paths of names that came from the archive: taken literally, never
// as masks.
void TDS_Server_CustomZipFile::DecryptFiles() {
  // The list holds only entries that were extracted whole, so a file cut short by a failure is not
  // touched.
  for (const std::string &line : fExtractedFiles) {
    std::error_code ec;
    if (!fs::is_regular_file(line, ec)) continue;
    DoMessage("\"" + line + "\" wird entschlüsselt!");
    archiveEncoder()->DecodeFile(line, {});
  }
}

// --- TDS_Server_ZipForgeFile

TDS_Server_ZipForgeFile::TDS_Server_ZipForgeFile(TDSServer_CustomAction *AAction)
    : TDS_Server_CustomZipFile(AAction) {}

void TDS_Server_ZipForgeFile::Register() {
  TDSServer_CustomAction::SetArchiveClass(
      [](TDSServer_CustomAction *Parent) { return std::make_unique<TDS_Server_ZipForgeFile>(Parent); });
}

std::string TDS_Server_ZipForgeFile::GetZipperVersion() const {
  return platform::ZipEngineName() + " - Version " + platform::ZipEngineVersion();
}

void TDS_Server_ZipForgeFile::SetComment(const std::string &Value) {
  // A blank value never gets this far, because SetCommentValue returns first; so it does not raise
  // even without a name.
  if (platform::Trim(fZipName).empty()) throw EZipFileObject("ZipName is not assigned!");
  fComment = Value;
}

void TDS_Server_ZipForgeFile::AssignZipName(const std::string &Value) {
  ReadComment(Value);
}

void TDS_Server_ZipForgeFile::ReadComment(const std::string &Value) {
  // The comment is loaded once per name. Setting the same name again keeps values changed since
  // then, while a different name allows a new load. If no file of that name exists, the current
  // comment stays and the flag remains unset, so a later call can still load it.
  if (Value != fZipName) fZipCommentReaded = false;
  fZipName = Value;
  std::error_code ec;
  if (platform::Trim(fZipName).empty() || !fs::exists(fZipName, ec) || fZipCommentReaded) return;
  try {
    platform::TZipArchiveReader reader(fZipName);
    fComment = platform::Cp1252ToUtf8(reader.Comment());
  } catch (const platform::EZipError &) {
  }
  // Set after a failed read as well: an unreadable archive leaves the comment as it was and is not
  // tried again under this name.
  fZipCommentReaded = true;
}

void TDS_Server_ZipForgeFile::OverallProgress(double Percent) {
  const int64_t now = tickCount();
  // At most one report a second; those between are dropped, even one of 100. StreamProgress uses
  // the same time mark.
  if (now - FZipForgeOverallProgressTickCount < 1000) return;
  FZipForgeOverallProgressTickCount = now;
  if (FCB) FCB->CB_ZipProgress(100, static_cast<int64_t>(Percent), "");
}

void TDS_Server_ZipForgeFile::ProcessFileFailure(const platform::EZipFileFailure &Failure) {
  char head[256];
  // Only the fixed text and the number go through the buffer; message and file name are appended
  // as strings, so their length does not matter.
  std::snprintf(head, sizeof head, " FileFailure %d (\"", Failure.ErrorCode());
  DoMessage(platform::FormatDateTime("dd.mm.yyyy hh:nn", platform::Now()) + head + Failure.ErrorMessage() +
            "\") in File \"" + Failure.FileName() + "\"");
  // Nothing is raised here: the flag ends the loop in DoUnZip and turns the results of the pack
  // and unpack methods into false.
  fSucceeded = false;
}

// The entry's bytes as push 5006; a stream longer than expected counts on as 100 %.
void TDS_Server_ZipForgeFile::StreamProgress(uint64_t Bytes, uint64_t Expected) {
  const int64_t now = tickCount();
  if (now - FZipForgeOverallProgressTickCount < 1000) return;
  FZipForgeOverallProgressTickCount = now;
  // With 1000 expected and 1200 read, both maximum and position are 1200. The 1 keeps the maximum
  // above zero when nothing is expected or read yet.
  const uint64_t max = std::max<uint64_t>({Expected, Bytes, 1});
  if (FCB) FCB->CB_ZipProgress(static_cast<int64_t>(max), static_cast<int64_t>(Bytes), "");
}

bool TDS_Server_ZipForgeFile::ZipFailed(const std::exception &E) {
  // A failure tied to a file is reported with its code and name, others with their text alone.
  if (const auto *file = dynamic_cast<const platform::EZipFileFailure *>(&E))
    ProcessFileFailure(*file);
  else
    DoMessage(E.what());
  return false;
}

bool TDS_Server_ZipForgeFile::DoZipStream(const TArchivePacking &APacking, const std::string &AEntryName,
                                          const platform::TZipStreamInput &AInput, uint64_t AExpectedSize,
                                          const TAwaitStreamEnd &AAwaitEnd) {
  fSucceeded = true;
  try {
    platform::TZipWriteOptions options;
    options.CompressionLevel = std::clamp(APacking.Level, 0, 9);
    options.VolumeSize = APacking.VolumeSize;
    options.BytesProgress = [this, AExpectedSize](uint64_t bytes) { StreamProgress(bytes, AExpectedSize); };
    std::optional<TStreamEnd> end;
    // Decided once the entry is written; the files that follow it are known only then.
    options.FilesAfter = [&] {
      end = AAwaitEnd();
      // Raising is how the drop reaches the writer; the exception passes through it to the catch
      // below, which sends this text and returns false.
      if (!end) throw EZipFileObject("Das Archiv \"" + fZipName + "\" wird verworfen!");
      fFilesList = end->Files;
      // Must come after fFilesList is replaced, since it works on that list, and before the files
      // are handed over for packing.
      if (fStreamEncrypted) EncryptFiles();
      std::vector<std::pair<fs::path, std::string>> files;
      for (const fs::path &file : filesOfList(fFilesList))
        files.emplace_back(file, file.filename().string());
      return files;
    };
    options.BeforeCommit = [&](std::string &comment, fs::path &zipName) {
      // The name goes first because it may load the comment of an archive already there, which
      // would wipe out the description. This step relies on end, which the step for the following
      // files has filled.
      SetZipName(end->ZipName);
      Describe(end->Description);
      SetContentEncrypted(fStreamEncrypted);
      comment = platform::Utf8ToCp1252(GetComment());
      zipName = fZipName;
    };
    platform::TZipArchiveWriter writer(fZipName, options);
    writer.AddStream(AInput, AEntryName, std::time(nullptr));
    writer.Close();
    // Sent directly, past the one-second limit, so the client sees the end even right after
    // another report.
    if (FCB) FCB->CB_ZipProgress(100, 100, "");
  } catch (const std::exception &e) {
    return ZipFailed(e);
  }
  return fSucceeded;
}

bool TDS_Server_ZipForgeFile::DoZip(const TArchivePacking &APacking) {
  fSucceeded = true;
  bool result = true;
  try {
    platform::TZipWriteOptions options;
    options.CompressionLevel = std::clamp(APacking.Level, 0, 9);
    options.VolumeSize = APacking.VolumeSize;
    // The comment is copied here; values set after this point do not reach the archive.
    options.Comment = platform::Utf8ToCp1252(GetComment());
    options.Progress = [this](double percent) { OverallProgress(percent); };
    platform::TZipArchiveWriter writer(fZipName, options);
    // Masks are resolved once, so with Move exactly the packed files are deleted, not others that
    // came to match in the meantime.
    const std::vector<fs::path> sources = filesOfList(fFilesList);
    for (const fs::path &file : sources)
      writer.AddFile(file, file.filename().string());
    writer.Close();
    if (fMove) {
      for (const fs::path &file : sources) {
        std::error_code ec;
        // A file that is already gone counts as deleted. One that cannot be deleted gives a
        // message, but the packing still counts as successful.
        if (!fs::remove(file, ec) && ec) DoMessage("\"" + file.string() + "\": " + ec.message());
      }
    }
  } catch (const platform::EZipFileFailure &e) {
    ProcessFileFailure(e);
    result = false;
  } catch (const std::exception &e) {
    result = false;
    DoMessage(e.what());
  }
  return result && fSucceeded;
}

// The first bare name that two entries of the archive share (entries that leave their folder are
// refused one by one later); empty when every name is unique.
namespace {
std::string duplicateBareName(const platform::TZipArchiveReader &reader) {
  // "a/db.fbk" and "b/db.fbk" both come down to "db.fbk", which is then returned. The comparison
  // is case-sensitive.
  std::set<std::string> seen;
  for (const platform::TZipEntry &entry : reader.Entries()) {
    if (entry.IsDirectory) continue;
    std::string bare;
    try {
      bare = platform::ZipEntryBareName(entry.Name);
    } catch (const platform::EZipError &) {
      continue;
    }
    if (!bare.empty() && !seen.insert(bare).second) return bare;
  }
  return {};
}
} // namespace

bool TDS_Server_ZipForgeFile::DoUnZip() {
  fSucceeded = true;
  bool result = true;
  try {
    std::unique_ptr<platform::TZipArchiveReader> reader;
    // Caught separately so that an archive that cannot be opened gets a message of its own.
    try {
      reader = std::make_unique<platform::TZipArchiveReader>(fZipName);
    } catch (const platform::EZipError &) {
      DoMessage("\"" + fZipName + "\" ist fehlerhaft/keine gültige Archivdatei!");
      return false;
    }
    if (const std::string twice = duplicateBareName(*reader); !twice.empty()) {
      // Both would be unpacked to one file, and that file deciphered twice.
      DoMessage("Das Archiv \"" + fZipName + "\" enthält mehrere Einträge mit dem Namen \"" + twice +
                "\" und wird nicht entpackt!");
      return false;
    }
    fs::create_directories(fBaseDir);
    uint64_t total = 0, before = 0;
    for (const platform::TZipEntry &e : reader->Entries())
      total += e.Size;
    for (size_t i = 0; i < reader->Entries().size() && fSucceeded; ++i) {
      const platform::TZipEntry &entry = reader->Entries()[i];
      if (entry.IsDirectory) continue;
      std::string bare;
      try {
        bare = platform::ZipEntryBareName(entry.Name);
      } catch (const platform::EZipError &) {
        DoMessage("\"" + entry.Name + "\" liegt außerhalb des Zielverzeichnisses und wird nicht entpackt!");
        // A refused entry makes the overall result false, but the remaining entries are still
        // unpacked.
        result = false;
        continue;
      }
      if (bare.empty()) continue;
      const bool wanted =
          fFilesList.empty() || std::any_of(fFilesList.begin(), fFilesList.end(), [&](const std::string &m) {
            return platform::MatchesMask(bare, fs::path(m).filename().string());
          });
      if (!wanted) continue;
      const fs::path target = fs::path(fBaseDir) / bare;
      try {
        // The callback counts within this entry, so the entries done before are added: with a
        // total of 400, 100 before and 100 done, it reports 50.
        reader->Extract(i, target, [&](uint64_t done) {
          OverallProgress(
              total == 0 ? 100.0 : 100.0 * static_cast<double>(before + done) / static_cast<double>(total));
        });
        before += entry.Size;
      } catch (const platform::EZipFileFailure &e) {
        ProcessFileFailure(e);
        break;
      }
      // Reached only after a complete extraction; DecryptFiles depends on that.
      fExtractedFiles.push_back(platform::WithDelimiter(fBaseDir) + bare);
    }
  } catch (const std::exception &) {
    result = false;
  }
  return result && fSucceeded;
}

// The entry inflated in pieces and deciphered on the way, on a thread of its own that keeps a few
// blocks ahead of the reader (the server's restore takes its input meanwhile); the progress is the
// bytes the reader has taken, reported on the reader's thread. A failure of the inflation reaches
// the reader after the bytes before it.
class TDS_Server_ZipForgeFile::TEntryStream final : public TArchiveEntryStream {
public:
  // Members are initialised in the order of their declaration: the reader is moved in first, then
  // the entry and size are taken from it, and the thread starts once everything it uses exists.
  TEntryStream(TDS_Server_ZipForgeFile &AOwner, std::unique_ptr<platform::TZipArchiveReader> AReader,
               size_t AIndex, bool AEnciphered)
      : FOwner(AOwner), FReader(std::move(AReader)), FEntry(FReader->OpenEntry(AIndex)),
        FSize(FReader->Entries()[AIndex].Size),
        FCipher(AEnciphered ? archiveEncoder()->NewStreamTransform(false) : nullptr),
        FThread([this] { produce(); }) {}

  ~TEntryStream() override {
    {
      // Set under the lock so that a producer about to wait cannot miss it. The producer looks at
      // the flag once per block, so the join may last as long as the block in progress.
      std::lock_guard<std::mutex> guard(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
  }

  size_t Read(char *AData, size_t ASize) override {
    std::unique_lock<std::mutex> guard(FLock);
    // Waiting blocks are handed out before the end or a failure is looked at. A failure is kept,
    // so each further Read raises it again.
    FChanged.wait(guard, [&] { return !FBlocks.empty() || FEnded || FFailure; });
    if (FBlocks.empty()) {
      if (FFailure) std::rethrow_exception(FFailure);
      guard.unlock();
      FOwner.OverallProgress(100.0);
      return 0;
    }
    std::string &front = FBlocks.front();
    // A read never crosses a block: with 576 bytes left in the front block, a request for 4096
    // returns 576, and the caller has to ask again.
    const size_t n = std::min(ASize, front.size() - FTaken);
    std::memcpy(AData, front.data() + FTaken, n);
    FTaken += n;
    if (FTaken == front.size()) {
      FBlocks.pop_front();
      FTaken = 0;
      // Wakes the producer, which may be waiting for room in the queue.
      FChanged.notify_all();
    }
    // Released before the report, so that a slow send to the client does not hold up the producer.
    guard.unlock();
    FConsumed += n;
    FOwner.OverallProgress(FSize == 0 ? 100.0
                                      : 100.0 * static_cast<double>(FConsumed) / static_cast<double>(FSize));
    return n;
  }

private:
  static constexpr size_t kBlockSize = 1 << 20;
  // With blocks of 1 MiB this limits what waits for the reader to about 4 MiB, whatever the size
  // of the entry.
  static constexpr size_t kBlocksAhead = 4;

  void produce() {
    try {
      std::string buffer(kBlockSize, '\0');
      for (;;) {
        {
          std::unique_lock<std::mutex> guard(FLock);
          // Room is awaited before reading. The lock is then given up while inflating and
          // deciphering, so the reader can empty the queue meanwhile.
          FChanged.wait(guard, [&] { return FStop || FBlocks.size() < kBlocksAhead; });
          if (FStop) return;
        }
        std::string block;
        const size_t n = FEntry->Read(buffer.data(), buffer.size());
        if (FCipher) {
          // A read of 0 is the end of the entry; Finish then yields the last bytes the cipher held
          // back.
          if (n == 0)
            FCipher->Finish(block);
          else
            FCipher->Update(buffer.data(), n, block);
        } else {
          block.assign(buffer.data(), n);
        }
        std::lock_guard<std::mutex> guard(FLock);
        // An empty block must not be queued: Read would return 0 for it, which its caller takes
        // for the end.
        if (!block.empty()) FBlocks.push_back(std::move(block));
        if (n == 0) FEnded = true;
        FChanged.notify_all();
        if (FEnded) return;
      }
    } catch (...) {
      std::lock_guard<std::mutex> guard(FLock);
      // An exception leaving the thread function would end the process, so it is stored here and
      // raised again in Read.
      FFailure = std::current_exception();
      FChanged.notify_all();
    }
  }

  TDS_Server_ZipForgeFile &FOwner;
  std::unique_ptr<platform::TZipArchiveReader> FReader;
  std::unique_ptr<platform::TZipEntryStream> FEntry;
  const uint64_t FSize;
  std::unique_ptr<base::TCipherStreamTransform> FCipher;
  uint64_t FConsumed = 0;

  // Guards the queue, FTaken, the two flags and FFailure. FEntry and FCipher are used only by the
  // producer once it runs, and FConsumed only by the reading thread, so they need no lock.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::string> FBlocks;
  size_t FTaken = 0;
  bool FEnded = false, FStop = false;
  std::exception_ptr FFailure;
  // Started last, stopped and joined first.
  std::thread FThread;
};

std::unique_ptr<TArchiveEntryStream> TDS_Server_ZipForgeFile::OpenEntryStream(const std::string &ABareName) {
  std::unique_ptr<platform::TZipArchiveReader> reader;
  try {
    // The reader is opened afresh and later moved into the stream, so each stream has its own.
    reader = std::make_unique<platform::TZipArchiveReader>(fZipName);
  } catch (const platform::EZipError &) {
    throw EZipFileObject("\"" + fZipName + "\" ist fehlerhaft/keine gültige Archivdatei!");
  }
  // As UnZip: two entries of one bare name make the archive unusable.
  if (!duplicateBareName(*reader).empty()) return nullptr;
  for (size_t i = 0; i < reader->Entries().size(); ++i) {
    const platform::TZipEntry &entry = reader->Entries()[i];
    std::string bare;
    try {
      bare = platform::ZipEntryBareName(entry.Name);
    } catch (const platform::EZipError &) {
      continue;
    }
    // The name must match exactly, including case; masks and FilesList play no part here.
    if (entry.IsDirectory || bare != ABareName) continue;
    DoMessage(GetZipperVersion());
    // Taken from the comment held by this object, so the archive name must have been set through
    // SetZipName for the flag to be right.
    const bool enciphered = ContentEncrypted();
    if (enciphered) DoMessage("\"" + bare + "\" wird entschlüsselt!");
    return std::make_unique<TEntryStream>(*this, std::move(reader), i, enciphered);
  }
  return nullptr;
}

} // namespace vesk::service
