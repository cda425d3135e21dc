/*
 * Checks, mostly as tables, the rules that SMS recipients follow in a chat: their order in the
 * list, the texts of a recipient's row, whom the toolbar acts on, and which toolbar items and menu
 * actions are allowed. The rules are called directly on plain values, so no window or connection
 * takes part. In the toolbar table the person found by the first function is put into the facts
 * for the second, so both are checked as a chain. The menu checks after it change one set of facts
 * step by step, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/core/chat/ChatToolbarRules.h"
#include "app/core/chat/MucContactObject.h"

namespace {

using velto::ChatMenuAction;
using velto::ChatToolbarItem;
using velto::SMSMucContactObject;
using velto::SMSRecipientRowText;

// With no price given, setPrice gets nullopt, which stands for a price that was never fetched.
// That is a different input from the text "-1", though both end up as an unknown price in the row.
SMSMucContactObject smsRecipient(const char* id, const char* number = "", const char* country = "",
                                 std::optional<QString> price = std::nullopt) {
  SMSMucContactObject r;
  r.userId = QString::fromUtf8(id);
  r.mobileNumber = QString::fromUtf8(number);
  r.country = QString::fromUtf8(country);
  r.setPrice(price);
  return r;
}

TEST(SmsParticipantRules, SortTable) {
  // The ids compare as text, not as numbers: 15551230002 comes before 4420 because '1' sorts
  // before '4', although 4420 is the smaller number. Digits sort before letters for the same
  // reason.
  struct Case {
    const char* name;
    std::vector<const char*> in;
    std::vector<const char*> out;
  } cases[] = {
      {"by id without case", {"bob@sms.t", "Alice@sms.t", "carol@sms.t"}, {"Alice@sms.t", "bob@sms.t", "carol@sms.t"}},
      {"numbers as text", {"15551230010@sms.t", "15551230002@sms.t", "4420@sms.t"},
       {"15551230002@sms.t", "15551230010@sms.t", "4420@sms.t"}},
      {"numbers before names", {"zed@sms.t", "1555@sms.t"}, {"1555@sms.t", "zed@sms.t"}},
      {"same id in two cases keeps its order", {"BOB@sms.t", "bob@sms.t"}, {"BOB@sms.t", "bob@sms.t"}},
  };
  for (const Case& c : cases) {
    std::vector<SMSMucContactObject> list;
    for (const char* id : c.in) list.push_back(smsRecipient(id));
    // The sort has to be stable for the BOB and bob case: the comparison ignores case and finds
    // neither one smaller, and std::sort would be free to swap them.
    std::stable_sort(list.begin(), list.end(), &SMSMucContactObject::sortSMSParticipants);
    std::vector<std::string> ids;
    for (const SMSMucContactObject& r : list) ids.push_back(r.userId.toStdString());
    EXPECT_EQ(ids, std::vector<std::string>(c.out.begin(), c.out.end())) << c.name;
  }
  // Pending plays no part among SMS recipients.
  SMSMucContactObject a = smsRecipient("a@sms.t"), b = smsRecipient("b@sms.t");
  // Set on the recipient that comes first by id, so a rule that moved pending entries to the end
  // would turn the answer round.
  a.pending = true;
  EXPECT_TRUE(SMSMucContactObject::sortSMSParticipants(a, b));
}

TEST(SmsParticipantRules, RowTextTable) {
  // The name shown is the full name, or the id's part before the @ when the full name is empty or
  // only blanks, as the case with two spaces shows. A price of 0 is a known price and reads $0.00,
  // while none and -1 both read as unknown.
  struct Case {
    const char* name;
    SMSMucContactObject recipient;
    const char* fullName;
    const char* shownName;
    const char* number;
    const char* country;
    const char* price;
    // How many entries row.missing must have: one each for a name, number or country that could
    // not be found. A name taken from the id is not missing, so bob without number and country
    // gives 2, and only the empty id gives 3. An unknown price is not counted.
    int logged;
  } cases[] = {
      {"a contact, all known", smsRecipient("15551230004@sms.t", "+1 555 123 0004", "United States", QStringLiteral("0.05")),
       "Bob Builder", "Bob Builder", "+1 555 123 0004", "United States", "SMS Price: $0.05 each", 0},
      {"no profile name: the id's user part", smsRecipient("15551230004@sms.t", "5551230004", "Canada", QStringLiteral("0")),
       "", "15551230004", "5551230004", "Canada", "SMS Price: $0.00 each", 0},
      {"no number, no country, price never fetched", smsRecipient("bob@sms.t"), "  ", "bob", "Unknown", "Unspecified",
       "SMS Price: price unknown", 2},
      {"the old unset price", smsRecipient("bob@sms.t", "1", "X", QStringLiteral("-1")), "", "bob", "1", "X",
       "SMS Price: price unknown", 0},
      {"markup stays text", smsRecipient("x@sms.t", "<b>1</b>", "<i>c</i>"), "<script>n</script>", "<script>n</script>",
       "<b>1</b>", "<i>c</i>", "SMS Price: price unknown", 0},
      {"no id, no name", smsRecipient(""), "", "", "Unknown", "Unspecified", "SMS Price: price unknown", 3},
  };
  for (const Case& c : cases) {
    const SMSRecipientRowText row = SMSRecipientRowText::of(c.recipient, QString::fromUtf8(c.fullName));
    EXPECT_EQ(row.name, QString::fromUtf8(c.shownName)) << c.name;
    EXPECT_EQ(row.number, QString::fromUtf8(c.number)) << c.name;
    EXPECT_EQ(row.country, QString::fromUtf8(c.country)) << c.name;
    EXPECT_EQ(row.price, QString::fromUtf8(c.price)) << c.name;
    EXPECT_EQ(row.missing.size(), c.logged) << c.name;
  }
  // Pins the exact texts and their order: name, number, country. The full name is a null string
  // here, and must count as missing just like the empty one in the table.
  const SMSRecipientRowText empty = SMSRecipientRowText::of(smsRecipient(""), QString());
  EXPECT_EQ(empty.missing, QStringList({"SMS_MucContactCell::drawWithFrame- displayName = NULL",
                                        "SMS_MucContactCell::drawWithFrame- mobileNum = NULL",
                                        "SMS_MucContactCell::drawWithFrame- strCountry = NULL"}));
}

// Whom the toolbar acts on, then what it allows, for group and SMS chats.
TEST(SmsParticipantRules, ToolbarPersonAndValidationTable) {
  using I = ChatToolbarItem;
  const QString bob = QStringLiteral("15551230004@sms.velto.test");
  const QString carol = QStringLiteral("15551230005@sms.velto.test");
  // A recipient who was not selected is taken only in an SMS chat with exactly one of them. With
  // two the choice would be a guess, and a group chat with a single participant still gives no
  // one.
  struct Case {
    const char* name;
    QString selected;
    QString peer;
    bool sms;
    QStringList participants;
    std::optional<QString> person;
    I item;
    bool enabled;
  } cases[] = {
      {"sms, one recipient, none selected: that one", {}, {}, true, {bob}, bob, I::Call, true},
      {"sms, two recipients, none selected: no one", {}, {}, true, {bob, carol}, std::nullopt, I::Call, false},
      {"sms, two recipients, one selected", carol, {}, true, {bob, carol}, carol, I::Call, true},
      {"sms, one recipient: no history", {}, {}, true, {bob}, bob, I::History, false},
      {"sms, one recipient: profile", {}, {}, true, {bob}, bob, I::Profile, true},
      {"sms, no recipient: group chat still", {}, {}, true, {}, std::nullopt, I::GroupChat, true},
      {"group, one participant, none selected: no one", {}, {}, false, {bob}, std::nullopt, I::Profile, false},
      {"group, none selected: print", {}, {}, false, {bob}, std::nullopt, I::Print, true},
      {"one-to-one: the peer", {}, QStringLiteral("bob@velto.test"), false, {}, QStringLiteral("bob@velto.test"), I::Call,
       true},
  };
  for (const Case& c : cases) {
    const std::optional<QString> person = velto::chatToolbarPerson(c.selected, c.peer, c.sms, c.participants);
    EXPECT_EQ(person, c.person) << c.name;
    velto::ChatToolbarFacts f;
    // Everything that could refuse an item for another reason is switched on, so the answer
    // depends on the kind of chat and the person. History is refused in an SMS chat though bob was
    // found, while Print and GroupChat are allowed with no person at all.
    f.sipRegistered = f.xmppRegistered = f.loggedIn = f.hasConversation = true;
    f.isSms = c.sms;
    f.person = person;
    f.ownId = QStringLiteral("alice@velto.test");
    f.supportsCalling = f.supportsVideo = true;
    EXPECT_EQ(velto::validateChatToolbarItem(c.item, f), c.enabled) << c.name;
  }

  // The recipient's menu: Remove from SMS only in an SMS chat; calls off during a call.
  velto::ChatMenuFacts m;
  // A starting point at which both actions checked below are allowed: one selected row, a
  // participant other than the user, a mobile number and no call.
  m.openConversations = 2;
  m.groupOrSms = m.isSms = true;
  m.selectedRows = 1;
  m.participant = bob;
  m.ownId = QStringLiteral("alice@velto.test");
  m.chatDomain = QStringLiteral("velto.test");
  m.mobile = QStringLiteral("+15551230004");
  EXPECT_TRUE(velto::validateChatMenuAction(ChatMenuAction::RemoveFromSMS, m).enabled);
  EXPECT_TRUE(velto::validateChatMenuAction(ChatMenuAction::RemoveFromSMS, m).visible);
  EXPECT_TRUE(velto::validateChatMenuAction(ChatMenuAction::CallMobile, m).enabled);
  m.callActive = true;
  EXPECT_FALSE(velto::validateChatMenuAction(ChatMenuAction::CallMobile, m).enabled);
  // groupOrSms stays true, so the facts now describe a group chat that is not SMS. The action must
  // be hidden there, not only disabled.
  m.isSms = false;
  EXPECT_FALSE(velto::validateChatMenuAction(ChatMenuAction::RemoveFromSMS, m).visible);
  m.isSms = true;
  m.selectedRows = 2;
  EXPECT_FALSE(velto::validateChatMenuAction(ChatMenuAction::RemoveFromSMS, m).enabled);
}

}  // namespace
