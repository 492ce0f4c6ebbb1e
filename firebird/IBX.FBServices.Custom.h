#pragma once
// TFB_CustomControlAndQueryService: the toolkit's base of Firebird services components: a
// control-and-query service that knows the database it works on (DatabaseName, virtual setter)
// and runs SQL on it through a connection made from the service's server name, protocol, database
// name, parameters and login-prompt setting, one connection per call (IBX.FBServices.SQLExec), or
// on any other database named by a connection string.
// One thread at a time. Errors of connecting and of the statements propagate.

#include "platform/fb/IBServices.h"

#include "firebird/IBX.FBServices.SQLExec.h"

#include <memory>
#include <string>

namespace vesk::firebird {

class TFB_CustomControlAndQueryService : public vesk::fb::TIBControlAndQueryService {
public:
  const std::string &DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::string &value) { FDatabaseName = value; }

  void ExecSQL(const std::string &sql);
  void ExecSQLFmt(const std::string &format, const TFormatArgs &args);
  vesk::fb::TVariant GetFieldValue(const std::string &sql, const std::string &fieldName);
  vesk::fb::TVariant GetFieldValueFmt(const std::string &format, const TFormatArgs &args,
                                      const std::string &fieldName);
  void ExecSQLOnConnection(const std::string &connectionString, const std::string &userName,
                           const std::string &password, const std::string &sql);
  vesk::fb::TVariant GetFieldValueFmtOnConnection(const std::string &connectionString,
                                                  const std::string &userName, const std::string &password,
                                                  const std::string &format, const TFormatArgs &args,
                                                  const std::string &fieldName);

  // The database name a connection for the service's SQL uses, by protocol.
  std::string ConnectionDatabaseName() const;

protected:
  std::string FDatabaseName;
};

class TFB_CustomControlAndQueryServiceSQLExecution : public TCustomSQLExecution {
public:
  explicit TFB_CustomControlAndQueryServiceSQLExecution(TFB_CustomControlAndQueryService &aService)
      : FService(aService) {}
  ~TFB_CustomControlAndQueryServiceSQLExecution() override;
  static ISQLExecutionPtr SQLExecution(TFB_CustomControlAndQueryService &aService);

protected:
  vesk::fb::TIBDatabase &GetDatabase() override;
  void ReleaseDatabase() override;

private:
  TFB_CustomControlAndQueryService &FService;
  std::unique_ptr<vesk::fb::TIBDatabase> FDatabase;
};

} // namespace vesk::firebird
