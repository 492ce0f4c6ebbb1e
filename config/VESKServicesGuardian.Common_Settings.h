#pragma once
// The guardian's list of monitored services, kept in the machine key store under
// "Software\VESK Software\VESKServiceGuardian\MonitoredServices", one subkey per entry named by the
// entry's GUID, with the values (default) = GUID text, "ServiceToken" = enciphered service name,
// "ServiceName" = plain name (written, never read), "State" (bit 0: monitored) and "Properties"
// (bit 0: kill when the stop fails, bit 1: has a settings window).
//
// GetCommonSettings loads a snapshot of the list; releasing the last reference of a writable settings
// object writes it back, value by value, only what changed or is missing. Two objects alive at once
// do not see each other's changes; the later save wins value by value. Loads and saves inside one
// process are serialised; between processes each save is one atomic write of the key store.
//
// A damaged entry (a default value that is no GUID, a value of the wrong type) is skipped on load and
// reported (event log, warning, LoadErrors() and SkippedSubKeys()); the other entries load, and the
// damaged subkey is left untouched by later saves. The save on release reports nothing when it cannot
// write; a caller that must know whether its change was stored calls SaveChanges, which raises.
//
// Seam: SetCommonSettingsKeyStore puts another key store (a test's, one whose writer fails) in place
// of the machine store for every settings object created afterwards.
//
// Objects are reference-counted (shared_ptr) and used by the thread that created them.

#include "base/qv_Generics.Collections.h"
#include "platform/Guid.h"
#include "platform/KeyStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk::config {

enum TVESKServices_ServiceItem_ChangedProperty : uint8_t {
  cpServiceGUID,
  cpServiceName,
  cpState,
  cpProperties
};

// A set of the values above: bit n for the n-th value.
class TVESKServices_ServiceItem_ChangedProperties {
public:
  TVESKServices_ServiceItem_ChangedProperties() = default;
  TVESKServices_ServiceItem_ChangedProperties(
      std::initializer_list<TVESKServices_ServiceItem_ChangedProperty> items) {
    for (auto item : items)
      Include(item);
  }
  void Include(TVESKServices_ServiceItem_ChangedProperty p) {
    bits_ = static_cast<uint8_t>(bits_ | (1u << p));
  }
  void Exclude(TVESKServices_ServiceItem_ChangedProperty p) {
    bits_ = static_cast<uint8_t>(bits_ & ~(1u << p));
  }
  bool Contains(TVESKServices_ServiceItem_ChangedProperty p) const { return (bits_ >> p) & 1u; }
  bool Empty() const { return bits_ == 0; }
  uint8_t Bits() const { return bits_; }
  bool operator==(const TVESKServices_ServiceItem_ChangedProperties &) const = default;

private:
  uint8_t bits_ = 0;
};

enum TVESKServices_Common_Settings_ChangedProperty : uint8_t { cpServices };

class TVESKServices_ServiceItems;
using IVESKServices_ServiceItems = TVESKServices_ServiceItems;

class IVESKServices_ServiceItem {
public:
  virtual ~IVESKServices_ServiceItem() = default;
  virtual platform::TGUID GetServiceGUID() const = 0;
  virtual void SetServiceGUID(const platform::TGUID &Value) = 0;
  // The plain name: deciphers the stored token; the setter enciphers.
  virtual std::string GetServiceName() const = 0;
  virtual void SetServiceName(const std::string &Value) = 0;
  virtual std::string GetServiceToken() const = 0;
  virtual void SetServiceToken(const std::string &Value) = 0;
  virtual int32_t GetState() const = 0;
  virtual void SetState(int32_t Value) = 0;
  virtual int32_t GetProperties() const = 0;
  virtual void SetProperties(int32_t Value) = 0;
  // From the local service manager; empty when the service or its record cannot be read.
  virtual std::string GetImagePath() const = 0;
  // "N/A" unless the image path names an existing file; never raises.
  virtual std::string GetFileVersion() const = 0;
  virtual std::string GetDescription() const = 0;
  virtual std::shared_ptr<IVESKServices_ServiceItems> GetList() const = 0;
  virtual void BeginLoading() = 0;
  virtual void EndLoading() = 0; // never below 0
};
using IVESKServices_ServiceItemPtr = std::shared_ptr<IVESKServices_ServiceItem>;

class IVeskServiceIVESKServices_ServiceItem_Internal : public IVESKServices_ServiceItem {
public:
  virtual TVESKServices_ServiceItem_ChangedProperties GetChangedProperties() const = 0;
  virtual void SetChangedProperties(TVESKServices_ServiceItem_ChangedProperties Value) = 0;
};

class TVESKServices_ServiceItem : public IVeskServiceIVESKServices_ServiceItem_Internal {
public:
  // Requires: aList is the list that will hold the entry (AddNew does both).
  explicit TVESKServices_ServiceItem(const std::shared_ptr<TVESKServices_ServiceItems> &aList);

  platform::TGUID GetServiceGUID() const override { return FServiceGUID; }
  void SetServiceGUID(const platform::TGUID &Value) override;
  std::string GetServiceName() const override;
  void SetServiceName(const std::string &Value) override;
  std::string GetServiceToken() const override { return FServiceName; }
  void SetServiceToken(const std::string &Value) override;
  int32_t GetState() const override { return FState; }
  void SetState(int32_t Value) override;
  int32_t GetProperties() const override { return FProperties; }
  void SetProperties(int32_t Value) override;
  std::string GetImagePath() const override;
  std::string GetFileVersion() const override;
  std::string GetDescription() const override;
  std::shared_ptr<IVESKServices_ServiceItems> GetList() const override { return FList.lock(); }
  void BeginLoading() override { ++FLoadingCnt; }
  void EndLoading() override;
  TVESKServices_ServiceItem_ChangedProperties GetChangedProperties() const override {
    return FChangedProperties;
  }
  void SetChangedProperties(TVESKServices_ServiceItem_ChangedProperties Value) override {
    FChangedProperties = Value;
  }

  int32_t LoadingCount() const { return FLoadingCnt; }

private:
  void changed(TVESKServices_ServiceItem_ChangedProperty property);

  TVESKServices_ServiceItem_ChangedProperties FChangedProperties{cpServiceGUID, cpServiceName, cpState};
  int32_t FLoadingCnt = 0;
  std::weak_ptr<TVESKServices_ServiceItems> FList; // the list owns its entries
  platform::TGUID FServiceGUID;
  std::string FServiceName; // the enciphered token
  int32_t FState = 0;
  int32_t FProperties = 0;
};

class TDeletedServices : public base::TInterfacedList<std::string> {};
using IVESKServices_DeletedServiceItems = TDeletedServices;

class TVESKServices_ServiceItems : public base::TInterfacedList<IVESKServices_ServiceItemPtr> {
public:
  using TNotifyEvent = std::function<void(TVESKServices_ServiceItems &Sender)>;

  static std::shared_ptr<TVESKServices_ServiceItems> Create();

  void DoChanged();
  IVESKServices_ServiceItemPtr AddNew();
  std::shared_ptr<IVESKServices_DeletedServiceItems> GetDeletedServices() const { return FDeletedServices; }
  TNotifyEvent GetOnChanged() const { return FOnChanged; }
  void SetOnChanged(TNotifyEvent Value) { FOnChanged = std::move(Value); }
  // Nothing for a negative index; EArgumentOutOfRangeException at or beyond the count; otherwise the
  // entry's GUID text goes into the deleted list and the entry leaves the list.
  // Remove (of the list interface) goes through Delete.
  void Delete(int Index) override;
  void RemoveByGUID(const platform::TGUID &aGUID);
  int IndexOfGUID(const platform::TGUID &aGUID) const;

  void Notify(const IVESKServices_ServiceItemPtr &Item, base::TCollectionNotification Action) override;

private:
  TNotifyEvent FOnChanged;
  std::shared_ptr<IVESKServices_DeletedServiceItems> FDeletedServices =
      base::NewInterfaced<TDeletedServices>();
};

class IVESKServices_Common_Settings {
public:
  virtual ~IVESKServices_Common_Settings() = default;
  virtual std::shared_ptr<IVESKServices_ServiceItems> GetServiceItems() const = 0;
  // What the load skipped, one text per damaged entry (its subkey and the reason).
  virtual std::vector<std::string> LoadErrors() const = 0;
  // The names of the skipped subkeys (for an entry of this system: its GUID text), in load order.
  virtual std::vector<std::string> SkippedSubKeys() const = 0;
  // Writes the list now. Raises platform::EKeyStoreError when it cannot be written (nothing is then
  // written); a read-only object writes nothing and raises nothing. After a successful save the
  // release saves again only when the list has changed since.
  virtual void SaveChanges() = 0;
};

class TVESKServices_Common_Settings : public IVESKServices_Common_Settings {
public:
  // Loads the list; a writable object saves it on destruction.
  explicit TVESKServices_Common_Settings(bool aReadOnly);
  ~TVESKServices_Common_Settings() override;
  TVESKServices_Common_Settings(const TVESKServices_Common_Settings &) = delete;
  TVESKServices_Common_Settings &operator=(const TVESKServices_Common_Settings &) = delete;

  std::shared_ptr<IVESKServices_ServiceItems> GetServiceItems() const override { return FServiceItems; }
  std::vector<std::string> LoadErrors() const override { return FLoadErrors; }
  std::vector<std::string> SkippedSubKeys() const override { return FSkippedSubKeys; }
  void SaveChanges() override;

private:
  void Load();
  void Save();

  uint8_t FChangedProperties = 0; // bit cpServices
  bool FReadOnly;
  std::shared_ptr<TVESKServices_ServiceItems> FServiceItems;
  std::vector<std::string> FLoadErrors;
  std::vector<std::string> FSkippedSubKeys;
};

std::shared_ptr<IVESKServices_Common_Settings> GetCommonSettings(bool aReadOnly);

// Makes the key store that the settings objects load from and save to; empty restores the machine
// store. Any thread; objects already created keep the store they were made with.
using TCommonSettingsKeyStoreFactory = std::function<std::unique_ptr<platform::KeyStore>()>;
void SetCommonSettingsKeyStore(TCommonSettingsKeyStoreFactory aFactory);

// Key store paths of the list.
inline constexpr const char *GuardianSettingsKey = "Software\\VESK Software\\VESKServiceGuardian";
inline constexpr const char *MonitoredServicesKey =
    "Software\\VESK Software\\VESKServiceGuardian\\MonitoredServices";

} // namespace vesk::config
