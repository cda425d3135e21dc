#include "app/core/session/ContactShownNames.h"

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/core/services/Settings.h"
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
  Fixture() : model(settings), names(model, [](const ContactEntry& e) { return e.nameSort; }) {}
  QString shown(const QString& id) {
    const ContactEntry* e = model.findContact(id);
    return names.shown(*e, e->nameSort);
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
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

// A push brings names in other scripts: those that draw like a contact's
// name show both ids, those that only share letters with it do not.
TEST(ContactShownNamesTest, NamesInAnotherScriptThatLookTheSameShowTheirIds) {
  Fixture f;
  f.model.resetContacts({contact("bob@x", "Bob"), contact("paypal@x", "PayPal"), contact("ivan@x", "Ivan")});
  struct Case {
    const char* what;
    QString name;
    bool alike;
  };
  const Case cases[] = {
      {"a Cyrillic o", QString::fromUcs4(U"B\u043Eb"), true},
      {"Latin capitals ending in a Greek one", QString::fromUcs4(U"BO\u0392"), true},
      {"Cyrillic letters that spell another name", QString::fromUcs4(U"\u0412\u043E\u0432"), false},
      {"Cyrillic a, capital P", QString::fromUcs4(U"\u0420\u0430y\u0420\u0430l"), true},
      {"Ivan in Cyrillic", QString::fromUcs4(U"\u0418\u0432\u0430\u043D"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.model.addOrUpdateContact(contact("mallory@evil", c.name));
    EXPECT_EQ(f.shown("mallory@evil"), c.alike ? c.name + " (mallory@evil)" : c.name);
    const bool anyAlike = f.shown("bob@x") != "Bob" || f.shown("paypal@x") != "PayPal" || f.shown("ivan@x") != "Ivan";
    EXPECT_EQ(anyAlike, c.alike);
  }
  f.model.removeContact("mallory@evil");
  EXPECT_EQ(f.shown("bob@x"), "Bob");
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
