// Script benchmark: one script of DDL, SET TERM blocks (a procedure, a trigger) and N INSERTs
// (default 100,000) with a COMMIT at the end, run by the script engine (ExecScriptPure,
// AutoCommit off, so all rows go into one transaction as with isql) and by `isql-fb -q -i`, each
// on a fresh database of the test server, in paired runs (bench/Paired.h: a warm-up pair, then at
// least five, the side that starts a pair taking turns); the benchmark prints the median and range
// of the paired ratios (engine / isql) against the goal of at most 1.5, and the memory of each
// side: the engine's is the largest growth of this process's peak resident memory over a run
// (reading the file, decoding it, splitting and running it; goal: at most twice the script's size
// plus 32 MiB), isql's the peak resident memory of its process. Both sides read the script file
// and leave the rows committed.
//
// Then the splitter on long statements: an EXECUTE BLOCK of 100,000 lines between SET TERM lines,
// and a script of 100,000 INSERTs after a SET TERM that is never switched back. For each the
// engine's split time is printed beside the time and answer of isql's run of the same file (the
// server refuses statements that long, so isql's answer is an error).
//
// Needs the Firebird test server (scripts/fb-server start; eval "$(scripts/fb-server env)").
// Usage: bench_script [number of INSERTs, default 100000] [measured pairs, default 5, at least 5]
//        bench_script split [lines, default 100000]   (only the splitter cases)
#include "bench/BenchDatabase.h"
#include "bench/Paired.h"
#include "firebird/IBSQLScript.h"
#include "platform/TextEncoding.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::bench;

namespace {

std::string makeScript(int inserts) {
  std::ostringstream s;
  s << "-- benchmark script\r\n"
       "CREATE TABLE KUNDE (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(60), ORT VARCHAR(40),\r\n"
       "  BETRAG NUMERIC(15,2), ANGELEGT DATE, ZAEHLER INTEGER DEFAULT 0);\r\n"
       "CREATE INDEX IX_KUNDE_NAME ON KUNDE (NAME);\r\n"
       "CREATE GENERATOR GEN_KUNDE;\r\n"
       "SET TERM ^ ;\r\n"
       "CREATE TRIGGER KUNDE_BI FOR KUNDE ACTIVE BEFORE INSERT POSITION 0 AS\r\n"
       "BEGIN\r\n"
       "  NEW.ZAEHLER = GEN_ID(GEN_KUNDE, 1);\r\n"
       "END^\r\n"
       "CREATE PROCEDURE KUNDE_SUMME RETURNS (SUMME NUMERIC(18,2)) AS\r\n"
       "BEGIN\r\n"
       "  SELECT SUM(BETRAG) FROM KUNDE INTO :SUMME;\r\n"
       "  SUSPEND;\r\n"
       "END^\r\n"
       "SET TERM ; ^\r\n";
  for (int i = 1; i <= inserts; ++i)
    s << "INSERT INTO KUNDE (ID, NAME, ORT, BETRAG, ANGELEGT) VALUES (" << i << ", 'Kunde " << i
      << "; Zweigstelle', 'Ort " << (i % 97) << "', " << (i % 100000) / 100.0 << ", '2024-01-" << (1 + i % 28)
      << "');\r\n";
  s << "COMMIT;\r\n";
  return s.str();
}

// An EXECUTE BLOCK of `lines` lines between SET TERM lines, then a COMMIT.
std::string makeBlockScript(int lines) {
  std::ostringstream s;
  s << "SET TERM ^ ;\r\nEXECUTE BLOCK AS\r\nDECLARE X INTEGER = 0;\r\nBEGIN\r\n";
  for (int i = 1; i <= lines; ++i)
    s << "  X = X + " << i << "; -- it's line " << i << "; /* 'quoted' */\r\n";
  s << "END^\r\nSET TERM ; ^\r\nCOMMIT;\r\n";
  return s.str();
}

// A table, a SET TERM that is never switched back, then `lines` INSERTs ended by ";".
std::string makeForgottenTermScript(int lines) {
  std::ostringstream s;
  s << "CREATE TABLE T (ID INTEGER, NAME VARCHAR(40));\r\nSET TERM ^ ;\r\n";
  for (int i = 1; i <= lines; ++i)
    s << "INSERT INTO T VALUES (" << i << ", 'Zeile; " << i << "');\r\n";
  return s.str();
}

struct IsqlRun {
  double seconds = 0;
  int exitCode = -1;
  long peakKiB = 0;
};

// isql-fb -q -bail on the script and the database, its output discarded; the peak is read from
// the child's status while it runs (its own resource counts include the pages it shared with this
// process until its exec).
IsqlRun runIsql(const std::string &user, const std::string &password, const fs::path &scriptFile,
                const std::string &connection) {
  std::vector<std::string> args{"isql-fb", "-q",        "-bail",  "-ch", "ISO8859_1",         "-user",
                                user,      "-password", password, "-i",  scriptFile.string(), connection};
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "isql-fb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("isql-fb cannot be started");
  IsqlRun run;
  int status = 0;
  for (;;) {
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);)
      if (line.rfind("VmHWM:", 0) == 0) run.peakKiB = std::max(run.peakKiB, std::stol(line.substr(6)));
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    ::usleep(10000);
  }
  run.seconds = seconds(start);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> lines(const std::string &text) {
  base::TComponentPtr<firebird::TIBSQLScript> script{base::NewComponent<firebird::TIBSQLScript>(nullptr)};
  script->SetScriptText(text);
  return script->Script();
}

} // namespace

int main(int argc, char **argv) {
  try {
    const bool splitOnly = argc > 1 && std::string(argv[1]) == "split";
    const int inserts = !splitOnly && argc > 1 ? std::stoi(argv[1]) : 100000;
    const int pairs = std::max(!splitOnly && argc > 2 ? std::stoi(argv[2]) : 5, 5);
    const int splitLines = splitOnly && argc > 2 ? std::stoi(argv[2]) : 100000;
    const std::string host = env("VESK_FB_HOST"), port = env("VESK_FB_PORT");
    const std::string user = env("VESK_FB_USER"), password = env("VESK_FB_PASSWORD");
    const fs::path dbDir = env("VESK_FB_DBDIR");
    const fb::TParamList credentials{"user_name=" + user, "password=" + password};

    const fs::path work = fs::temp_directory_path() / ("bench-script-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path scriptFile = work / "script.sql";
    {
      std::ofstream out(scriptFile, std::ios::binary);
      out << makeScript(inserts);
    }
    int serial = 0;
    auto freshDatabase = [&] {
      const fs::path file =
          dbDir / ("bench-script-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".fdb");
      const std::string connection = host + "/" + port + ":" + file.string();
      fb::TIBDatabase db;
      db.DatabaseName = connection;
      db.Params = credentials;
      db.Params.Add("set_db_charset=ISO8859_1");
      db.CreateDatabase();
      db.Close();
      return connection;
    };
    auto rows = [&](const std::string &connection) {
      Connection c;
      c.open(connection, credentials);
      fb::TIBSQL q(&c.db, &c.tr);
      q.SetSQL("SELECT COUNT(*) FROM KUNDE");
      q.ExecQuery();
      return q.Fields(0).AsInt64();
    };

    long enginePeakKiB = 0;
    auto engine = [&]() {
      const std::string connection = freshDatabase();
      resetPeakMemory(0);
      const long before = statusKiB(0, "VmRSS");
      const auto start = Clock::now();
      Connection c;
      fb::TParamList params = credentials;
      params.Add("lc_ctype=ISO8859_1");
      c.open(connection, params);
      int errors = 0;
      {
        base::TComponentPtr<firebird::TIBSQLScript> script{
            base::NewComponent<firebird::TIBSQLScript>(nullptr)};
        script->SilentExceptions = true;
        script->AutoCommit = false;
        script->OnISQLException = [&](firebird::TISQLExceptionCode, int, const std::string &,
                                      const std::string &msg) {
          if (errors++ == 0) std::fprintf(stderr, "engine: %s\n", msg.c_str());
        };
        script->SetDatabase(&c.db);
        {
          std::string bytes(fs::file_size(scriptFile), '\0');
          std::ifstream in(scriptFile, std::ios::binary);
          if (!in.read(bytes.data(), std::streamsize(bytes.size())))
            throw std::runtime_error("cannot read the script");
          script->SetScriptText(platform::DecodeTextBytes(bytes));
        }
        script->ExecScriptPure();
        script->SetDatabase(nullptr);
      }
      c.db.Close();
      const double elapsed = seconds(start);
      enginePeakKiB = std::max(enginePeakKiB, statusKiB(0, "VmHWM") - before);
      if (errors != 0 || rows(connection) != inserts) throw std::runtime_error("the engine's run failed");
      dropDatabase(connection, credentials);
      return elapsed;
    };
    long isqlPeakKiB = 0;
    auto isql = [&]() {
      const std::string connection = freshDatabase();
      const IsqlRun run = runIsql(user, password, scriptFile, connection);
      isqlPeakKiB = std::max(isqlPeakKiB, run.peakKiB);
      if (run.exitCode != 0 || rows(connection) != inserts) throw std::runtime_error("isql's run failed");
      dropDatabase(connection, credentials);
      return run.seconds;
    };

    // The splitter cases: the engine's split time beside isql's run of the same file.
    auto splitCase = [&](const char *name, const std::string &text) {
      const fs::path file = work / "split.sql";
      {
        std::ofstream out(file, std::ios::binary);
        out << text;
      }
      const std::vector<std::string> scriptLines = lines(text);
      base::TComponentPtr<firebird::TIBSQLScript> script{base::NewComponent<firebird::TIBSQLScript>(nullptr)};
      std::vector<std::string> statements;
      const auto start = Clock::now();
      script->SplitScript(scriptLines, statements, ";");
      const double split = seconds(start);
      const std::string connection = freshDatabase();
      const IsqlRun run = runIsql(user, password, file, connection);
      dropDatabase(connection, credentials);
      std::printf("%s: %zu lines, %zu statements; engine split %.3f s; isql run %.2f s (exit code %d)\n",
                  name, scriptLines.size(), statements.size(), split, run.seconds, run.exitCode);
      std::fflush(stdout);
    };
    auto splitCases = [&] {
      splitCase("EXECUTE BLOCK", makeBlockScript(splitLines));
      splitCase("SET TERM never switched back", makeForgottenTermScript(splitLines));
    };
    if (splitOnly) {
      splitCases();
      fs::remove_all(work);
      return 0;
    }

    std::printf("script: %d INSERTs, %.1f MiB; warm-up ...\n", inserts,
                double(fs::file_size(scriptFile)) / 1048576.0);
    const PairedRatios p = runPairs(pairs, engine, isql, "engine/isql");
    printRow("script of " + std::to_string(inserts) + " INSERTs, engine / isql", p, Goal::AtMost, 1.5);
    const double scriptMiB = double(fs::file_size(scriptFile)) / 1048576.0;
    std::printf("memory: engine %.1f MiB over the process before the run, isql %.1f MiB (its whole "
                "process), script %.1f MiB\n",
                double(enginePeakKiB) / 1024.0, double(isqlPeakKiB) / 1024.0, scriptMiB);
    printFigure("memory of the engine, MiB (goal: twice the script plus 32 MiB)",
                double(enginePeakKiB) / 1024.0, Goal::AtMost, 2 * scriptMiB + 32);
    splitCases();
    fs::remove_all(work);
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench_script: %s\n", e.what());
    return 1;
  }
}
