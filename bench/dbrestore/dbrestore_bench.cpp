// Restore benchmark: command 12 of the maintenance service over loopback (the client component
// against the service in a process of its own, this program started again) against the standard
// tools run one after the other on the same backup, in paired runs (bench/Paired.h). The anchors run
// gbak with the job's switches (-rep -p 16384) through the server's service manager. Rows:
// - verification off, normal priority (no safety copy): against `unzip` of the archive, then
//   `gbak -c` (goal at most 1.05), and against `gbak -c` from the unpacked file alone, unpacked
//   before the run (goal at most 1.05: the server's own restore bounds the job);
// - the shipped settings (the settings model's defaults: priority "Niedrig", verification on: a
//   safety copy of the old database is packed first): against `gbak -b` of the old database,
//   `zip -6` of it, `unzip` and `gbak -c` (goal at most 1.00).
// Both sides sync the safety copy's archive, the tools what unzip unpacks (`sync` after unzip; the
// service unpacks nothing to disk). Every run starts after a `sync` outside its time, so that no run
// writes back what the run before it left in the page cache: the tools' restore leaves its whole
// database unwritten, the service's restore syncs its database before it replaces the old one. The database (bench/BenchDatabase.h: indexes and BLOBs) is made by
// the benchmark in the test server's database folder, backed up once by `gbak -b -se` and packed by
// `zip -6` into a backup set of the alias folder; that one archive is what both sides restore (the
// service reads it where it lies and streams its backup entry into the server's restore).
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_dbrestore [database size in MiB, default 600] [work folder, default the system temp folder]
//        BENCH_PAIRS: measured pairs (at least 5); BENCH_DBRESTORE_LINES: print the service's lines
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "bench/Paired.h"
#include "config/SettingsFile.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

int64_t countOrders(const std::string &connection, const fb::TParamList &credentials) {
  Connection c;
  c.db.DatabaseName = connection;
  c.db.Params = credentials;
  c.tr.SetDefaultDatabase(&c.db);
  c.db.SetDefaultTransaction(&c.tr);
  c.db.Open();
  fb::TIBSQL q(&c.db, &c.tr);
  q.SetSQL("SELECT COUNT(*) FROM ORDERS");
  q.ExecQuery();
  const int64_t n = q.Fields(0).AsInt64();
  q.Close();
  c.tr.Commit();
  c.db.Close();
  return n;
}

} // namespace

int main(int argc, char **argv) {
  serveIfServiceProcess(argc, argv);
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 600;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    const std::string pid = std::to_string(::getpid());
    const std::string serviceManager = host + "/" + port + ":service_mgr";
    ::setenv("ISC_USER", user.c_str(), 1);
    ::setenv("ISC_PASSWORD", password.c_str(), 1);
    const std::string gbakRestore = "gbak -c -rep -p 16384 -se " + serviceManager;

    const fs::path work = base / ("bench-dbrestore-" + pid);
    prepareWorkFolder(work);

    const fs::path dbFile = dbDir / ("bench-dbrestore-" + pid + ".fdb");
    const fs::path toolsDbFile = dbDir / ("bench-dbrestore-" + pid + "-gbak.fdb");
    const std::string connection = host + "/" + port + ":" + dbFile.string();
    const std::string toolsConnection = host + "/" + port + ":" + toolsDbFile.string();
    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    std::printf("making a database of %llu MiB ...\n", static_cast<unsigned long long>(sizeMiB));
    makeDatabase(connection, credentials, dbFile, sizeMiB << 20);
    std::printf("database: %s, %.0f MiB\n", dbFile.c_str(), double(fs::file_size(dbFile)) / 1048576.0);

    // The backup set 00000001 of the alias folder: the gbak backup packed with the comment that
    // tells the restore the page size and the server that made it.
    const fs::path alias = work / "alias";
    const fs::path gbk = alias / "00000001.gbk";
    std::printf("making the backup set ...\n");
    run("gbak -b -se " + serviceManager + " '" + dbFile.string() + "' '" + gbk.string() + "'");
    std::ofstream(alias / "comment.txt") << "PageSize=16384\r\nBackupServerVersion=Firebird 3.0\r\n";
    run("cd '" + alias.string() + "' && zip -q -6 -z 00000001.zip 00000001.gbk < comment.txt");
    fs::rename(gbk, work / "tools" / "first.gbk");
    fs::remove(alias / "comment.txt");
    const fs::path archive = alias / "00000001.zip";
    const int64_t rows = countOrders(connection, credentials);
    std::printf("backup set: %s, %.0f MiB, %lld rows\n", archive.c_str(),
                double(fs::file_size(archive)) / 1048576.0, static_cast<long long>(rows));

    const fs::path tools = work / "tools";
    const fs::path settingsFile = work / "DSSettings.dat";
    const auto cleanAlias = [&] {
      for (const auto &e : fs::directory_iterator(alias))
        if (e.path() != archive) fs::remove_all(e.path());
    };
    const auto settle = [] { run("sync"); };
    const auto ours = [&](ServiceProcess &service) {
      settle();
      const double took = timedRequest(service.port(), "BENCH_DBRESTORE_LINES", [&](auto &client) {
        return client.Restore(dbFile.string(), "Bench", "", "00000001.bfd", true, false, "");
      });
      cleanAlias();
      return took;
    };
    const fs::path safety = tools / "safety.gbk", safetyZip = tools / "safety.zip",
                   unpacked = tools / "00000001.gbk";
    const auto unzip = [&] {
      run("unzip -q -o '" + archive.string() + "' -d '" + tools.string() + "' && sync '" + unpacked.string() +
          "'");
    };
    const auto theirs = [&](bool verify) {
      fs::remove(safety);
      fs::remove(safetyZip);
      fs::remove(unpacked);
      settle();
      const auto start = Clock::now();
      if (verify) {
        run("gbak -b -g -l -nt -convert -se " + serviceManager + " '" + toolsDbFile.string() + "' '" +
            safety.string() + "'");
        run("zip -q -6 -j '" + safetyZip.string() + "' '" + safety.string() + "' && sync '" +
            safetyZip.string() + "'");
      }
      unzip();
      run(gbakRestore + " '" + unpacked.string() + "' '" + toolsDbFile.string() + "'");
      return seconds(start);
    };
    // The server's restore alone, from the file unpacked before the run.
    const auto restoreAlone = [&] {
      fs::remove(unpacked);
      unzip();
      settle();
      const auto start = Clock::now();
      run(gbakRestore + " '" + unpacked.string() + "' '" + toolsDbFile.string() + "'");
      return seconds(start);
    };
    // The tools' side restores over a database of its own, made once before the pairs.
    run("gbak -c -se " + serviceManager + " '" + (tools / "first.gbk").string() + "' '" +
        toolsDbFile.string() + "'");
    fs::remove(tools / "first.gbk");
    std::printf("shipped settings: %s\n", shippedSettingsText().c_str());
    const int pairs = pairsFromEnvironment();
    useBenchSettings(work, user, password);
    std::vector<PairedRatios> off;
    {
      ServiceProcess service(settingsFile);
      off = runPairsAgainst(pairs, [&] { return ours(service); },
                            {[&] { return theirs(false); }, restoreAlone}, {"unzip + gbak -c", "gbak -c"});
    }
    useShippedSettings(work, user, password);
    PairedRatios on;
    {
      ServiceProcess service(settingsFile);
      on = runPairs(
          pairs, [&] { return ours(service); }, [&] { return theirs(true); }, "shipped settings");
    }

    const int64_t ourRows = countOrders(connection, credentials);
    const int64_t toolRows = countOrders(toolsConnection, credentials);
    std::printf("rows: service %lld, tools %lld, source %lld\n", static_cast<long long>(ourRows),
                static_cast<long long>(toolRows), static_cast<long long>(rows));
    printRow("restore, verification off, service / (unzip + gbak -c -se)", off[0], Goal::AtMost, 1.05);
    printRow("restore, verification off, service / gbak -c -se alone from the unpacked file", off[1],
             Goal::AtMost, 1.05);
    printRow("restore, shipped settings, service / (gbak -b -se + zip -6 + unzip + gbak -c -se)", on,
             Goal::AtMost, 1.00);
    if (ourRows != rows || toolRows != rows) throw std::runtime_error("a restored database lost rows");

    service::TGlobals::SetDSSettingsFile("");
    dropDatabase(connection, credentials);
    dropDatabase(toolsConnection, credentials);
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_dbrestore: %s\n", e.what());
    return 1;
  }
}
