/*
 * Decides from stat data alone whether the database server's account could create or read the
 * files of an nbackup request, without opening or creating anything. Each request looks up the
 * account's uid and groups, then tests the folders above a path for search permission and the
 * folder or file itself for the access needed. A passed check returns silently; the first failed
 * one throws ENBackupException with a German message and ends the rest. No state is kept between
 * calls, so a result describes the files only as they were at that moment.
 */
#include "service/jobs/VESK_Maintenance.Service.NBackup.Tools.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vesk::service {

namespace fs = std::filesystem;

namespace {

struct Account {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};

Account serverAccount() {
  const struct passwd *pw = ::getpwnam(TNBackup_Tools::ServerAccount);
  if (!pw)
    TNBackup_Tools::RaiseNBackupException("Das Konto \"%s\" des Datenbankservers wurde nicht gefunden!",
                                          {TNBackup_Tools::ServerAccount});
  // pw is non-null here, because the raise above never returns.
  Account a;
  a.uid = pw->pw_uid;
  int count = 32;
  a.groups.resize(size_t(count));
  // A negative result means the list was too small; count then holds the number of groups needed,
  // so the second call gets a list of that size. The primary group passed in is part of the
  // result.
  if (::getgrouplist(pw->pw_name, pw->pw_gid, a.groups.data(), &count) < 0) {
    a.groups.resize(size_t(count));
    ::getgrouplist(pw->pw_name, pw->pw_gid, a.groups.data(), &count);
  }
  // Cuts the unused slots off. They are zero-filled and would otherwise count as membership of
  // group 0.
  a.groups.resize(size_t(count));
  return a;
}

// aWhich: 4 read, 2 write, 1 search/execute, as for the mode's owner, group and other triples.
bool allows(const Account &a, const struct stat &st, unsigned aWhich) {
  if (a.uid == 0) return true;
  // Only the first matching triple counts, as in the kernel: with mode 0077 the owner gets 0 and
  // is refused, although group and others have full access.
  unsigned bits;
  if (st.st_uid == a.uid)
    bits = (st.st_mode >> 6) & 7;
  else if (std::find(a.groups.begin(), a.groups.end(), st.st_gid) != a.groups.end())
    bits = (st.st_mode >> 3) & 7;
  else
    bits = st.st_mode & 7;
  // All requested bits must be present: for write and search (3), the bits 5 (r-x) give 5 & 3 = 1
  // and are refused.
  return (bits & aWhich) == aWhich;
}

// Every folder above aPath (aPath itself excluded) can be searched by the account.
void checkReachable(const Account &a, const fs::path &aPath) {
  for (fs::path p = aPath.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      TNBackup_Tools::RaiseNBackupException("Der Ordner \"%s\" existiert nicht!", {p.string()});
    if (!allows(a, st, 1))
      TNBackup_Tools::RaiseNBackupException(
          "Der Datenbankserver (Konto \"%s\") kann den Ordner \"%s\" nicht öffnen!",
          {TNBackup_Tools::ServerAccount, p.string()});
    // The parent of "/" is "/" again, so without this stop an absolute path would loop forever.
    if (p == p.root_path()) break;
  }
}

void checkNewFile(const Account &a, const std::string &aFile) {
  // Made absolute and freed of ".." so that the climb through parent_path meets each folder by its
  // real place in the path.
  const fs::path file = fs::absolute(aFile).lexically_normal();
  const fs::path folder = file.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    // ENOTDIR comes from a component above the folder; a folder path that itself names a file
    // passes stat and is caught by the next test.
    if (errno == ENOTDIR) TNBackup_Tools::RaiseNBackupException("\"%s\" ist kein Ordner!", {folder.string()});
    TNBackup_Tools::RaiseNBackupException("Der Ordner \"%s\" existiert nicht!", {folder.string()});
  }
  if (!S_ISDIR(st.st_mode))
    TNBackup_Tools::RaiseNBackupException("\"%s\" ist kein Ordner!", {folder.string()});
  checkReachable(a, folder);
  // Creating an entry takes write and search on the folder itself, which checkReachable leaves
  // out.
  if (!allows(a, st, 2 | 1))
    TNBackup_Tools::RaiseNBackupException(
        "Der Datenbankserver (Konto \"%s\") kann nicht in den Ordner \"%s\" schreiben!",
        {TNBackup_Tools::ServerAccount, folder.string()});
  struct stat existing {};
  // lstat also finds a dangling link, which stat would report as missing. Only ENOENT counts as
  // free; any other error refuses the name too.
  if (::lstat(file.c_str(), &existing) == 0 || errno != ENOENT)
    TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" existiert bereits!", {file.string()});
}

void checkChainFile(const Account &a, const std::string &aFile) {
  const fs::path file = fs::absolute(aFile).lexically_normal();
  struct stat st {};
  // lstat does not follow a link, so the regular-file test below refuses links as well.
  if (::lstat(file.c_str(), &st) != 0)
    TNBackup_Tools::RaiseNBackupException("Die Datei \"%s\" wurde nicht gefunden!", {file.string()});
  if (!S_ISREG(st.st_mode))
    TNBackup_Tools::RaiseNBackupException("\"%s\" ist keine reguläre Datei!", {file.string()});
  checkReachable(a, file);
  if (!allows(a, st, 4))
    TNBackup_Tools::RaiseNBackupException(
        "Der Datenbankserver (Konto \"%s\") kann die Datei \"%s\" nicht lesen!",
        {TNBackup_Tools::ServerAccount, file.string()});
}

} // namespace

void TNBackup_Tools::RaiseNBackupException(const std::string &aMsg) {
  throw ENBackupException(aMsg);
}

void TNBackup_Tools::RaiseNBackupException(const std::string &aMsg, const std::vector<std::string> &Args) {
  std::string text;
  size_t arg = 0;
  // One pass over aMsg; inserted text is not scanned again, so a file name containing "%s" stays
  // as it is. A placeholder without an argument is dropped, and surplus arguments are ignored.
  for (size_t i = 0; i < aMsg.size(); ++i) {
    if (aMsg[i] == '%' && i + 1 < aMsg.size() && aMsg[i + 1] == 's') {
      if (arg < Args.size()) text += Args[arg++];
      ++i;
    } else {
      text += aMsg[i];
    }
  }
  throw ENBackupException(text);
}

void TNBackup_Tools::RaiseHistoryException(const std::string &aFileName) {
  if (aFileName.empty()) RaiseNBackupException("Die Backup-Historie ist nicht vollständig verfügbar!");
  RaiseNBackupException(
      "Die Datei \"%s\" wurde nicht gefunden. Die Backup-Historie ist nicht vollständig verfügbar!",
      {aFileName});
}

void TNBackup_Tools::CheckHistoryFile(const std::string &aFileName) {
  struct stat st {};
  // RaiseHistoryException does not return, so st is filled whenever the type test below runs.
  if (aFileName.empty() || ::lstat(aFileName.c_str(), &st) != 0) RaiseHistoryException(aFileName);
  if (!S_ISREG(st.st_mode)) RaiseNBackupException("\"%s\" ist keine reguläre Datei!", {aFileName});
}

void TNBackup_Tools::CheckBackupTarget(const std::string &aBackupFile) {
  checkNewFile(serverAccount(), aBackupFile);
}

void TNBackup_Tools::CheckBackupRequest(const std::string &aDatabaseFile, const std::string &aBackupFile,
                                        bool aDirectIO) {
  struct stat st {};
  if (aDatabaseFile.empty() || ::lstat(aDatabaseFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    RaiseNBackupException("Die Datenbank \"%s\" wurde nicht gefunden!", {aDatabaseFile});
  // Comes before the file system query, so a missing or unwritable folder is reported under its
  // own message.
  CheckBackupTarget(aBackupFile);
  // The server opens the level file with O_DIRECT, which a memory file system refuses.
  const std::string folder = fs::path(aBackupFile).parent_path().string();
  struct statfs fsInfo {};
  if (aDirectIO && ::statfs(folder.c_str(), &fsInfo) == 0 && fsInfo.f_type == TMPFS_MAGIC)
    RaiseNBackupException("Der Ordner \"%s\" liegt im Arbeitsspeicher (tmpfs) und erlaubt kein DirectIO!",
                          {folder});
}

void TNBackup_Tools::CheckRestoreRequest(const std::vector<std::string> &aChainFiles,
                                         const std::string &aDatabaseFile) {
  const Account a = serverAccount();
  // The empty name selects the general message, as there is no file to point to.
  if (aChainFiles.empty()) RaiseHistoryException("");
  for (const std::string &f : aChainFiles)
    checkChainFile(a, f);
  checkNewFile(a, aDatabaseFile);
}

} // namespace vesk::service
