#pragma once
// Registration of a service beyond its service record: its event-log source, its description, and
// its entry in the guardian's list of monitored services.
//
// A helper is made on a service module and works with that module's service name; the guardian-list
// operations are static and need no module. Runs on the calling thread.
// Raises EVESK_ServicesHelperException from SetEventSource when the key store cannot be written;
// RegisterInServicesGuardian / UnregisterFromServicesGuardian raise std::invalid_argument for a GUID
// text that is no GUID and the key store's errors from loading the list.

#include "config/VESK_Services.Exceptions.h"
#include "platform/ServiceApplication.h"

#include <cstdint>
#include <string>

namespace vesk::config {

class EVESK_ServicesHelperException : public EVeskServicesException {
public:
  using EVeskServicesException::EVeskServicesException;
};

// "\SYSTEM\CurrentControlSet\Services\EventLog\Application\<source>"
std::string EventSourceKey(const std::string &aAppName);

class TVESK_Services_ServiceHelper {
public:
  explicit TVESK_Services_ServiceHelper(const platform::TServiceModule &aService)
      : fServiceName(aService.Name()) {}
  explicit TVESK_Services_ServiceHelper(std::string aServiceName) : fServiceName(std::move(aServiceName)) {}

  static void SetEventSource(const std::string &aAppName, const std::string &aMessageFile,
                             int32_t aCategoryCount, int32_t aTypesSupported);
  // The service's own name, category count 0, types 7 (error, warning, information).
  void SetEventSource(const std::string &aMessageFile) const;
  void DeleteEventSource() const;
  // Nothing happens when the service is not installed or its record cannot be written.
  void SetServiceDescription(const std::string &aDescription) const;

  static void RegisterInServicesGuardian(const std::string &aServiceName, const std::string &aGUIDText,
                                         uint32_t aState, uint32_t aProperties);
  static void UnregisterFromServicesGuardian(const std::string &aGUIDText);

private:
  std::string fServiceName;
};

} // namespace vesk::config
