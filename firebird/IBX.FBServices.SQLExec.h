#pragma once
// SQL on a database named by a connection string or given as a database component, one call per
// statement, each in a fresh read-committed, record-version, no-wait transaction committed at once.
// ISQLExecution is shared (reference counted); an object is used by one thread at a time.
// A connection-string object opens and closes its own connection per call; an object over a
// caller's database component neither connects nor disconnects it, and gives the component and
// the transaction their previous defaults back after every call, also after a failure.
// Connect, prepare and execute errors propagate (EIBInterBaseError / EIBClientError).

#include "platform/fb/IBDatabase.h"

#include "firebird/qv_SQLFormat.h"

#include <memory>
#include <string>

namespace vesk::firebird {

class ISQLExecution {
public:
  virtual ~ISQLExecution() = default;
  virtual void ExecSQL(const std::string &sql) = 0;
  // The named field of the first result row; null when there is no row.
  virtual vesk::fb::TVariant GetFieldValue(const std::string &sql, const std::string &fieldName) = 0;
  virtual void ExecSQLFmt(const std::string &format, const TFormatArgs &args) = 0;
  virtual vesk::fb::TVariant GetFieldValueFmt(const std::string &format, const TFormatArgs &args,
                                              const std::string &fieldName) = 0;
};
using ISQLExecutionPtr = std::shared_ptr<ISQLExecution>;

class TCustomSQLExecution : public ISQLExecution {
public:
  ~TCustomSQLExecution() override;

  void ExecSQL(const std::string &sql) override;
  vesk::fb::TVariant GetFieldValue(const std::string &sql, const std::string &fieldName) override;
  void ExecSQLFmt(const std::string &format, const TFormatArgs &args) override;
  vesk::fb::TVariant GetFieldValueFmt(const std::string &format, const TFormatArgs &args,
                                      const std::string &fieldName) override;

  static ISQLExecutionPtr SQLExecution(const std::string &aConnectionString, const std::string &aUsername,
                                       const std::string &aPassword, const std::string &aSQLRoleName);
  static ISQLExecutionPtr SQLExecution(vesk::fb::TIBDatabase &aDatabase);
  static ISQLExecutionPtr SQLExecution(vesk::fb::TIBDatabase &aDatabase, const vesk::fb::TParamList &aParams);

protected:
  virtual vesk::fb::TIBDatabase &GetDatabase() = 0;
  virtual vesk::fb::TIBTransaction &GetTransaction();
  virtual void ReleaseDatabase() = 0;
  virtual void ReleaseTransaction();

  std::unique_ptr<vesk::fb::TIBTransaction> FDefaultTR;

private:
  vesk::fb::TVariant run(const std::string &sql, const std::string *fieldName);
};

class TConnectionStringSQLExecution : public TCustomSQLExecution {
public:
  TConnectionStringSQLExecution(std::string aConnectionString, std::string aUsername, std::string aPassword,
                                std::string aSQLRoleName);
  ~TConnectionStringSQLExecution() override;

protected:
  vesk::fb::TIBDatabase &GetDatabase() override;
  void ReleaseDatabase() override;

private:
  std::string FConnectionString, FUsername, FPassword, FSQLRoleName;
  std::unique_ptr<vesk::fb::TIBDatabase> FDatabase;
};

class TIBDatabaseSQLExecution : public TCustomSQLExecution {
public:
  explicit TIBDatabaseSQLExecution(vesk::fb::TIBDatabase &aDatabase);
  TIBDatabaseSQLExecution(vesk::fb::TIBDatabase &aDatabase, const vesk::fb::TParamList &aParams);

protected:
  vesk::fb::TIBDatabase &GetDatabase() override;
  void ReleaseDatabase() override {}

private:
  vesk::fb::TIBDatabase &FDatabase;
  std::unique_ptr<vesk::fb::TParamList> FParams;
};

} // namespace vesk::firebird
