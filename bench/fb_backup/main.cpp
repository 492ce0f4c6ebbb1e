// Backup and restore of a database of at least 200 MB through the Firebird access layer and through
// "gbak -b -se" / "gbak -c -se" with the same switches on the same server, in paired runs
// (bench/Paired.h); prints the median and range of the ratios. Both sides are the server's own
// backup and restore driven through the services API, so the ratio measures what the layer adds:
// goal at most 1.05 (a verdict at 1.00 would be a coin toss). The server writes every file on both
// sides; neither side syncs. BENCH_PAIRS: measured pairs.
// Reads the server from VESK_FB_HOST, VESK_FB_PORT, VESK_FB_USER, VESK_FB_PASSWORD, VESK_FB_DBDIR
// (scripts/fb-server env). The database (bench/BenchDatabase.h: indexes and BLOBs) is made by the
// benchmark and dropped at the end.
// Usage: bench_fb_backup [database size in MiB, default 210]
#include "bench/BenchDatabase.h"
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

struct Server {
  std::string host = vesk::bench::env("VESK_FB_HOST"), port = vesk::bench::env("VESK_FB_PORT"),
              user = vesk::bench::env("VESK_FB_USER"), password = vesk::bench::env("VESK_FB_PASSWORD");
  fs::path dir = vesk::bench::env("VESK_FB_DBDIR");
  std::string server() const { return host + "/" + port; }
  TParamList params() const { return {"user_name=" + user, "password=" + password}; }
};

double seconds(const std::chrono::steady_clock::time_point &start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  svc.PageSize = 16384;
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
    throw std::runtime_error("failed: " + command);
  }
  return seconds(start);
}

} // namespace

int main(int argc, char **argv) {
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 210;
    const Server s;
    const std::string stem = "vesk_bench_fb_backup_" + std::to_string(::getpid());
    const fs::path db = s.dir / (stem + ".fdb");
    std::printf("making %s ...\n", db.c_str());
    std::fflush(stdout);
    vesk::bench::makeDatabase(s.server() + ":" + db.string(), s.params(), db, sizeMiB << 20);
    const fs::path ours = s.dir / (stem + "_layer.fbk"), theirs = s.dir / (stem + "_gbak.fbk");
    const fs::path ourDb = s.dir / (stem + "_layer_restored.fdb"),
                   theirDb = s.dir / (stem + "_gbak_restored.fdb");
    std::error_code ec;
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
        [&] { return gbak(s, "-c -rep -p 16384 '" + theirs.string() + "' '" + theirDb.string() + "'"); },
        "restore layer/gbak");
    vesk::bench::printRow("backup, layer / gbak -b -se", backups, vesk::bench::Goal::AtMost, 1.05);
    vesk::bench::printRow("restore, layer / gbak -c -se", restores, vesk::bench::Goal::AtMost, 1.05);
    for (const auto &f : {ourDb, theirDb, db})
      vesk::bench::dropDatabase(s.server() + ":" + f.string(), s.params());
    for (const auto &f : {ours, theirs})
      fs::remove(f, ec);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
