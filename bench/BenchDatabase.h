#pragma once
// What the database benchmarks share: the test server's environment, folders the Firebird server
// can write, shell steps that must succeed, and the benchmark database of orders. Header only; each
// benchmark program includes it once. Every function raises std::runtime_error (or the Firebird
// layer's error) on failure. Threads: the benchmark's main thread.

#include "platform/ServerFiles.h"
#include "platform/fb/IBDatabase.h"
#include "platform/fb/IBSQL.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vesk::bench {

using Clock = std::chrono::steady_clock;

// Requires: the variable set and not empty (eval "$(scripts/fb-server env)").
inline std::string env(const char *name) {
  const char *v = std::getenv(name);
  if (!v || !*v)
    throw std::runtime_error(std::string(name) + " is not set (eval \"$(scripts/fb-server env)\")");
  return v;
}

inline double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The server runs as the user firebird: group firebird, setgid, group-writable.
inline void serverWritable(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  if (!platform::MakeServerWritableFolder(folder))
    throw std::runtime_error("server group " + folder.string());
}

inline void run(const std::string &command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct Connection {
  fb::TIBDatabase db;
  fb::TIBTransaction tr;
  // Connects to `connection` with the parameters, the transaction as the default one.
  void open(const std::string &connection, const fb::TParamList &params) {
    db.DatabaseName = connection;
    db.Params = params;
    tr.SetDefaultDatabase(&db);
    db.SetDefaultTransaction(&tr);
    db.Open();
  }
  void exec(const std::string &sql) {
    fb::TIBSQL q(&db, &tr);
    q.SetSQL(sql);
    q.ExecQuery();
    tr.Commit();
  }
};

// Creates the database (page size 16384) and fills it with rows of orders with texts, numbers and
// some random keys, roughly as compressible as business data, with three indexes besides the
// primary key and a BLOB of text with every fourth row (an order's document of about 1.5 KiB, half
// random keys), until its file has at least `bytes`. Every database benchmark uses this one.
// Requires: `file` is the local path of `connection` on this machine.
inline void makeDatabase(const std::string &connection, const fb::TParamList &credentials,
                         const std::filesystem::path &file, uint64_t bytes) {
  Connection c;
  c.db.DatabaseName = connection;
  c.db.Params = credentials;
  c.db.Params.Add("page_size=16384");
  c.tr.SetDefaultDatabase(&c.db);
  c.db.SetDefaultTransaction(&c.tr);
  c.db.CreateDatabase();
  c.exec("CREATE TABLE ORDERS (ID BIGINT NOT NULL PRIMARY KEY, CUSTOMER VARCHAR(60), ITEM VARCHAR(120), "
         "AMOUNT NUMERIC(15,2), NOTE VARCHAR(400), KEYTEXT CHAR(36), CREATED TIMESTAMP, "
         "DOC BLOB SUB_TYPE TEXT)");
  c.exec("CREATE INDEX IX_ORDERS_CUSTOMER ON ORDERS (CUSTOMER)");
  c.exec("CREATE INDEX IX_ORDERS_CREATED ON ORDERS (CREATED)");
  c.exec("CREATE UNIQUE INDEX IX_ORDERS_KEYTEXT ON ORDERS (KEYTEXT)");
  int64_t next = 0;
  while (std::filesystem::file_size(file) < bytes) {
    c.exec("EXECUTE BLOCK AS DECLARE I BIGINT = " + std::to_string(next) +
           "; DECLARE J INTEGER; DECLARE D VARCHAR(2000); BEGIN WHILE (I < " + std::to_string(next + 50000) +
           ") DO BEGIN D = NULL; IF (MOD(I, 4) = 0) THEN BEGIN D = 'Auftrag ' || I || ', Positionen:'; "
           "J = 0; WHILE (J < 20) DO BEGIN D = D || ' Pos. ' || J || ' Artikel ' || MOD(I * 7 + J, 20000) "
           "|| ' ' || UUID_TO_CHAR(GEN_UUID()); J = J + 1; END END "
           "INSERT INTO ORDERS VALUES (:I, 'Kunde ' || MOD(:I, 5000), "
           "'Artikel ' || MOD(:I * 7, 20000) || ' Ausführung ' || MOD(:I, 13), MOD(:I * 31, 100000) / 100.0, "
           "'Lieferung an Lager ' || MOD(:I, 40) || ', Bemerkung: ' || LPAD('', MOD(:I, 200), 'x') || "
           "UUID_TO_CHAR(GEN_UUID()), UUID_TO_CHAR(GEN_UUID()), DATEADD(MOD(:I, 100000) MINUTE TO "
           "TIMESTAMP '2020-01-01 00:00:00'), :D); I = I + 1; END END");
    next += 50000;
  }
  c.db.Close();
}

// Drops the database at `connection`.
inline void dropDatabase(const std::string &connection, const fb::TParamList &credentials) {
  fb::TIBDatabase db;
  db.DatabaseName = connection;
  db.Params = credentials;
  db.Open();
  db.DropDatabase();
}

} // namespace vesk::bench
