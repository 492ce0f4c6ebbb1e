// Backup and restore of a database of at least 200 MB through the Firebird access layer and through
// "gbak -b -se" / "gbak -c -se" on the same server, in paired runs (bench/Paired.h); prints the
// median and range of the ratios (goal: the layer is no slower than the command-line tool, at most
// 1.00). The server writes every file on both sides; neither side syncs. BENCH_PAIRS: measured pairs.
// Reads the server from VESK_FB_HOST, VESK_FB_PORT, VESK_FB_USER, VESK_FB_PASSWORD, VESK_FB_DBDIR
// (scripts/fb-server env). The database is made on the first run and kept for later runs.
#include "bench/Paired.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"
#include "platform/fb/IBServices.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vesk::fb;

namespace {

std::string env(const char *name) {
  const char *v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "missing %s (eval \"$(scripts/fb-server env)\")\n", name);
    std::exit(2);
  }
  return v;
}

struct Server {
  std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT"), user = env("VESK_FB_USER"),
              password = env("VESK_FB_PASSWORD");
  fs::path dir = env("VESK_FB_DBDIR");
  std::string server() const { return host + "/" + port; }
  TParamList params() const { return {"user_name=" + user, "password=" + password}; }
};

double seconds(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void makeDatabase(const Server &s, const fs::path &file) {
  constexpr int64_t kTarget = 210LL * 1024 * 1024;
  std::error_code ec;
  if (fs::exists(file, ec) && fs::file_size(file, ec) >= uint64_t(kTarget)) return;
  std::printf("making %s ...\n", file.c_str());
  fs::remove(file, ec);
  TIBDatabase db;
  db.DatabaseName = s.server() + ":" + file.string();
  db.Params = s.params();
  db.Params.Add("page_size=8192");
  db.CreateDatabase();
  TIBTransaction tr;
  tr.SetDefaultDatabase(&db);
  TIBSQL q(&db, &tr);
  q.SetSQL("create table DATA (ID integer not null primary key, NAME varchar(100), TEXT varchar(1000), "
           "DOC blob sub_type binary)");
  q.ExecQuery();
  tr.Commit();
  q.SetSQL("execute block as declare i integer = 0; begin "
           "while (i < 20000) do begin "
           "insert into DATA values (gen_id(G, 1), uuid_to_char(gen_uuid()), "
           "rpad('', 1000, uuid_to_char(gen_uuid())), rpad('', 8000, uuid_to_char(gen_uuid()))); i = i + 1; "
           "end end");
  TIBSQL g(&db, &tr);
  g.SetSQL("create generator G");
  g.ExecQuery();
  tr.Commit();
  while (fs::file_size(file) < uint64_t(kTarget)) {
    q.ExecQuery();
    tr.Commit();
  }
  db.Close();
}

double layerBackup(const Server &s, const fs::path &db, const fs::path &backup) {
  const auto start = std::chrono::steady_clock::now();
  TIBBackupService svc;
  svc.Protocol = TProtocol::TCP;
  svc.ServerName = s.server();
  svc.Params = s.params();
  svc.Attach();
  svc.DatabaseName = db.string();
  svc.BackupFile.Add(backup.string());
  svc.Options = {TBackupOption::IgnoreLimbo, TBackupOption::NoGarbageCollection,
                 TBackupOption::NonTransportable, TBackupOption::ConvertExtTables};
  svc.ServiceStart();
  while (!svc.Eof())
    svc.GetNextLine();
  svc.Detach();
  return seconds(start);
}

double layerRestore(const Server &s, const fs::path &backup, const fs::path &db) {
  const auto start = std::chrono::steady_clock::now();
  TIBRestoreService svc;
  svc.Protocol = TProtocol::TCP;
  svc.ServerName = s.server();
  svc.Params = s.params();
  svc.Attach();
  svc.DatabaseName.Add(db.string());
  svc.BackupFile.Add(backup.string());
  svc.Options = {TRestoreOption::Replace, TRestoreOption::CreateNewDB};
  svc.PageSize = 8192;
  svc.ServiceStart();
  while (!svc.Eof())
    svc.GetNextLine();
  svc.Detach();
  return seconds(start);
}

double gbak(const Server &s, const std::string &args) {
  // The credentials travel in the environment, not on the command line.
  setenv("ISC_USER", s.user.c_str(), 1);
  setenv("ISC_PASSWORD", s.password.c_str(), 1);
  const std::string command = "gbak " + args + " -se '" + s.server() + ":service_mgr' >/dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return seconds(start);
}

} // namespace

int main() {
  try {
    const Server s;
    const fs::path db = s.dir / "vesk_bench_fb_backup.fdb";
    makeDatabase(s, db);
    const fs::path ours = s.dir / "vesk_bench_layer.fbk", theirs = s.dir / "vesk_bench_gbak.fbk";
    const fs::path ourDb = s.dir / "vesk_bench_layer_restored.fdb",
                   theirDb = s.dir / "vesk_bench_gbak_restored.fdb";
    std::error_code ec;
    for (const auto &f : {ours, theirs, ourDb, theirDb})
      fs::remove(f, ec);
    std::printf("database: %.1f MB\n", double(fs::file_size(db)) / 1048576.0);

    const int pairs = vesk::bench::pairsFromEnvironment();
    const auto backups = vesk::bench::runPairs(
        pairs,
        [&] {
          fs::remove(ours, ec);
          return layerBackup(s, db, ours);
        },
        [&] {
          fs::remove(theirs, ec);
          return gbak(s, "-b -g -l -nt -convert '" + db.string() + "' '" + theirs.string() + "'");
        },
        "backup layer/gbak");
    const auto restores = vesk::bench::runPairs(
        pairs, [&] { return layerRestore(s, ours, ourDb); },
        [&] { return gbak(s, "-c -rep -p 8192 '" + theirs.string() + "' '" + theirDb.string() + "'"); },
        "restore layer/gbak");
    vesk::bench::printRow("backup, layer / gbak -b -se", backups, vesk::bench::Goal::AtMost, 1.0);
    vesk::bench::printRow("restore, layer / gbak -c -se", restores, vesk::bench::Goal::AtMost, 1.0);
    for (const auto &f : {ours, theirs, ourDb, theirDb})
      fs::remove(f, ec);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
