/*
 * Implements a list over a vector and a dictionary over a hash map, both behind abstract
 * interfaces. A change to a container's contents is made first and reported afterwards, through a
 * virtual notification method that forwards to an event when one is set; operations that merely
 * reorder the list report nothing. Range inserts into the list meet in one routine, and searching,
 * removing by value and default sorting share one stored comparer, while the dictionary relies on
 * hashing and ==. QueryInterface hands out a further reference to an object that a shared_ptr
 * already owns, so it fails for one on the stack.
 */
#pragma once
// Reference-counted generic containers: TInterfacedList<T> handed out as Iqv_List<T>, and
// TInterfacedDictionary<K,V> handed out as Iqv_Dictionary<K,V>.
//
// Ownership: a container lives as long as shared_ptr references to it exist. Create it with
// NewInterfaced<C>(...): its deleter empties the container first, through the virtual operations,
// so a derived class's Notify / KeyNotify / ValueNotify sees every item leave (a plain
// make_shared container still empties itself, but only its own notification and the OnNotify
// events run then). Items that are shared_ptrs are held as one reference per stored item.
//
// Equality and order: the list's comparer (three-way, negative / 0 / positive); by default T's own
// <=> or <, or == for types that only compare for equality (Sort and BinarySearch then raise
// std::logic_error). Interface items (shared_ptr) compare by identity, strings exactly.
//
// Raises: EArgumentOutOfRangeException "Argument außerhalb des Bereichs" for every index outside the
// list before anything changes; EListError "Eintrag nicht gefunden" / "Duplikate nicht zulässig"
// for the dictionary's GetItem / SetItem of a missing key and Add of a present key.
//
// Threads: the reference count is atomic (shared_ptr); the items are not guarded, a container shared
// between threads is locked by its user.

#include "base/qv_Generics.EnumeratorInterface.h"
#include "platform/Guid.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk::base {

// Derives from std::logic_error by way of std::out_of_range, whereas EListError is a
// std::runtime_error, so a handler for one does not catch the other.
class EArgumentOutOfRangeException : public std::out_of_range {
public:
  EArgumentOutOfRangeException() : std::out_of_range("Argument außerhalb des Bereichs") {}
};

class EListError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr int32_t S_OK = 0;
// The value does not fit a positive int32_t; the cast makes it negative (-2147467262), so result
// codes can be compared as signed numbers.
inline constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

// The containers below send cnAdded, cnExtracted and cnRemoved, in each case after the change is
// made. Replacing a value sends cnRemoved for the old one and then cnAdded for the new one.
enum TCollectionNotification { cnAdding, cnAdded, cnExtracting, cnExtracted, cnDeleting, cnRemoved };

template <class T> using TComparison = std::function<int(const T &, const T &)>;

// The branch is chosen at compile time from what T offers. With integers, (3, 7) gives -1, (7, 3)
// gives 1 and (7, 7) gives 0.
template <class T> int DefaultCompare(const T &left, const T &right) {
  if constexpr (std::three_way_comparable<T>) {
    const auto order = left <=> right;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
  } else if constexpr (requires { left < right; }) {
    return left < right ? -1 : right < left ? 1 : 0;
  } else {
    // Here 1 only means "different" and has no direction: swapping the arguments gives 1 again.
    // That is enough for IndexOf, but not for ordering, which is why requireOrder refuses such
    // types.
    return left == right ? 0 : 1;
  }
}

// An enumerator object that the caller owns.
template <class T> class TEnumerator {
public:
  virtual ~TEnumerator() = default;
  // Enumeration starts before the first item, so MoveNext has to succeed once before Current may
  // be read.
  virtual bool MoveNext() = 0;
  virtual T Current() const = 0;
};

// Creates a counted container whose deleter empties it through its virtual operations.
template <class C, class... A> std::shared_ptr<C> NewInterfaced(A &&...args) {
  // The shared_ptr is built from the raw pointer because it needs a custom deleter; this also sets
  // the weak reference that QueryInterface locks later.
  return std::shared_ptr<C>(new C(std::forward<A>(args)...), [](C *container) {
    try {
      // Must run before delete: once the destructor of a derived class has finished, virtual calls
      // no longer reach its overrides. An exception from a notification is swallowed, because a
      // deleter must not throw and the memory still has to be released.
      container->BeforeDestruction();
    } catch (...) {
    }
    delete container;
  });
}

// The function is not a template, so lists of different element types share this one id. A match
// says nothing about T; the type of the Obj parameter does.
inline const platform::TGUID &IID_Iqv_List() {
  static const platform::TGUID iid = *platform::TGUID::FromString("{DC10C71B-8880-4103-ADC2-D81A14966A8F}");
  return iid;
}
inline const platform::TGUID &IID_Iqv_Dictionary() {
  static const platform::TGUID iid = *platform::TGUID::FromString("{B8BF64D7-D847-424C-9E3F-234F74D49B19}");
  return iid;
}

template <class T> class Iqv_List {
public:
  virtual ~Iqv_List() = default;
  // S_OK and the list itself (one more reference) for IID_Iqv_List, else E_NOINTERFACE and empty.
  virtual int32_t QueryInterface(const platform::TGUID &IID, std::shared_ptr<Iqv_List<T>> &Obj) = 0;
  virtual int GetCount() const = 0;
  virtual int Add(const T &Value) = 0;
  virtual void Notify(const T &Item, TCollectionNotification Action) = 0;
  virtual T GetItem(int Index) const = 0;
  virtual void SetItem(int Index, const T &Value) = 0;
  virtual void AddRange(std::span<const T> Values) = 0;
  virtual void AddRange(Iqv_Enumeration<T> &Values) = 0;
  virtual void AddRange(const Iqv_List<T> &Values) = 0;
  virtual void Insert(int Index, const T &Value) = 0;
  virtual void InsertRange(int Index, std::span<const T> Values) = 0;
  virtual void InsertRange(int Index, Iqv_Enumeration<T> &Values) = 0;
  virtual void InsertRange(int Index, const Iqv_List<T> &Values) = 0;
  virtual int Remove(const T &Value) = 0;
  virtual void Delete(int Index) = 0;
  virtual void DeleteRange(int AIndex, int ACount) = 0;
  virtual T Extract(const T &Value) = 0;
  virtual void Exchange(int Index1, int Index2) = 0;
  virtual void Move(int CurIndex, int NewIndex) = 0;
  virtual T First() const = 0;
  virtual T Last() const = 0;
  virtual void Clear() = 0;
  virtual bool Contains(const T &Value) const = 0;
  virtual int IndexOf(const T &Value) const = 0;
  virtual int LastIndexOf(const T &Value) const = 0;
  virtual void Reverse() = 0;
  virtual void Sort() = 0;
  virtual void Sort(const TComparison<T> &AComparer) = 0;
  virtual bool BinarySearch(const T &Item, int &FoundIndex) const = 0;
  virtual bool BinarySearch(const T &Item, int &FoundIndex, const TComparison<T> &AComparer) const = 0;
  virtual void TrimExcess() = 0;
  virtual std::vector<T> ToArray() const = 0;
  // Walks the live list by index, reading the count anew at each step.
  // Requires: the enumerator does not outlive the list.
  virtual std::unique_ptr<TEnumerator<T>> GetEnumerator() const = 0;
};

// Iqv_List is a virtual base so that an interface extending Iqv_List<T> can be implemented by a
// class derived from TInterfacedList<T>, whose operations then serve both.
template <class T>
class TInterfacedList : public virtual Iqv_List<T>, public std::enable_shared_from_this<TInterfacedList<T>> {
public:
  using TNotifyEvent = std::function<void(const T &Item, TCollectionNotification Action)>;

  TInterfacedList() : FComparer(DefaultCompare<T>) {}
  explicit TInterfacedList(TComparison<T> AComparer) : FComparer(std::move(AComparer)) {}
  // Empties the list; a derived Notify only runs when the list came from NewInterfaced.
  ~TInterfacedList() override { Clear(); }

  TNotifyEvent OnNotify;

  // Runs while the object is still complete. An override should still call this one, or the
  // remaining items leave without the derived notification. The destructor's own Clear then finds
  // an empty list and reports nothing.
  virtual void BeforeDestruction() { Clear(); }

  int32_t QueryInterface(const platform::TGUID &IID, std::shared_ptr<Iqv_List<T>> &Obj) override {
    Obj.reset();
    if (IID != IID_Iqv_List()) return E_NOINTERFACE;
    // lock() gives an empty pointer when no shared_ptr owns the list, or when the last one has
    // just gone and the deleter is running. The caller then gets E_NOINTERFACE instead of a
    // dangling pointer.
    Obj = this->weak_from_this().lock();
    return Obj ? S_OK : E_NOINTERFACE;
  }

  int GetCount() const override { return static_cast<int>(FItems.size()); }
  int Add(const T &Value) override {
    FItems.push_back(Value);
    Notify(FItems.back(), cnAdded);
    return GetCount() - 1;
  }
  void Notify(const T &Item, TCollectionNotification Action) override {
    if (OnNotify) OnNotify(Item, Action);
  }
  T GetItem(int Index) const override { return FItems[checked(Index)]; }
  // The new value is already in place when the old one is reported as removed. FItems[at] is read
  // again for the second notification, so a handler for the first must not shorten the list.
  void SetItem(int Index, const T &Value) override {
    const size_t at = checked(Index);
    T old = std::exchange(FItems[at], Value);
    Notify(old, cnRemoved);
    Notify(FItems[at], cnAdded);
  }
  void AddRange(std::span<const T> Values) override { InsertRange(GetCount(), Values); }
  void AddRange(Iqv_Enumeration<T> &Values) override { InsertRange(GetCount(), Values); }
  void AddRange(const Iqv_List<T> &Values) override { InsertRange(GetCount(), Values); }
  // Index may equal the count, which appends. In a list of 3, index 3 is valid and index 4 raises.
  void Insert(int Index, const T &Value) override {
    const size_t at = checkedInsert(Index);
    FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(at), Value);
    Notify(FItems[at], cnAdded);
  }
  void InsertRange(int Index, std::span<const T> Values) override {
    const std::vector<T> copy(Values.begin(), Values.end()); // the values may be our own items
    insertAll(Index, copy);
  }
  void InsertRange(int Index, Iqv_Enumeration<T> &Values) override {
    // Checked before the enumeration starts, so a bad index raises without consuming any values.
    // insertAll checks again, since the count is only certain once the enumeration is done.
    checkedInsert(Index);
    std::vector<T> copy;
    // Values are collected first, because the enumeration may walk this very list, and inserting
    // during the walk would change what it sees. If it raises, nothing has been inserted.
    for (auto e = Values.GetEnumerator(); e->MoveNext();)
      copy.push_back(e->GetCurrent());
    insertAll(Index, copy);
  }
  // ToArray returns a copy, so a list can be inserted into itself: [a, b] inserted into itself at
  // 1 gives [a, a, b, b].
  void InsertRange(int Index, const Iqv_List<T> &Values) override { insertAll(Index, Values.ToArray()); }
  // Removes only the first item that compares equal and returns the index it had, or -1 when there
  // is none. Later duplicates stay.
  int Remove(const T &Value) override {
    const int index = IndexOf(Value);
    if (index >= 0) Delete(index);
    return index;
  }
  void Delete(int Index) override {
    const size_t at = checked(Index);
    // The item is moved out before the erase so that it outlives its slot and can still be passed
    // to Notify, which then sees the list without it.
    T old = std::move(FItems[at]);
    FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(at));
    Notify(old, cnRemoved);
  }
  void DeleteRange(int AIndex, int ACount) override {
    // Written as a subtraction because AIndex + ACount could overflow for large arguments. With 5
    // items, (3, 2) passes since 3 > 3 is false, and (3, 3) raises since 3 > 2. An empty range at
    // the very end, (5, 0), is valid and does nothing.
    if (AIndex < 0 || ACount < 0 || AIndex > GetCount() - ACount) throw EArgumentOutOfRangeException();
    if (ACount == 0) return;
    const auto first = FItems.begin() + AIndex;
    std::vector<T> old(std::make_move_iterator(first), std::make_move_iterator(first + ACount));
    // The whole range is gone before the first notification, so a handler never sees a
    // half-deleted list. If a handler raises, the items stay deleted and the rest of them go
    // unreported.
    FItems.erase(first, first + ACount);
    for (const T &item : old)
      Notify(item, cnRemoved);
  }
  // Takes the first equal item out and hands it to the caller, reported as cnExtracted instead of
  // cnRemoved so that a handler can tell a transfer from a removal. Without a match the result is
  // T{} and nothing is reported, so use Contains first where T{} is a legal item.
  T Extract(const T &Value) override {
    const int index = IndexOf(Value);
    if (index < 0) return T{};
    T item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    Notify(item, cnExtracted);
    return item;
  }
  void Exchange(int Index1, int Index2) override {
    std::swap(FItems[checked(Index1)], FItems[checked(Index2)]);
  }
  void Move(int CurIndex, int NewIndex) override {
    // Both indexes are checked against the full list before anything moves.
    const size_t from = checked(CurIndex), to = checked(NewIndex);
    T item = std::move(FItems[from]);
    FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(from));
    // NewIndex is the final position, counted after the item was taken out. Move(0, 2) on [a, b,
    // c, d] goes through [b, c, d] to [b, c, a, d].
    FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(to), std::move(item));
  }
  T First() const override { return GetItem(0); }
  // An empty list asks for index -1, which raises just as First does with index 0.
  T Last() const override { return GetItem(GetCount() - 1); }
  void Clear() override {
    DeleteRange(0, GetCount());
    // Also gives back the capacity, as a request to the vector that it may decline.
    TrimExcess();
  }
  bool Contains(const T &Value) const override { return IndexOf(Value) >= 0; }
  int IndexOf(const T &Value) const override {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FComparer(FItems[i], Value) == 0) return static_cast<int>(i);
    return -1;
  }
  int LastIndexOf(const T &Value) const override {
    // The test runs before the decrement takes effect in the body, so the unsigned counter works
    // down to 0 and an empty list skips the loop.
    for (size_t i = FItems.size(); i-- > 0;)
      if (FComparer(FItems[i], Value) == 0) return static_cast<int>(i);
    return -1;
  }
  void Reverse() override { std::reverse(FItems.begin(), FItems.end()); }
  void Sort() override { Sort(FComparer); }
  void Sort(const TComparison<T> &AComparer) override {
    // Looks at T and not at the comparer, so passing a comparer of your own does not lift the
    // restriction.
    requireOrder();
    // Stable: items that compare equal keep their relative order.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [&](const T &a, const T &b) { return AComparer(a, b) < 0; });
  }
  bool BinarySearch(const T &Item, int &FoundIndex) const override {
    return BinarySearch(Item, FoundIndex, FComparer);
  }
  // Requires the list to be sorted by the same comparer. FoundIndex is the first position whose
  // item is not less than Item, set on a miss too, where it is the place to insert. In [10, 20,
  // 30], searching 20 gives true and 1, 25 gives false and 2, and 40 gives false and 3, which is
  // the count.
  bool BinarySearch(const T &Item, int &FoundIndex, const TComparison<T> &AComparer) const override {
    requireOrder();
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), Item,
                                     [&](const T &a, const T &b) { return AComparer(a, b) < 0; });
    FoundIndex = static_cast<int>(it - FItems.begin());
    return it != FItems.end() && AComparer(*it, Item) == 0;
  }
  void TrimExcess() override { FItems.shrink_to_fit(); }
  std::vector<T> ToArray() const override { return FItems; }
  std::unique_ptr<TEnumerator<T>> GetEnumerator() const override {
    return std::make_unique<Enumerator>(*this);
  }

  // Read access for range-for over the object form.
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  class Enumerator : public TEnumerator<T> {
  public:
    explicit Enumerator(const TInterfacedList &list) : list_(list) {}
    bool MoveNext() override {
      // On the last item the index stays put, so Current keeps returning that item after MoveNext
      // has answered false. Items appended later are still reached by calling MoveNext again.
      if (index_ + 1 >= list_.GetCount()) return false;
      ++index_;
      return true;
    }
    // Before the first MoveNext the index is -1 and GetItem raises.
    T Current() const override { return list_.GetItem(index_); }

  private:
    const TInterfacedList &list_;
    int index_ = -1;
  };

  size_t checked(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= FItems.size()) throw EArgumentOutOfRangeException();
    return static_cast<size_t>(Index);
  }
  size_t checkedInsert(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) > FItems.size()) throw EArgumentOutOfRangeException();
    return static_cast<size_t>(Index);
  }
  void insertAll(int Index, const std::vector<T> &values) {
    const size_t at = checkedInsert(Index);
    // All values go in before the first notification. Inserting [b, c] at 1 into [a, d] gives [a,
    // b, c, d], and then items 1 and 2 are reported; the loop reads them by position, so a handler
    // must not shift them.
    FItems.insert(FItems.begin() + static_cast<ptrdiff_t>(at), values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i)
      Notify(FItems[at + i], cnAdded);
  }
  static void requireOrder() {
    if constexpr (!std::three_way_comparable<T> && !requires(const T &a) { a < a; })
      throw std::logic_error("element type has no order");
  }

  // Decides what counts as equal as well as the order. With a comparer that ignores case,
  // Remove("ABC") deletes an item "abc".
  TComparison<T> FComparer;
  std::vector<T> FItems;
};

template <class K, class V> struct TPair {
  K Key;
  V Value;
  bool operator==(const TPair &) const = default;
};

template <class K, class V> class Iqv_Dictionary {
public:
  virtual ~Iqv_Dictionary() = default;
  virtual int32_t QueryInterface(const platform::TGUID &IID, std::shared_ptr<Iqv_Dictionary<K, V>> &Obj) = 0;
  virtual V GetItem(const K &Key) const = 0;
  virtual void SetItem(const K &Key, const V &Value) = 0;
  virtual int GetCount() const = 0;
  virtual void Add(const K &Key, const V &Value) = 0;
  virtual void Remove(const K &Key) = 0;
  virtual TPair<K, V> ExtractPair(const K &Key) = 0;
  virtual void Clear() = 0;
  virtual void TrimExcess() = 0;
  virtual bool TryGetValue(const K &Key, V &Value) const = 0;
  virtual void AddOrSetValue(const K &Key, const V &Value) = 0;
  virtual bool TryAdd(const K &Key, const V &Value) = 0;
  virtual bool ContainsKey(const K &Key) const = 0;
  virtual bool ContainsValue(const V &Value) const = 0;
  virtual std::vector<TPair<K, V>> ToArray() const = 0;
  // Over a copy of the pairs taken when it was made.
  virtual std::unique_ptr<TEnumerator<TPair<K, V>>> GetEnumerator() const = 0;
};

template <class K, class V>
class TInterfacedDictionary : public Iqv_Dictionary<K, V>,
                              public std::enable_shared_from_this<TInterfacedDictionary<K, V>> {
public:
  using TKeyNotifyEvent = std::function<void(const K &, TCollectionNotification)>;
  using TValueNotifyEvent = std::function<void(const V &, TCollectionNotification)>;

  TInterfacedDictionary() = default;
  ~TInterfacedDictionary() override { Clear(); }

  TKeyNotifyEvent OnKeyNotify;
  TValueNotifyEvent OnValueNotify;

  // Called by the deleter of NewInterfaced, so that overrides of KeyNotify and ValueNotify still
  // run for the remaining pairs.
  virtual void BeforeDestruction() { Clear(); }
  virtual void KeyNotify(const K &Key, TCollectionNotification Action) {
    if (OnKeyNotify) OnKeyNotify(Key, Action);
  }
  virtual void ValueNotify(const V &Value, TCollectionNotification Action) {
    if (OnValueNotify) OnValueNotify(Value, Action);
  }

  int32_t QueryInterface(const platform::TGUID &IID, std::shared_ptr<Iqv_Dictionary<K, V>> &Obj) override {
    Obj.reset();
    if (IID != IID_Iqv_Dictionary()) return E_NOINTERFACE;
    Obj = this->weak_from_this().lock();
    return Obj ? S_OK : E_NOINTERFACE;
  }
  V GetItem(const K &Key) const override {
    const auto it = FItems.find(Key);
    if (it == FItems.end()) throw EListError("Eintrag nicht gefunden");
    return it->second;
  }
  // Replaces the value of a present key only; AddOrSetValue also accepts a new one. The key stays,
  // so only ValueNotify runs.
  void SetItem(const K &Key, const V &Value) override {
    const auto it = FItems.find(Key);
    if (it == FItems.end()) throw EListError("Eintrag nicht gefunden");
    V old = std::exchange(it->second, Value);
    ValueNotify(old, cnRemoved);
    ValueNotify(it->second, cnAdded);
  }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  void Add(const K &Key, const V &Value) override {
    if (!TryAdd(Key, Value)) throw EListError("Duplikate nicht zulässig");
  }
  void Remove(const K &Key) override {
    // Extracting the node takes the pair out of the map but keeps key and value alive until the
    // function returns, so both notifications get valid references. A missing key is ignored,
    // unlike in GetItem.
    auto node = FItems.extract(Key);
    if (node.empty()) return;
    KeyNotify(node.key(), cnRemoved);
    ValueNotify(node.mapped(), cnRemoved);
  }
  TPair<K, V> ExtractPair(const K &Key) override {
    auto node = FItems.extract(Key);
    // A missing key yields the key itself with V{} and no notification, so the result alone does
    // not show whether the pair existed.
    if (node.empty()) return {Key, V{}};
    KeyNotify(node.key(), cnExtracted);
    ValueNotify(node.mapped(), cnExtracted);
    return {std::move(node.key()), std::move(node.mapped())};
  }
  void Clear() override {
    std::unordered_map<K, V> old;
    // Swapping first means handlers see an empty dictionary, and may add new pairs without
    // disturbing the loop, which walks the detached map.
    old.swap(FItems);
    for (const auto &[key, value] : old) {
      KeyNotify(key, cnRemoved);
      ValueNotify(value, cnRemoved);
    }
  }
  void TrimExcess() override { FItems.rehash(0); }
  // On a miss Value keeps what the caller put there, so it can be preset with a default.
  bool TryGetValue(const K &Key, V &Value) const override {
    const auto it = FItems.find(Key);
    if (it == FItems.end()) return false;
    Value = it->second;
    return true;
  }
  void AddOrSetValue(const K &Key, const V &Value) override {
    if (ContainsKey(Key))
      SetItem(Key, Value);
    else
      TryAdd(Key, Value);
  }
  bool TryAdd(const K &Key, const V &Value) override {
    // try_emplace leaves a present entry as it is, which makes one lookup serve both as the
    // duplicate test and the insertion.
    const auto [it, added] = FItems.try_emplace(Key, Value);
    if (!added) return false;
    KeyNotify(it->first, cnAdded);
    // The iterator is used again after KeyNotify, so a key handler must not remove the new entry.
    ValueNotify(it->second, cnAdded);
    return true;
  }
  bool ContainsKey(const K &Key) const override { return FItems.contains(Key); }
  // Visits the pairs one by one and compares with V's own ==, so its cost grows with the count,
  // unlike ContainsKey.
  bool ContainsValue(const V &Value) const override {
    return std::any_of(FItems.begin(), FItems.end(), [&](const auto &pair) { return pair.second == Value; });
  }
  // The order of the pairs is that of the hash map: unspecified, and liable to change after
  // inserts or a rehash.
  std::vector<TPair<K, V>> ToArray() const override {
    std::vector<TPair<K, V>> pairs;
    pairs.reserve(FItems.size());
    for (const auto &[key, value] : FItems)
      pairs.push_back({key, value});
    return pairs;
  }
  std::unique_ptr<TEnumerator<TPair<K, V>>> GetEnumerator() const override {
    // The enumerator owns its copy, so the dictionary may change or even go away during the walk,
    // which the list's enumerator does not allow.
    return std::make_unique<Enumerator>(ToArray());
  }

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  class Enumerator : public TEnumerator<TPair<K, V>> {
  public:
    explicit Enumerator(std::vector<TPair<K, V>> pairs) : pairs_(std::move(pairs)) {}
    bool MoveNext() override {
      // index_ starts at the largest size_t, so index_ + 1 wraps to 0 on the first call. With no
      // pairs, 0 >= 0 ends the walk at once.
      if (index_ + 1 >= pairs_.size()) return false;
      ++index_;
      return true;
    }
    // Before the first MoveNext the index is out of range and at() raises std::out_of_range.
    TPair<K, V> Current() const override { return pairs_.at(index_); }

  private:
    std::vector<TPair<K, V>> pairs_;
    size_t index_ = static_cast<size_t>(-1);
  };

  // Keys need std::hash and ==; there is no comparer to replace them, so string keys are
  // case-sensitive.
  std::unordered_map<K, V> FItems;
};

using Iqv_StringDictionary = Iqv_Dictionary<std::string, std::string>;
using TInterfacedStringDictionary = TInterfacedDictionary<std::string, std::string>;

} // namespace vesk::base
