// Incremental backup benchmark: commands 40 and 41 of the maintenance service over loopback (the
// client component against a server session in this process) against the server's own tools on the
// same database, one run of each:
// - level 0: command 40 against `nbackup -B 0` followed by `zip -6` of the level file;
// - level 1 after changing about 5 % of the rows: command 40 against `nbackup -B 1` and `zip -6`;
// - the restore of both levels: command 41 against `unzip` of both archives and `nbackup -R` (the
//   restored file then given to the server's account).
// The tools' chain is taken first, then the service's, each level 1 after its own level 0 and its
// own 5 % of changes; both sides sync what they wrote. Goal of every ratio: at most 1.15. One run of
// each side (a 500 MB database makes pairs of runs too long for the test machine). The database (at least 500
// MB) is made by the benchmark in the test server's database folder and dropped at the end; the work folder
// lies there too (the server writes level files with O_DIRECT, which tmpfs refuses).
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_incremental [database size in MiB, default 512] [work folder, default the database folder]
//        BENCH_INCREMENTAL_LINES: print the service's lines
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "platform/TcpServer.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

constexpr double kGoal = 1.15;

void printRatio(const char *what, double ours, double theirs) {
  const double ratio = ours / theirs;
  std::printf("%s: service %.2f s, tools %.2f s, ratio %.3f; goal: at most %.2f -> %s\n", what, ours, theirs,
              ratio, kGoal, ratio <= kGoal ? "met" : "missed");
}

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
    uint64_t toolBytes = 0;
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
    const double tool0 = toolLevel(0);
    change(0);
    const double tool1 = toolLevel(1);
    const struct passwd *fbUser = ::getpwnam("firebird");
    if (!fbUser) throw std::runtime_error("no account firebird");
    const double toolRestore = timed([&] {
      run("unzip -q -o '" + (tools / "T0.zip").string() + "' -d '" + (tools / "unpacked").string() + "'");
      run("unzip -q -o '" + (tools / "T1.zip").string() + "' -d '" + (tools / "unpacked").string() + "'");
      run("nbackup -R '" + toolDb.string() + "' '" + (tools / "unpacked" / "T0.nbk").string() + "' '" +
          (tools / "unpacked" / "T1.nbk").string() + "' >/dev/null");
      if (::chown(toolDb.c_str(), fbUser->pw_uid, fbUser->pw_gid) != 0) throw std::runtime_error("chown");
      // The service's restore is on the disk when it answers (its swap syncs the file and folder).
      run("sync '" + toolDb.string() + "'");
    });
    dropDatabase(host + "/" + port + ":" + toolDb.string(), credentials);

    // The service's chain.
    const auto ourLevel = [&](int level) {
      return timedRequest(server.Port(), "BENCH_INCREMENTAL_LINES", [&](auto &client) {
        return client.Incr_Backup(dbFile.string(), "Bench", "Benchmark", level);
      });
    };
    const double our0 = ourLevel(0);
    change(1);
    const double our1 = ourLevel(1);
    uint64_t ourBytes = 0;
    std::string ourL1;
    for (const auto &e : fs::recursive_directory_iterator(work / "incr")) {
      if (!e.is_regular_file()) continue;
      ourBytes += e.file_size();
      if (e.path().filename().string().starts_with("L1_")) ourL1 = e.path().string();
    }
    if (ourL1.empty()) throw std::runtime_error("the service took no level 1 file");
    const double ourRestore = timedRequest(server.Port(), "BENCH_INCREMENTAL_LINES", [&](auto &client) {
      return client.Incr_Restore(dbFile.string(), ourL1, "", false);
    });

    std::printf("level files: service %.0f MiB, nbackup + zip -6 %.0f MiB\n", double(ourBytes) / 1048576.0,
                double(toolBytes) / 1048576.0);
    printRatio("level 0, command 40 / (nbackup -B 0 + zip -6)", our0, tool0);
    printRatio("level 1 after 5 %, command 40 / (nbackup -B 1 + zip -6)", our1, tool1);
    printRatio("restore of both, command 41 / (unzip + nbackup -R)", ourRestore, toolRestore);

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
