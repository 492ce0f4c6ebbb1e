// The one place that replaces a database file: SwapDatabaseFiles puts restored files in place of
// the database's files, all of them or none, while nobody can attach. Restore, reorganisation and the
// roll-back to the safety copy all end here.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "platform/FileDescriptor.h"

#include "firebird/FirebirdSQL.Consts.h"
#include "platform/Guid.h"
#include "platform/ServerFiles.h"
#include "platform/fb/IBServices.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.Files.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/VESK_Maintenance.Service.JobLeftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace vesk::service {

using dbfiles::FileDescriptor;
using dbfiles::OpenRegularFile;

namespace {

bool writeAll(int fd, const char *data, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

bool copyContent(int from, int to) {
  std::vector<char> buffer(1 << 20);
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return ::fsync(to) == 0;
    if (!writeAll(to, buffer.data(), size_t(n))) return false;
  }
}

// The database server keeps a shutdown in the header page's flags (multi, single or full).
constexpr uint16_t kHeaderShutdownMask = 0x1080;

bool databaseShutDown(const std::string &path) {
  const std::optional<uint16_t> flags = dbfiles::HeaderField(path, firebird::HDR_FLAGS_OFFSET);
  return flags && (*flags & kHeaderShutdownMask) != 0;
}

} // namespace

// The swap in five steps over one state: stage the new files beside their targets, shut the
// database down for new attachments, replace the files one by one (each old file kept under a
// second name), undo the replaced ones after a failure, and bring the database online again. Every
// step sends the lines of its failure; the answer and DatabaseReplacedPartly follow from the state.
class TDSServer_CustomDatabaseAction::TDatabaseSwap {
public:
  TDatabaseSwap(TDSServer_CustomDatabaseAction &AAction,
                const std::vector<std::pair<std::string, std::string>> &AFiles)
      : action(AAction), files(AFiles), moves(AFiles.size()) {}

  bool Run() {
    action.FDatabaseReplacedPartly = false;
    action.DisconnectDatabase();
    if (files.empty()) return false;
    if (!stage()) return false;
    if (!shutDown()) return false;
    replace();
    if (!failure.empty()) undo();
    releaseKeptFiles();
    bringOnline();
    action.FDatabaseReplacedPartly = !undone;
    if (!failure.empty()) {
      discard();
      return false;
    }
    for (Move &m : moves)
      if (!m.stagedRecord.empty()) TDSServer_JobLeftovers::Forget(m.stagedRecord);
    return true;
  }

private:
  struct Move {
    FileDescriptor fd; // the new file
    std::string from, to;
    std::string kept, keptRecord; // the old file under a second name while the swap runs
    std::string staged, stagedRecord;
    bool done = false;
  };

  // The new files and their staged copies go; the database's files stay.
  void discard() {
    for (Move &m : moves) {
      m.fd = FileDescriptor();
      if (!m.staged.empty() && TDSServer_JobLeftovers::RemoveEntry(m.staged))
        TDSServer_JobLeftovers::Forget(m.stagedRecord);
    }
    for (const auto &[from, to] : files)
      TDSServer_JobLeftovers::RemoveEntry(from);
  }

  bool fail(const std::string &line) {
    action.DoMessage(line);
    discard();
    return false;
  }

  // Each new file opened without following links; a rename works only within one file system, so
  // a new file from elsewhere is first copied beside its target.
  bool stage() {
    try {
      for (size_t i = 0; i < files.size(); ++i) {
        Move &m = moves[i];
        std::tie(m.from, m.to) = files[i];
        std::string why;
        m.fd = OpenRegularFile(m.from, why);
        if (m.fd.get() < 0) return fail("Die Datei \"" + m.from + "\" ist nicht verwendbar (" + why + ")!");
        if (fs::path(m.from).parent_path() == fs::path(m.to).parent_path()) continue;
        m.staged = m.to + "." + platform::NewGuidText() + ".tmp";
        m.stagedRecord = TDSServer_JobLeftovers::RecordFile(m.staged);
        FileDescriptor staged(platform::CreateServerDataFile(m.staged));
        if (!copyContent(m.fd.get(), staged.get()))
          return fail("Die Datei \"" + m.from + "\" konnte nicht nach \"" + m.staged + "\" kopiert werden (" +
                      std::strerror(errno) + ")!");
        m.fd = std::move(staged);
        m.from = m.staged;
      }
    } catch (const std::exception &e) {
      return fail(std::string("Fehler: ") + e.what());
    }
    return true;
  }

  // Refused by the server while any attachment is open; from here on nobody new gets in. The
  // shutdown is recorded first, so that a service killed from here on brings it back at start.
  bool shutDown() {
    const std::string &mainFile = files.front().second;
    struct stat mainStat {};
    hadDatabase = ::lstat(mainFile.c_str(), &mainStat) == 0;
    if (hadDatabase && !S_ISREG(mainStat.st_mode))
      return fail("Die Datei \"" + mainFile + "\" ist keine reguläre Datei und wird nicht ersetzt!");
    if (!hadDatabase) return true;
    try {
      shutdownRecord = TDSServer_JobLeftovers::RecordShutdown(DSServerInfo().FullServerName(), mainFile);
    } catch (const std::exception &e) {
      action.DoErrorBanner();
      return fail(std::string("Fehler: ") + e.what() + " - die Datenbank \"" + mainFile +
                  "\" wurde nicht ersetzt und bleibt unverändert!");
    }
    const bool down = ReportFailures(
        false,
        [&] {
          action.prepareService(service);
          service.DatabaseName = mainFile;
          service.Attach();
          service.ShutdownDatabase(fb::TShutdownMode::DenyAttachment, 0);
          return true;
        },
        [&](const std::exception &e) {
          action.DoErrorBanner();
          action.DoMessage(std::string("Fehler: ConfigService -->") + e.what());
        });
    if (down) return true;
    if (service.Active()) service.Detach();
    TDSServer_JobLeftovers::Forget(shutdownRecord);
    if (databaseShutDown(mainFile))
      return fail("Die Datenbank \"" + mainFile +
                  "\" ist heruntergefahren (Shutdown) und wurde nicht ersetzt; die Datenbank bleibt "
                  "unverändert!");
    return fail("Die Datenbank \"" + mainFile +
                "\" ist noch in Benutzung und wurde nicht ersetzt; die Datenbank bleibt unverändert!");
  }

  // Each old file keeps a second name (a hard link) until every new file is in place, so that a
  // failure part-way puts all the old files back. The first failure stops the replacing.
  void replace() {
    for (Move &m : moves) {
      struct stat old {};
      const bool hadOld = ::lstat(m.to.c_str(), &old) == 0;
      if (hadOld && !S_ISREG(old.st_mode)) {
        failure = "Die Datei \"" + m.to + "\" ist keine reguläre Datei und wird nicht ersetzt!";
        return;
      }
      try {
        if (hadOld) {
          // The server opens the file as its own user: the new file gets what the old one had.
          if (::fchown(m.fd.get(), old.st_uid, old.st_gid) != 0 ||
              ::fchmod(m.fd.get(), old.st_mode & 07777) != 0)
            throw std::runtime_error(std::strerror(errno));
        } else {
          platform::MakeServerDataFile(m.fd.get());
        }
        if (::fsync(m.fd.get()) != 0) throw std::runtime_error(std::strerror(errno));
        if (hadOld) {
          const fs::path to(m.to);
          m.kept =
              (to.parent_path() / (to.stem().string() + platform::NewGuidText() + to.extension().string()))
                  .string();
          m.keptRecord = TDSServer_JobLeftovers::RecordFile(m.kept);
          if (::link(m.to.c_str(), m.kept.c_str()) != 0) throw std::runtime_error(std::strerror(errno));
        }
      } catch (const std::exception &e) {
        failure = "Die Datei \"" + m.to + "\" konnte nicht ersetzt werden (" + e.what() + ")!";
        return;
      }
      if (::rename(m.from.c_str(), m.to.c_str()) != 0) {
        failure = "Die Datei \"" + m.to + "\" konnte nicht ersetzt werden (" + std::strerror(errno) + ")!";
        return;
      }
      m.done = true;
      platform::SyncFolder(fs::path(m.to).parent_path().string());
    }
  }

  // The replaced files get their old files back, the last one first.
  void undo() {
    action.DoMessage(failure);
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
      if (!it->done) continue;
      const bool back = it->kept.empty() ? TDSServer_JobLeftovers::RemoveEntry(it->to)
                                         : ::rename(it->kept.c_str(), it->to.c_str()) == 0;
      if (back) {
        it->kept.clear();
      } else {
        undone = false;
        action.DoMessage("Die Datei \"" + it->to + "\" konnte nicht wieder hergestellt werden!");
      }
      platform::SyncFolder(fs::path(it->to).parent_path().string());
    }
    if (!undone)
      action.DoMessage("Die Datenbank \"" + files.front().second + "\" wurde nur teilweise ersetzt!");
  }

  // A kept old file that could not go back is all that is left of it: it stays.
  void releaseKeptFiles() {
    for (Move &m : moves) {
      if (!m.kept.empty() && (failure.empty() || !m.done) && !TDSServer_JobLeftovers::RemoveEntry(m.kept))
        continue;
      if (!m.keptRecord.empty()) TDSServer_JobLeftovers::Forget(m.keptRecord);
    }
  }

  // The new files are online as the restore made them; after a failure the old files go back
  // online.
  void bringOnline() {
    if (!hadDatabase) return;
    bool online = failure.empty();
    if (!online) {
      online = ReportFailures(
          false,
          [&] {
            service.BringDatabaseOnline();
            return true;
          },
          [&](const std::exception &e) {
            action.DoMessage(std::string("Fehler: ConfigService -->") + e.what());
          });
    }
    if (service.Active()) service.Detach();
    if (online) TDSServer_JobLeftovers::Forget(shutdownRecord);
  }

  TDSServer_CustomDatabaseAction &action;
  const std::vector<std::pair<std::string, std::string>> &files;
  std::vector<Move> moves;
  bool hadDatabase = false;
  fb::TIBConfigService service;
  std::string shutdownRecord;
  std::string failure; // the line of the replace step's failure; empty while all goes well
  bool undone = true;  // every replaced file has its old file back
};

bool TDSServer_CustomDatabaseAction::SwapDatabaseFiles(
    const std::vector<std::pair<std::string, std::string>> &AFiles) {
  return TDatabaseSwap(*this, AFiles).Run();
}

} // namespace vesk::service
