// Full-backup benchmark: command 11 of the maintenance service over loopback (the client component
// against a server session in this process) against the standard tools on the same database in one
// run: `gbak -b -se` through the server's service manager, then `zip -6` of the backup file. The
// database (at least 500 MB) is made by the benchmark in the test server's database folder and
// dropped at the end. Target: the service within 15 % of gbak + zip. Verification is switched off,
// so both sides do the same work: one gbak backup and one deflate pass at level 6.
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_dbbackup [database size in MiB, default 512] [work folder, default the system temp folder]
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "config/SettingsFile.h"
#include "platform/TcpServer.h"
#include "service/TDS_Server_CustomZipFile.h"
#include "service/VESK_Maintenance.Service.BackupServer_Session.h"
#include "service/VESK_Maintenance.Service.Client.h"
#include "service/VESK_Maintenance.Tools.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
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
    serverWritable(work);
    serverWritable(work / "tmp");
    serverWritable(work / "alias");
    serverWritable(work / "tools");
    fs::create_directories(work / "locks");
    ::setenv("VESK_KEYFILE", (work / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (work / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (work / "locks").c_str(), 1);

    const fs::path dbFile = dbDir / ("bench-dbbackup-" + std::to_string(::getpid()) + ".fdb");
    const std::string connection = host + "/" + port + ":" + dbFile.string();
    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    std::printf("making a database of %llu MiB ...\n", static_cast<unsigned long long>(sizeMiB));
    makeDatabase(connection, credentials, dbFile, sizeMiB << 20);
    std::printf("database: %s, %.0f MiB\n", dbFile.c_str(), double(fs::file_size(dbFile)) / 1048576.0);

    useBenchSettings(work, user, password,
                     [](config::TSettingsFile &s) { s.BackupRestoreSettings.SetCompressionLevel(6); });

    platform::TTcpServer server;
    serveSessions(server);

    auto client = service::TVESK_MaintenanceServices::CreateService("127.0.0.1", server.Port());
    const auto ours = Clock::now();
    // The service's progress lines with the time they came, to see where the time goes.
    std::vector<std::pair<double, std::string>> lines;
    client->SetOnGBAKProgress(
        [&](void *, const std::string &line) { lines.emplace_back(seconds(ours), line); });
    const bool ok = client->Backup(dbFile.string(), "Bench", "", "Benchmark", "Benchmark", true, false);
    const double oursSeconds = seconds(ours);
    if (!ok) throw std::runtime_error("the service's backup failed");

    const fs::path gbk = work / "tools" / "bench.gbk";
    const auto tools = Clock::now();
    run("gbak -b -se " + host + "/" + port + ":service_mgr -user " + user + " -password '" + password +
        "' '" + dbFile.string() + "' '" + gbk.string() + "'");
    const double gbakSeconds = seconds(tools);
    run("zip -q -6 -j '" + (work / "tools" / "bench.zip").string() + "' '" + gbk.string() + "'");
    const double toolsSeconds = seconds(tools);

    uint64_t ourBytes = 0;
    for (const auto &e : fs::directory_iterator(work / "alias"))
      if (e.is_regular_file()) ourBytes += e.file_size();
    if (std::getenv("BENCH_DBBACKUP_LINES"))
      for (const auto &[at, line] : lines)
        std::printf("%8.2f %s\n", at, line.c_str());
    std::printf("service (command 11):  %8.2f s, %.0f MiB\n", oursSeconds, double(ourBytes) / 1048576.0);
    std::printf("gbak -b -se + zip -6:  %8.2f s (gbak %.2f s), %.0f MiB\n", toolsSeconds, gbakSeconds,
                double(fs::file_size(work / "tools" / "bench.zip")) / 1048576.0);
    std::printf("ratio service / tools: %.3f (target: at most 1.15)\n", oursSeconds / toolsSeconds);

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
