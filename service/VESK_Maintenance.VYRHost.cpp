/*
 * Works out which maintenance service serves a connection string and decides whether the database
 * is local by comparing two machine identities. A string without a host is settled before anything
 * is asked. Otherwise the remote identity comes from a callback, which the one-argument form fills
 * with the installed reader.
 */
#include "service/VESK_Maintenance.VYRHost.h"

#include "config/ConnectionStrings.h"
#include "platform/Guid.h"
#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Tools.h"

namespace vesk::service {

namespace {

bool withoutHost(const std::string &AConnectionString) {
  return platform::Trim(config::ConnectionStringServer(AConnectionString)).empty();
}

} // namespace

TVYRServiceAddress VYRServiceAddress(const std::string &AConnectionString) {
  TVYRServiceAddress address;
  address.Host = withoutHost(AConnectionString)
                     ? std::string("localhost")
                     : platform::Trim(config::ConnectionStringServer(AConnectionString));
  int32_t port = config::ConnectionStringPort(AConnectionString);
  // A port of zero or less counts as not given, so the offset starts from the default: 3050 gives
  // 3055.
  if (port <= 0) port = config::DefaultFirebirdPort;
  address.Port = port + 5;
  return address;
}

bool VYRDatabaseIsHere(const std::string &AConnectionString) {
  return VYRDatabaseIsHere(AConnectionString, [](const TVYRServiceAddress &address) {
    return TVESK_Maintenance_Tools::RemoteMachineGUID(address.Host, address.Port);
  });
}

bool VYRDatabaseIsHere(const std::string &AConnectionString,
                       const std::function<std::string(const TVYRServiceAddress &)> &AIdentityOf) {
  if (withoutHost(AConnectionString)) return true;
  const TVYRServiceAddress address = VYRServiceAddress(AConnectionString);
  // The host is asked first, so an error from AIdentityOf leaves before the local key store is
  // touched.
  const auto remote = platform::TGUID::FromString(AIdentityOf(address));
  const auto local = platform::TGUID::FromString(TGlobals::MachineGUID());
  if (!remote)
    throw EMaintenanceTools("Die Rechnerkennung des Wartungsdienstes auf \"" + address.Host +
                            "\" ist ungültig!");
  if (!local) throw EMaintenanceTools("Die Rechnerkennung dieses Rechners ist ungültig!");
  return *remote == *local;
}

} // namespace vesk::service
