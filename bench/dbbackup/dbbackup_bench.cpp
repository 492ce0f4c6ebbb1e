// Full-backup benchmark: command 11 of the maintenance service over loopback (the client component
// against the service in a process of its own, this program started again) against the standard
// tools run one after the other on the same database, in paired runs (bench/Paired.h). The anchors
// run gbak with the job's switches (-g -l -nt -convert) through the server's service manager; the
// verification restores with the job's (-rep -p 16384). Rows:
// - verification off, normal priority: against `gbak -b` then `zip -6` of the backup file (goal at
//   most 1.05, and the full goal of at most 0.60), and against `gbak -b` to a file alone (goal at
//   most 1.10: the server's own backup bounds the job);
// - the shipped settings (the settings model's defaults: priority "Niedrig", verification on, level
//   6): against `gbak -b`, `gbak -c` of that backup and `zip -6` (goal at most 1.00), and against
//   the pipe `gbak -b … stdout | gbak -c … stdin` (goal at most 1.10: the shortest a verified
//   backup can take on this server);
// - the service's memory (the peak resident memory of its process, a fresh one for each) during a
//   backup with the shipped settings of a database a quarter of the size and of the full one: flat,
//   the larger at most 1.10 of the smaller.
// Both sides sync the archive (our volumes are synced as they are committed; `sync` after zip).
// Every run starts after a `sync` outside its time, so that no run writes back what the run before
// it left in the page cache (gbak's backup file, the tools' verification database).
// The databases (bench/BenchDatabase.h: indexes and BLOBs) are made by the benchmark in the test
// server's database folder and dropped at the end.
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_dbbackup [database size in MiB, default 600] [work folder, default the system temp folder]
//        BENCH_PAIRS: measured pairs (at least 5); BENCH_DBBACKUP_LINES: print the service's lines;
//        BENCH_DBBACKUP_OVERLAP=0: the service runs its steps one after the other (a backup file,
//        then the verification, then the packing) instead of streaming the server's backup into
//        the packing and the verification at once, for a comparison with the default
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "bench/Paired.h"
#include "config/SettingsFile.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

void overlapFromEnvironment() {
  const char *overlap = std::getenv("BENCH_DBBACKUP_OVERLAP");
  service::TDSServer_CustomDatabaseAction::SetOverlappedSteps(!overlap || std::string(overlap) != "0");
}

} // namespace

int main(int argc, char **argv) {
  serveIfServiceProcess(argc, argv, overlapFromEnvironment);
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 600;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    const std::string pid = std::to_string(::getpid());

    const fs::path work = base / ("bench-dbbackup-" + pid);
    prepareWorkFolder(work);
    ::setenv("ISC_USER", user.c_str(), 1);
    ::setenv("ISC_PASSWORD", password.c_str(), 1);

    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    const fs::path dbFile = dbDir / ("bench-dbbackup-" + pid + ".fdb");
    const fs::path smallFile = dbDir / ("bench-dbbackup-" + pid + "-small.fdb");
    const auto connectionOf = [&](const fs::path &f) { return host + "/" + port + ":" + f.string(); };
    std::printf("making databases of %llu and %llu MiB ...\n", static_cast<unsigned long long>(sizeMiB),
                static_cast<unsigned long long>(sizeMiB / 4));
    std::fflush(stdout);
    makeDatabase(connectionOf(dbFile), credentials, dbFile, sizeMiB << 20);
    makeDatabase(connectionOf(smallFile), credentials, smallFile, (sizeMiB / 4) << 20);
    std::printf("database: %s, %.0f MiB (and %.0f MiB)\n", dbFile.c_str(),
                double(fs::file_size(dbFile)) / 1048576.0, double(fs::file_size(smallFile)) / 1048576.0);
    std::printf("shipped settings: %s\n", shippedSettingsText().c_str());
    std::printf("backup streamed into the packing and the verification: %s\n",
                !std::getenv("BENCH_DBBACKUP_OVERLAP") ||
                        std::string(std::getenv("BENCH_DBBACKUP_OVERLAP")) != "0"
                    ? "yes"
                    : "no");

    const fs::path tools = work / "tools";
    const fs::path gbk = tools / "bench.gbk", zip = tools / "bench.zip";
    const fs::path verifyDb = dbDir / ("bench-dbbackup-" + pid + "-verify.fdb");
    const std::string gbakBackup = "gbak -b -g -l -nt -convert -se " + host + "/" + port + ":service_mgr";
    const std::string gbakRestore = "gbak -c -rep -p 16384 -se " + host + "/" + port + ":service_mgr";
    const fs::path settingsFile = work / "DSSettings.dat";

    uint64_t ourBytes = 0, toolBytes = 0;
    const auto settle = [] { run("sync"); };
    const auto ours = [&](ServiceProcess &service, const fs::path &db) {
      settle();
      const double took = timedRequest(service.port(), "BENCH_DBBACKUP_LINES", [&](auto &client) {
        return client.Backup(db.string(), "Bench", "", "Benchmark", "Benchmark", true, false);
      });
      ourBytes = 0;
      for (const auto &e : fs::directory_iterator(work / "alias"))
        if (e.is_regular_file()) ourBytes += e.file_size();
      for (const auto &e : fs::directory_iterator(work / "alias"))
        fs::remove_all(e.path());
      return took;
    };
    const auto clean = [&] {
      fs::remove(gbk);
      fs::remove(zip);
    };
    const auto theirs = [&](bool verify, bool pack) {
      clean();
      settle();
      const auto start = Clock::now();
      run(gbakBackup + " '" + dbFile.string() + "' '" + gbk.string() + "'");
      if (verify) run(gbakRestore + " '" + gbk.string() + "' '" + verifyDb.string() + "'");
      if (pack)
        run("zip -q -6 -j '" + zip.string() + "' '" + gbk.string() + "' && sync '" + zip.string() + "'");
      const double took = seconds(start);
      if (pack) toolBytes = fs::file_size(zip);
      clean();
      return took;
    };
    const auto pipe = [&] {
      settle();
      const auto start = Clock::now();
      run(gbakBackup + " '" + dbFile.string() + "' stdout | " + gbakRestore + " stdin '" + verifyDb.string() +
          "'");
      return seconds(start);
    };
    const int pairs = pairsFromEnvironment();

    useBenchSettings(work, user, password);
    std::vector<PairedRatios> off;
    {
      ServiceProcess service(settingsFile);
      off = runPairsAgainst(pairs, [&] { return ours(service, dbFile); },
                            {[&] { return theirs(false, true); }, [&] { return theirs(false, false); }},
                            {"gbak -b + zip -6", "gbak -b"});
    }
    useShippedSettings(work, user, password);
    std::vector<PairedRatios> shipped;
    {
      ServiceProcess service(settingsFile);
      shipped = runPairsAgainst(pairs, [&] { return ours(service, dbFile); },
                                {[&] { return theirs(true, true); }, pipe},
                                {"gbak -b + gbak -c + zip -6", "gbak -b | gbak -c"});
    }
    // The memory: a fresh service process for each database.
    long memory[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      ServiceProcess service(settingsFile);
      ours(service, i == 0 ? smallFile : dbFile);
      memory[i] = statusKiB(service.pid(), "VmHWM");
    }

    std::printf("archive: service %.0f MiB, zip -6 %.0f MiB\n", double(ourBytes) / 1048576.0,
                double(toolBytes) / 1048576.0);
    printRow("backup, verification off, service / (gbak -b -se + zip -6)", off[0], Goal::AtMost, 1.05);
    printRow("backup, verification off, service / (gbak -b -se + zip -6), full goal", off[0], Goal::AtMost,
             0.60);
    printRow("backup, verification off, service / gbak -b -se alone", off[1], Goal::AtMost, 1.10);
    printRow("backup, shipped settings, service / (gbak -b -se + gbak -c -se + zip -6)", shipped[0],
             Goal::AtMost, 1.00);
    printRow("backup, shipped settings, service / (gbak -b -se stdout | gbak -c -se stdin)", shipped[1],
             Goal::AtMost, 1.10);
    std::printf("memory of the service (peak resident) during a backup with the shipped settings: "
                "%.0f MiB database %.1f MiB, %.0f MiB database %.1f MiB\n",
                double(fs::file_size(smallFile)) / 1048576.0, double(memory[0]) / 1024.0,
                double(fs::file_size(dbFile)) / 1048576.0, double(memory[1]) / 1024.0);
    printFigure("memory of the service, larger / smaller database", double(memory[1]) / double(memory[0]),
                Goal::AtMost, 1.10);

    if (fs::exists(verifyDb)) dropDatabase(connectionOf(verifyDb), credentials);
    service::TGlobals::SetDSSettingsFile("");
    dropDatabase(connectionOf(dbFile), credentials);
    dropDatabase(connectionOf(smallFile), credentials);
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_dbbackup: %s\n", e.what());
    return 1;
  }
}
