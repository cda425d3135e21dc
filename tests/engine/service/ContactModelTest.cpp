#include <gtest/gtest.h>

#include <sstream>

#include "engine/service/KorvaneXMLContact.h"

namespace korvane {
namespace {

using Contact = KorvaneXML::Contact;
using Profile = Contact::Profile;

TEST(ContactModel, ProtocolsFollowTheIds) {
  struct Case {
    const char* name;
    const char* sip;
    const char* jid;
    bool sipOk;
    bool jabberOk;
  } cases[] = {{"both", "sip:a@b", "a@b", true, true},
               {"no sip", "", "a@b", false, true},
               {"no jid", "sip:a@b", "", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Contact contact(nullptr, "a@b", c.sip, c.jid);
    EXPECT_EQ(contact.isSipProtocolSupported(), c.sipOk);
    EXPECT_EQ(contact.isJabberProtocolSupported(), c.jabberOk);
    EXPECT_EQ(static_cast<int>(contact.getSubscriptionState()), 1);
    EXPECT_TRUE(contact.displayInRoster);
    EXPECT_EQ(contact.getGroups().count(), 0);
  }
}

TEST(ContactModel, ListsStoreIndependentCopies) {
  Contact::GroupList groups;
  EXPECT_EQ(groups.push_back(std::string("Friends")), 0);
  EXPECT_EQ(groups.push_back(std::string("Work")), 1);
  Contact source(nullptr, "a@b", "sip:a@b", "a@b", KV_SubscriptionState(3), "Al", groups);
  KorvaneXML::ContactList list;
  EXPECT_EQ(list.push_back(source), 0);
  EXPECT_EQ(list.push_back(&source), 1);
  EXPECT_EQ(list.push_back(source), 2);
  source = Contact(nullptr, "changed", "", "");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].getId(), "a@b");
    ASSERT_EQ(list[i].getGroups().count(), 2);
    EXPECT_EQ(list[i].getGroups()[0], "Friends");
    EXPECT_EQ(list[i].getGroups()[1], "Work");
  }
  list[0].displayInRoster = false;
  EXPECT_TRUE(list[1].displayInRoster);

  Contact::GroupList three;
  for (const char* g : {"x", "y", "z"}) three.push_back(std::string(g));
  three = groups;
  ASSERT_EQ(three.count(), 2);
  EXPECT_EQ(three[1], "Work");
  auto& sameThree = three;
  three = sameThree;
  EXPECT_EQ(three.count(), 2);
}

TEST(ContactModel, ProfileDefaultsAndDeepCopy) {
  Profile p;
  EXPECT_EQ(p.name.visibility, 1);
  EXPECT_EQ(p.visibility, 1);
  EXPECT_EQ(p.gender.code, 0);
  EXPECT_EQ(p.contact_type, 0);
  EXPECT_FALSE(p.searchable);
  EXPECT_FALSE(p.system_entry);
  EXPECT_EQ(p.addresses.count() + p.telephones.count() + p.emails.count(), 0);

  Profile::Address home;
  home.street = "Main St 1";
  home.preferred = true;
  p.addresses.push_back(home);
  Profile::Telephone cell;
  cell.type = Profile::Telephone::kCell;
  cell.number = "+15551234";
  p.telephones.push_back(&cell);
  Profile copy(p);
  p.addresses[0].street = "elsewhere";
  ASSERT_EQ(copy.addresses.count(), 1);
  EXPECT_EQ(copy.addresses[0].street, "Main St 1");
  EXPECT_TRUE(copy.addresses[0].preferred);
  EXPECT_EQ(copy.telephones[0].type, 2);
}

TEST(ContactModel, ProfilePairAndPrinter) {
  Profile shadow;
  Contact::ProfilePair pair(nullptr, &shadow);
  EXPECT_FALSE(pair.profileAvailable());
  EXPECT_TRUE(pair.shadowProfileAvailable());
  EXPECT_EQ(pair.getShadowProfile(), &shadow);

  std::ostringstream out;
  out << Contact(nullptr, "id1", "sip:u@h", "u@h") << static_cast<const Contact*>(nullptr);
  EXPECT_EQ(out.str(), "Contact: id=id1\n  jabber_id=u@h\n  sip_uri=sip:u@h\n  nick_name=\n  state=1\nNULL\n");
}

}  // namespace
}  // namespace korvane
