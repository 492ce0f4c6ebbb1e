/*
 * Keeps both directions of ownership in step: a constructor enters the component in its owner's
 * list, a destructor takes it out again. An owner that is destroyed frees what its list still
 * holds through Free, so the children's BeforeDestruction hooks run as well. GetUniqueName builds
 * on the same list, asking FindComponent for each candidate name.
 */
#include "base/qv_Classes.h"

#include "platform/TextEncoding.h"

#include <algorithm>

namespace vesk::base {

TComponent::TComponent(TComponent *AOwner) : FOwner(AOwner) {
  if (FOwner != nullptr) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  while (!FComponents.empty()) {
    TComponent *last = FComponents.back();
    FComponents.pop_back();
    last->FOwner = nullptr; // it must not come back to a list that is being emptied
    last->Free();
  }
  if (FOwner != nullptr) FOwner->Remove(this);
}

void TComponent::Free() {
  FDestroying = true;
  BeforeDestruction();
  delete this;
}

TComponent *TComponent::FindComponent(const std::string &name) const {
  if (name.empty()) return nullptr;
  for (TComponent *component : FComponents)
    if (platform::SameTextAscii(component->FName, name)) return component;
  return nullptr;
}

void TComponent::Remove(TComponent *component) {
  std::erase(FComponents, component);
}

void Tqv_CustomComponent::EndUpdate() {
  FUpdateCount = FUpdateCount > 0 ? FUpdateCount - 1 : 0;
}

std::string Tqv_CustomComponent::GetUniqueName(const TComponent &AComponent) {
  std::string stem = AComponent.ClassName();
  if (!stem.empty() && stem.front() == 'T') stem.erase(0, 1);
  const TComponent *owner = AComponent.Owner();
  // A TTimer whose owner already holds Timer1 and timer3 gets Timer2: the first gap wins.
  for (int number = 1;; ++number) {
    std::string name = stem + std::to_string(number);
    if (owner == nullptr || owner->FindComponent(name) == nullptr) return name;
  }
}

} // namespace vesk::base
