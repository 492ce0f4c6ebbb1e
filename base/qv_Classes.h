#pragma once
// Component base of the product's non-visual components, and the product's buffered file stream.
//
// TComponent is the small owner/name model the components rely on: a component created with an
// owner is owned by it and freed with it; names are looked up without regard to case. Components
// are made with NewComponent (which runs the AfterConstruction hook once the object is complete)
// and freed with Free or by their owner (which run BeforeDestruction first), because C++
// constructors and destructors cannot call a derived class's virtual hooks. A component without an
// owner belongs to its creator: hold it in a TComponentPtr.
//
// Threads: a component tree is used on one thread (its owner's).

#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::base {

class TComponent {
public:
  explicit TComponent(TComponent *AOwner);
  // Frees the owned components (last first), then leaves the owner.
  virtual ~TComponent();
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;

  // The class name of the most derived class, "T..." by convention; every component class overrides it.
  virtual std::string ClassName() const { return "TComponent"; }
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Runs BeforeDestruction, then deletes the object (which frees what it owns).
  void Free();
  bool IsDestroying() const { return FDestroying; }

  TComponent *Owner() const { return FOwner; }
  const std::string &Name() const { return FName; }
  void SetName(const std::string &name) { FName = name; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t tag) { FTag = tag; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent *Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
  // The owned component of that name (without regard to case), or nullptr.
  TComponent *FindComponent(const std::string &name) const;

private:
  void Remove(TComponent *component);

  TComponent *FOwner = nullptr;
  std::vector<TComponent *> FComponents;
  std::string FName;
  intptr_t FTag = 0;
  bool FDestroying = false;
};

struct TComponentFree {
  void operator()(TComponent *component) const {
    if (component != nullptr) component->Free();
  }
};
template <class T> using TComponentPtr = std::unique_ptr<T, TComponentFree>;

// Creates a component and runs its AfterConstruction hook. With an owner, the owner frees it.
template <class T, class... A> T *NewComponent(TComponent *AOwner, A &&...args) {
  T *component = new T(AOwner, std::forward<A>(args)...);
  try {
    component->AfterConstruction();
  } catch (...) {
    component->Free();
    throw;
  }
  return component;
}

// Base of the product's components: an update counter that never drops below 0 and the hooks
// DoCreate (after construction) and DoDestroy (before destruction), empty here.
class Tqv_CustomComponent : public TComponent {
public:
  explicit Tqv_CustomComponent(TComponent *AOwner) : TComponent(AOwner) {}
  std::string ClassName() const override { return "Tqv_CustomComponent"; }
  void AfterConstruction() override { DoCreate(); }
  void BeforeDestruction() override { DoDestroy(); }

  virtual void DoCreate() {}
  virtual void DoDestroy() {}
  virtual void BeginUpdate() { ++FUpdateCount; }
  // Only counts down; derived classes that act when updating ends override it.
  virtual void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }

  // ClassName of AComponent without a leading "T", followed by the lowest number from 1 that no
  // component of its owner bears (compared without regard to case).
  // Requires: AComponent has an owner.
  static std::string GetUniqueName(const TComponent &AComponent);

protected:
  int32_t FUpdateCount = 0;
};

class Tqv_Component : public Tqv_CustomComponent {
public:
  using Tqv_CustomComponent::Tqv_CustomComponent;
  std::string ClassName() const override { return "Tqv_Component"; }
};

// The product's own base of buffered file streams.
class TqvBufferedFileStream : public platform::TBufferedFileStream {
public:
  using platform::TBufferedFileStream::TBufferedFileStream;
};

} // namespace vesk::base
