// Benchmark of the full backup with the VYR database: command 20 of the maintenance service over
// loopback (the client component against a server session in this process), with the VYR database
// behind a second maintenance service (a copy of the built program with an installation of its own,
// listening on 127.0.0.2 only), against the standard tools on the same two databases: `gbak -b -se`
// of each through the server's service manager and `zip -6` of each backup file, in paired runs
// (bench/Paired.h: a warm-up pair, then at least five, the side that starts a pair taking turns;
// median and range of the paired ratios, goal at most 1.25). Verification off and normal priority
// on both services; both sides sync their archives. The service packs the
// VYR archive (made and sent by the second service) once more inside the set's archive, which the
// tools do not: that is the price of one archive per set.
//
// The product database (default 200 MiB, bench/BenchDatabase.h: indexes and BLOBs) and the VYR database
// (default 300 MiB of documents, each half noise and half text) are made by the benchmark in the test
// server's database folder and dropped at the end.
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)") and
// isql-fb, gbak, zip and unzip.
// Usage: bench_vyrbackup [product MiB, default 200] [VYR MiB, default 300] [work folder, default the
//        system temp folder]; BENCH_PAIRS: measured pairs (at least 5); BENCH_VYRBACKUP_LINES: print
//        the service's lines
#include "bench/BenchDatabase.h"
#include "bench/BenchService.h"
#include "bench/Paired.h"
#include "platform/Guid.h"
#include "platform/TcpConnection.h"
#include "platform/TcpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef VESK_SERVICE_PROGRAM
#error "VESK_SERVICE_PROGRAM must name the built maintenance service program"
#endif
#ifndef VESK_VYR_SCHEMA
#error "VESK_VYR_SCHEMA must name the VYR schema script"
#endif

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

constexpr const char *kHostAddress = "127.0.0.2";

uint16_t freePort(const char *host) {
  platform::TTcpServer probe;
  probe.Listen(host, 0);
  return probe.Port();
}

// The second maintenance service: the built program copied into <root>/bin, its settings file and
// "firebird.conf" (its port) in <root>, its own key store, service database and lock folder, the key
// file of this process (the same protocol key), listening on 127.0.0.2 only.
class VyrHost {
public:
  VyrHost(const fs::path &root, const std::string &user, const std::string &password, int firebirdPort)
      : root_(root), port_(freePort(kHostAddress)) {
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "locks");
    serverWritable(root_ / "tmp");
    fs::copy_file(VESK_SERVICE_PROGRAM, root_ / "bin" / "VESK_Maintenance_Service");
    std::ofstream(root_ / "firebird.conf") << "RemoteServicePort=" << (port_ - 5) << "\n";
    config::TSettingsFile settings;
    settings.User.SetUserName(user);
    settings.User.SetPassWord(password);
    auto &b = settings.BackupRestoreSettings;
    b.SetServerPort(firebirdPort);
    b.SetTempDirectory((root_ / "tmp").string());
    b.SetVerifyBackup(false);
    b.SetMaxBackupFileSizeMB(0);
    b.SetCompressionLevel(6);
    b.SetProcessPriorityClass(2); // "Normal", as the tools run
    settings.SaveToFile(root_ / "DSSettings.dat");
  }
  ~VyrHost() { stop(); }
  VyrHost(const VyrHost &) = delete;
  VyrHost &operator=(const VyrHost &) = delete;

  void start() {
    std::vector<std::string> env;
    const std::vector<std::string> own = {
        "VESK_KEYFILE=" + std::string(std::getenv("VESK_KEYFILE")),
        "VESK_KEYSTORE_ROOT=" + (root_ / "keystore").string(),
        "VESK_SERVICE_DB=" + (root_ / "services").string(),
        "VESK_LOCK_DIR=" + (root_ / "locks").string(),
        std::string("VESK_LISTEN_ADDRESS=") + kHostAddress,
    };
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const std::string &o : own)
        replaced = replaced || o.compare(0, name.size(), name) == 0;
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    std::vector<char *> cenv;
    for (auto &e : env)
      cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::string program = (root_ / "bin" / "VESK_Maintenance_Service").string();
    char *argv[] = {program.data(), nullptr};
    const std::string out = (root_ / "output.txt").string(), cwd = (root_ / "bin").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv, cenv.data());
      ::_exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      try {
        platform::TTcpConnection::Connect(kHostAddress, port_, std::chrono::milliseconds(500));
        return;
      } catch (const std::exception &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    throw std::runtime_error("the second service does not listen; see " + out);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // The VYR connection string of a file that this service serves.
  std::string connectionString(const fs::path &file) const {
    return std::string(kHostAddress) + "/" + std::to_string(port_ - 5) + ":" + file.string();
  }

private:
  fs::path root_;
  uint16_t port_;
  pid_t pid_ = -1;
};

// The VYR database: the schema script, then documents of 1 MiB (half noise, half text) until the
// file has at least `bytes`.
void makeVyrDatabase(const std::string &connection, const fb::TParamList &credentials, const fs::path &file,
                     uint64_t bytes) {
  {
    Connection c;
    c.db.DatabaseName = connection;
    c.db.Params = credentials;
    c.db.Params.Add("page_size=16384");
    c.db.CreateDatabase();
    c.db.Close();
  }
  run("isql-fb -q -b -i '" + std::string(VESK_VYR_SCHEMA) + "' '" + connection + "'");
  Connection c;
  c.open(connection, credentials);
  std::mt19937 random(1);
  const std::string text = "Rechnung Nr. 4711, Lieferschein, Position 1: Artikel Ausführung 13, Menge 5. ";
  for (int64_t id = 1; fs::file_size(file) < bytes; ++id) {
    std::string content(1 << 20, '\0');
    for (size_t i = 0; i < content.size() / 2; ++i)
      content[i] = char(random() & 0xff);
    for (size_t i = content.size() / 2; i < content.size(); ++i)
      content[i] = text[i % text.size()];
    fb::TIBSQL q(&c.db, &c.tr);
    q.SetSQL("INSERT INTO VYR_DOCUMENTS (ID, DOC_GUID, FILE_NAME, CONTENT) VALUES (:ID, :G, :N, :C)");
    q.ParamByName("ID").SetAsInt64(id);
    q.ParamByName("G").SetAsString(platform::TGUID::Create().ToString());
    q.ParamByName("N").SetAsString("Dokument " + std::to_string(id) + ".pdf");
    q.ParamByName("C").SetAsBytes(content);
    q.ExecQuery();
    if (id % 16 == 0) c.tr.Commit();
  }
  if (c.tr.Active()) c.tr.Commit();
  c.db.Close();
}

uint64_t folderBytes(const fs::path &folder) {
  uint64_t bytes = 0;
  for (const auto &e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) bytes += e.file_size();
  return bytes;
}

} // namespace

int main(int argc, char **argv) {
  try {
    const uint64_t productMiB = argc > 1 ? std::stoull(argv[1]) : 200;
    const uint64_t vyrMiB = argc > 2 ? std::stoull(argv[2]) : 300;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    ::setenv("ISC_USER", user.c_str(), 1);
    ::setenv("ISC_PASSWORD", password.c_str(), 1);

    const std::string tag = "bench-vyrbackup-" + std::to_string(::getpid());
    const fs::path work = base / tag;
    prepareWorkFolder(work);
    // Writes the key file too, before the second service reads it.
    useBenchSettings(work, user, password, [](config::TSettingsFile &s) {
      s.BackupRestoreSettings.SetCompressionLevel(6);
      s.BackupRestoreSettings.SetMaxBackupFileSizeMB(0);
    });

    const fb::TParamList credentials{"user_name=" + user, "password=" + password};
    const fs::path productFile = dbDir / (tag + ".fdb"), vyrFile = dbDir / (tag + "-vyr.fdb");
    const std::string product = host + "/" + port + ":" + productFile.string();
    const std::string vyr = host + "/" + port + ":" + vyrFile.string();

    VyrHost vyrHost(work / "vyrhost", user, password, std::stoi(port));
    vyrHost.start();
    std::printf("making a product database of %llu MiB and a VYR database of %llu MiB ...\n",
                static_cast<unsigned long long>(productMiB), static_cast<unsigned long long>(vyrMiB));
    makeDatabase(product, credentials, productFile, productMiB << 20);
    makeVyrDatabase(vyr, credentials, vyrFile, vyrMiB << 20);
    {
      Connection c;
      c.open(product, credentials);
      c.exec("CREATE TABLE MAND (ID INTEGER, CONNECTIONSTRING_TUVI VARCHAR(255))");
      c.exec("INSERT INTO MAND (ID, CONNECTIONSTRING_TUVI) VALUES (1, '" + vyrHost.connectionString(vyrFile) +
             "')");
      c.db.Close();
    }
    std::printf("product database %.0f MiB, VYR database %.0f MiB\n",
                double(fs::file_size(productFile)) / 1048576.0, double(fs::file_size(vyrFile)) / 1048576.0);

    platform::TTcpServer server;
    serveSessions(server);
    const fs::path set = work / "alias" / "00000001.zip";
    uint64_t ourBytes = 0, toolBytes = 0;
    const auto ours = [&] {
      const double took = timedRequest(server.Port(), "BENCH_VYRBACKUP_LINES", [&](auto &client) {
        return client.Backup(productFile.string(), "Bench", "", "Benchmark", "Benchmark", true, true);
      });
      run("unzip -l '" + set.string() + "' | grep -q VYR_BACKUP.zip");
      ourBytes = folderBytes(work / "alias");
      for (const auto &e : fs::directory_iterator(work / "alias"))
        fs::remove_all(e.path());
      return took;
    };

    const std::string serviceManager = host + "/" + port + ":service_mgr";
    const fs::path tools = work / "tools";
    const auto theirs = [&] {
      const auto start = Clock::now();
      for (const auto &[db, name] :
           {std::pair{productFile, std::string("product")}, std::pair{vyrFile, std::string("vyr")}}) {
        const fs::path gbk = tools / (name + ".gbk"), zip = tools / (name + ".zip");
        fs::remove(gbk);
        fs::remove(zip);
        run("gbak -b -g -l -nt -convert -se " + serviceManager + " '" + db.string() + "' '" + gbk.string() +
            "'");
        run("zip -q -6 -j '" + zip.string() + "' '" + gbk.string() + "' && sync '" + zip.string() + "'");
      }
      const double took = seconds(start);
      toolBytes = fs::file_size(tools / "product.zip") + fs::file_size(tools / "vyr.zip");
      return took;
    };
    const PairedRatios p = runPairs(pairsFromEnvironment(), ours, theirs, "service/tools");

    std::printf("archives: service %.0f MiB, zip -6 %.0f MiB\n", double(ourBytes) / 1048576.0,
                double(toolBytes) / 1048576.0);
    printRow("backup with the VYR database on a second service (command 20), service / (gbak -b -se + "
             "zip -6 of both)",
             p, Goal::AtMost, 1.25);

    server.Stop();
    vyrHost.stop();
    service::TGlobals::SetDSSettingsFile("");
    dropDatabase(product, credentials);
    dropDatabase(vyr, credentials);
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_vyrbackup: %s\n", e.what());
    return 1;
  }
}
