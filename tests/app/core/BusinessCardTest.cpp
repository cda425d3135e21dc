/*
 * Checks how contact data turns into a business card. fromProfile makes the name, location and
 * number slots out of a profile map, and fromRecord makes a card from a call record alone. Prices
 * follow a longer path: fromProfile lists the numbers with no known rate in ratesWanted,
 * callOutRates picks the usable entries from the answer, and applyCallOutRate writes one rate into
 * a finished card. The CardContext steers this with the domain that marks the own network, the
 * plan switch and an optional rate look-up.
 */
#include "app/core/rules/BusinessCard.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace businesscard;

// The domain in jid is compared with the context's xmppDomain: here "chat.example.net" counts as
// the own network and "pb.example.net" as another one. The name is fixed, so a test that needs a
// different one overwrites "full_name".
QVariantMap profile(const QString& jid, const QVariantList& phones, const QVariantList& addresses = {}) {
  return {{"jabber_id", jid}, {"full_name", "Bob Smith"}, {"telephoneList", phones}, {"addressList", addresses}};
}

// The expected pictures show how types map to slots: 8 is the computer call, 0 the home phone and
// 2 the mobile.
QVariantMap phone(int type, const char* number) { return {{"type", type}, {"number", number}}; }

// City and state are joined by a comma, and the country follows after two blanks when both are
// there. With only one of them a comma precedes the country, as in "Austin, US". No part at all
// gives an empty text.
TEST(BusinessCardTest, Location) {
  struct Case {
    ProfileAddress address;
    const char* text;
  };
  const Case cases[] = {
      {{.city = "Austin", .state = "TX", .country = "US"}, "Austin, TX  US"},
      {{.city = "Austin", .country = "US"}, "Austin, US"},
      {{.state = "TX", .country = "US"}, "TX, US"},
      {{.city = "Austin", .state = "TX"}, "Austin, TX"},
      {{.city = "Austin"}, "Austin"},
      {{.state = "TX"}, "TX"},
      {{.country = "US"}, "US"},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(location(c.address), c.text);
}

TEST(BusinessCardTest, SlotsInOrderWithTheHighlight) {
  CardContext c;
  c.xmppDomain = "chat.example.net";
  // The phones are listed as mobile, home, SIP, the reverse of the expected slots, to show that
  // the type decides the order and not the list.
  const QVariantMap p = profile("bob@pb.example.net", {phone(2, "+49 170 222"), phone(0, "+49 30 111"), phone(8, "200")},
                                {QVariantMap{{"locality", "Austin"}, {"region", "TX"}, {"country", "US"}}});
  // The highlight "+4930111" has no blanks but must match "+49 30 111", so numbers are compared
  // without their formatting. The slot still shows the number as the profile wrote it, and the
  // last field of CardSlot tells that it matched.
  const BusinessCard card = fromProfile(p, "+4930111", c);
  EXPECT_EQ(card.name, "Bob Smith");
  EXPECT_EQ(card.location, "Austin, TX  US");
  // Stops the test here if slots are absent, since the lines below index into the list.
  ASSERT_EQ(card.numberSlots.size(), 3);
  EXPECT_EQ(card.numberSlots[0], (CardSlot{"200", "computer", "Click to Call", false, false}));
  EXPECT_EQ(card.numberSlots[1], (CardSlot{"+49 30 111", "phone", "Click to Call", false, true}));
  EXPECT_EQ(card.numberSlots[2], (CardSlot{"+49 170 222", "mobile", "Click to Call", false, false}));

  // Without a SIP number home takes the first slot and mobile the second.
  const BusinessCard two = fromProfile(profile("bob@pb.example.net", {phone(2, "+49 170 222"), phone(0, "+49 30 111")}), "", c);
  ASSERT_EQ(two.numberSlots.size(), 2);
  EXPECT_EQ(two.numberSlots[0].picture, "phone");
  EXPECT_EQ(two.numberSlots[1].picture, "mobile");
}

TEST(BusinessCardTest, OwnNetworkNamesAndThePlan) {
  CardContext c;
  c.xmppDomain = "chat.example.net";
  c.planInterface = true;
  // Stands for a cache of rates. It is asked with the number as the profile wrote it, blanks
  // included, and nullopt means that no rate is known yet.
  c.callOutRate = [](const QString& number) -> std::optional<QString> {
    if (number == "+49 30 111") return QString("0");
    return std::nullopt;
  };
  // On the own network the first slot shows the user name "bob" instead of the SIP number 200, and
  // the highlight is matched against that name. The home number has the known rate "0" and is free
  // at once; "+49 170" has none, so it needs credits and goes into ratesWanted.
  const BusinessCard card = fromProfile(profile("bob@chat.example.net", {phone(8, "200"), phone(0, "+49 30 111"), phone(2, "+49 170")}), "bob", c);
  EXPECT_TRUE(card.ownNetwork);
  ASSERT_EQ(card.numberSlots.size(), 3);
  EXPECT_EQ(card.numberSlots[0], (CardSlot{"bob", "cog", "Free Call", true, true}));
  EXPECT_EQ(card.numberSlots[1], (CardSlot{"+49 30 111", "phone", "Free Call", true, false}));  // rate 0
  EXPECT_EQ(card.numberSlots[2], (CardSlot{"+49 170", "mobile", "Requires Call Out Credits", false, false}));
  EXPECT_EQ(card.ratesWanted, QStringList{"+49 170"});  // the cached one is not asked again
  // A name of one character, or "???", gives way to the highlight.
  QVariantMap odd = profile("x@chat.example.net", {});
  odd["full_name"] = "???";
  // The highlight loses its blank when it stands in for the name.
  EXPECT_EQ(fromProfile(odd, "+1 555", c).name, "+1555");
}

TEST(BusinessCardTest, CallRecordsWithoutAProfile) {
  // The card takes the formatted number as its name here, not the "Unlisted" in remote_full_name.
  const QVariantMap missed{{"type", 1}, {"remote_full_name", "Unlisted"}, {"remote_number_formatted", "+1 555 0100"}};
  const BusinessCard card = fromRecord(missed, false);
  EXPECT_EQ(card.name, "+1 555 0100");
  EXPECT_TRUE(card.showAddContact);
  EXPECT_FALSE(card.showBlockCaller);  // no network name to block
  QVariantMap fromNetwork = missed;
  fromNetwork["remote_velto"] = "mallory";
  EXPECT_TRUE(fromRecord(fromNetwork, false).showBlockCaller);
  EXPECT_FALSE(fromRecord(fromNetwork, true).showBlockCaller);
  // This record has a name but no number, and adding a contact is not offered.
  EXPECT_FALSE(fromRecord({{"type", 0}, {"remote_full_name", "Bob"}}, false).showAddContact);
  // The network name comes first and is joined with the given domain. Without one the call address
  // is used, with its "sip:" prefix cut off in upper or lower case; a prefix with nothing behind
  // it gives an empty id.
  EXPECT_EQ(recordChatId(fromNetwork, "chat.example.net"), "mallory@chat.example.net");
  EXPECT_EQ(recordChatId({{"remote_call_address", "SIP:200@sip.example.net"}}, "chat.example.net"), "200@sip.example.net");
  EXPECT_EQ(recordChatId({{"remote_call_address", "sip:"}}, "chat.example.net"), "");
}

TEST(BusinessCardTest, CallOutRatesBoldOnlyFreeNumbers) {
  CardContext c;
  c.xmppDomain = "chat.example.net";
  c.planInterface = true;
  // No SIP number is passed, yet slot 0 is taken by the own network name, which puts home in slot
  // 1 and mobile in slot 2 for the checks below. The context has no rate look-up, so both numbers
  // are wanted.
  BusinessCard base = fromProfile(profile("bob@chat.example.net", {phone(0, "+4930"), phone(2, "+49170")}), "", c);
  ASSERT_EQ(base.ratesWanted, (QStringList{"+4930", "+49170"}));
  // Without the plan interface nothing is asked.
  CardContext plain = c;
  plain.planInterface = false;
  EXPECT_TRUE(fromProfile(profile("bob@chat.example.net", {phone(0, "+4930")}), "", plain).ratesWanted.isEmpty());

  // The answer's usable entries: number and cost both there, a number cost read as text.
  const QVariantList answer{QVariantMap{{"number", "+4930"}, {"cost_per_min", "0"}},
                            QVariantMap{{"number", "+49170"}, {"cost_per_min", 0.021}},
                            QVariantMap{{"number", "+1555"}},
                            QVariantMap{{"cost_per_min", "0"}},
                            QVariant("junk")};
  // Two of the five entries survive: the others lack a cost, lack a number or are not a map.
  const QList<CallOutRate> rates = callOutRates(answer);
  ASSERT_EQ(rates.size(), 2);
  EXPECT_EQ(rates[0], (CallOutRate{"+4930", "0"}));
  EXPECT_EQ(rates[1], (CallOutRate{"+49170", "0.021"}));

  const struct {
    CallOutRate rate;
    bool homeBold;
    QString homeTip;
  } cases[] = {
      {{"+4930", "0"}, true, "Free Call"},
      {{"+4930", "0.02"}, false, "Requires Call Out Credits"},  // a price changes nothing
      {{"+4930", "0.0"}, false, "Requires Call Out Credits"},   // only "0" is free
      {{"+99", "0"}, false, "Requires Call Out Credits"},       // another number
  };
  for (const auto& t : cases) {
    // A fresh copy for each row, or the bold set by the first row would still be there in the next
    // ones.
    BusinessCard card = base;
    applyCallOutRate(card, t.rate);
    EXPECT_EQ(card.numberSlots[1].bold, t.homeBold) << t.rate.number.toStdString() << " " << t.rate.costPerMinute.toStdString();
    EXPECT_EQ(card.numberSlots[1].toolTip, t.homeTip);
    EXPECT_EQ(card.numberSlots[2], base.numberSlots[2]);  // the mobile slot untouched
    EXPECT_EQ(card.numberSlots[0], base.numberSlots[0]);
  }
}

// planUser is filled only when three things come together: the address is on the own network, the
// plan interface is on, and the entry is not a system entry. Each row after the first breaks one
// of them and expects an empty name.
TEST(BusinessCardTest, ThePlanLineOnlyForOwnNetworkUsersUnderThePlan) {
  CardContext c;
  c.xmppDomain = "chat.example.net";
  c.planInterface = true;
  QVariantMap system = profile("help@chat.example.net", {});
  system["system_entry"] = true;
  CardContext off = c;
  off.planInterface = false;
  const struct {
    QVariantMap profile;
    const CardContext* context;
    QString planUser;
  } cases[] = {
      {profile("bob@chat.example.net", {}), &c, "bob"},
      {profile("bob@chat.example.net", {}), &off, ""},  // no plan interface
      {profile("bob@pb.example.net", {}), &c, ""},      // another network
      {system, &c, ""},                                  // a system entry
  };
  for (const auto& t : cases) {
    EXPECT_EQ(fromProfile(t.profile, "", *t.context).planUser, t.planUser)
        << t.profile.value("jabber_id").toString().toStdString();
  }
  EXPECT_EQ(planLine(true, "Bob"), (PlanLine{"ZTL Status: ", "Active", "Learn more about ZTL"}));
  // The name goes into the text unchanged, angle brackets included. The active line doesn't use
  // the name.
  EXPECT_EQ(planLine(false, "<b>Bob</b>"), (PlanLine{"ZTL Status: ", "Inactive", "Tell <b>Bob</b> to get Active"}));
}

}  // namespace
}  // namespace velto
