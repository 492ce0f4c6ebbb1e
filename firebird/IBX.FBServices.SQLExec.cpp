/*
 * Executes one SQL statement per call and can hand back one field of its first row. The public
 * methods, formatted or not, all end in run, which asks the subclass for a database, opens a fresh
 * transaction on it, executes, commits and cleans up. Subclasses differ only in where the database
 * comes from: one opens its own connection from a string, another borrows the caller's component.
 */
#include "firebird/IBX.FBServices.SQLExec.h"

#include "platform/fb/IBSQL.h"

namespace vesk::firebird {

using namespace vesk::fb;

TCustomSQLExecution::~TCustomSQLExecution() = default;

TIBTransaction &TCustomSQLExecution::GetTransaction() {
  FDefaultTR.reset();
  FDefaultTR = std::make_unique<TIBTransaction>();
  // With nowait a lock conflict raises an error at once instead of blocking; rec_version lets
  // reads see the last committed version of a row that another transaction is changing.
  FDefaultTR->Params = {"read_committed", "rec_version", "nowait"};
  return *FDefaultTR;
}

void TCustomSQLExecution::ReleaseTransaction() {
  FDefaultTR.reset();
}

// A null fieldName means that no result is wanted. With a name, the result stays a default
// TVariant if the query yields no row.
TVariant TCustomSQLExecution::run(const std::string &sql, const std::string *fieldName) {
  TIBDatabase &db = GetDatabase();
  TIBTransaction &tr = GetTransaction();
  TIBTransaction *previousDefault = db.DefaultTransaction();
  TVariant result;
  // Undoes the setup on success and on failure alike, in dependency order: the database lets go of
  // the transaction, then the statement, the transaction and the connection go. Both releases
  // swallow exceptions, since one escaping a destructor would end the program.
  struct Restore {
    TCustomSQLExecution &self;
    TIBDatabase &db;
    TIBTransaction *previous;
    std::unique_ptr<TIBSQL> &statement;
    ~Restore() {
      db.SetDefaultTransaction(previous);
      statement.reset();
      try {
        self.ReleaseTransaction(); // an active transaction ends with its default action
      } catch (...) {
      }
      try {
        self.ReleaseDatabase();
      } catch (...) {
      }
    }
  };
  // Declared before restore, so that it still exists when the destructor of restore resets it.
  std::unique_ptr<TIBSQL> statement;
  Restore restore{*this, db, previousDefault, statement};
  tr.SetDefaultDatabase(&db);
  db.SetDefaultTransaction(&tr);
  statement = std::make_unique<TIBSQL>(&db, &tr);
  statement->SetSQL(sql);
  if (!tr.Active()) tr.StartTransaction();
  statement->ExecQuery();
  if (fieldName) {
    const TIBField *f = statement->Eof() ? nullptr : &statement->FieldByName(*fieldName);
    // The field belongs to the statement, so its value is taken before Close.
    if (f) result = f->AsVariant();
  }
  statement->Close();
  // Reached only if nothing threw; after an error the transaction is still active when restore
  // releases it.
  tr.Commit();
  return result;
}

void TCustomSQLExecution::ExecSQL(const std::string &sql) {
  run(sql, nullptr);
}

TVariant TCustomSQLExecution::GetFieldValue(const std::string &sql, const std::string &fieldName) {
  return run(sql, &fieldName);
}

void TCustomSQLExecution::ExecSQLFmt(const std::string &format, const TFormatArgs &args) {
  ExecSQL(Format(format, args));
}

TVariant TCustomSQLExecution::GetFieldValueFmt(const std::string &format, const TFormatArgs &args,
                                               const std::string &fieldName) {
  return GetFieldValue(Format(format, args), fieldName);
}

ISQLExecutionPtr TCustomSQLExecution::SQLExecution(const std::string &aConnectionString,
                                                   const std::string &aUsername, const std::string &aPassword,
                                                   const std::string &aSQLRoleName) {
  return std::make_shared<TConnectionStringSQLExecution>(aConnectionString, aUsername, aPassword,
                                                         aSQLRoleName);
}

ISQLExecutionPtr TCustomSQLExecution::SQLExecution(TIBDatabase &aDatabase) {
  return std::make_shared<TIBDatabaseSQLExecution>(aDatabase);
}

ISQLExecutionPtr TCustomSQLExecution::SQLExecution(TIBDatabase &aDatabase, const TParamList &aParams) {
  return std::make_shared<TIBDatabaseSQLExecution>(aDatabase, aParams);
}

// ---------------------------------------------------------------------------------------------

TConnectionStringSQLExecution::TConnectionStringSQLExecution(std::string aConnectionString,
                                                             std::string aUsername, std::string aPassword,
                                                             std::string aSQLRoleName)
    : FConnectionString(std::move(aConnectionString)), FUsername(std::move(aUsername)),
      FPassword(std::move(aPassword)), FSQLRoleName(std::move(aSQLRoleName)) {}

TConnectionStringSQLExecution::~TConnectionStringSQLExecution() {
  // Transaction first, then connection: the base class, which owns FDefaultTR, would otherwise be
  // destroyed after FDatabase.
  FDefaultTR.reset();
  FDatabase.reset();
}

TIBDatabase &TConnectionStringSQLExecution::GetDatabase() {
  ReleaseDatabase();
  FDatabase = std::make_unique<TIBDatabase>();
  FDatabase->DatabaseName = FConnectionString;
  FDatabase->Params.SetValue("user_name", FUsername);
  FDatabase->Params.SetValue("password", FPassword);
  // An empty role adds no parameter, so the connection is made without naming one.
  if (!FSQLRoleName.empty()) FDatabase->Params.SetValue("sql_role_name", FSQLRoleName);
  FDatabase->LoginPrompt = false;
  FDatabase->Open();
  return *FDatabase;
}

void TConnectionStringSQLExecution::ReleaseDatabase() {
  FDatabase.reset();
}

// ---------------------------------------------------------------------------------------------

TIBDatabaseSQLExecution::TIBDatabaseSQLExecution(TIBDatabase &aDatabase) : FDatabase(aDatabase) {}

TIBDatabaseSQLExecution::TIBDatabaseSQLExecution(TIBDatabase &aDatabase, const TParamList &aParams)
    : FDatabase(aDatabase), FParams(std::make_unique<TParamList>(aParams)) {}

TIBDatabase &TIBDatabaseSQLExecution::GetDatabase() {
  // Applied before each statement if the object was made with a parameter list; otherwise the
  // component keeps its own.
  if (FParams) FDatabase.Params = *FParams;
  return FDatabase;
}

} // namespace vesk::firebird
