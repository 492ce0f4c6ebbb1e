#pragma once
// TDSServer_DBInfoActions: the database-information operations of a database action (the companion
// of TDSServer_CustomDatabaseAction, applied to the action that serves the request): the
// information record sent as a component stream (push 5007), the extended list of the other
// attachments as an XML document (push 5012), and the look-up of a host address whose maintenance
// service answers.
//
// Threads: the request's connection thread. Errors: LoadDBInfo reports its errors as lines
// ("IBError: ..." for the server's, "Fehler: ..." for others) and keeps the values collected so far;
// SendExtendedUserInfo raises what the query raises (the command reports it); IPFromHostWithCheck
// raises nothing. All may raise the connection layer's error when the client goes away.

#include "service/jobs/VESK_Maintenance.DBInfo_Wrapper.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vesk::service {

class TDSServer_CustomDatabaseAction;

class TDSServer_DBInfoActions {
public:
  // Connects, fills ADBInfo (see the record's rows), disconnects in every case. The VYR database's
  // values are asked of the VYR host only with AWithVYRValues; the action's own properties do not
  // need them.
  static void LoadDBInfo(TDSServer_CustomDatabaseAction &AAction, TDBInfo_Wrapper &ADBInfo,
                         bool AWithVYRValues = true);
  // Stores aSimpleMode, loads the record and hands its stream to the client. Requires: a callback.
  static void SendDBInfo(TDSServer_CustomDatabaseAction &AAction, bool aSimpleMode);
  // The document of the attachments other than the action's own. Requires: a callback.
  static void SendExtendedUserInfo(TDSServer_CustomDatabaseAction &AAction);
  // The first address of AHostName whose maintenance service (APort + 5) answers; "0.0.0.0" when
  // none does. Requires: AAction has a callback (the checks report through it).
  static std::string IPFromHostWithCheck(TDSServer_CustomDatabaseAction &AAction,
                                         const std::string &AHostName, int32_t APort);

  // The reachability test of a VYR connection string ("host/port:path"): whether the maintenance
  // service at the host and the port plus 5 answers (the connection check of the VYR creation
  // wrapper, whose connection problems reach AAction's client as lines). Replaceable for tests.
  using TConnectionCheck = std::function<bool(const std::string &AVYRConnectionString)>;
  static void SetConnectionCheck(TConnectionCheck ACheck);
  // Requires: AAction has a callback.
  static bool CheckVYRConnectionString(TDSServer_CustomDatabaseAction &AAction,
                                       const std::string &AVYRConnectionString);
};

} // namespace vesk::service
