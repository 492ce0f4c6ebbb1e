// Incremental backup benchmark: commands 40 and 41 of the maintenance service over loopback (the
// client component against a server session in this process) against the server's own tools on the
// same database, in paired runs (bench/Paired.h): each side's run is a chain of
// - level 0: command 40 against `nbackup -B 0` followed by `zip -6` of the level file;
// - level 1 after changing about 5 % of the rows: command 40 against `nbackup -B 1` and `zip -6`;
// - the restore of both levels: command 41 against `unzip` of both archives and `nbackup -R` (the
//   restored file then given to the server's account).
// One warm-up pair, then at least five, the chain that starts a pair taking turns; each chain's
// level 1 follows its own level 0 and its own 5 % of changes; both sides sync what they wrote. Each
// step's row prints the median and range of its paired ratios; goal of each: at most 1.15. The
// database (bench/BenchDatabase.h: indexes and BLOBs) is made by the benchmark in the test server's
// database folder and dropped at the end; the work folder lies there too (the server writes level
// files with O_DIRECT, which tmpfs refuses).
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_incremental [database size in MiB, default 512] [work folder, default the database folder]
//        BENCH_PAIRS: measured pairs (at least 5); BENCH_INCREMENTAL_LINES: print the service's lines
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "bench/Paired.h"
#include "platform/TcpServer.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

constexpr double kGoal = 1.15;

double timed(const std::function<void()> &steps) {
  const auto start = Clock::now();
  steps();
  return seconds(start);
}

int64_t scalar(const std::string &connection, const fb::TParamList &credentials, const std::string &sql) {
  Connection c;
  c.open(connection, credentials);
  fb::TIBSQL q(&c.db, &c.tr);
  q.SetSQL(sql);
  q.ExecQuery();
  const int64_t value = q.Fields(0).AsInt64();
  q.Close();
  c.tr.Commit();
  return value;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 512;
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    const fs::path base = argc > 2 ? fs::path(argv[2]) : dbDir;
    const std::string stem = "bench-incremental-" + std::to_string(::getpid());

    const fs::path work = base / stem;
    for (const char *sub : {"", "tmp", "alias", "incr", "tools", "tools/unpacked"})
      serverWritable(work / sub);
    fs::create_directories(work / "locks");
    ::setenv("VESK_KEYFILE", (work / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (work / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (work / "locks").c_str(), 1);
    // The tools read the credentials from the environment, never from their command line.
    ::setenv("ISC_USER", user.c_str(), 1);
    ::setenv("ISC_PASSWORD", password.c_str(), 1);

    const fs::path dbFile = dbDir / (stem + ".fdb");
    const fs::path toolDb = dbDir / (stem + "-nbackup.fdb");
    const std::string connection = host + "/" + port + ":" + dbFile.string();
    const std::string local = "localhost/" + port + ":" + dbFile.string();
    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    std::printf("making a database of %llu MiB ...\n", static_cast<unsigned long long>(sizeMiB));
    std::fflush(stdout);
    makeDatabase(connection, credentials, dbFile, sizeMiB << 20);
    std::printf("database: %s, %.0f MiB\n", dbFile.c_str(), double(fs::file_size(dbFile)) / 1048576.0);
    const int64_t rows = scalar(connection, credentials, "SELECT MAX(ID) + 1 FROM ORDERS");
    // About 5 % of the rows, contiguous (so about 5 % of the pages); each chain changes its own part.
    const auto change = [&](int part) {
      Connection c;
      c.open(connection, credentials);
      c.exec("UPDATE ORDERS SET NOTE = 'geändert ' || ID, AMOUNT = AMOUNT + 1 WHERE ID >= " +
             std::to_string(rows / 20 * part) + " AND ID < " + std::to_string(rows / 20 * (part + 1)));
    };

    useBenchSettings(work, user, password, [&](config::TSettingsFile &s) {
      s.BackupRestoreSettings.SetCompressionLevel(6);
      s.BackupRestoreSettings.SetIncrementalBackupDir((work / "incr").string());
    });
    platform::TTcpServer server;
    serveSessions(server);

    // The tools' chain.
    const fs::path tools = work / "tools";
    uint64_t toolBytes = 0, ourBytes = 0;
    const auto toolLevel = [&](int level) {
      const std::string name = "T" + std::to_string(level);
      return timed([&] {
        run("nbackup -B " + std::to_string(level) + " '" + local + "' '" +
            (tools / (name + ".nbk")).string() + "' >/dev/null");
        run("cd '" + tools.string() + "' && zip -q -6 -j " + name + ".zip " + name + ".nbk && sync " + name +
            ".zip && rm " + name + ".nbk");
        toolBytes += fs::file_size(tools / (name + ".zip"));
      });
    };
    const struct passwd *fbUser = ::getpwnam("firebird");
    if (!fbUser) throw std::runtime_error("no account firebird");
    int part = 0; // each chain changes its own 5 % of the rows
    const TimedSteps toolChain = [&] {
      toolBytes = 0;
      const double level0 = toolLevel(0);
      change(part++ % 20);
      const double level1 = toolLevel(1);
      const double restore = timed([&] {
        run("unzip -q -o '" + (tools / "T0.zip").string() + "' -d '" + (tools / "unpacked").string() + "'");
        run("unzip -q -o '" + (tools / "T1.zip").string() + "' -d '" + (tools / "unpacked").string() + "'");
        run("nbackup -R '" + toolDb.string() + "' '" + (tools / "unpacked" / "T0.nbk").string() + "' '" +
            (tools / "unpacked" / "T1.nbk").string() + "' >/dev/null");
        if (::chown(toolDb.c_str(), fbUser->pw_uid, fbUser->pw_gid) != 0) throw std::runtime_error("chown");
        // The service's restore is on the disk when it answers (its swap syncs the file and folder).
        run("sync '" + toolDb.string() + "'");
      });
      dropDatabase(host + "/" + port + ":" + toolDb.string(), credentials);
      for (const auto &e : fs::recursive_directory_iterator(tools))
        if (e.is_regular_file()) fs::remove(e.path());
      return std::vector<double>{level0, level1, restore};
    };

    // The service's chain.
    const auto ourLevel = [&](int level) {
      return timedRequest(server.Port(), "BENCH_INCREMENTAL_LINES", [&](auto &client) {
        return client.Incr_Backup(dbFile.string(), "Bench", "Benchmark", level);
      });
    };
    std::vector<fs::path> seen; // the level files of earlier chains
    const TimedSteps ourChain = [&] {
      const double level0 = ourLevel(0);
      change(part++ % 20);
      const double level1 = ourLevel(1);
      ourBytes = 0;
      std::string ourL1;
      for (const auto &e : fs::recursive_directory_iterator(work / "incr")) {
        if (!e.is_regular_file() || std::find(seen.begin(), seen.end(), e.path()) != seen.end()) continue;
        seen.push_back(e.path());
        ourBytes += e.file_size();
        if (e.path().filename().string().starts_with("L1_")) ourL1 = e.path().string();
      }
      if (ourL1.empty()) throw std::runtime_error("the service took no level 1 file");
      const double restore = timedRequest(server.Port(), "BENCH_INCREMENTAL_LINES", [&](auto &client) {
        return client.Incr_Restore(dbFile.string(), ourL1, "", false);
      });
      return std::vector<double>{level0, level1, restore};
    };
    const std::vector<PairedRatios> ratios =
        runPairedSteps(pairsFromEnvironment(), ourChain, toolChain, {"level 0", "level 1", "restore"});

    std::printf("level files of a chain: service %.0f MiB, nbackup + zip -6 %.0f MiB\n",
                double(ourBytes) / 1048576.0, double(toolBytes) / 1048576.0);
    printRow("level 0, command 40 / (nbackup -B 0 + zip -6)", ratios[0], Goal::AtMost, kGoal);
    printRow("level 1 after 5 %, command 40 / (nbackup -B 1 + zip -6)", ratios[1], Goal::AtMost, kGoal);
    printRow("restore of both, command 41 / (unzip + nbackup -R)", ratios[2], Goal::AtMost, kGoal);

    server.Stop();
    service::TGlobals::SetDSSettingsFile("");
    ::unsetenv("ISC_PASSWORD");
    dropDatabase(connection, credentials);
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_incremental: %s\n", e.what());
    return 1;
  }
}
