#pragma once
// Where a VYR connection string's database is served, and whether that is this machine: the one
// answer for the jobs that back up, restore and update a VYR database and for the wrappers that talk
// to the VYR host's maintenance service.
//
// A VYR database is reached through the maintenance service on its Firebird server's machine, which
// listens 5 above that server's port (3050 when the string names none): "dbhost/3051:/data/vyr.fdb"
// is served at dbhost:3056.
//
// A string without a host (a local path) names a file of the Firebird server on the machine whose
// service reads the string: this machine. It is here without asking anybody, and its service's host
// is "localhost". One answer for an empty host: the string is always read where the database that
// records it lies, so "this machine" is what the empty host says.
//
// Whether a named host is this machine is asked of the maintenance service there (its machine
// identity against ours, through the reader TVESK_Maintenance_Tools::SetRemoteMachineGUIDReader
// installs, or through a wrapper's own client); a host that cannot answer raises, so that a job never
// takes an unreachable host for another machine (or for this one). The same holds for a host whose
// service answers "n/a" or any other text that is no GUID: both identities are compared as GUIDs,
// and such a text says nothing about the machine. Taking it for another machine would send the job's
// backup or restore to a host that has just failed to answer (a second wait for the connection
// time-out) or whose service cannot say who it is; the job reports the error once instead.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace vesk::service {

struct TVYRServiceAddress {
  std::string Host;
  int32_t Port = 0;
  bool operator==(const TVYRServiceAddress &) const = default;
};

// The maintenance service that serves AConnectionString's database; Host is never empty.
TVYRServiceAddress VYRServiceAddress(const std::string &AConnectionString);

// True when AConnectionString's database is on this machine. Raises EMaintenanceTools when the
// service at the string's host cannot be asked (no reader installed, no answer) or either machine
// identity is no GUID.
bool VYRDatabaseIsHere(const std::string &AConnectionString);
// The same, with the identity of the host's service read by AIdentityOf (a wrapper asks through its
// own client component).
bool VYRDatabaseIsHere(const std::string &AConnectionString,
                       const std::function<std::string(const TVYRServiceAddress &)> &AIdentityOf);

} // namespace vesk::service
