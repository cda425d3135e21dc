#include "app/core/ContactShownNames.h"

#include <gtest/gtest.h>

#include "app/core/ContactListModel.h"
#include "platform/FakePreferences.h"

namespace velto {
namespace {

ContactEntry contact(const QString& id, const QString& name, QStringList groups = {}) {
  ContactEntry e;
  e.jabberId = id;
  e.nameSort = name;
  e.groups = std::move(groups);
  return e;
}

struct Fixture {
  Fixture() : model(prefs), names(model, [](const ContactEntry& e) { return e.nameSort; }) {}
  QString shown(const QString& id) {
    const ContactEntry* e = model.findContact(id);
    return names.shown(*e, e->nameSort);
  }
  platform::FakePreferences prefs;
  ContactListModel model;
  ContactShownNames names;
};

TEST(ContactShownNamesTest, LookalikesShowTheirIdsAsContactsComeChangeAndGo) {
  Fixture f;
  f.model.resetContacts({contact("alice@x", "alice"), contact("bob@x", "bob")});
  EXPECT_EQ(f.shown("alice@x"), "alice");

  // A push brings a lookalike; both rows show their ids.
  f.model.addOrUpdateContact(contact("fake@x", QString::fromUcs4(U"al\u200Bice")));
  EXPECT_EQ(f.shown("alice@x"), "alice (alice@x)");
  EXPECT_EQ(f.shown("fake@x"), "alice (fake@x)");

  // Renamed: no longer alike.
  f.model.updateContact("fake@x", [](ContactEntry& e) { e.nameSort = "mallory"; });
  EXPECT_EQ(f.shown("alice@x"), "alice");

  // Alike again, in two groups; leaving one group keeps it, removal drops it.
  f.model.addOrUpdateContact(contact("fake@x", "ALICE", {"A", "B"}));
  EXPECT_EQ(f.shown("alice@x"), "alice (alice@x)");
  f.model.addOrUpdateContact(contact("fake@x", "ALICE", {"B"}));
  EXPECT_EQ(f.shown("alice@x"), "alice (alice@x)");
  f.model.removeContact("fake@x");
  EXPECT_EQ(f.shown("alice@x"), "alice");
}

TEST(ContactShownNamesTest, OnlyTheContactsThatChangedAreNamedAgain) {
  Fixture f;
  QList<ContactEntry> many;
  for (int i = 0; i < 2000; ++i) many.append(contact(QString("c%1@x").arg(i), QString("Contact %1").arg(i)));
  f.model.resetContacts(many);
  f.shown("c0@x");
  const int afterReset = f.names.namings();
  EXPECT_EQ(afterReset, 2000);

  // A burst of pushes between two paints: each changed contact once, not the list.
  for (int i = 0; i < 50; ++i) f.model.addOrUpdateContact(contact(QString("new%1@x").arg(i), "Flood", {"Flood"}));
  f.model.updateContact("c7@x", [](ContactEntry& e) { e.nameSort = "Seven"; });
  f.shown("c1@x");
  EXPECT_EQ(f.names.namings(), afterReset + 51);
  EXPECT_EQ(f.shown("new3@x"), "Flood (new3@x)");

  // A paint with nothing changed names nobody.
  f.shown("c2@x");
  EXPECT_EQ(f.names.namings(), afterReset + 51);
}

}  // namespace
}  // namespace velto
