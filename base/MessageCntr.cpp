#include "base/MessageCntr.h"

#include "platform/TextEncoding.h"

#include <algorithm>

namespace vesk::base {

TMessageObject::~TMessageObject() {
  OnChange = nullptr;
  if (fMessageList != nullptr) fMessageList->RemoveItem(this);
}

void TMessageObject::changed() {
  if (OnChange) OnChange(*this);
}

void TMessageObject::SetText(const std::string &value) {
  if (value == fText) return;
  fText = value;
  changed();
}

void TMessageObject::SetTitle(const std::string &value) {
  if (value == fTitle) return;
  fTitle = value;
  changed();
}

void TMessageObject::Assign(const TMessageObject &Source) {
  fText = Source.fText;
  changed();
}

void TMessageObject::SetParentComponent(TComponent *AParent) {
  if (fMessageList != nullptr) fMessageList->RemoveItem(this);
  if (auto *list = dynamic_cast<TMessageList *>(AParent)) list->AddItem(this);
}

TMessageList::~TMessageList() {
  Clear();
}

TMessageObject *TMessageList::Add(const std::string &AText) {
  auto *object = NewComponent<TMessageObject>(Owner());
  object->SetName(GetUniqueName(*object));
  try {
    fMessages.push_back(object);
  } catch (...) {
    object->Free();
    return nullptr;
  }
  object->fText = AText;
  object->fMessageList = this;
  return object;
}

int TMessageList::AddItem(TMessageObject *AMessageObject) {
  try {
    fMessages.push_back(AMessageObject);
  } catch (...) {
    return -1;
  }
  AMessageObject->fMessageList = this;
  return Count() - 1;
}

void TMessageList::RemoveItem(TMessageObject *AMessageObject) {
  std::erase(fMessages, AMessageObject);
  AMessageObject->fMessageList = nullptr;
}

void TMessageList::Delete(TMessageObject *AMessageObject) {
  if (IndexOf(AMessageObject) < 0) return;
  RemoveItem(AMessageObject);
  if (!AMessageObject->IsDestroying()) AMessageObject->Free();
}

void TMessageList::Clear() {
  while (!fMessages.empty()) {
    TMessageObject *object = fMessages.back();
    RemoveItem(object);
    if (!object->IsDestroying()) object->Free();
  }
}

int TMessageList::IndexOf(const TMessageObject *AMessageObject) const {
  const auto it = std::find(fMessages.begin(), fMessages.end(), AMessageObject);
  return it == fMessages.end() ? -1 : static_cast<int>(it - fMessages.begin());
}

TMessageObject *TMessageList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Argument out of range");
  return fMessages[static_cast<size_t>(Index)];
}

void TMessageList::SetItem(int Index, const TMessageObject &Value) {
  Items(Index)->Assign(Value);
}

TMessageObject *TMessageList::Find(const std::string &name) const {
  for (TMessageObject *object : fMessages)
    if (platform::SameTextAscii(object->Name(), name)) return object;
  return nullptr;
}

void AddMessages(TMessageList &AList, std::span<const TMessageDef> ADefs) {
  for (const TMessageDef &def : ADefs) {
    auto *object = NewComponent<TMessageObject>(AList.Owner());
    object->SetName(def.Name);
    object->SetText(def.Text);
    object->SetTitle(def.Title != nullptr ? def.Title : "");
    object->SetParentComponent(&AList);
  }
}

} // namespace vesk::base
