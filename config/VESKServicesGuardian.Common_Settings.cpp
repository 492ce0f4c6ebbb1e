/*
 * Holds the monitored services as entries in a list and synchronises that list with the key store.
 * A setter marks its property in the entry's change set and tells the list, whose change event
 * marks the settings object; the destructor saves when that mark is set. Load fills the entries
 * under a loading count, which keeps stored values from counting as changes. SaveChanges compares
 * the entries with the store and gathers deletions and writes into one batch. The change sets and
 * the list of deleted GUIDs are cleared only after that batch has been applied, so a failed save
 * can be repeated.
 */
#include "config/VESKServicesGuardian.Common_Settings.h"

#include "base/qv_Password_Tools.h"
#include "base/qv_VersionInfo.h"
#include "config/VESK_Services.Helpers.StringHelper.h"
#include "platform/EventLog.h"
#include "platform/KeyStore.h"
#include "platform/KeyTexts.h"
#include "platform/ServiceManager.h"
#include "platform/TextEncoding.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace vesk::config {

namespace {

// Serialises every load and save of this process.
std::mutex gListLock;

// Separate from gListLock because openStore runs while that lock is held, and a std::mutex must
// not be locked twice by one thread.
std::mutex gStoreFactoryLock;
TCommonSettingsKeyStoreFactory gStoreFactory;

// The factory is copied under the lock but called outside it, so a factory that takes time or
// calls SetCommonSettingsKeyStore itself cannot block here. Each load and each save opens its own
// store.
std::unique_ptr<platform::KeyStore> openStore() {
  TCommonSettingsKeyStoreFactory factory;
  {
    std::lock_guard guard(gStoreFactoryLock);
    factory = gStoreFactory;
  }
  return factory ? factory() : std::make_unique<platform::KeyStore>(platform::Hive::Machine);
}

// The service names are enciphered with the deployment's field key, the same for both programs.
std::shared_ptr<base::IPasswordEncoder> tokenEncoder() {
  return std::make_shared<base::TRijndaelEncoder>(platform::GetKeyText(platform::FieldKeyText));
}

std::string subKeyOf(const std::string &name) {
  return std::string(MonitoredServicesKey) + "\\" + name;
}

} // namespace

// ---- entry -------------------------------------------------------------------------------------

TVESKServices_ServiceItem::TVESKServices_ServiceItem(const std::shared_ptr<TVESKServices_ServiceItems> &aList)
    : FList(aList) {}

// While the loading count is above zero, the value being set is the stored one, so its mark is
// removed and the list hears nothing. Otherwise the mark is set and the list's event carries the
// change on to the settings object. An entry that has outlived its list still keeps its own mark.
void TVESKServices_ServiceItem::changed(TVESKServices_ServiceItem_ChangedProperty property) {
  if (FLoadingCnt > 0) {
    FChangedProperties.Exclude(property);
    return;
  }
  FChangedProperties.Include(property);
  if (auto list = FList.lock()) list->DoChanged();
}

void TVESKServices_ServiceItem::SetServiceGUID(const platform::TGUID &Value) {
  if (Value == FServiceGUID) return;
  FServiceGUID = Value;
  changed(cpServiceGUID);
}

std::string TVESKServices_ServiceItem::GetServiceName() const {
  return base::TPasswordTools::DecodeString(FServiceName, tokenEncoder());
}

// The change test in SetServiceToken compares enciphered texts, not plain names.
void TVESKServices_ServiceItem::SetServiceName(const std::string &Value) {
  SetServiceToken(base::TPasswordTools::EncodeString(Value, tokenEncoder()));
}

void TVESKServices_ServiceItem::SetServiceToken(const std::string &Value) {
  if (Value == FServiceName) return;
  FServiceName = Value;
  changed(cpServiceName);
}

void TVESKServices_ServiceItem::SetState(int32_t Value) {
  if (Value == FState) return;
  FState = Value;
  changed(cpState);
}

void TVESKServices_ServiceItem::SetProperties(int32_t Value) {
  if (Value == FProperties) return;
  FProperties = Value;
  changed(cpProperties);
}

// A surplus call is ignored. A negative count would make the next BeginLoading return only to
// zero, and loaded values would then count as changes.
void TVESKServices_ServiceItem::EndLoading() {
  if (FLoadingCnt > 0) --FLoadingCnt;
}

// The name is deciphered inside the try, so a token that cannot be deciphered gives an empty path
// just as an unknown service does.
std::string TVESKServices_ServiceItem::GetImagePath() const {
  try {
    return platform::Trim(platform::TServiceManager().Query(GetServiceName()).Executable.string());
  } catch (const std::exception &) {
    return {};
  }
}

// The image path may be enclosed in quotes, which have to go before the file system is asked. The
// two fallbacks differ: "N/A" means there is no such file, an empty text that the file has no
// readable version.
std::string TVESKServices_ServiceItem::GetFileVersion() const {
  const std::string path = TVESK_Services_StringHelper(GetImagePath()).DeQuotedString('"');
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return "N/A";
  try {
    return base::TVersionInfo(path).FileVersion();
  } catch (const std::exception &) {
    return {}; // a file without a readable version record
  }
}

std::string TVESKServices_ServiceItem::GetDescription() const {
  try {
    return platform::TServiceManager().Query(GetServiceName()).Description;
  } catch (const std::exception &) {
    return {};
  }
}

// ---- list --------------------------------------------------------------------------------------

std::shared_ptr<TVESKServices_ServiceItems> TVESKServices_ServiceItems::Create() {
  return base::NewInterfaced<TVESKServices_ServiceItems>();
}

void TVESKServices_ServiceItems::DoChanged() {
  if (FOnChanged) FOnChanged(*this);
}

// The list must be owned by a shared_ptr, as Create arranges, or shared_from_this raises. The
// entry joins the list, and the change event fires, before the caller has given it a GUID.
IVESKServices_ServiceItemPtr TVESKServices_ServiceItems::AddNew() {
  auto self = std::static_pointer_cast<TVESKServices_ServiceItems>(shared_from_this());
  auto item = std::make_shared<TVESKServices_ServiceItem>(self);
  IVESKServices_ServiceItemPtr entry = item;
  if (IndexOf(entry) < 0) Add(entry);
  return entry;
}

void TVESKServices_ServiceItems::Delete(int Index) {
  if (Index < 0) return;
  const IVESKServices_ServiceItemPtr item = GetItem(Index); // raises beyond the count
  // The GUID has to be recorded while the entry is still at hand; SaveChanges finds the subkeys to
  // remove through this list alone.
  FDeletedServices->Add(item->GetServiceGUID().ToString());
  TInterfacedList::Delete(Index);
}

void TVESKServices_ServiceItems::RemoveByGUID(const platform::TGUID &aGUID) {
  const int index = IndexOfGUID(aGUID);
  if (index >= 0) Delete(index);
}

// Returns the first match, so with duplicate GUIDs RemoveByGUID takes out one entry per call.
int TVESKServices_ServiceItems::IndexOfGUID(const platform::TGUID &aGUID) const {
  for (int i = 0; i < GetCount(); ++i)
    if (GetItem(i)->GetServiceGUID() == aGUID) return i;
  return -1;
}

void TVESKServices_ServiceItems::Notify(const IVESKServices_ServiceItemPtr &Item,
                                        base::TCollectionNotification Action) {
  TInterfacedList::Notify(Item, Action);
  if (Action == base::cnAdded || Action == base::cnRemoved || Action == base::cnExtracted) DoChanged();
}

// ---- settings ----------------------------------------------------------------------------------

TVESKServices_Common_Settings::TVESKServices_Common_Settings(bool aReadOnly)
    : FReadOnly(aReadOnly), FServiceItems(TVESKServices_ServiceItems::Create()) {
  // Connected before Load so that the list is never without its listener. On a read-only object
  // the mark has no effect, because SaveChanges returns before looking at anything.
  FServiceItems->SetOnChanged(
      [this](TVESKServices_ServiceItems &) { FChangedProperties |= 1u << cpServices; });
  FChangedProperties |= 1u << cpServices; // a writable object always saves on release
  // If this raises, construction fails and the destructor does not run, so a list that could not
  // be read is not written back.
  Load();
}

TVESKServices_Common_Settings::~TVESKServices_Common_Settings() {
  // The list may outlive this object in other hands; its event must not call back into it.
  FServiceItems->SetOnChanged(nullptr);
  if (FChangedProperties != 0) {
    try {
      Save();
    } catch (...) {
      // a destructor cannot report; a save that cannot write reports nothing anyway
    }
  }
}

void TVESKServices_Common_Settings::Load() {
  std::lock_guard guard(gListLock);
  const auto storeHolder = openStore();
  const platform::KeyStore &store = *storeHolder;
  // A store without these keys, as before the first save, gives an empty list and no error.
  if (!store.KeyExists(GuardianSettingsKey) || !store.KeyExists(MonitoredServicesKey)) return;
  for (const std::string &name : store.SubKeyNames(MonitoredServicesKey)) {
    const std::string key = subKeyOf(name);
    if (!store.KeyExists(key)) continue; // gone since the names were read
    const auto entry = FServiceItems->AddNew();
    auto &item = dynamic_cast<TVESKServices_ServiceItem &>(*entry);
    item.BeginLoading();
    // Each value read counts as stored: its change leaves the entry's change set.
    auto loaded = [&item](TVESKServices_ServiceItem_ChangedProperty property) {
      // The setters alone do not clear every mark. A new entry starts with GUID, name and state
      // marked, and SetState(0) returns early because the state is already 0, so its mark would
      // stay and the next save would write the state again.
      auto changes = item.GetChangedProperties();
      changes.Exclude(property);
      item.SetChangedProperties(changes);
    };
    try {
      if (const auto guidText = store.ReadString(key, "")) {
        const auto guid = platform::TGUID::FromString(*guidText);
        // Only the braced form is accepted: 32 digits, 4 hyphens and 2 braces make 38 characters.
        // SaveChanges builds subkey names from the GUID's own text, so other spellings are treated
        // as damage.
        if (!guid || guidText->size() != 38 || guidText->front() != '{')
          throw std::runtime_error("'" + *guidText + "' is not a valid GUID value");
        item.SetServiceGUID(*guid);
        loaded(cpServiceGUID);
      }
      if (const auto token = store.ReadString(key, "ServiceToken")) {
        item.SetServiceToken(*token);
        loaded(cpServiceName);
      }
      // A value that is absent keeps the entry's default, and for the state also its initial mark;
      // the next save then adds it to the store.
      if (const auto state = store.ReadInt32(key, "State")) {
        item.SetState(*state);
        loaded(cpState);
      }
      if (const auto properties = store.ReadInt32(key, "Properties")) {
        item.SetProperties(*properties);
        loaded(cpProperties);
      }
      item.EndLoading();
    } catch (const std::exception &e) {
      item.EndLoading();
      // Skipped, not deleted: the damaged subkey stays as it is for someone to look at.
      FServiceItems->Extract(entry);
      const std::string text = "Monitored service entry \"" + name + "\" skipped: " + e.what();
      FLoadErrors.push_back(text);
      FSkippedSubKeys.push_back(name);
      platform::LogEvent(program_invocation_short_name, platform::EventType::Warning, text);
    }
  }
}

// Used by the destructor. A caller that needs to learn of a failure goes to SaveChanges directly.
void TVESKServices_Common_Settings::Save() {
  try {
    SaveChanges();
  } catch (const std::exception &) {
    // Without write access to the machine store nothing is written and nothing reported.
  }
}

void TVESKServices_Common_Settings::SaveChanges() {
  if (FReadOnly) return;
  std::lock_guard guard(gListLock);
  const auto storeHolder = openStore();
  platform::KeyStore &store = *storeHolder;
  {
    // Nothing reaches the store until Apply. An exception while the batch is being built, for
    // example from deciphering a name, leaves the store, the deleted list and the change sets as
    // they were.
    platform::KeyStoreBatch batch;
    batch.CreateKey(MonitoredServicesKey);
    const auto deleted = FServiceItems->GetDeletedServices();
    // An entry that was added and removed again before any save has no subkey, so there is nothing
    // to delete for it.
    for (const std::string &guidText : deleted->ToArray())
      if (store.KeyExists(subKeyOf(guidText))) batch.DeleteKey(subKeyOf(guidText));

    // Pairs an entry with the marks it will have after a successful save. They are set only once
    // Apply has returned.
    struct Written {
      std::shared_ptr<TVESKServices_ServiceItem> item;
      TVESKServices_ServiceItem_ChangedProperties remaining;
    };
    std::vector<Written> written;
    for (const auto &entry : FServiceItems->ToArray()) {
      auto item = std::dynamic_pointer_cast<TVESKServices_ServiceItem>(entry);
      const std::string guidText = item->GetServiceGUID().ToString();
      const std::string key = subKeyOf(guidText);
      auto changes = item->GetChangedProperties();
      batch.CreateKey(key);

      const auto storedGuid = store.ValueExists(key, "") ? store.ReadValue(key, "") : std::nullopt;
      if (!storedGuid || storedGuid->text.empty() || changes.Contains(cpServiceGUID) ||
          storedGuid->text != guidText)
        batch.Write(key, "", platform::KeyValue::String(guidText));
      changes.Exclude(cpServiceGUID);

      // Written on every save, while the other values are written only under a condition.
      batch.Write(key, "ServiceToken", platform::KeyValue::String(item->GetServiceToken()));
      changes.Exclude(cpServiceName);

      // The plain name is derived from the token and has no mark of its own, so comparing it with
      // the stored text is what decides whether it is written.
      const std::string plainName = item->GetServiceName();
      const auto storedName = store.ReadValue(key, "ServiceName");
      if (!storedName || storedName->text != plainName)
        batch.Write(key, "ServiceName", platform::KeyValue::String(plainName));

      // The stored state is not compared. If this entry's state was not changed, a different state
      // saved by another object in the meantime survives.
      if (!store.ValueExists(key, "State") || changes.Contains(cpState))
        batch.Write(key, "State", platform::KeyValue::Int32(item->GetState()));
      changes.Exclude(cpState);

      // Here the stored value is compared too, so one that differs or has the wrong type is
      // replaced even when this entry was not changed.
      const auto storedProperties = store.ReadValue(key, "Properties");
      if (!storedProperties || changes.Contains(cpProperties) ||
          storedProperties->type != platform::KeyValueType::Int32 ||
          storedProperties->number != item->GetProperties())
        batch.Write(key, "Properties", platform::KeyValue::Int32(item->GetProperties()));
      changes.Exclude(cpProperties);
      written.push_back({item, changes});
    }
    store.Apply(batch);
    // Clearing the deleted GUIDs keeps the next save from deleting a subkey that was created again
    // under the same GUID.
    deleted->Clear();
    for (auto &w : written)
      w.item->SetChangedProperties(w.remaining);
  }
  FChangedProperties = 0; // the list's change event sets it again
}

std::shared_ptr<IVESKServices_Common_Settings> GetCommonSettings(bool aReadOnly) {
  return std::make_shared<TVESKServices_Common_Settings>(aReadOnly);
}

void SetCommonSettingsKeyStore(TCommonSettingsKeyStoreFactory aFactory) {
  // Keeps openStore on another thread from copying the factory while it is being replaced.
  std::lock_guard guard(gStoreFactoryLock);
  gStoreFactory = std::move(aFactory);
}

} // namespace vesk::config
