// Restore benchmark: command 12 of the maintenance service over loopback (the client component
// against a server session in this process) against the standard tools on the same backup in one
// run: `unzip` of the archive, then `gbak -c -se` through the server's service manager. The
// database (at least 500 MB) is made by the benchmark in the test server's database folder, backed
// up once by `gbak -b -se` and packed by `zip -6` into a backup set of the alias folder; that one
// archive is what both sides restore. Target: the service within 15 % of unzip + gbak. Verification
// is switched off, so the service makes no safety copy: both sides unpack once and restore once (the
// service also copies the archive into its working folder first, as every restore does).
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_dbrestore [database size in MiB, default 512] [work folder, default the system temp folder]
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
  try {
    const uint64_t sizeMiB = argc > 1 ? std::stoull(argv[1]) : 512;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    const std::string pid = std::to_string(::getpid());
    const std::string serviceManager = host + "/" + port + ":service_mgr";
    const std::string auth = " -user " + user + " -password '" + password + "'";

    const fs::path work = base / ("bench-dbrestore-" + pid);
    serverWritable(work);
    serverWritable(work / "tmp");
    serverWritable(work / "alias");
    serverWritable(work / "tools");
    fs::create_directories(work / "locks");
    ::setenv("VESK_KEYFILE", (work / "keys.conf").c_str(), 1);
    ::setenv("VESK_KEYSTORE_ROOT", (work / "keystore").c_str(), 1);
    ::setenv("VESK_LOCK_DIR", (work / "locks").c_str(), 1);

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
    run("gbak -b -se " + serviceManager + auth + " '" + dbFile.string() + "' '" + gbk.string() + "'");
    std::ofstream(alias / "comment.txt") << "PageSize=16384\r\nBackupServerVersion=Firebird 3.0\r\n";
    run("cd '" + alias.string() + "' && zip -q -6 -z 00000001.zip 00000001.gbk < comment.txt");
    fs::remove(gbk);
    fs::remove(alias / "comment.txt");
    const fs::path archive = alias / "00000001.zip";
    const int64_t rows = countOrders(connection, credentials);
    std::printf("backup set: %s, %.0f MiB, %lld rows\n", archive.c_str(),
                double(fs::file_size(archive)) / 1048576.0, static_cast<long long>(rows));

    useBenchSettings(work, user, password);

    platform::TTcpServer server;
    serveSessions(server);

    auto client = service::TVESK_MaintenanceServices::CreateService("127.0.0.1", server.Port());
    const auto ours = Clock::now();
    // The service's progress lines with the time they came, to see where the time goes.
    std::vector<std::pair<double, std::string>> lines;
    client->SetOnGBAKProgress(
        [&](void *, const std::string &line) { lines.emplace_back(seconds(ours), line); });
    const bool ok = client->Restore(dbFile.string(), "Bench", "", "00000001.bfd", true, false, "");
    const double oursSeconds = seconds(ours);
    if (std::getenv("BENCH_DBRESTORE_LINES") || !ok)
      for (const auto &[at, line] : lines)
        std::printf("%8.2f %s\n", at, line.c_str());
    if (!ok) throw std::runtime_error("the service's restore failed");

    const auto tools = Clock::now();
    run("unzip -q -o '" + archive.string() + "' -d '" + (work / "tools").string() + "'");
    const double unzipSeconds = seconds(tools);
    run("gbak -c -se " + serviceManager + auth + " '" + (work / "tools" / "00000001.gbk").string() + "' '" +
        toolsDbFile.string() + "'");
    const double toolsSeconds = seconds(tools);

    const int64_t ourRows = countOrders(connection, credentials);
    const int64_t toolRows = countOrders(toolsConnection, credentials);
    std::printf("service (command 12):  %8.2f s, %lld rows\n", oursSeconds, static_cast<long long>(ourRows));
    std::printf("unzip + gbak -c -se:   %8.2f s (unzip %.2f s), %lld rows\n", toolsSeconds, unzipSeconds,
                static_cast<long long>(toolRows));
    std::printf("ratio service / tools: %.3f (target: at most 1.15)\n", oursSeconds / toolsSeconds);
    if (ourRows != rows || toolRows != rows) throw std::runtime_error("a restored database lost rows");

    server.Stop();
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
