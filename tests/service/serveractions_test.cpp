// The server-level operations on real folders, a real settings file and a real key store; pushes are
// recorded by a callback. Each case runs on a fresh thread, because a thread reads the settings file
// once, on its first request.

#include "config/SettingsFile.h"
#include "config/VESK_Maintenance.Classes.h"
#include "platform/KeyStore.h"
#include "service/jobs/TDSServer_Custom.h"
#include "service/jobs/TDSServer_Information.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/jobs/VESK_Maintenance.Service.ServerActions.h"
#include "service/VESK_Maintenance.Tools.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;

namespace {

// Checks the server-level operations by what they push, what they return and what they leave on
// disk. Each fixture test lays out files, aliases or key store values, then calls run, which saves
// the settings, points TGlobals at them and hands the body an action together with this recorder.
// The callbacks only append to the recorder's vectors, so a body that makes several calls clears
// them in between wherever it expects exact contents. Checks placed after run see the finished
// state, because the thread has been joined by then. The name rules at the end need no settings
// and run without the fixture.
struct Recorder : TNullCallback {
  std::vector<std::string> aliases, lines, logFiles;
  // One pushed backup set, whichever of the two callbacks delivered it.
  struct Backup {
    std::string alias, sub, file, name;
    bool vyr;
  };
  std::vector<Backup> backups;
  struct Entry {
    std::string name;
    int32_t attr;
    int64_t size;
  };
  std::vector<Entry> entries;

  void CB_EnumAliases(const std::string &a) override { aliases.push_back(a); }
  // The callback passes the size before the attributes, while Entry stores them the other way
  // round; keep the order here when either changes.
  void CB_ParseFolder(const std::string &n, int32_t, int64_t s, int32_t attr) override {
    entries.push_back({n, attr, s});
  }
  void CB_GBAK_Progress(const std::string &l) override { lines.push_back(l); }
  // The plain listing carries no flag, so vyr is recorded as false. Tests that run both kinds of
  // listing rely on that.
  void CB_EnumBackupFiles(const std::string &a, const std::string &s, const std::string &f,
                          const std::string &n, TDateTime) override {
    backups.push_back({a, s, f, n, false});
  }
  void CB_EnumBackupFilesExt(const std::string &a, const std::string &s, const std::string &f,
                             const std::string &n, TDateTime, bool v) override {
    backups.push_back({a, s, f, n, v});
  }
  // Keeps only the alias and the bare file name, as in "Logs|a.log", so that expectations do not
  // depend on the temporary folder.
  void CB_EnumLogFiles(const std::string &a, const std::string &f, TDateTime, int64_t) override {
    logFiles.push_back(a + "|" + fs::path(f).filename().string());
  }

  // Lines without their time and computer prefix.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto &l : lines) {
      // The text starts three characters after the "]> " that closes the prefix; a line without
      // that mark is kept whole.
      const auto p = l.find("]> ");
      out.push_back(p == std::string::npos ? l : l.substr(p + 3));
    }
    return out;
  }
  // Counts the lines that start with prefix. rfind with position 0 can match only at the very
  // beginning, so a prefix found later in a line does not count.
  size_t count(const std::string &prefix) const {
    size_t n = 0;
    for (const auto &t : texts())
      n += t.rfind(prefix, 0) == 0;
    return n;
  }
};

// Joins before it returns, so the body may capture the caller's locals by reference. An ASSERT
// that fails inside the body leaves only the body; the checks after the call still run.
void runOnFreshThread(const std::function<void()> &body) {
  std::thread t(body);
  t.join();
}

// Writes a description file whose fifth line (index 4) is the backup's name. With lines = 3 it
// holds line0 to line2 and no name, and with 0 it is empty; the tests use both as damaged files.
void bfd(const fs::path &file, const std::string &name, int lines = 5) {
  fs::create_directories(file.parent_path());
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += (i == 4 ? name : "line" + std::to_string(i)) + "\r\n";
  test::writeFile(file, text);
}

// A backup set: its description file and (for listings that read no comment) an archive file.
void backupSet(const fs::path &file, const std::string &name, int lines = 5) {
  bfd(file, name, lines);
  // replace_extension also handles an upper-case ending: 00000003.BFD gets the archive
  // 00000003.zip.
  test::writeFile(fs::path(file).replace_extension(".zip"), "archive");
}

// Makes an archive that carries a comment. The function must stay void because ASSERT_TRUE returns
// without a value; when it fails, the calling test goes on after the call.
void zipWithComment(const fs::path &file, const std::string &comment) {
  fs::create_directories(file.parent_path());
  test::writeFile(file, "content of " + file.filename().string());
  ASSERT_TRUE(TVESK_Maintenance_Tools::CompressFile(file.string(), 6, comment, {}, false));
}

class ServerActions : public ::testing::Test {
protected:
  // Key store and locks are directed into the test's own folder before any operation can use them.
  // The alias "Daily" points at the backup folder and is the one most tests work on.
  void SetUp() override {
    ::setenv("VESK_KEYSTORE_ROOT", (dir / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (dir / "locks").c_str(), 1);
    fs::create_directories(dir / "locks");
    fs::create_directories(aliasDir);
    settings.AliasList.AddAlias("Daily").Path = aliasDir.string();
    TDS_Server_ZipForgeFile::Register();
  }
  // The settings path is held outside the fixture, so it is reset here; otherwise it would still
  // name this test's file when the next test begins.
  void TearDown() override { TGlobals::SetDSSettingsFile(""); }
  // Writes the settings and runs body with an action on a thread that reads them afresh.
  void run(const std::function<void(TDSServer_Action &, Recorder &)> &body) {
    // Saved on every run, so aliases and paths a test has set before the call reach the new
    // thread. Changes made to settings inside the body do not reach the file.
    settings.SaveToFile(dir / "DSSettings.dat");
    TGlobals::SetDSSettingsFile((dir / "DSSettings.dat").string());
    runOnFreshThread([&] {
      // The action shares ownership of the recorder, while the body gets a plain reference that is
      // valid only during the call.
      auto rec = std::make_shared<Recorder>();
      TDSServer_Action action(rec);
      body(action, *rec);
    });
  }

  test::TempDir dir{"serveractions"};
  // Initialised from dir, so it must stay declared after it.
  fs::path aliasDir = dir / "backups";
  config::TSettingsFile settings;
};

TEST_F(ServerActions, EnumAliasesCountsAndSkipsReadOnly) {
  // Read-only aliases are left out only when the second argument is true: 2 of the 3 aliases then,
  // all 3 without it, each time in the order they were added.
  settings.AliasList.AddAlias("Archive").ReadOnly = true;
  settings.AliasList.AddAlias("Weekly");
  run([](TDSServer_Action &a, Recorder &r) {
    EXPECT_EQ(TDSServer_ServerActions::EnumAliases(a, true), 2);
    EXPECT_EQ(r.aliases, (std::vector<std::string>{"Daily", "Weekly"}));
    r.aliases.clear();
    EXPECT_EQ(TDSServer_ServerActions::EnumAliases(a, false), 3);
    EXPECT_EQ(r.aliases, (std::vector<std::string>{"Daily", "Archive", "Weekly"}));
  });
}

TEST_F(ServerActions, AliasLookupsMatchCaseExactly) {
  settings.AliasList.AddAlias("Secure").UseEncryption = true;
  run([&](TDSServer_Action &, Recorder &) {
    std::string path;
    EXPECT_TRUE(TDSServer_ServerActions::TryGetPath("Daily", path));
    EXPECT_EQ(path, aliasDir.string());
    // A name that differs only in case is an unknown alias: the Try form returns false and GetPath
    // gives an empty string instead of throwing.
    EXPECT_FALSE(TDSServer_ServerActions::TryGetPath("daily", path));
    EXPECT_EQ(TDSServer_ServerActions::GetPath("DAILY"), "");
    EXPECT_TRUE(TDSServer_ServerActions::GetUseEncryption("Secure"));
    EXPECT_FALSE(TDSServer_ServerActions::GetUseEncryption("secure"));
    // Only the return value is checked for an unknown alias; what happens to use is left open.
    bool use = true;
    EXPECT_FALSE(TDSServer_ServerActions::TryGetUseEncryption("None", use));
  });
}

TEST_F(ServerActions, EnumBackupFilesWalksTheSubStructureWithRelativeNames) {
  backupSet(aliasDir / "00000001.bfd", "top level");
  backupSet(aliasDir / "2024" / "00000002.bfd", "year");
  backupSet(aliasDir / "2024" / "Q1" / "00000003.BFD", "quarter");
  // A complete set, so its absence from the results comes from the folder's leading dot alone.
  backupSet(aliasDir / "2024" / ".hidden" / "00000004.bfd", "hidden folder");
  test::writeFile(aliasDir / "2024" / "notes.txt", "x");
  run([](TDSServer_Action &a, Recorder &r) {
    // The blank and the backslashes around 2024 must be dropped before the folder is looked up.
    TDSServer_ServerActions::EnumBackupFiles(a, "Daily", " \\2024\\", false);
    std::map<std::string, std::string> got;
    for (const auto &b : r.backups) {
      EXPECT_EQ(b.alias, "Daily");
      // Joined without a separator, so the pushed parts must supply the slash themselves, and the
      // result is relative to the alias folder, not to the sub-folder that was asked for.
      got[b.sub + b.file] = b.name;
    }
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"2024/00000002.bfd", "year"},
                                                       {"2024/Q1/00000003.BFD", "quarter"}}));
    r.backups.clear();
    TDSServer_ServerActions::EnumBackupFiles(a, "Daily", "", false);
    // From the top the walk finds the top-level, year and quarter sets; the hidden one stays out
    // here too.
    EXPECT_EQ(r.backups.size(), 3u);
  });
}

TEST_F(ServerActions, EnumBackupFilesOfUnknownAliasReportsIt) {
  run([](TDSServer_Action &a, Recorder &r) {
    // The alias is called "Daily", so the lower-case name is unknown. The caller learns of it
    // through two pushed lines, the message and the error banner, and not through an exception.
    TDSServer_ServerActions::EnumBackupFiles(a, "daily", "", false);
    EXPECT_TRUE(r.backups.empty());
    EXPECT_EQ(r.count("Alias 'daily' nicht gefunden!"), 1u);
    EXPECT_EQ(r.count("....................F.E.H.L.E.R"), 1u);
  });
}

// The alias folder is writable by the server's account and by uploads: a damaged description file
// (too short, or unreadable as text) is skipped with a line, and every other set is still listed.
TEST_F(ServerActions, ADamagedDescriptionFileIsSkippedWithALineAndTheOthersAreListed) {
  backupSet(aliasDir / "00000001.bfd", "first");
  // Both damaged sets, this one and the empty 00000004, do have an archive, so only the
  // description file can be the reason they are skipped.
  backupSet(aliasDir / "00000002.bfd", "three lines only", 3);
  backupSet(aliasDir / "sub" / "00000003.bfd", "below");
  backupSet(aliasDir / "00000004.bfd", "", 0);
  backupSet(aliasDir / "00000005.bfd", "last");
  run([](TDSServer_Action &a, Recorder &r) {
    for (bool extended : {false, true}) {
      SCOPED_TRACE(extended);
      r.backups.clear();
      r.lines.clear();
      TDSServer_ServerActions::EnumBackupFiles(a, "Daily", "", extended);
      std::set<std::string> got;
      for (const auto &b : r.backups)
        got.insert(b.name);
      EXPECT_EQ(got, (std::set<std::string>{"first", "below", "last"}));
      EXPECT_EQ(r.count("Die Beschreibungsdatei \"00000002.bfd\" ist beschädigt und wird übersprungen!"), 1u);
      EXPECT_EQ(r.count("Die Beschreibungsdatei \"00000004.bfd\" ist beschädigt und wird übersprungen!"), 1u);
      // Exactly the two messages: listing the good sets must add no line of its own.
      EXPECT_EQ(r.lines.size(), 2u);
    }
  });
}

TEST_F(ServerActions, ListingsShowOnlySetsWhoseArchiveIsThere) {
  // The walk order is not sorted, so each set must get the flag of its own archive, and a
  // description file without its archive (a copy cut short) is no set at all.
  for (int i = 1; i <= 4; ++i) {
    const std::string base = "0000000" + std::to_string(i);
    // All four get a valid description file; from here on only the archives differ.
    bfd(aliasDir / (base + ".bfd"), "b" + std::to_string(i));
  }
  zipWithComment(aliasDir / "00000001.zip", "BackupName=b\r\nVYR=True\r\n");
  zipWithComment(aliasDir / "00000003.zip", "BackupName=b\r\nVYR=False\r\n");
  // A folder bearing the archive's name does not count as an archive, so set 4 is dropped just
  // like set 2, which has nothing there.
  fs::create_directories(aliasDir / "00000004.zip");
  run([](TDSServer_Action &a, Recorder &r) {
    for (bool extended : {true, false}) {
      SCOPED_TRACE(extended);
      r.backups.clear();
      TDSServer_ServerActions::EnumBackupFiles(a, "Daily", "", extended);
      std::map<std::string, bool> got;
      for (const auto &b : r.backups)
        got[b.name] = b.vyr;
      // b1 has VYR=True in its archive comment, so its flag is true in the extended listing and
      // false in the plain one. b3 is false in both, which would show a flag carried over from b1.
      EXPECT_EQ(got, (std::map<std::string, bool>{{"b1", extended}, {"b3", false}}));
    }
  });
}

// Links planted in a backup folder (the database server's account may write there) lead nowhere:
// a linked folder is not entered, a linked file is neither listed, read nor deleted.
TEST_F(ServerActions, LinksInTheAliasFolderAreNeverFollowed) {
  const fs::path outside = dir / "outside";
  bfd(outside / "00000009.bfd", "outside set");
  zipWithComment(outside / "00000009.zip", "");
  // Five lines, because the fifth is where a description file keeps its name: if the link were
  // read, the hash would be pushed as a backup name.
  test::writeFile(outside / "shadow", "1\r\n2\r\n3\r\n4\r\nroot:secret-hash\r\n");
  fs::create_directory_symlink(outside, aliasDir / "evil");
  fs::create_symlink(outside / "shadow", aliasDir / "leak.bfd");
  // A real archive beside the linked description, so that the missing archive cannot be what hides
  // the set.
  zipWithComment(aliasDir / "leak.zip", "");
  // The opposite case: the description file is real and its archive is the link.
  fs::create_symlink(outside / "00000009.zip", aliasDir / "00000009.zip");
  bfd(aliasDir / "00000009.bfd", "inside set, linked archive");
  bfd(aliasDir / "real" / "00000001.bfd", "real set");
  zipWithComment(aliasDir / "real" / "00000001.zip", "");
  run([&](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::EnumBackupFiles(a, "Daily", "", false);
    // Must be an ASSERT, since the next line reads the first element.
    ASSERT_EQ(r.backups.size(), 1u);
    EXPECT_EQ(r.backups[0].name, "real set");
    // The linked folder is named in three spellings, so that cleaning up separators cannot get
    // round the link check.
    for (const char *sub : {"evil", "evil/", "\\evil\\"}) {
      r.backups.clear();
      TDSServer_ServerActions::EnumBackupFiles(a, "Daily", sub, false);
      TDSServer_ServerActions::ParseFolder(a, "Daily", sub, "*", 0xFF);
      TDSServer_ServerActions::DeleteBackupFile(a, "Daily", sub, "00000009.bfd");
      EXPECT_TRUE(r.backups.empty()) << sub;
    }
    // Entries are not cleared in the loop, so this one check covers all three spellings.
    EXPECT_TRUE(r.entries.empty());
    TDSServer_ServerActions::ParseFolder(a, "Daily", "", "*", 0xFF);
    std::set<std::string> names;
    for (const auto &e : r.entries)
      names.insert(e.name);
    // Neither the link to the folder nor the two links to files appear; the real files and the
    // real folder beside them do.
    EXPECT_EQ(names, (std::set<std::string>{"00000009.bfd", "leak.zip", "real"}));
    TDSServer_ServerActions::DeleteBackupFile(a, "Daily", "", "00000009.bfd");
    TDSServer_ServerActions::DeleteBackupFile(a, "Daily", "", "leak.bfd");
  });
  // Deleting must leave the targets alone, and the next two checks show that the links stay as
  // well. is_symlink looks at the link itself and does not follow it.
  for (const char *f : {"00000009.bfd", "00000009.zip", "shadow"})
    EXPECT_TRUE(fs::exists(outside / f)) << f;
  EXPECT_TRUE(fs::is_symlink(aliasDir / "leak.bfd"));
  EXPECT_TRUE(fs::is_symlink(aliasDir / "00000009.zip"));
  std::string folder;
  // The last part need not exist: "real/new" resolves, with a closing slash, while "evil/new"
  // fails because its parent is a link.
  EXPECT_FALSE(TDSServer_ServerActions::ResolveAliasFolder(aliasDir.string(), "evil/new", folder));
  EXPECT_TRUE(TDSServer_ServerActions::ResolveAliasFolder(aliasDir.string(), "real/new", folder));
  EXPECT_EQ(folder, aliasDir.string() + "/real/new/");
}

TEST_F(ServerActions, ParseFolderFiltersByMaskAndAttributes) {
  fs::create_directories(aliasDir / "sub");
  test::writeFile(aliasDir / "sub" / "a.gbk", "12345");
  test::writeFile(aliasDir / "sub" / "b.GBK", "1");
  test::writeFile(aliasDir / "sub" / "c.txt", "1");
  test::writeFile(aliasDir / "sub" / ".d.gbk", "1");
  // A folder whose name fits the mask, to tell the attribute filter from the name filter.
  fs::create_directories(aliasDir / "sub" / "e.gbk");
  run([](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::ParseFolder(a, "Daily", "sub", "*.gbk", 32);
    std::map<std::string, int64_t> files;
    for (const auto &e : r.entries)
      files[e.name] = e.size;
    // The mask ignores case, so b.GBK is found. The folder e.gbk is left out by the attributes,
    // c.txt by the mask, and .d.gbk is not listed although its ending fits.
    EXPECT_EQ(files, (std::map<std::string, int64_t>{{"a.gbk", 5}, {"b.GBK", 1}}));
    r.entries.clear();
    TDSServer_ServerActions::ParseFolder(a, "Daily", "\\sub\\", "*.gbk", 16 | 32);
    // With 16 added, the folder e.gbk joins a.gbk and b.GBK; the dot file is still missing.
    EXPECT_EQ(r.entries.size(), 3u);
    r.entries.clear();
    TDSServer_ServerActions::ParseFolder(a, "Nope", "sub", "*.*", 0xFF);
    EXPECT_TRUE(r.entries.empty());
  });
}

// Names from clients that would leave the alias folder list and delete nothing.
TEST_F(ServerActions, NamesLeadingOutsideTheAliasFolderAreRefused) {
  const fs::path outside = dir / "outside";
  // A complete set outside the alias folder, so any name that got through would have something to
  // list or delete.
  bfd(outside / "00000009.bfd", "outside");
  zipWithComment(outside / "00000009.zip", "");
  bfd(aliasDir / "inner" / "00000001.bfd", "inner");
  const std::string up = "../outside";
  const std::string abs = outside.string();
  run([&](TDSServer_Action &a, Recorder &r) {
    // Covers both kinds of slash, a climb that starts in an existing sub-folder, a drive letter
    // and an absolute path.
    for (const std::string &sub :
         std::vector<std::string>{up, "..\\outside", "inner/../../outside", "C:\\outside", abs + "/.."}) {
      TDSServer_ServerActions::EnumBackupFiles(a, "Daily", sub, false);
      TDSServer_ServerActions::ParseFolder(a, "Daily", sub, "*.*", 0xFF);
      TDSServer_ServerActions::DeleteBackupFile(a, "Daily", sub, "00000009.bfd");
    }
    for (const char *mask : {"../outside/*.*", "..", "..\\*"})
      TDSServer_ServerActions::ParseFolder(a, "Daily", "", mask, 0xFF);
    // A file to delete must be a plain name: neither a path nor a wildcard is accepted.
    for (const char *name : {"../outside/00000009.bfd", "..\\outside\\00000009.bfd", "*.bfd", "0000000?.bfd"})
      TDSServer_ServerActions::DeleteBackupFile(a, "Daily", "", name);
    EXPECT_TRUE(r.backups.empty());
    EXPECT_TRUE(r.entries.empty());
    // No deletion may even be announced, which would go unnoticed if only the files were checked.
    EXPECT_EQ(r.count("Lösche"), 0u);
  });
  EXPECT_TRUE(fs::exists(outside / "00000009.bfd"));
  EXPECT_TRUE(fs::exists(outside / "00000009.zip"));
  EXPECT_TRUE(fs::exists(aliasDir / "inner" / "00000001.bfd"));
}

TEST_F(ServerActions, DeleteBackupFileRemovesArchiveVolumesAndDescriptionOnly) {
  const fs::path folder = aliasDir / "2024";
  fs::create_directories(folder);
  // Set 13 is the neighbour that must survive; its names differ from set 12 only in the last
  // digit.
  for (const char *f : {"00000012.zip", "00000012.z01", "00000012.z02", "00000013.zip", "00000013.z01"})
    test::writeFile(folder / f, "x");
  bfd(folder / "00000012.bfd", "b12");
  bfd(folder / "00000013.bfd", "b13");
  run([&](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::DeleteBackupFile(a, "Daily", "2024", "00000012.bfd");
    const auto t = r.texts();
    // One of the three lines names the pattern 00000012.z*, which takes in the .zip, .z01 and .z02
    // together.
    EXPECT_EQ(r.count("Lösche "), 3u);
    EXPECT_EQ(r.count("Lösche " + (folder / "00000012.z*").string() + "!"), 1u);
    ASSERT_FALSE(t.empty());
    // The lock message comes first and the unlock message last, with the start and end of the
    // deletion just inside them. The ASSERT above guards front and back against an empty list.
    EXPECT_EQ(t.front(), "Backup-Server wurde gesperrt!");
    EXPECT_EQ(t[1], "Backup-Datei wird gelöscht!");
    EXPECT_EQ(t[t.size() - 2], "Backup-Datei wurde gelöscht!");
    EXPECT_EQ(t.back(), "Backup-Server wurde entsperrt!");
  });
  std::set<std::string> left;
  for (const auto &e : fs::directory_iterator(folder))
    left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"00000013.zip", "00000013.z01", "00000013.bfd"}));
}

TEST_F(ServerActions, DeleteBackupFileOfUnknownAliasDeletesNothingButReports) {
  bfd(aliasDir / "00000001.bfd", "b");
  run([&](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::DeleteBackupFile(a, "Other", "", "00000001.bfd");
    // The four framing lines are the same as for a real deletion; with no "Lösche" line between
    // them, nothing was removed.
    EXPECT_EQ(r.texts(),
              (std::vector<std::string>{"Backup-Server wurde gesperrt!", "Backup-Datei wird gelöscht!",
                                        "Backup-Datei wurde gelöscht!", "Backup-Server wurde entsperrt!"}));
  });
  EXPECT_TRUE(fs::exists(aliasDir / "00000001.bfd"));
}

TEST_F(ServerActions, EnumLogFilesPushesEveryAliasFiles) {
  auto &logs = settings.LogFilesList.AddAlias("Logs");
  logs.Path = (dir / "logs").string();
  fs::create_directories(dir / "logs");
  test::writeFile(dir / "logs" / "a.log", "1");
  test::writeFile(dir / "logs" / "b.txt", "1");
  run([](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::EnumLogFiles(a);
    // Both files lie in the alias's folder, but only the one ending in .log is pushed.
    EXPECT_EQ(r.logFiles, (std::vector<std::string>{"Logs|a.log"}));
  });
}

TEST_F(ServerActions, EnumDocDestPathsSkipsBlankValues) {
  {
    // The inner block closes the store before the action reads the key.
    platform::KeyStore store(platform::Hive::Machine);
    store.WriteValue(TDSServer_ServerActions::DocDestPathsKey, "", platform::KeyValue::Int32(3));
    store.WriteString(TDSServer_ServerActions::DocDestPathsKey, "1", "/srv/docs");
    store.WriteString(TDSServer_ServerActions::DocDestPathsKey, "2", "   ");
    store.WriteString(TDSServer_ServerActions::DocDestPathsKey, "3", " /srv/scan");
  }
  run([](TDSServer_Action &a, Recorder &r) {
    EXPECT_EQ(TDSServer_ServerActions::EnumDocDestPaths(a), 2);
    // Value 2 holds only blanks and is neither pushed nor counted. Value 3 is pushed as stored,
    // with its leading blank, so blanks matter only for the test whether a value is empty.
    EXPECT_EQ(r.aliases, (std::vector<std::string>{"/srv/docs", " /srv/scan"}));
  });
}

TEST_F(ServerActions, EnumDocDestPathsCreatesAMissingKey) {
  run([](TDSServer_Action &a, Recorder &r) {
    EXPECT_EQ(TDSServer_ServerActions::EnumDocDestPaths(a), 0);
    EXPECT_TRUE(r.aliases.empty());
  });
  // Merely listing creates the key; a new store object is opened to see it.
  EXPECT_TRUE(
      platform::KeyStore(platform::Hive::Machine).KeyExists(TDSServer_ServerActions::DocDestPathsKey));
}

TEST_F(ServerActions, IncrBackupFilesDataFiltersByDatabaseIdentifier) {
  const fs::path incr = dir / "incr";
  settings.BackupRestoreSettings.SetIncrementalBackupDir(incr.string());
  // Builds the description that the incremental backups below carry as their archive comment; the
  // identifier in it is what the filter compares.
  auto infoXml = [](const std::string &id) {
    auto info = config::TBackupInfo::Create();
    info->SetDatabaseIdentifier(id);
    info->SetBackupName("n-" + id);
    return info->GetAsFlatXML();
  };
  fs::create_directories(incr / "sub");
  zipWithComment(incr / "L0_A.BS", infoXml("{AAA}"));
  // Lies in a sub-folder and has blanks around its identifier; it must still be found under {AAA}.
  zipWithComment(incr / "sub" / "L1_A.BS", infoXml(" {AAA} "));
  zipWithComment(incr / "L0_B.BS", infoXml("{BBB}"));
  run([&](TDSServer_Action &, Recorder &) {
    // Reads the returned XML back and keeps the bare file names in a set, so the order of the
    // files does not matter.
    auto parse = [](const std::string &xml) {
      auto files = config::TIncr_BackupFilesData::Create();
      files->SetAsXML(xml);
      std::set<std::string> names;
      for (int i = 0; i < files->GetCount(); ++i)
        names.insert(fs::path(files->GetItem(i)->GetFileName()).filename().string());
      return names;
    };
    EXPECT_EQ(parse(TDSServer_ServerActions::Incr_GetBackupFilesData("{AAA}")),
              (std::set<std::string>{"L0_A.BS", "L1_A.BS"}));
    // A blank identifier means no filter, so the {BBB} backup is included.
    EXPECT_EQ(parse(TDSServer_ServerActions::Incr_GetBackupFilesData("  ")),
              (std::set<std::string>{"L0_A.BS", "L1_A.BS", "L0_B.BS"}));
  });
}

TEST(ServerActionNames, RelativePathsAndBareNames) {
  struct Case {
    std::string text;
    bool ok;
    std::string path;
  };
  // Empty parts and "." are dropped, so "/a//./b/" becomes "a/b". A ".." is refused even where the
  // path would stay inside, as in "a/../b", and so is any colon; "..." is an ordinary name.
  for (const Case &c : std::vector<Case>{{"", true, ""},
                                         {"\\2024\\Q1\\", true, "2024/Q1"},
                                         {"/a//./b/", true, "a/b"},
                                         {"..", false, ""},
                                         {"a/../b", false, ""},
                                         {"D:\\x", false, ""},
                                         {"x:y", false, ""},
                                         {"...", true, "..."}}) {
    std::string path;
    EXPECT_EQ(TDSServer_ServerActions::TryRelativePath(c.text, path), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.text;
    }
  }
  EXPECT_TRUE(TDSServer_ServerActions::IsBareName("00000001.bfd"));
  for (const char *bad : {"", ".", "..", "a/b", "a\\b", "c:x"})
    EXPECT_FALSE(TDSServer_ServerActions::IsBareName(bad)) << bad;
  // A NUL cuts a name short where the system takes it: "..\0" would be "..".
  for (const std::string &bad : {std::string("..\0", 3), std::string("a\0/b", 4), std::string("x\ny"),
                                 std::string("\x1b[2J"), std::string("a\x7f")}) {
    std::string path;
    EXPECT_FALSE(TDSServer_ServerActions::TryRelativePath(bad, path)) << bad;
    EXPECT_FALSE(TDSServer_ServerActions::IsBareName(bad)) << bad;
  }
  // A run of line breaks becomes a single blank: the two between d and e leave just one.
  EXPECT_EQ(TDSServer_ServerActions::SingleLine("a\r\nb\nc\rd\r\n\r\ne"), "a b c d e");
}

// "..\0" as command 2's sub-folder listed the installation folder above the alias folder.
TEST_F(ServerActions, AControlCharacterInANameListsNothing) {
  // Lies directly above the alias folder, so it would show up if the sub-folder were taken as
  // "..".
  test::writeFile(dir / "keys.conf", "secret");
  test::writeFile(aliasDir / "inside.txt", "x");
  run([](TDSServer_Action &a, Recorder &r) {
    TDSServer_ServerActions::ParseFolder(a, "Daily", std::string("..\0", 3), "*", 0xFF);
    TDSServer_ServerActions::ParseFolder(a, "Daily", "", std::string("*\0", 2), 0xFF);
    EXPECT_TRUE(r.entries.empty());
    // The counter-check: the same call without the NUL finds inside.txt, so the empty result above
    // is not due to an empty folder.
    TDSServer_ServerActions::ParseFolder(a, "Daily", "", "*", 0xFF);
    EXPECT_EQ(r.entries.size(), 1u);
  });
}

} // namespace
