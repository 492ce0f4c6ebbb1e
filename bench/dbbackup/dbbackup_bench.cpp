// Full-backup benchmark: command 11 of the maintenance service over loopback (the client component
// against a server session in this process) against the standard tools run one after the other on
// the same database, in paired runs (bench/Paired.h), two rows:
// - verification off: against `gbak -b -se` through the server's service manager, then `zip -6` of
//   the backup file. Goals: at most 1.05, and the full goal of at most 0.60;
// - the shipped settings (verification on): against `gbak -b -se`, `gbak -c -se` of that backup
//   (the verification) and `zip -6`. Goal: at most 1.00.
// Both sides sync the archive (our volumes are synced as they are committed; `sync` after zip). The
// database (at least 500 MB) is made by the benchmark in the test server's database folder and
// dropped at the end.
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_dbbackup [database size in MiB, default 512] [work folder, default the system temp folder]
//        BENCH_PAIRS: measured pairs (at least 5); BENCH_DBBACKUP_LINES: print the service's lines;
//        BENCH_DBBACKUP_OVERLAP=0: the service runs its steps one after the other (no packing while
//        the verification runs), for a comparison with the default
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "bench/Paired.h"
#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/jobs/TDSServer_CustomDatabaseAction.h"
#include "service/jobs/TDS_Server_CustomZipFile.h"
#include "service/protocol/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/client/VESK_Maintenance.Service.Client.h"
#include "service/VESK_Maintenance.Tools.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

int main(int argc, char **argv) {
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 512;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");

    const fs::path work = base / ("bench-dbbackup-" + std::to_string(::getpid()));
    prepareWorkFolder(work);

    const fs::path dbFile = dbDir / ("bench-dbbackup-" + std::to_string(::getpid()) + ".fdb");
    const std::string connection = host + "/" + port + ":" + dbFile.string();
    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    std::printf("making a database of %llu MiB ...\n", static_cast<unsigned long long>(sizeMiB));
    makeDatabase(connection, credentials, dbFile, sizeMiB << 20);
    std::printf("database: %s, %.0f MiB\n", dbFile.c_str(), double(fs::file_size(dbFile)) / 1048576.0);

    platform::TTcpServer server;
    serveSessions(server);
    const fs::path tools = work / "tools";
    const fs::path gbk = tools / "bench.gbk", zip = tools / "bench.zip";
    const fs::path verifyDb = dbDir / ("bench-dbbackup-" + std::to_string(::getpid()) + "-verify.fdb");
    const std::string serviceManager = host + "/" + port + ":service_mgr";
    const std::string auth = " -user " + user + " -password '" + password + "'";

    uint64_t ourBytes = 0, toolBytes = 0;
    const auto ours = [&](bool verify) {
      useBenchSettings(work, user, password, [verify](config::TSettingsFile &s) {
        s.BackupRestoreSettings.SetCompressionLevel(6);
        s.BackupRestoreSettings.SetVerifyBackup(verify);
      });
      const double took = timedRequest(server.Port(), "BENCH_DBBACKUP_LINES", [&](auto &client) {
        return client.Backup(dbFile.string(), "Bench", "", "Benchmark", "Benchmark", true, false);
      });
      ourBytes = 0;
      for (const auto &e : fs::directory_iterator(work / "alias"))
        if (e.is_regular_file()) ourBytes += e.file_size();
      for (const auto &e : fs::directory_iterator(work / "alias"))
        fs::remove_all(e.path());
      return took;
    };
    const auto theirs = [&](bool verify) {
      fs::remove(gbk);
      fs::remove(zip);
      const auto start = Clock::now();
      run("gbak -b -se " + serviceManager + auth + " '" + dbFile.string() + "' '" + gbk.string() + "'");
      if (verify)
        run("gbak -c -rep -se " + serviceManager + auth + " '" + gbk.string() + "' '" + verifyDb.string() +
            "'");
      run("zip -q -6 -j '" + zip.string() + "' '" + gbk.string() + "' && sync '" + zip.string() + "'");
      const double took = seconds(start);
      toolBytes = fs::file_size(zip);
      return took;
    };
    const char *overlap = std::getenv("BENCH_DBBACKUP_OVERLAP");
    service::TDSServer_CustomDatabaseAction::SetOverlappedSteps(!overlap || std::string(overlap) != "0");
    std::printf("packing while the verification runs: %s\n",
                service::TDSServer_CustomDatabaseAction::OverlappedSteps() ? "yes" : "no");
    const int pairs = pairsFromEnvironment();
    const PairedRatios off = runPairs(
        pairs, [&] { return ours(false); }, [&] { return theirs(false); }, "verification off");
    const PairedRatios on = runPairs(
        pairs, [&] { return ours(true); }, [&] { return theirs(true); }, "verification on");
    std::printf("archive: service %.0f MiB, zip -6 %.0f MiB\n", double(ourBytes) / 1048576.0,
                double(toolBytes) / 1048576.0);
    printRow("backup, verification off, service / (gbak -b -se + zip -6)", off, Goal::AtMost, 1.05);
    printRow("backup, verification off, service / (gbak -b -se + zip -6), full goal", off, Goal::AtMost,
             0.60);
    printRow("backup, shipped settings, service / (gbak -b -se + gbak -c -se + zip -6)", on, Goal::AtMost,
             1.00);
    if (fs::exists(verifyDb)) dropDatabase(host + "/" + port + ":" + verifyDb.string(), credentials);

    server.Stop();
    service::TGlobals::SetDSSettingsFile("");
    dropDatabase(connection, credentials);
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_dbbackup: %s\n", e.what());
    return 1;
  }
}
