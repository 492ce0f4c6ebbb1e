/*
 * Maintains a service's event-log source through RunWithRegistry, its description through the
 * service manager, and its guardian entry in the item list of GetCommonSettings. The values of an
 * event source are gathered in one batch and applied together, and a key-store error at that point
 * becomes EVESK_ServicesHelperException. Removing a source and changing a description swallow
 * standard exceptions instead, so callers get no sign of failure. Guardian entries are found by
 * GUID, not by name.
 */
#include "config/VESK_Services.Helpers.Service.h"

#include "config/VESKServicesGuardian.Common_Settings.h"
#include "config/VESK_Services.Helpers.Registry.h"

#include <stdexcept>

namespace vesk::config {

namespace {

platform::TGUID guidFromText(const std::string &aGUIDText) {
  const auto guid = platform::TGUID::FromString(aGUIDText);
  // The length and brace tests narrow what FromString accepts: 38 characters are 32 digits, 4
  // hyphens and 2 braces, so a GUID written without braces is refused.
  if (!guid || aGUIDText.size() != 38 || aGUIDText.front() != '{')
    throw std::invalid_argument("'" + aGUIDText + "' is not a valid GUID value");
  return *guid;
}

} // namespace

std::string EventSourceKey(const std::string &aAppName) {
  return "\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + aAppName;
}

void TVESK_Services_ServiceHelper::SetEventSource(const std::string &aAppName,
                                                  const std::string &aMessageFile, int32_t aCategoryCount,
                                                  int32_t aTypesSupported) {
  RunWithRegistry([&](platform::KeyStore &store) {
    platform::KeyStoreBatch batch;
    const std::string key = EventSourceKey(aAppName);
    batch.CreateKey(key);
    // Without a message file the value is left out of the batch. A path with a percent sign, such
    // as %SystemRoot%\a.dll, is stored as an expandable string so that readers can resolve the
    // variable.
    if (!aMessageFile.empty())
      batch.Write(key, "EventMessageFile",
                  aMessageFile.find('%') != std::string::npos ? platform::KeyValue::ExpandString(aMessageFile)
                                                              : platform::KeyValue::String(aMessageFile));
    // The shorter overload passes 0 and therefore writes no CategoryCount.
    if (aCategoryCount > 0) batch.Write(key, "CategoryCount", platform::KeyValue::Int32(aCategoryCount));
    batch.Write(key, "TypesSupported", platform::KeyValue::Int32(aTypesSupported));
    try {
      store.Apply(batch);
    } catch (const platform::EKeyStoreError &) {
      RaiseException<EVESK_ServicesHelperException>(
          "Error updating the registry. Administrative rights needed.");
    }
  });
}

void TVESK_Services_ServiceHelper::SetEventSource(const std::string &aMessageFile) const {
  SetEventSource(fServiceName, aMessageFile, 0, 7);
}

void TVESK_Services_ServiceHelper::DeleteEventSource() const {
  try {
    RunWithRegistry([&](platform::KeyStore &store) {
      if (store.KeyExists(EventSourceKey(fServiceName))) store.DeleteKey(EventSourceKey(fServiceName));
    });
  } catch (const std::exception &) {
    // reported nowhere, as the removal of an uninstalled service's leftovers
  }
}

void TVESK_Services_ServiceHelper::SetServiceDescription(const std::string &aDescription) const {
  try {
    platform::TServiceManager().ChangeDescription(fServiceName, aDescription);
  } catch (const std::exception &) {
  }
}

void TVESK_Services_ServiceHelper::RegisterInServicesGuardian(const std::string &aServiceName,
                                                              const std::string &aGUIDText, uint32_t aState,
                                                              uint32_t aProperties) {
  const auto settings = GetCommonSettings(false);
  const auto list = settings->GetServiceItems();
  // Parsed before the list is touched, so an invalid text leaves the entries as they were.
  const platform::TGUID guid = guidFromText(aGUIDText);
  const int index = list->IndexOfGUID(guid);
  if (index < 0) {
    const auto item = list->AddNew();
    item->SetServiceGUID(guid);
    item->SetServiceName(aServiceName);
    item->SetState(static_cast<int32_t>(aState));
    item->SetProperties(static_cast<int32_t>(aProperties));
  } else {
    // A known GUID gets the new name and properties but keeps its stored state; aState counts for
    // new entries only.
    const auto item = list->GetItem(index);
    item->SetServiceName(aServiceName);
    item->SetProperties(static_cast<int32_t>(aProperties));
  }
}

void TVESK_Services_ServiceHelper::UnregisterFromServicesGuardian(const std::string &aGUIDText) {
  const auto settings = GetCommonSettings(false);
  settings->GetServiceItems()->RemoveByGUID(guidFromText(aGUIDText));
}

} // namespace vesk::config
