/*
 * Follows an edited contact from its profile map to form fields, on to the update that is sent,
 * and back into a merged profile. The fields are first filled from the contact's own record, and
 * the update is then built by comparing the changed fields with that same record. Merging the
 * update over the record must show what the user typed and leave the rest alone.
 */
#include "app/core/rules/EditContactUpdate.h"

#include <gtest/gtest.h>

#include "app/core/services/ContactNames.h"
#include "app/core/session/ProfileCache.h"

namespace velto {
namespace {

// Number type 0 is the home phone and type 2 the mobile, as the removal test below relies on.
const QVariantMap kBobOwn{
    {"jabber_id", "bob@velto.test"},
    {"first_name", "Bob"},
    {"last_name", "Bauer"},
    {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", "+4930111"}},
                                   QVariantMap{{"type", 2}, {"number", "+49170222"}}}}};

TEST(EditContactUpdate, OnlyTheChangesAreSent) {
  editcontact::Fields f = editcontact::fieldsFrom(kBobOwn);
  QVariantMap u = editcontact::buildUpdate("bob@velto.test", f, kBobOwn);
  // With nothing edited only the key that names the contact remains.
  EXPECT_EQ(u.keys(), QStringList{"jabber_id"});
  f.firstName = "Robert";
  u = editcontact::buildUpdate("bob@velto.test", f, kBobOwn);
  EXPECT_EQ(u.value("first_name").toString(), "Robert");
  EXPECT_EQ(u.value("full_name").toString(), "Robert Bauer");
  // The names go together (the notes' names replace all of the profile's).
  EXPECT_EQ(u.value("last_name").toString(), "Bauer");
  EXPECT_FALSE(u.contains("telephoneList"));
}

// Only the first name changed: the notes merged over the profile keep the last name.
TEST(EditContactUpdate, ANewFirstNameKeepsTheLastNameInTheMerge) {
  editcontact::Fields f = editcontact::fieldsFrom(kBobOwn);
  f.firstName = "Robert";
  const QVariantMap merged = ProfileCache::mergeProfile(kBobOwn, editcontact::buildUpdate("bob@velto.test", f, kBobOwn));
  EXPECT_EQ(merged.value("first_name").toString(), "Robert");
  EXPECT_EQ(merged.value("last_name").toString(), "Bauer");
  EXPECT_EQ(merged.value("full_name").toString(), "Robert Bauer");
}

TEST(EditContactUpdate, AClearedHomeNumberIsSentAsItsRemovalAndTheMergeShowsNone) {
  editcontact::Fields f = editcontact::fieldsFrom(kBobOwn);
  f.home.clear();
  const QVariantMap u = editcontact::buildUpdate("bob@velto.test", f, kBobOwn);
  const QVariantList phones = u.value("telephoneList").toList();
  // Only the home entry is listed. The unchanged mobile is left out, and the merge still keeps it,
  // so a number missing from the list means "as before". Removal therefore needs an entry of its
  // own with an empty number.
  ASSERT_EQ(phones.size(), 1);
  EXPECT_EQ(phones[0].toMap().value("type").toInt(), 0);
  EXPECT_EQ(phones[0].toMap().value("number").toString(), "");
  const QVariantMap merged = ProfileCache::mergeProfile(kBobOwn, u);
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(merged);
  EXPECT_TRUE(numbers.home.isEmpty());
  EXPECT_EQ(numbers.mobile, "+49170222");
}

// The two stored phones are unchanged, so the edited address is entry 0 of the list. "sip:200" has
// no @ and keeps its prefix.
TEST(EditContactUpdate, SipPrefixDroppedOnlyWithAnAddress) {
  editcontact::Fields f = editcontact::fieldsFrom(kBobOwn);
  f.sip = "sip:bob@sip.velto.test";
  EXPECT_EQ(editcontact::buildUpdate("b", f, kBobOwn).value("telephoneList").toList()[0].toMap().value("number").toString(),
            "bob@sip.velto.test");
  f.sip = "sip:200";
  EXPECT_EQ(editcontact::buildUpdate("b", f, kBobOwn).value("telephoneList").toList()[0].toMap().value("number").toString(),
            "sip:200");
}

}  // namespace
}  // namespace velto
