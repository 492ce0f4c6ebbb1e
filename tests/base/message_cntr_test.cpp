// Named message texts: change notification, naming, ownership between list, objects and owner,
// formatting and raising.
#include "base/MessageCntr.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace vesk::base;

// The list belongs to the component held by owner, so list is a plain pointer that goes stale once
// owner is reset or the list is freed. The member order matters: the initializer of list already
// needs owner.
struct Owner {
  TComponentPtr<Tqv_Component> owner{NewComponent<Tqv_Component>(nullptr)};
  TMessageList *list = NewComponent<TMessageList>(owner.get());
};

TEST(MessageObject, NotifiesOnlyRealChangesAndAssignCopiesTheTextOnly) {
  Owner o;
  TMessageObject *a = o.list->Add("alt");
  int changes = 0;
  a->OnChange = [&](TMessageObject &sender) {
    EXPECT_EQ(&sender, a);
    ++changes;
  };
  a->SetText("alt");
  EXPECT_EQ(changes, 0);
  a->SetText("neu");
  EXPECT_EQ(changes, 1);
  a->SetTitle("Titel");
  EXPECT_EQ(changes, 2);

  TMessageObject *b = o.list->Add("anderer Text");
  // b gets a title of its own first, so that a title copied by Assign would show up below.
  b->SetTitle("eigener Titel");
  b->Assign(*a);
  EXPECT_EQ(b->Text(), "neu");
  EXPECT_EQ(b->Title(), "eigener Titel");
  o.list->SetItem(0, *o.list->Items(1)); // assigning an object to itself through the list
  EXPECT_EQ(changes, 3);
  EXPECT_THROW(o.list->Items(2), std::out_of_range);
  EXPECT_THROW(o.list->Items(-1), std::out_of_range);
}

TEST(MessageList, AddNamesTheLowestFreeNumberAmongTheOwnersComponents) {
  Owner o;
  NewComponent<Tqv_Component>(o.owner.get())->SetName("MessageObject1");
  // Takes number 3 although it is written in lower case: names are compared without regard to
  // case, so the second Add goes from 2 to 4.
  NewComponent<Tqv_Component>(o.owner.get())->SetName("messageobject3");
  EXPECT_EQ(o.list->Add("x")->Name(), "MessageObject2");
  EXPECT_EQ(o.list->Add("y")->Name(), "MessageObject4");
  EXPECT_EQ(o.list->Items(1)->Owner(), o.owner.get()); // owned by the owner, not the list
  EXPECT_EQ(o.list->Items(1)->GetParentComponent(), o.list);
}

TEST(MessageList, DeleteClearAndDestructionKeepListAndOwnerConsistent) {
  Owner o;
  TMessageObject *a = o.list->Add("a");
  TMessageObject *b = o.list->Add("b");
  // Counts the list and both objects, 3 in all; the later checks subtract what has been freed for
  // good, down to 0 when the list itself goes.
  const int components = o.owner->ComponentCount();

  // Has no owner, so the TComponentPtr frees it at the end; a Delete that freed it too would cause
  // a double free.
  TComponentPtr<TMessageObject> stranger{NewComponent<TMessageObject>(nullptr)};
  o.list->Delete(stranger.get()); // not in the list: nothing freed
  EXPECT_EQ(o.list->Count(), 2);

  b->Free(); // an object freed on its own leaves its list
  EXPECT_EQ(o.list->Count(), 1);
  EXPECT_EQ(o.owner->ComponentCount(), components - 1);

  o.list->Delete(a);
  EXPECT_EQ(o.list->Count(), 0);
  EXPECT_EQ(o.owner->ComponentCount(), components - 2);

  o.list->Add("c");
  o.list->Add("d");
  o.list->Free(); // the list frees what it still holds
  EXPECT_EQ(o.owner->ComponentCount(), components - 3);
}

TEST(MessageList, ObjectsMoveBetweenListsAndTheOwnerFreesEverything) {
  Owner o;
  TMessageList *other = NewComponent<TMessageList>(o.owner.get());
  TMessageObject *a = o.list->Add("a");
  a->SetParentComponent(other);
  EXPECT_EQ(o.list->Count(), 0);
  EXPECT_EQ(other->IndexOf(a), 0);
  // Without a parent the object is in no list but still lives, so it can be put into other again.
  a->SetParentComponent(nullptr);
  EXPECT_EQ(a->GetParentComponent(), nullptr);
  a->SetParentComponent(other);
  o.owner.reset(); // objects, lists and owner in any order; the sanitizer sees no use after free
}

TEST(MessageList, CodeTableBecomesNamedObjects) {
  Owner o;
  // The second entry leaves its title out, which reads back as an empty string.
  static constexpr TMessageDef defs[] = {
      {"MO_ERROR", "Fehler:\r\n%s", "Titel"},
      {"MO_SQL", "SELECT 1 FROM RDB$DATABASE"},
  };
  AddMessages(*o.list, defs);
  ASSERT_EQ(o.list->Count(), 2);
  TMessageObject *error = o.list->Find("mo_error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(o.owner->FindComponent("MO_ERROR"), error);
  EXPECT_EQ(error->Title(), "Titel");
  EXPECT_EQ(error->TextFmt({"kaputt"}), "Fehler:\r\nkaputt");
  EXPECT_THROW(error->TextFmt({}), std::invalid_argument);
  EXPECT_EQ(o.list->Find("MO_SQL")->Title(), "");
}

TEST(MessageObject, RaiseExceptionUsesTheGivenClassOrTheBaseOne) {
  Owner o;
  // RaiseException takes no arguments and leaves the placeholder as it is; RaiseExceptionFmt fills
  // it in.
  TMessageObject *a = o.list->Add("Wert %d fehlt");
  try {
    a->RaiseException();
    FAIL();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Wert %d fehlt");
  }
  // Proves that the call throws, so the try block after it needs no FAIL() and just reads the
  // message.
  EXPECT_THROW(a->RaiseExceptionFmt<std::logic_error>({7}), std::logic_error);
  try {
    a->RaiseExceptionFmt<std::logic_error>({7});
  } catch (const std::logic_error &e) {
    EXPECT_STREQ(e.what(), "Wert 7 fehlt");
  }
}

} // namespace
