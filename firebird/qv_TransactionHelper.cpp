/*
 * Wraps work on a caller's transaction: it creates components bound to it, opens the connection if
 * needed, starts the transaction and hands the component to a callback. UseQuery is the centre;
 * ExecSQL, the metadata tests and the generator reset all run through it. It puts the connected
 * state back afterwards but leaves a transaction it started active, so ending that is the caller's
 * task. UseTransaction instead works on a new transaction for the same database, and
 * QuerySingleValue commits only what it started itself.
 */
#include "firebird/qv_TransactionHelper.h"

#include "firebird/qv_DatabaseHelper.h"
#include "platform/TextEncoding.h"
#include "platform/fb/IBError.h"
#include "platform/fb/SQLIdentifier.h"

#include <algorithm>
#include <cctype>

namespace vesk::firebird {

using namespace vesk::fb;

namespace {

TIBDatabase &databaseOf(TIBTransaction &tr) {
  if (!tr.DefaultDatabase()) throw EIBClientError("Transaction has no database");
  return *tr.DefaultDatabase();
}

// Restores the connected state of a database when the frame ends.
class ConnectedStateGuard {
public:
  explicit ConnectedStateGuard(TIBDatabase &db) : db_(db), wasConnected_(db.Connected()) {}
  ~ConnectedStateGuard() {
    // A destructor must not let an error escape: during the unwinding of another exception that
    // would end the program.
    try {
      db_.SetConnected(wasConnected_);
    } catch (...) {
    }
  }

private:
  TIBDatabase &db_;
  bool wasConnected_;
};

} // namespace

std::unique_ptr<TIBQuery> TCustomVeskTransaction::CreateQuery(TIBTransaction &tr, const std::string &sql) {
  auto q = std::make_unique<TIBQuery>(tr.DefaultDatabase(), &tr);
  q->BufferChunks = 100;
  if (!sql.empty()) q->SetSQL(sql);
  return q;
}

std::unique_ptr<TIBQuery> TCustomVeskTransaction::OpenQuery(TIBTransaction &tr, const std::string &sql) {
  auto q = CreateQuery(tr, sql);
  q->Open();
  return q;
}

std::unique_ptr<TIBQuery> TCustomVeskTransaction::OpenQueryFmt(TIBTransaction &tr, const std::string &format,
                                                               const TFormatArgs &args) {
  return OpenQuery(tr, Format(format, args));
}

std::unique_ptr<TIBDataSet> TCustomVeskTransaction::CreateDataSet(TIBTransaction &tr,
                                                                  const std::string &sql) {
  auto d = std::make_unique<TIBDataSet>(tr.DefaultDatabase(), &tr);
  d->BufferChunks = 100;
  if (!sql.empty()) d->SetSelectSQL(sql);
  return d;
}

std::unique_ptr<TIBDataSet> TCustomVeskTransaction::OpenDataSet(TIBTransaction &tr, const std::string &sql) {
  auto d = CreateDataSet(tr, sql);
  d->Open();
  return d;
}

std::unique_ptr<TIBStoredProc> TCustomVeskTransaction::CreateStoredProc(TIBTransaction &tr) {
  return std::make_unique<TIBStoredProc>(tr.DefaultDatabase(), &tr);
}

std::unique_ptr<TIBSQL> TCustomVeskTransaction::CreateSQL(TIBTransaction &tr, const std::string &sql) {
  auto s = std::make_unique<TIBSQL>(tr.DefaultDatabase(), &tr);
  if (!sql.empty()) s->SetSQL(sql);
  return s;
}

std::unique_ptr<TIBTransaction> TCustomVeskTransaction::CreateTransaction(TIBTransaction &tr, bool start) {
  auto t = std::make_unique<TIBTransaction>();
  t->SetDefaultDatabase(tr.DefaultDatabase());
  // Unlike the factory of Tqv_DatabaseHelper, which turns auto start off, this one takes the
  // setting from the given transaction.
  t->AllowAutoStart = tr.AllowAutoStart;
  if (start) t->StartTransaction(); // a failure frees it with the unique_ptr
  return t;
}

bool TCustomVeskTransaction::TryConnect(TIBTransaction &tr, int attempts, int64_t pauseMs, bool silent) {
  return Tqv_DatabaseHelper::TryConnect(databaseOf(tr), attempts, pauseMs, silent);
}

void TCustomVeskTransaction::UseQuery(TIBTransaction &tr, const std::string &sql,
                                      const Tqv_UseQueryProc &afterOpen) {
  UseQuery(tr, sql, {}, afterOpen);
}

// Callbacks run in a fixed order: beforeOpen gets the query with its SQL set but not yet open,
// which is the place for parameters; afterOpen gets it open. The query is freed on return, so
// neither callback may keep a reference to it.
void TCustomVeskTransaction::UseQuery(TIBTransaction &tr, const std::string &sql,
                                      const Tqv_UseQueryProc &beforeOpen, const Tqv_UseQueryProc &afterOpen) {
  TIBDatabase &db = databaseOf(tr);
  ConnectedStateGuard guard(db);
  // Up to five attempts with four pauses of 2000 ms take at least 8 seconds. If all fail, this
  // returns normally and neither callback is called, so a result set in afterOpen keeps its
  // initial value.
  if (!Tqv_DatabaseHelper::TryConnect(db, 5, 2000, false)) return;
  auto q = CreateQuery(tr, sql);
  if (!tr.Active()) tr.StartTransaction();
  if (beforeOpen) beforeOpen(*q);
  q->Open();
  if (afterOpen) afterOpen(*q);
  // The query goes before the guard may close the connection.
  q.reset();
}

void TCustomVeskTransaction::ExecSQL(TIBTransaction &tr, const std::string &sql) {
  UseQuery(tr, sql, {}, {});
}

bool TCustomVeskTransaction::metadataTest(TIBTransaction &tr, const std::string &sql, const std::string &a,
                                          const std::string &b) {
  TIBDatabase &db = databaseOf(tr);
  ConnectedStateGuard guard(db);
  // Connecting here, silently, makes an unreachable server answer false. The guard inside UseQuery
  // then finds the database connected and leaves it so; the outer guard restores the state the
  // caller had.
  if (!Tqv_DatabaseHelper::TryConnect(db, 5, 2000, true)) return false;
  bool result = false;
  // The names travel as parameters: compared unchanged, and no name can alter the statement.
  UseQuery(
      tr, sql,
      [&](TIBQuery &q) {
        q.ParamByName("A").SetAsString(a);
        // The one-name tests leave b empty and have no parameter B. For the two-parameter
        // statement an empty column name is still bound, because ParamCount is 2.
        if (!b.empty() || q.ParamCount() > 1) q.ParamByName("B").SetAsString(b);
      },
      [&](TIBQuery &q) {
        q.First();
        result = q.Fields(0).AsInteger() > 0;
      });
  return result;
}

bool TCustomVeskTransaction::DBHasFunction(TIBTransaction &tr, const std::string &name) {
  return metadataTest(
      tr, "SELECT COUNT(F.RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS F WHERE F.RDB$FUNCTION_NAME = :A", name);
}

bool TCustomVeskTransaction::DBHasGenerator(TIBTransaction &tr, const std::string &name) {
  return metadataTest(
      tr, "SELECT COUNT(G.RDB$GENERATOR_NAME) FROM RDB$GENERATORS G WHERE G.RDB$GENERATOR_NAME = :A", name);
}

bool TCustomVeskTransaction::DBHasProcedure(TIBTransaction &tr, const std::string &name) {
  return metadataTest(
      tr, "SELECT COUNT(P.RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES P WHERE P.RDB$PROCEDURE_NAME = :A", name);
}

bool TCustomVeskTransaction::DBHasTable(TIBTransaction &tr, const std::string &name) {
  return metadataTest(
      tr, "SELECT COUNT(R.RDB$RELATION_NAME) FROM RDB$RELATIONS R WHERE R.RDB$RELATION_NAME = :A", name);
}

bool TCustomVeskTransaction::DBTableHasField(TIBTransaction &tr, const std::string &table,
                                             const std::string &column) {
  // An unknown table ends the test here, before the second query.
  if (!DBHasTable(tr, table)) return false;
  return metadataTest(
      tr,
      "SELECT COUNT(F.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS F WHERE F.RDB$RELATION_NAME = :A "
      "AND F.RDB$FIELD_NAME = :B",
      table, column);
}

// The callback gets a query without SQL and has to set and open it itself; the query is freed when
// the callback returns.
void TCustomVeskTransaction::UseNewQuery(TIBTransaction &tr, const Tqv_UseQueryProc &work) {
  auto q = CreateQuery(tr);
  if (work) {
    if (!tr.Active()) tr.StartTransaction();
    work(*q);
  }
}

void TCustomVeskTransaction::UseStoredProc(TIBTransaction &tr, const std::string &procedureName,
                                           const Tqv_UseStoredProcProc &work) {
  // The name must match the stored one exactly, including case, or the call ends here before a
  // component is created.
  if (!DBHasProcedure(tr, procedureName))
    throw ETransactionHelperException("Unknown procedure \"" + procedureName + "\"!");
  auto p = CreateStoredProc(tr);
  p->SetStoredProcName(procedureName);
  if (work) {
    if (!tr.Active()) tr.StartTransaction();
    work(*p);
  }
}

// The order is beforeStart, start, work, after. Nothing is committed here, so work or after has to
// do it. When beforeStart clears start, work receives the transaction in whatever state
// beforeStart left it.
void TCustomVeskTransaction::UseTransaction(TIBTransaction &tr, const Tqv_UseTransactionProc &work,
                                            const Tqv_BeforeStartTransactionProc &beforeStart,
                                            const Tqv_UseTransactionProc &after) {
  auto t = CreateTransaction(tr, false);
  // After runs also when an earlier step raised; the first error wins.
  struct AfterGuard {
    const Tqv_UseTransactionProc &after;
    TIBTransaction &t;
    bool done = false;
    void run() {
      // Set before the call, so that an after callback that raises is not run a second time by the
      // destructor.
      done = true;
      if (after) after(t);
    }
    ~AfterGuard() {
      // Reached with done still false only when an earlier step raised; errors of after are
      // swallowed so that the first one reaches the caller.
      if (!done && after) try {
          after(t);
        } catch (...) {
        }
    }
  } guard{after, *t};
  bool start = true;
  if (beforeStart) beforeStart(*t, start);
  if (start && !t->Active()) t->StartTransaction();
  if (work) work(*t);
  guard.run();
}

TVariant TCustomVeskTransaction::QuerySingleValue(TIBTransaction &tr, const std::string &sql, bool check) {
  // A transaction that was already active stays the caller's and is not committed here. One
  // started here is committed on every way out, by the guard when something raises.
  const bool started = !tr.Active();
  if (started) tr.StartTransaction();
  struct CommitGuard {
    TIBTransaction &tr;
    bool active;
    ~CommitGuard() {
      if (active && tr.Active()) try {
          tr.Commit();
        } catch (...) {
        }
    }
  } commit{tr, started};
  TVariant result;
  // INSERT goes through TIBSQL, whose fields carry the values of a RETURNING clause; without one
  // the result is an empty variant. Leading blanks and lower case are accepted, but a leading
  // comment sends the statement down the other branch.
  if (platform::AsciiUpper(platform::Trim(sql)).rfind("INSERT", 0) == 0) {
    auto s = CreateSQL(tr, sql);
    s->ExecQuery();
    result = s->FieldCount() > 0 ? s->Fields(0).AsVariant() : TVariant();
  } else {
    auto d = OpenDataSet(tr, sql);
    if (check) {
      // RecordCount covers only the rows fetched so far, so all are fetched before counting, and
      // First goes back to the row whose value is returned.
      d->FetchAll();
      if (d->FieldCount() != 1)
        throw ETransactionHelperException(
            Format("Es wurde ein Feld wurde erwartet, aber n %.0n Felder wurden gefunden.",
                   {double(d->FieldCount())}));
      if (d->RecordCount() == 0) throw ETransactionHelperException("Es wurde kein Satz gefunden.");
      if (d->RecordCount() > 2)
        throw ETransactionHelperException(
            Format("Es wurden %.0n Sätze gefunden.", {double(d->RecordCount())}));
      d->First();
    }
    result = d->Fields(0).AsVariant();
  }
  if (started && tr.Active()) {
    // Cleared first, so that the guard does not try a failed commit again and the error reaches
    // the caller.
    commit.active = false;
    tr.Commit(); // a failing commit is reported
  }
  return result;
}

int64_t TCustomVeskTransaction::DBResetGenerator(TIBTransaction &tr, const std::string &generatorName,
                                                 int64_t value) {
  if (!DBHasGenerator(tr, generatorName)) return -1;
  // The test matched the stored name exactly; unquoted, the parser would upper-case it and reach
  // another generator.
  const std::string name = QuotedSQLIdentifier(generatorName);
  if (value >= 0) {
    // Resets by adding the negated current value: at 42 the statement adds -42 and gives 0, and a
    // requested 100 is then added by the next statement. The %0:s takes the first argument again,
    // so one name fills both places.
    UseQuery(tr,
             Format("select gen_id( %s,( select gen_id( %0:s,  0)from rdb$database)*-1) from rdb$database",
                    {name}),
             {}, {});
    if (value > 0) UseQuery(tr, Format("select gen_id( %s,%d) from rdb$database", {name, value}), {}, {});
  }
  // A negative value skips the reset and just reads the generator. The result stays -1 if this
  // last query is not run.
  int64_t result = -1;
  UseQuery(tr, Format("select gen_id( %s,0) from rdb$database", {name}),
           [&](TIBQuery &q) { result = q.Fields(0).AsInt64(); });
  return result;
}

} // namespace vesk::firebird
