/*
 * Puts the database file into and out of backup mode, builds transactions bound to a database, and
 * retries connecting with pauses. Both backup calls take one path: a transaction modelled on the
 * default one runs the ALTER DATABASE statement and is committed at once.
 */
#include "firebird/qv_DatabaseHelper.h"

#include "firebird/qv_TransactionHelper.h"
#include "platform/fb/IBError.h"

#include <chrono>
#include <thread>

namespace vesk::firebird {

using namespace vesk::fb;

std::function<void(int64_t)> Tqv_DatabaseHelper::SleepProc = [](int64_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
};

namespace {
void runInPrivateTransaction(TIBDatabase &db, const std::string &sql) {
  if (!db.DefaultTransaction() || !db.Connected()) return;
  TCustomVeskTransaction::UseTransaction(*db.DefaultTransaction(), [&](TIBTransaction &t) {
    TCustomVeskTransaction::ExecSQL(t, sql);
    // UseTransaction starts the transaction but leaves ending it to this callback, so the commit
    // has to stand here.
    t.Commit();
  });
}
} // namespace

void Tqv_DatabaseHelper::BeginBackup(TIBDatabase &db) {
  runInPrivateTransaction(db, "ALTER DATABASE BEGIN BACKUP");
}

void Tqv_DatabaseHelper::EndBackup(TIBDatabase &db) {
  runInPrivateTransaction(db, "ALTER DATABASE END BACKUP");
}

std::unique_ptr<TIBTransaction> Tqv_DatabaseHelper::CreateTransaction(TIBDatabase &db, bool start) {
  auto t = std::make_unique<TIBTransaction>();
  t->SetDefaultDatabase(&db);
  t->AllowAutoStart = false;
  if (start) t->StartTransaction();
  return t;
}

bool Tqv_DatabaseHelper::TryConnect(TIBDatabase &db, int attempts, int64_t pauseMs, bool silent) {
  if (db.Connected()) return true;
  // With attempts 3, three failures take this to 2, 1 and 0, with a pause after the first two
  // only. Below 1 the loop body still runs once.
  int remaining = attempts;
  do {
    try {
      db.SetConnected(true);
      if (db.Connected())
        remaining = 0;
      else
        throw EIBClientError("Keine Verbindung.");
    } catch (...) {
      // An error raised although the connection now stands counts as success.
      if (db.Connected()) break;
      if (remaining >= 1) {
        --remaining;
        if (remaining > 0 && pauseMs > 0) SleepProc(pauseMs);
      } else if (!silent) {
        throw;
      }
    }
  } while (remaining >= 1 && !db.Connected());
  return db.Connected();
}

} // namespace vesk::firebird
