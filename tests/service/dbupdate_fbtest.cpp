// Database updates and the creation of a VYR database over TCP, driven through the client
// component: the update requests against a maintenance server in this process (version scripts of
// an update database applied to a product database, update locks, flagged errors, the VYR lock of
// an update database named VYRUPDATE.GDB), the creation from the template archive against an
// installed copy of the program (its template folder beside it), checked on the server.
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/client/VESK_Maintenance.Service.Client.h"

#include "firebird/IBSQLScript.h"
#include "platform/TcpServer.h"
#include "tests/firebird/product_db.h"
#include "tests/service/dbjobs_support.h"
#include "tests/service/vyr_host_support.h"
#include "tests/service/vyr_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <tuple>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::service;
using test::rows;
using ::testing::HasSubstr;

namespace {

using TZipPush = std::tuple<int64_t, int64_t, std::string>;

// A client component whose lines and archive progress are recorded.
struct RecordingClient {
  // Both handlers capture this, so the object must stay at its address while the client can still
  // call them. DatabaseUpdates::client() therefore hands it out in a unique_ptr.
  RecordingClient(const std::string &host, uint16_t port)
      : client(TVESK_MaintenanceServices::CreateService(host, port)) {
    client->SetOnGBAKProgress([this](void *, const std::string &line) { rec.CB_GBAK_Progress(line); });
    client->SetOnZipProgress([this](void *, int64_t max, int64_t pos, const std::string &text) {
      // The recorder's mutex guards zip too, so one lock covers everything the handlers write.
      std::lock_guard lock(rec.mutex);
      zip.emplace_back(max, pos, text);
    });
  }
  size_t count(const std::string &text) { return rec.count(text); }
  std::string all() { return rec.all(); }
  // Empties the lines but not zip. A test that sends several requests through one client calls it
  // before each, so that the counts belong to that request.
  void clear() {
    std::lock_guard lock(rec.mutex);
    rec.lines.clear();
  }
  IVESK_MaintenanceServicesPtr client;
  test::LineRecorder rec;
  std::vector<TZipPush> zip;
};

// The maintenance service runs inside the test process. It listens on port 0, so the system picks
// a free port and Port() is useful only after SetUp. env is declared before server_, which puts
// the settings file in place before the first session and keeps it until the server is gone.
class DatabaseUpdates : public ::testing::Test {
protected:
  void SetUp() override { test::serveSessions(server_); }
  void TearDown() override { server_.Stop(); }
  std::unique_ptr<RecordingClient> client() {
    return std::make_unique<RecordingClient>("127.0.0.1", server_.Port());
  }

  test::DbJobsEnvironment env;
  platform::TTcpServer server_;
};

// The script leaves its own version number as a row, for example (1601, 'v'), so the data itself
// shows which scripts have run.
test::Version insertVersion(int id) {
  return {id, "INSERT INTO KUNDE (ID, NAME) VALUES (" + std::to_string(id) + ", 'v');\r\n"};
}

// The name 'v' separates these rows from others in KUNDE. Sorting by ID shows which versions ran
// but not their order; that has to be read from DBVERSION.
std::vector<std::string> appliedVersions(const test::ProductDatabase &data) {
  return rows(data, "SELECT ID FROM KUNDE WHERE NAME = 'v' ORDER BY ID");
}

// Three versions give three pushes. The position is scaled to 1000 and cut, not rounded: 1 of 3
// becomes 333, 2 of 3 becomes 666 and 3 of 3 becomes 1000.
TEST_F(DatabaseUpdates, Command7AppliesTheVersionsInOrderWithProgressAndOneProtocolRowEach) {
  test::ProductDatabase data("upd7");
  test::UpdateDatabase update({insertVersion(1601), insertVersion(1602), insertVersion(1603)});
  auto c = client();
  // The last argument false leaves the VYR database out; the Command21 tests pass true.
  EXPECT_TRUE(c->client->DBUpdate(data.path.string(), update.path.string(), false)) << c->all();
  // INCKEY gives the order of the protocol rows, so a version applied out of turn or recorded
  // twice fails here.
  EXPECT_EQ(rows(data, "SELECT UPDATED_VERSION FROM DBVERSION ORDER BY INCKEY"),
            (std::vector<std::string>{"1601", "1602", "1603"}));
  EXPECT_EQ(appliedVersions(data), (std::vector<std::string>{"1601", "1602", "1603"}));
  // The engine's position of its maximum (3), as the push carries it: per mille.
  EXPECT_EQ(c->zip, (std::vector<TZipPush>{{1000, 333, "Aktualisiere auf Version 1601..."},
                                           {1000, 666, "Aktualisiere auf Version 1602..."},
                                           {1000, 1000, "Aktualisiere auf Version 1603..."}}));
  EXPECT_EQ(c->count("Updates werden ausgeführt!"), 1u) << c->all();
  EXPECT_EQ(c->count("Die Datenbank wurde ohne Fehler aktualisiert!"), 1u) << c->all();
  EXPECT_EQ(c->count("Fehler beim"), 0u) << c->all();
}

TEST_F(DatabaseUpdates, LocksAndFlaggedErrors) {
  // SleepProc is static and shared by the whole process. It is replaced so that waits in the
  // script engine take no time, and put back at the end. The checks in between are EXPECTs, which
  // do not leave the function before that.
  const auto sleep = firebird::TIBSQLScript::SleepProc;
  firebird::TIBSQLScript::SleepProc = [](int64_t) {};
  // A lock and an error have different results. A locked database answers true with nothing
  // applied, while a failing script answers false and keeps the versions before it: 1601 stays,
  // 1602 fails and 1603 is not tried.
  struct Case {
    const char *name;
    std::vector<const char *> setup; // on the product database
    bool vyrUpdateName;              // the update database is a file VYRUPDATE.GDB
    std::string secondScript;        // empty: a plain version
    bool result;
    // An empty list also means that the line announcing the start of the updates must be absent.
    std::vector<std::string> applied;
    const char *line;
  } cases[] = {
      {"lock generator at 1",
       {"SET GENERATOR VESK$UPD_LOCKED TO 1"},
       false,
       "",
       true,
       {},
       "Updates sind in dieser Datenbank deaktiviert!"},
      {"flagged script error",
       {},
       false,
       "CHECK MIN_SCRIPT_VERSION 2;\r\nINSERT INTO KUNDE (ID) VALUES (1);",
       false,
       {"1601"},
       "Fehler beim Aktualisieren der Datenbank!"},
      {"VYRUPDATE.GDB ignores the product lock",
       {"CREATE SEQUENCE VYR$UPD_LOCKED", "SET GENERATOR VESK$UPD_LOCKED TO 1"},
       true,
       "",
       true,
       {"1601", "1602", "1603"},
       "Updates werden ausgeführt!"},
      {"VYRUPDATE.GDB takes the VYR lock",
       {"CREATE SEQUENCE VYR$UPD_LOCKED", "SET GENERATOR VYR$UPD_LOCKED TO 1"},
       true,
       "",
       true,
       {},
       "Updates sind in dieser Datenbank deaktiviert!"},
  };
  for (const Case &k : cases) {
    // Databases are made anew for each case, since locks and applied versions would carry over to
    // the next.
    test::ProductDatabase data("upd-lock");
    for (const char *sql : k.setup)
      data.exec(sql);
    // Created in each case, even where VYR$UPD_LOCKED does not exist. The statement is a string
    // that Firebird resolves when it runs, so the procedure compiles without the generator.
    data.exec("CREATE OR ALTER PROCEDURE VYR$UPD_LOCK (IN_LOCK INTEGER) AS BEGIN EXECUTE STATEMENT "
              "'SET GENERATOR VYR$UPD_LOCKED TO ' || IN_LOCK; END");
    test::Version second = insertVersion(1602);
    // The replaced script is the middle one, so the case shows both what happens to the version
    // before it and to the one after it.
    if (!k.secondScript.empty()) second.script = k.secondScript;
    test::UpdateDatabase update({insertVersion(1601), second, insertVersion(1603)});
    fs::path updateFile = update.path;
    const test::TempDir folder{"upd-vyrname"};
    // The content is the same under both names, so any difference in the lock that is used comes
    // from the file name alone.
    if (k.vyrUpdateName) {
      test::serverWritable(folder.path());
      updateFile = folder / "VYRUPDATE.GDB";
      fs::copy_file(update.path, updateFile);
      // The copy belongs to the test's user while the server opens it as another one, so others
      // need read and write permission.
      fs::permissions(updateFile, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                      fs::perms::others_write);
    }
    auto c = client();
    EXPECT_EQ(c->client->DBUpdate(data.path.string(), updateFile.string(), false), k.result)
        << k.name << c->all();
    EXPECT_EQ(appliedVersions(data), k.applied) << k.name;
    EXPECT_EQ(c->count(k.line), 1u) << k.name << "\n" << c->all();
    // A lock has to stop the request before the updates are announced, not merely leave them
    // without effect.
    if (k.applied.empty()) {
      EXPECT_EQ(c->count("Updates werden ausgeführt!"), 0u) << k.name;
    }
  }
  firebird::TIBSQLScript::SleepProc = sleep;
}

// The answer true does not mean that a database was made: the request is accepted and has no
// effect on the disk.
TEST_F(DatabaseUpdates, Command9AnswersTrueAndMakesNoFile) {
  const test::TempDir folder{"upd-create"};
  const fs::path file = folder / "new.fdb";
  auto c = client();
  EXPECT_TRUE(c->client->CreateDB(file.string(), false));
  EXPECT_FALSE(fs::exists(file));
}

// A VYR database restored from the template into a folder of its own, with an update database
// VYRUPDATE.GDB beside it when versions are given.
struct VyrWithUpdates {
  // The server creates vyr.fdb, so the folder must be writable for it before gbak runs. Without
  // versions the constructor stops after the restore, which gives a VYR database with no update
  // file beside it.
  explicit VyrWithUpdates(const std::vector<test::Version> &versions) {
    test::serverWritable(folder.path());
    EXPECT_EQ(test::runFirebirdTool("gbak -c -se " + test::serviceManager(server) + " '" +
                                    test::VyrTemplate::Backup().string() + "' '" + file.string() + "'"),
              0);
    if (versions.empty()) return;
    {
      // The product's VYR databases use the product's character set (the protocol table needs it).
      auto c = test::attach(connection());
      fb::TIBSQL q(&c->db, &c->tr);
      // Firebird applies the new default to columns created from then on, so this has to happen
      // before an update creates tables.
      q.SetSQL("ALTER DATABASE SET DEFAULT CHARACTER SET ISO8859_1");
      q.ExecQuery();
      // The commit and the end of this block finish the work on the database before an update
      // connects to it.
      c->tr.Commit();
    }
    test::UpdateDatabase update(versions);
    // update is local to the constructor, so the versions are copied into a file that lives as
    // long as the folder.
    fs::copy_file(update.path, folder / "VYRUPDATE.GDB");
    fs::permissions(folder / "VYRUPDATE.GDB", fs::perms::owner_all | fs::perms::group_all |
                                                  fs::perms::others_read | fs::perms::others_write);
  }
  // Dropped through the server, before the folder member is destroyed. Exceptions end here because
  // one that left a destructor would terminate the test program, and the database may already be
  // gone or unreachable.
  ~VyrWithUpdates() {
    try {
      test::attach(connection())->db.DropDatabase();
    } catch (...) {
    }
  }
  std::string connection() const {
    return server.host + "/" + std::to_string(server.port) + ":" + file.string();
  }
  // Opens a connection for this one query, so nothing stays attached between the checks. The
  // versions come in the order of their protocol rows.
  std::vector<std::string> versions() const {
    auto c = test::attach(connection());
    fb::TIBSQL q(&c->db, &c->tr);
    q.SetSQL("SELECT UPDATED_VERSION FROM DBVERSION ORDER BY INCKEY");
    std::vector<std::string> out;
    for (q.ExecQuery(); !q.Eof(); q.Next())
      out.push_back(q.Fields(0).AsString());
    q.Close();
    c->tr.Commit();
    return out;
  }

  test::FirebirdServer server = test::firebirdServer();
  // Declared before file, whose initial value is built from it.
  test::TempDir folder{"vyr21"};
  fs::path file = folder / "vyr.fdb";
};

// The numbers differ from the product's 1601 and up, so a script that ran in the wrong database
// would show. Each version creates a table of its own and cannot run twice.
const std::vector<test::Version> kVyrVersions = {{2101, "CREATE TABLE VYR_T2101 (ID INTEGER);\r\n"},
                                                 {2102, "CREATE TABLE VYR_T2102 (ID INTEGER);\r\n"}};

// A product database whose VYR connection string names the maintenance service at port.
void pointAtVyr(const test::ProductDatabase &data, const std::string &host, uint16_t port,
                const fs::path &vyrFile) {
  // The string carries a port 5 below that of the service, and the code under test has to arrive
  // at the service from it. A service at 3055 would be written as 3050.
  data.exec("CREATE TABLE MAND (ID INTEGER, CONNECTIONSTRING_TUVI VARCHAR(255))");
  data.exec("INSERT INTO MAND (ID, CONNECTIONSTRING_TUVI) VALUES (1, '" + host + "/" +
            std::to_string(port - 5) + ":" + vyrFile.string() + "')");
}

TEST_F(DatabaseUpdates, Command21UpdatesTheVYRDatabaseOfThisMachineToo) {
  TVESK_MaintenanceServices::InstallMachineGUIDReader();
  test::ProductDatabase data("upd21");
  // One product version against two VYR versions, so the two protocols cannot be mistaken for each
  // other.
  test::UpdateDatabase update({insertVersion(1601)});
  VyrWithUpdates vyr(kVyrVersions);
  pointAtVyr(data, "127.0.0.1", server_.Port(), vyr.file);
  auto c = client();
  // With true, the request goes on from the product database to the one named in MAND and takes
  // its scripts from VYRUPDATE.GDB beside that file.
  EXPECT_TRUE(c->client->DBUpdate(data.path.string(), update.path.string(), true)) << c->all();
  EXPECT_EQ(appliedVersions(data), std::vector<std::string>{"1601"});
  EXPECT_EQ(vyr.versions(), (std::vector<std::string>{"2101", "2102"}));
  EXPECT_EQ(c->count("VYR-Datenbank wird aktualisiert!"), 1u) << c->all();
  // Announced once for the product database and once for the VYR database.
  EXPECT_EQ(c->count("Updates werden ausgeführt!"), 2u) << c->all();
}

TEST_F(DatabaseUpdates, Command21HandsTheVYRDatabaseOfAnotherServerToItsService) {
  TVESK_MaintenanceServices::InstallMachineGUIDReader();
  test::Installation host{test::Installation::Role::SecondOfPair};
  test::reachTestServer(host, test::firebirdServer());
  host.start();
  // The requests below are forwarded to this service, so it must be listening before the first
  // one.
  ASSERT_TRUE(host.waitListening(host.port)) << test::readFile(host.output());

  // A missing VYR database is no failure and the answer stays true. A VYR database without its
  // update file is one, and the answer is false.
  struct Case {
    const char *name;
    bool vyrFile, updateFile;
    bool result;
    std::vector<std::string> vyrVersions;
    const char *line;
    size_t lineCount = 1;
  } cases[] = {
      // The main database's line and the VYR host's.
      {"updated there",
       true,
       true,
       true,
       {"2101", "2102"},
       "Die Datenbank wurde ohne Fehler aktualisiert!",
       2},
      {"no VYRUPDATE.GDB there",
       true,
       false,
       false,
       {},
       "Aktualisierungsdaten für VYR-Datenbank wurden nicht gefunden!"},
      {"no VYR database there", false, false, true, {}, "VYR-Datenbank wird aktualisiert!"},
  };
  for (const Case &k : cases) {
    test::ProductDatabase data("upd21r");
    test::UpdateDatabase update({insertVersion(1601)});
    // An empty version list makes the constructor leave out VYRUPDATE.GDB.
    VyrWithUpdates vyr(k.updateFile ? kVyrVersions : std::vector<test::Version>{});
    // The missing file is only a name in MAND. The real vyr.fdb exists in this case too and is
    // dropped by the destructor.
    const fs::path vyrFile = k.vyrFile ? vyr.file : vyr.folder / "missing.fdb";
    pointAtVyr(data, "127.0.0.2", host.port, vyrFile);
    auto c = client();
    EXPECT_EQ(c->client->DBUpdate(data.path.string(), update.path.string(), true), k.result)
        << k.name << c->all();
    // Holds in each case, also where the answer is false: trouble with the VYR database does not
    // take back the product's update.
    EXPECT_EQ(appliedVersions(data), std::vector<std::string>{"1601"}) << k.name;
    // The protocol is read only where an update ran on the VYR side; in the other cases there is
    // no such result to compare.
    if (k.vyrFile && k.updateFile) {
      EXPECT_EQ(vyr.versions(), k.vyrVersions) << k.name;
      // The VYR host's own lines, passed on as they came (its prefix, not a second one).
      EXPECT_EQ(c->count("Updates werden ausgeführt!"), 2u) << c->all();
    }
    EXPECT_EQ(c->count(k.line), k.lineCount) << k.name << "\n" << c->all();
  }

  // The earlier form of the request reaches the VYR host through the VYR update service.
  test::ProductDatabase data("upd21u");
  test::UpdateDatabase update({insertVersion(1601)});
  VyrWithUpdates vyr(kVyrVersions);
  pointAtVyr(data, "127.0.0.2", host.port, vyr.file);
  auto rec = std::make_shared<test::LineRecorder>();
  // Called directly, without a client or the server of the fixture, so the lines arrive in rec.
  TDSServer_DatabaseAction action(rec);
  action.SetActionDatabaseFile(data.path.string());
  action.SetActionUpdateDatabaseFile(update.path.string());
  EXPECT_TRUE(action.DoUpdates(true)) << rec->all();
  EXPECT_EQ(appliedVersions(data), std::vector<std::string>{"1601"});
  EXPECT_EQ(vyr.versions(), (std::vector<std::string>{"2101", "2102"}));
  EXPECT_TRUE(rec->has("VYR-Datenbank wurde aktualisiert!")) << rec->all();
  EXPECT_EQ(host.stop(), 0) << test::readFile(host.output());
}

// isql-fb's extract of a database without its database line.
std::string extract(const std::string &connection) {
  // The extract's CREATE DATABASE line holds the path of the file and would differ between any two
  // databases. Without it, equal structures give equal text.
  const test::TempDir out{"upd-extract"};
  const fs::path file = out / "x.sql";
  EXPECT_EQ(test::runFirebirdTool("isql-fb -x '" + connection + "' -o '" + file.string() + "'"), 0);
  std::istringstream in(test::readFile(file));
  std::string text, line;
  while (std::getline(in, line))
    if (line.find("CREATE DATABASE") == std::string::npos) text += line + "\n";
  return text;
}

// An installed program that reaches the test server, with its template folder beside it.
struct TemplateHost {
  // Prepares the installation but does not start it, so a test can put the template in place
  // first. The archive's folder has to exist before pack writes into it.
  TemplateHost() {
    test::reachTestServer(host, fbServer);
    fs::create_directories(archive.parent_path());
  }
  // Packs a gbak file as the template.
  void pack(const fs::path &backup) const { test::packTemplate(host, backup); }
  // Can be called again after the process has ended, which the test with the killed service does.
  // A failed ASSERT leaves this function only, not the test that called it.
  void start() {
    host.start();
    ASSERT_TRUE(host.waitListening(host.port)) << test::readFile(host.output());
  }
  // The entries of the database folder whose names begin with stem.
  std::vector<std::string> entries(const std::string &stem) const {
    // Matching by prefix finds the finished stem.fdb as well as temporary files whose names start
    // with the stem. The order is that of the directory.
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(fbServer.dbDir))
      if (e.path().filename().string().rfind(stem, 0) == 0) found.push_back(e.path().filename().string());
    return found;
  }

  test::Installation host;
  const test::FirebirdServer fbServer = test::firebirdServer();
  const fs::path archive = test::templateArchive(host);
};

TEST(VYRDatabaseCreation, Command23RestoresTheTemplateBesideTheProgramAndLeavesNoFileOnFailure) {
  TemplateHost t;
  test::Installation &host = t.host;
  const test::FirebirdServer &fbServer = t.fbServer;
  const fs::path &archive = t.archive;
  // An intact copy outside the template folder. The broken cases destroy the archive itself, and
  // the good one is put back from here.
  const fs::path packed = host.root() / "vyr.zip";
  t.pack(test::VyrTemplate::Backup());
  fs::copy_file(archive, packed);
  t.start();
  RecordingClient c("127.0.0.1", host.port);
  // Nothing but the target's own name may appear in the database folder.
  auto leftovers = [&](const std::string &stem) { return t.entries(stem); };

  // The steps run inside the loop, one after the other, on the same archive path: first removed,
  // then written anew with half the bytes, then packed without a backup.
  struct Broken {
    const char *name;
    std::function<void()> prepare;
  } broken[] = {
      {"no template", [&] { fs::remove(archive); }},
      {"cut ZIP",
       [&] {
         // A ZIP keeps its central directory at the end, so the first half has entries but no
         // directory to find them by.
         const std::string bytes = test::readFile(packed);
         test::writeFile(archive, bytes.substr(0, bytes.size() / 2));
       }},
      {"ZIP without a gbak file",
       [&] {
         test::writeFile(host.root() / "readme.txt", "kein Backup");
         t.pack(host.root() / "readme.txt");
       }},
  };
  for (const Broken &b : broken) {
    b.prepare();
    // A name of its own for each case, so that a file left by one cannot be counted for another.
    const std::string stem = test::uniqueName("vyr-broken");
    const fs::path target = fbServer.dbDir / (stem + ".fdb");
    c.clear();
    EXPECT_FALSE(c.client->CreateVYRDB(target.string(), false)) << b.name;
    EXPECT_EQ(c.count("Fehler beim Erstellen der Datenbankdatei!"), 1u) << b.name << "\n" << c.all();
    // Neither the target nor a temporary file may remain, because a file under the target's name
    // would make the next request report an existing database.
    EXPECT_EQ(leftovers(stem), std::vector<std::string>{}) << b.name;
  }

  // Overwriting is needed: the last broken case left a ZIP with a text file under this name.
  fs::copy_file(packed, archive, fs::copy_options::overwrite_existing);
  const std::string stem = test::uniqueName("vyr-new");
  const fs::path target = fbServer.dbDir / (stem + ".fdb");
  c.clear();
  ASSERT_TRUE(c.client->CreateVYRDB(target.string(), false)) << c.all();
  EXPECT_EQ(c.count("\" wurde erstellt!"), 1u) << c.all();
  // A plain restore of the template: no version of the backup's server, no adaption.
  EXPECT_EQ(c.count("BackupFileServerVersion"), 0u) << c.all();
  EXPECT_EQ(c.count("Serverversion angepasst"), 0u) << c.all();
  // Exactly one entry, so the temporary file of the restore is gone once the request has been
  // answered.
  EXPECT_EQ(leftovers(stem), std::vector<std::string>{stem + ".fdb"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  const struct passwd *firebird = ::getpwnam("firebird");
  // getpwnam gives null when the user is unknown, so this is checked before its uid is read.
  ASSERT_NE(firebird, nullptr);
  EXPECT_EQ(st.st_uid, firebird->pw_uid) << "the server's file, not the service's";
  const std::string made = fbServer.connectionString(target.filename().string());
  // Connects anew for each value and lets go on return, so no connection of the test remains when
  // the database is dropped.
  auto scalar = [&](const std::string &sql) {
    auto conn = test::attach(made);
    fb::TIBSQL q(&conn->db, &conn->tr);
    q.SetSQL(sql);
    q.ExecQuery();
    const int64_t value = q.Fields(0).AsInt64();
    q.Close();
    conn->tr.Commit();
    return value;
  };
  EXPECT_EQ(scalar("SELECT MON$FORCED_WRITES FROM MON$DATABASE"), 1);
  EXPECT_EQ(scalar("SELECT MON$PAGE_SIZE FROM MON$DATABASE"), 4096);
  test::VyrDatabase source("vyr-source");
  // Compares the whole structure with that of another database made from the template, which
  // covers more than the two settings above.
  EXPECT_EQ(extract(made), extract(source.connection));

  // An existing database answers true both times and is not made again. With silent set, not even
  // the notice may arrive, so the recorder must stay empty.
  for (const bool silent : {true, false}) {
    c.clear();
    EXPECT_TRUE(c.client->CreateVYRDB(target.string(), silent));
    EXPECT_EQ(c.count("existiert bereits!"), silent ? 0u : 1u) << c.all();
    if (silent) {
      EXPECT_EQ(c.all(), "");
    }
  }
  // A link to the database is that database; a dangling link, a FIFO or a folder under the name is
  // no database, and nothing is made behind it.
  const fs::path nowhere = fbServer.dbDir / (test::uniqueName("vyr-nowhere") + ".fdb");
  const struct {
    const char *name;
    std::function<void(const fs::path &)> plant;
    bool result;
    std::string line;
  } entries[] = {
      {"link to the database", [&](const fs::path &p) { fs::create_symlink(target, p); }, true,
       "existiert bereits!"},
      {"dangling link", [&](const fs::path &p) { fs::create_symlink(nowhere, p); }, false,
       "ist eine Verknüpfung auf eine nicht vorhandene Datei!"},
      {"FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0640), 0); }, false,
       "ist keine reguläre Datei!"},
      {"folder", [](const fs::path &p) { fs::create_directory(p); }, false, "ist keine reguläre Datei!"},
  };
  for (const auto &e : entries) {
    SCOPED_TRACE(e.name);
    const fs::path name = fbServer.dbDir / (test::uniqueName("vyr-entry") + ".fdb");
    e.plant(name);
    c.clear();
    EXPECT_EQ(c.client->CreateVYRDB(name.string(), false), e.result) << c.all();
    EXPECT_EQ(c.count(e.line), 1u) << c.all();
    // The sum must be 1: the request reports either an existing database or a failure, never both
    // and never neither.
    EXPECT_EQ(c.count("existiert bereits!") + c.count("Fehler beim Erstellen der Datenbankdatei!"), 1u)
        << c.all();
    EXPECT_FALSE(fs::exists(nowhere));
    // remove deletes a link itself and not what it points to, so the database behind the first
    // link is still there for the cases and the drop that follow.
    fs::remove(name);
  }
  EXPECT_EQ(host.stop(), 0) << test::readFile(host.output());
  test::attach(made)->db.DropDatabase();
}

// A service killed during the restore leaves no file under the target's name (the next request
// would take it for an existing VYR database); its next start removes the temporary file.
TEST(VYRDatabaseCreation, AServiceKilledDuringTheRestoreLeavesNoDatabaseUnderTheTargetName) {
  TemplateHost t;
  // The many documents make the restore last long enough for the polling below to catch it at
  // work; with the small template it could be over before the kill.
  test::VyrDatabase big("vyr-big");
  big.AddDocuments(1500, 1, 16384);
  const test::TempDir backupDir{"vyr-big-backup"};
  test::serverWritable(backupDir.path());
  const fs::path backup = backupDir / "big.fbk";
  ASSERT_EQ(test::runFirebirdTool("gbak -b -se " + test::serviceManager(t.fbServer) + " '" +
                                  big.path.string() + "' '" + backup.string() + "'"),
            0);
  // The template is packed before the start, from a backup that the server wrote into a folder
  // opened to it.
  t.pack(backup);
  t.start();
  const std::string stem = test::uniqueName("vyr-killed");
  const fs::path target = t.fbServer.dbDir / (stem + ".fdb");
  // CreateVYRDB waits for its answer, so it runs on a thread of its own while the test watches the
  // folder and kills the service. Its result does not matter, as the service dies during the
  // request.
  std::thread request([&] {
    RecordingClient c("127.0.0.1", t.host.port);
    c.client->CreateVYRDB(target.string(), true);
  });
  // The loop ends at the first file that begins with the stem, or after 60 seconds. In the second
  // case the size check below fails instead of the test hanging.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (t.entries(stem).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(t.host.pid, SIGKILL);
  t.host.wait();
  // Joined after the service is gone and before the first ASSERT, which could leave the function.
  // A std::thread destroyed while joinable terminates the program.
  request.join();
  ASSERT_EQ(t.entries(stem).size(), 1u) << "the restore had begun";
  // The one file found must have another name than the target, which shows that the restore writes
  // to a temporary file first.
  EXPECT_NE(t.entries(stem).front(), stem + ".fdb");
  // The server may still be writing the temporary file; it never gets the target's name.
  for (int i = 0; i < 20; ++i) {
    // Twenty checks 250 ms apart watch for 5 seconds, because the database server is a separate
    // process and goes on after the service has been killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_FALSE(fs::exists(target));
  }

  t.start();
  // Waits up to 100 * 100 ms = 10 seconds, since the service may already be listening before it
  // has removed the file.
  for (int i = 0; i < 100 && !t.entries(stem).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(t.entries(stem), std::vector<std::string>{}) << "removed at the start";
  RecordingClient c("127.0.0.1", t.host.port);
  // The same name must now give a new database: "wurde erstellt" shows that nothing of the broken
  // attempt was taken for an existing one.
  EXPECT_TRUE(c.client->CreateVYRDB(target.string(), false)) << c.all();
  EXPECT_EQ(c.count("\" wurde erstellt!"), 1u) << c.all();
  EXPECT_EQ(t.entries(stem), std::vector<std::string>{stem + ".fdb"});
  EXPECT_EQ(t.host.stop(), 0);
  // If the creation above failed there is no file, and attaching to it would add a second error to
  // the one already reported.
  if (fs::exists(target))
    test::attach(t.fbServer.connectionString(target.filename().string()))->db.DropDatabase();
}

} // namespace
