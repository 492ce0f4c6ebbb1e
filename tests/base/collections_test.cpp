/*
 * Pins down the behaviour of the interfaced list and dictionary: lifetime, index and key errors,
 * search, sorting, enumeration and the order of notifications. Containers come from NewInterfaced
 * and are held by shared pointers, so the last holder to let go destroys them. Tests that watch
 * this destruction keep their counter or log outside the inner block, because items and callbacks
 * still write to it while the container dies.
 */
#include "base/qv_Generics.Collections.h"

#include <gtest/gtest.h>

using namespace vesk::base;
using vesk::platform::TGUID;

namespace {

// Counts living objects in a counter of the test, which must outlive them. The implicit copy
// constructor would not count, so items are held through shared pointers and not copied.
struct Item {
  explicit Item(int &alive) : alive_(alive) { ++alive_; }
  ~Item() { --alive_; }
  int &alive_;
};

// A derived list that records what its own Notify sees, also while it is being destroyed.
class RecordingList : public TInterfacedList<std::string> {
public:
  explicit RecordingList(std::vector<std::string> &log) : log_(log) {}
  // Writes the number of the action followed by the item, so an added "a" becomes "1a"; the base
  // call comes after the record.
  void Notify(const std::string &item, TCollectionNotification action) override {
    log_.push_back(std::to_string(action) + item);
    TInterfacedList::Notify(item, action);
  }

private:
  std::vector<std::string> &log_;
};

} // namespace

TEST(InterfacedList, LifetimeReleasesInterfaceItems) {
  int alive = 0;
  {
    std::shared_ptr<Iqv_List<std::shared_ptr<Item>>> list =
        NewInterfaced<TInterfacedList<std::shared_ptr<Item>>>();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->Add(std::make_shared<Item>(alive)), 0);
    EXPECT_EQ(list->Add(std::make_shared<Item>(alive)), 1);
    EXPECT_EQ(alive, 2);
    auto other = list;
    // The second holder keeps the list and both items alive, so the counter falls to 0 only at the
    // end of the block.
    list.reset();
    EXPECT_EQ(alive, 2);
  }
  EXPECT_EQ(alive, 0);
}

TEST(InterfacedList, IndexErrorsChangeNothing) {
  auto list = NewInterfaced<TInterfacedList<std::string>>();
  EXPECT_THROW(list->First(), EArgumentOutOfRangeException);
  EXPECT_THROW(list->Last(), EArgumentOutOfRangeException);
  list->AddRange(std::vector<std::string>{"a", "b"});
  // With two items the valid indexes are 0 and 1, so these are the nearest wrong values on both
  // sides.
  for (int bad : {-1, 2}) {
    EXPECT_THROW(list->GetItem(bad), EArgumentOutOfRangeException);
    EXPECT_THROW(list->SetItem(bad, "x"), EArgumentOutOfRangeException);
    EXPECT_THROW(list->Delete(bad), EArgumentOutOfRangeException);
  }
  EXPECT_THROW(list->Insert(3, "x"), EArgumentOutOfRangeException);
  // Index 1 exists but a second item after it does not; the call must fail as a whole and not
  // delete "b" first.
  EXPECT_THROW(list->DeleteRange(1, 2), EArgumentOutOfRangeException);
  EXPECT_THROW(list->Move(0, 2), EArgumentOutOfRangeException);
  try {
    list->GetItem(5);
  } catch (const EArgumentOutOfRangeException &e) {
    EXPECT_STREQ(e.what(), "Argument außerhalb des Bereichs");
  }
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"a", "b"}));
}

TEST(InterfacedList, NotificationsReachADerivedNotify) {
  std::vector<std::string> log;
  {
    std::shared_ptr<Iqv_List<std::string>> list = NewInterfaced<RecordingList>(log);
    list->Add("a");
    list->Add("b");
    list->SetItem(0, "c");
    // A missing item is no error: Remove answers -1, Extract an empty string, and neither is
    // logged.
    EXPECT_EQ(list->Remove("zz"), -1);
    EXPECT_EQ(list->Extract("zz"), "");
    EXPECT_EQ(list->Extract("b"), "b");
    list->Insert(0, "d");
    list->Exchange(0, 1);
    list->Move(0, 1);
    EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"d", "c"}));
  }
  // Replacing logs the old item (5a) before the new one (1c), extraction has its own number (3b),
  // and Exchange and Move log nothing. The last two entries come from the destruction of the list
  // and still reach the derived Notify.
  EXPECT_EQ(log, (std::vector<std::string>{"1a", "1b", "5a", "1c", "3b", "1d", "5d", "5c"}));
}

TEST(InterfacedList, SearchSortAndEnumerate) {
  auto list = NewInterfaced<TInterfacedList<std::string>>();
  list->AddRange(std::vector<std::string>{"b", "a", "B", "a"});
  EXPECT_EQ(list->IndexOf("a"), 1);
  EXPECT_EQ(list->LastIndexOf("a"), 3);
  EXPECT_FALSE(list->Contains("A"));
  list->Sort();
  // The order goes by character code, so "B" stands before "a".
  EXPECT_EQ(list->ToArray(), (std::vector<std::string>{"B", "a", "a", "b"}));
  int found = -1;
  EXPECT_TRUE(list->BinarySearch("a", found));
  EXPECT_EQ(found, 1);
  EXPECT_FALSE(list->BinarySearch("ab", found));
  // A failed search gives the insertion position: "ab" belongs after both "a" at 1 and 2, so 3.
  // The hit above gave 1, the first of the equal items.
  EXPECT_EQ(found, 3);
  // The swapped comparison sorts downwards, giving b, a, a, B.
  list->Sort([](const std::string &l, const std::string &r) { return r.compare(l); });
  EXPECT_EQ(list->First(), "b");
  list->Reverse();
  EXPECT_EQ(list->Last(), "b");
  list->InsertRange(1, *list); // its own items, taken before the insertion
  EXPECT_EQ(list->GetCount(), 8);
  // The enumerator reads the live count at every step.
  auto e = list->GetEnumerator();
  int seen = 0;
  while (e->MoveNext()) {
    // Removes the last four of eight items during the first step, so the loop must stop after
    // four.
    if (seen++ == 0) list->DeleteRange(4, 4);
  }
  EXPECT_EQ(seen, 4);
  std::shared_ptr<Iqv_List<std::string>> same;
  EXPECT_EQ(list->QueryInterface(IID_Iqv_List(), same), S_OK);
  EXPECT_EQ(same.get(), list.get());
  // The two holders are list and same; the enumerator, still alive here, holds no share.
  EXPECT_EQ(list.use_count(), 2);
  EXPECT_EQ(list->QueryInterface(IID_Iqv_Dictionary(), same), E_NOINTERFACE);
  // A refused query also clears the pointer left from the successful one.
  EXPECT_EQ(same, nullptr);
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(InterfacedDictionary, LookupsAndErrors) {
  std::shared_ptr<Iqv_StringDictionary> dict = NewInterfaced<TInterfacedStringDictionary>();
  dict->Add("Key", "1");
  EXPECT_EQ(dict->GetItem("Key"), "1");
  try {
    // Keys are case-sensitive, so "key" does not find "Key".
    dict->GetItem("key");
    FAIL();
  } catch (const EListError &e) {
    EXPECT_STREQ(e.what(), "Eintrag nicht gefunden");
  }
  // SetItem changes existing keys only; AddOrSetValue below is the call that accepts both.
  EXPECT_THROW(dict->SetItem("other", "x"), EListError);
  try {
    dict->Add("Key", "2");
    FAIL();
  } catch (const EListError &e) {
    EXPECT_STREQ(e.what(), "Duplikate nicht zulässig");
  }
  std::string value;
  EXPECT_FALSE(dict->TryGetValue("key", value));
  dict->AddOrSetValue("Key", "3");
  EXPECT_TRUE(dict->TryGetValue("Key", value));
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(dict->TryAdd("Key", "4"));
  EXPECT_TRUE(dict->TryAdd("K2", "4"));
  EXPECT_TRUE(dict->ContainsValue("4"));
  EXPECT_FALSE(dict->ContainsValue("5"));
  dict->Remove("absent");
  // For a missing key the pair carries the requested key and an empty value.
  EXPECT_EQ(dict->ExtractPair("absent"), (TPair<std::string, std::string>{"absent", ""}));
  EXPECT_EQ(dict->ExtractPair("K2"), (TPair<std::string, std::string>{"K2", "4"}));
  EXPECT_EQ(dict->GetCount(), 1);
  auto e = dict->GetEnumerator();
  ASSERT_TRUE(e->MoveNext());
  EXPECT_EQ(e->Current().Value, "3");
  EXPECT_FALSE(e->MoveNext());
  std::shared_ptr<Iqv_StringDictionary> same;
  EXPECT_EQ(dict->QueryInterface(IID_Iqv_Dictionary(), same), S_OK);
  EXPECT_EQ(dict->QueryInterface(IID_Iqv_List(), same), E_NOINTERFACE);
}

TEST(InterfacedDictionary, ValueNotifications) {
  std::vector<std::string> log;
  {
    auto dict = NewInterfaced<TInterfacedStringDictionary>();
    dict->OnValueNotify = [&](const std::string &v, TCollectionNotification a) {
      log.push_back(std::to_string(a) + v);
    };
    dict->Add("k", "old");
    dict->SetItem("k", "new");
  }
  // The replaced value is reported before its successor, and 5new comes from the destruction of
  // the dictionary.
  EXPECT_EQ(log, (std::vector<std::string>{"1old", "5old", "1new", "5new"}));
}
