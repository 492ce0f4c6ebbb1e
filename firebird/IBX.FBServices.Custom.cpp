/*
 * Runs SQL for a services component through short-lived execution objects. Each service call makes
 * one, uses it for a single statement and drops it at the end of the expression, which takes its
 * connection with it. The execution object keeps a reference to the service and reads its settings
 * only when a connection is needed, so the service must outlive it. The two OnConnection calls go
 * through the connection-string executor instead and use none of the service's settings.
 */
#include "firebird/IBX.FBServices.Custom.h"

namespace vesk::firebird {

using namespace vesk::fb;

std::string TFB_CustomControlAndQueryService::ConnectionDatabaseName() const {
  switch (Protocol) {
  case TProtocol::TCP:
    return ServerName + ":" + FDatabaseName;
  case TProtocol::SPX:
    return ServerName + "@" + FDatabaseName;
  case TProtocol::NamedPipe:
    return "\\\\" + ServerName + "\\" + FDatabaseName;
  case TProtocol::Local:
  default:
    return FDatabaseName; // the database component reaches it over loopback
  }
}

void TFB_CustomControlAndQueryService::ExecSQL(const std::string &sql) {
  TFB_CustomControlAndQueryServiceSQLExecution::SQLExecution(*this)->ExecSQL(sql);
}

void TFB_CustomControlAndQueryService::ExecSQLFmt(const std::string &format, const TFormatArgs &args) {
  TFB_CustomControlAndQueryServiceSQLExecution::SQLExecution(*this)->ExecSQLFmt(format, args);
}

TVariant TFB_CustomControlAndQueryService::GetFieldValue(const std::string &sql,
                                                         const std::string &fieldName) {
  return TFB_CustomControlAndQueryServiceSQLExecution::SQLExecution(*this)->GetFieldValue(sql, fieldName);
}

TVariant TFB_CustomControlAndQueryService::GetFieldValueFmt(const std::string &format,
                                                            const TFormatArgs &args,
                                                            const std::string &fieldName) {
  return TFB_CustomControlAndQueryServiceSQLExecution::SQLExecution(*this)->GetFieldValueFmt(format, args,
                                                                                             fieldName);
}

void TFB_CustomControlAndQueryService::ExecSQLOnConnection(const std::string &connectionString,
                                                           const std::string &userName,
                                                           const std::string &password,
                                                           const std::string &sql) {
  TCustomSQLExecution::SQLExecution(connectionString, userName, password, "")->ExecSQL(sql);
}

TVariant TFB_CustomControlAndQueryService::GetFieldValueFmtOnConnection(
    const std::string &connectionString, const std::string &userName, const std::string &password,
    const std::string &format, const TFormatArgs &args, const std::string &fieldName) {
  return TCustomSQLExecution::SQLExecution(connectionString, userName, password, "")
      ->GetFieldValueFmt(format, args, fieldName);
}

// ---------------------------------------------------------------------------------------------

TFB_CustomControlAndQueryServiceSQLExecution::~TFB_CustomControlAndQueryServiceSQLExecution() {
  // The transaction must go before the database it runs on. Left to the language, FDatabase would
  // go first, because members of the derived class are destroyed before those of the base, which
  // owns FDefaultTR.
  FDefaultTR.reset();
  FDatabase.reset();
}

ISQLExecutionPtr
TFB_CustomControlAndQueryServiceSQLExecution::SQLExecution(TFB_CustomControlAndQueryService &aService) {
  return std::make_shared<TFB_CustomControlAndQueryServiceSQLExecution>(aService);
}

TIBDatabase &TFB_CustomControlAndQueryServiceSQLExecution::GetDatabase() {
  ReleaseDatabase();
  FDatabase = std::make_unique<TIBDatabase>();
  // Copied from the service on each call, so a changed server, protocol or parameter takes effect
  // with the next statement. All settings must be in place before Open.
  FDatabase->DatabaseName = FService.ConnectionDatabaseName();
  FDatabase->Params = FService.Params;
  FDatabase->LoginPrompt = FService.LoginPrompt;
  FDatabase->Open();
  return *FDatabase;
}

void TFB_CustomControlAndQueryServiceSQLExecution::ReleaseDatabase() {
  FDatabase.reset();
}

} // namespace vesk::firebird
