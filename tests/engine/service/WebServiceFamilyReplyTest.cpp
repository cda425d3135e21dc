// The family readers on small replies, without a network: the conversions and
// element rules each family has, and the document forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLAlerts.h"
#include "engine/service/KorvaneXMLBlocking.h"
#include "engine/service/KorvaneXMLCalls.h"
#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLFriends.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "engine/service/KorvaneXMLSettings.h"
#include "engine/service/KorvaneXMLSms.h"

namespace korvane {
namespace {

using X = KorvaneXML;

// Adds the frame the readers expect around the data. Cases that need something beside the data
// element, or no data at all, write out the whole document.
std::string doc(const std::string& data) { return "<xml><data>" + data + "</data></xml>"; }

// Both parameters are function pointers to overloads of one name. Their types make the compiler
// choose the text reader for the first and the tree reader for the second, so a call can pass the
// same name twice.
template <typename R>
void expectSameRecord(std::unique_ptr<R> (*fromText)(const std::string&), std::unique_ptr<R> (*fromTree)(const X::Tree&),
                      const std::string& text, const X::Tree& root) {
  auto a = fromText(text);
  auto b = fromTree(root);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // The document form compares the fields it writes in one step. The error code is compared
  // separately, so a difference there is reported as such.
  EXPECT_EQ(a->freeze(), b->freeze());
  EXPECT_EQ(a->error_code, b->error_code);
}

// Each row is a lambda that parses small replies and checks one family's rules. A failed ASSERT
// leaves only its own lambda, so the rows after it still run. The rules differ between families,
// above all whether the first or the last of a repeated element counts and what an empty reply
// gives.
TEST(WebServiceFamilyReplies, ReadersFollowTheirElementRules) {
  struct Case {
    const char* name;
    std::function<void()> check;
  } cases[] = {
      {"call type outside the table is dialed, its text kept",
       [] {
         // The unknown type falls back to dialed while its text is kept, so the caller can still
         // show it. The callin text has a leading space and is not exactly 1, so the flag stays
         // off, and of the two dialog ids the first counts.
         auto l = X::ParsePhoneCalls(doc("<call_list><err>0</err><call><type>FORWARDED</type><callin> 1</callin>"
                                         "<dialog_id>a</dialog_id><dialog_id>b</dialog_id></call></call_list>"));
         ASSERT_EQ(l->count(), 1);
         EXPECT_EQ((*l)[0].type, KV_CALL_DIALED);
         EXPECT_EQ((*l)[0].type_string, "FORWARDED");
         EXPECT_FALSE((*l)[0].callin);
         EXPECT_EQ((*l)[0].dialog_id, "a");
       }},
      {"call history sections in fixed order, later uri wins, no checksum is fine",
       [] {
         // The toll section stands first in the reply but comes out second, so the order is the
         // reader's and not the document's. The call type follows from the section and the type
         // element 9 is ignored. The from_uri comes later and replaces x with y.
         auto l = X::ParseCallHistory(doc("<cdr><tollCalls><call><name>t</name></call></tollCalls><receivedCalls>"
                                          "<call><to_uri>x</to_uri><from_uri>y</from_uri><type>9</type></call>"
                                          "</receivedCalls></cdr>"));
         ASSERT_EQ(l->count(), 2);
         EXPECT_EQ((*l)[0].type, KV_CALL_RECEIVED);
         EXPECT_EQ((*l)[0].uri, "y");
         EXPECT_EQ((*l)[1].type_string, "toll");
         EXPECT_EQ(l->md5checksum, "");
         EXPECT_EQ(l->error_code, 0);
       }},
      {"sms numbers read their leading part",
       [] {
         // Numbers are read as far as their digits go: 160abc gives 160 and abc gives 0, with no
         // error. The state UNDELETED maps to unread and keeps its text.
         auto l = X::ParseSmsHistory(doc("<err>0</err><smsHistory><sms><length>160abc</length><balance_deducted>"
                                         "0.05</balance_deducted><read_state>UNDELETED</read_state></sms>"
                                         "<sms><length>abc</length></sms></smsHistory>"));
         ASSERT_EQ(l->count(), 2);
         EXPECT_EQ((*l)[0].length, 160);
         EXPECT_FLOAT_EQ((*l)[0].balance_deducted, 0.05f);
         EXPECT_EQ((*l)[0].read_state, KV_SMS_UNREAD);
         EXPECT_EQ((*l)[0].read_state_string, "UNDELETED");
         EXPECT_EQ((*l)[1].length, 0);
         // The document form writes the amount with three decimals and a leading space, so 0.05
         // becomes 0.050. Anything that reads the form back has to accept the space.
         EXPECT_NE(l->freeze().find("<balance_deducted> 0.050</balance_deducted>"), std::string::npos);
       }},
      {"price kept when sessionData is missing; later smsPrice wins",
       [] {
         // The missing sessionData gives 2004, yet the fields already read are kept, so the price
         // and the country can still be shown. With two prices the later one, 0.07, counts.
         auto s = X::ParseSendSms(doc("<err>0</err><smsPrice>0.05</smsPrice><smsPrice>0.07</smsPrice>"
                                      "<iso_code>US</iso_code>"));
         EXPECT_EQ(s->error_code, 2004);
         EXPECT_FLOAT_EQ(s->smsPrice, 0.07f);
         EXPECT_EQ(s->iso_code, "US");
         EXPECT_FALSE(s->Sent());
       }},
      {"a send whose SMS error is no number is not sent",
       [] {
         // Here sessionData stands beside the data element and the frame reports 0. Sent() is
         // false all the same because the SMS error E1 is not a number, so callers must ask Sent()
         // and not rely on error_code alone.
         auto s = X::ParseSendSms("<xml><data><err>0</err><error>E1</error></data><sessionData/></xml>");
         EXPECT_EQ(s->error_code, 0);
         EXPECT_FALSE(s->Sent());
       }},
      {"voicemail flags and formats read only their exact texts",
       [] {
         // Near misses count as off: true and yes do not set the flags, and HTML in capitals
         // leaves the e-mail format at plain text. A reply without the options element is
         // incomplete and gives 2004.
         auto v = X::ParseVoicemail(doc("<voicemail><err>0</err><options><vm_record_found>true</vm_record_found>"
                                        "<attach_vcard>yes</attach_vcard><email_format>HTML</email_format>"
                                        "</options></voicemail>"));
         EXPECT_FALSE(v->voicemail_on);
         EXPECT_FALSE(v->attach_vcard);
         EXPECT_EQ(v->email_format, KV_EMAIL_TXT);
         EXPECT_EQ(X::ParseVoicemail(doc("<voicemail><err>0</err></voicemail>"))->error_code, 2004);
       }},
      {"forwarding on without its record: on, empty, 2004; hunting reply read as forwarding",
       [] {
         // The flag is set before the record is looked for, so a reply that says on but has no
         // record gives on together with 2004. Callers must check the code before they use the
         // number.
         auto f = X::ParseCallForwarding(doc("<callForwarding><err>0</err><cf_record_found>1</cf_record_found>"
                                             "</callForwarding>"));
         EXPECT_TRUE(f->on);
         EXPECT_EQ(f->error_code, 2004);
         // The text true is not 1, so forwarding is off. The record that follows is then not taken
         // over, and alt_number stays empty although the reply has one.
         auto off = X::ParseCallForwarding(doc("<callForwarding><cf_record_found>true</cf_record_found><cf_record>"
                                               "<alt_number>1</alt_number></cf_record></callForwarding>"));
         EXPECT_FALSE(off->on);
         EXPECT_EQ(off->alt_number, "");
         // Call hunting has its own element. Reading it with the forwarding reader has to end in
         // an error that names the element it wanted, not in an empty forwarding record.
         auto twin = X::ParseCallForwarding(doc("<callHunting><err>0</err></callHunting>"));
         EXPECT_EQ(twin->message, "Invalid/Nonexistant XML: Missing tag <callForwarding>");
       }},
      {"blocking flag only for 1; empty entries kept in order",
       [] {
         // The first blocked_user is empty and still takes a place in the list, so the entry with
         // a name is at index 1. Dropping empty entries would shift the positions.
         auto b = X::ParseBlockedCallerList(doc("<callBlocking><call_blocking_on>yes</call_blocking_on>"
                                                "<blocked_user/><blocked_user><blocked_username>a</blocked_username>"
                                                "</blocked_user></callBlocking>"));
         EXPECT_FALSE(b->call_blocking_on);
         ASSERT_EQ(b->count(), 2);
         EXPECT_EQ((*b)[1].blocked_username, "a");
         // For both lists an empty text gives a record with 2003 and no null pointer, unlike the
         // families further down that return no record.
         EXPECT_EQ(X::ParseBlockedCallerList(std::string())->error_code, 2003);
         EXPECT_EQ(X::ParsePresenceBlocked(std::string())->error_code, 2003);
       }},
      {"alert priorities are exact; later subject wins",
       [] {
         // Priorities are compared with their case, so high falls back to normal while CRITICAL is
         // recognised. Of two subjects the later one is kept.
         auto a = X::ParseVeltoAlerts(doc("<velto_alerts><message><priority>high</priority><subject>a</subject>"
                                          "<subject>b</subject></message><message><priority>CRITICAL</priority>"
                                          "</message></velto_alerts>"));
         ASSERT_EQ(a->count(), 2);
         EXPECT_EQ((*a)[0].priority, X::Alert::kNormal);
         EXPECT_EQ((*a)[0].subject, "b");
         EXPECT_EQ((*a)[1].priority, X::Alert::kCritical);
         EXPECT_EQ(X::ParseActivity(doc("<activity><err>0</err></activity>"))->error_code, 2004);
       }},
      {"balance 22 is a zero balance; single rate refusal stays an error",
       [] {
         // The refusal keeps its code 7 and leaves the price at its initial 0.0. A reply with a
         // rate but no price shows the same 0.0, so the price alone never tells whether a rate was
         // given.
         auto r = X::ParseCallOutRate(doc("<callOutRate><err>7</err><msg>no</msg></callOutRate>"));
         EXPECT_EQ(r->error_code, 7);
         EXPECT_EQ(r->cost_per_minute, "0.0");
         auto ok = X::ParseCallOutRate(doc("<callOutRate><err>0</err><rate><country>X</country></rate></callOutRate>"));
         EXPECT_EQ(ok->cost_per_minute, "0.0");
         EXPECT_EQ(ok->country, "X");
       }},
      {"suggested names are escaped in the document form",
       [] {
         // The suggestions are read even though the reply is a refusal with 10. The name is held
         // as a&b, written with the entity in the document form, and read back as a&b, so the
         // round trip neither loses nor doubles the escape.
         auto n = X::ParseVeltoNameList(doc("<suggested>a&amp;b</suggested><err>10</err>"));
         ASSERT_EQ(n->count(), 1);
         EXPECT_NE(n->freeze().find("<suggested>a&amp;b</suggested>"), std::string::npos);
         EXPECT_EQ(X::ParseVeltoNameList(n->freeze())->items()[0], "a&b");
       }},
      {"offline availability: 60100 ends the reading; missing texts keep the flags",
       [] {
         // The reply holds an email flag of 1, but the code 60100 stops the reading before it, so
         // the flag stays false.
         auto o = X::ParseOfflineAvailability(doc("<err>60100</err><offlineAvailability><email>1</email>"
                                                  "</offlineAvailability>"));
         EXPECT_EQ(o->error_code, 60100);
         EXPECT_FALSE(o->email);
         // Missing status texts are no error: the flags are valid, the code is 0 and the text map
         // is empty. Callers have to look a text up before using it.
         auto partial = X::ParseOfflineAvailability(doc("<err>0</err><offlineAvailability><email>1</email><sms>0"
                                                        "</sms></offlineAvailability>"));
         EXPECT_TRUE(partial->email);
         EXPECT_EQ(partial->error_code, 0);
         EXPECT_TRUE(partial->status_texts.empty());
       }},
      {"meta-IM: first username of an account; empty reply is no record",
       [] {
         // Of two usernames the first counts here, the opposite of the alert subject above. An
         // empty text gives a null pointer, which callers must check before they read the code.
         auto a = X::ParseMetaImAccounts(doc("<err>0</err><metaIM><listRegisteredNetworks><account><username>a"
                                             "</username><username>b</username></account></listRegisteredNetworks>"
                                             "</metaIM>"));
         ASSERT_EQ(a->count(), 1);
         EXPECT_EQ((*a)[0].username, "a");
         EXPECT_EQ(X::ParseMetaImAccounts(std::string()), nullptr);
       }},
      {"conference room: later msg wins, is_err needs error 0",
       [] {
         // This family's success is an error element holding 0. The same 0 in an err element does
         // not count, so the second reply is in error. An empty text still gives a record, and
         // that is in error too.
         auto r = X::ParseConferenceRoom(doc("<conference_room><error>0</error><msg>a</msg><msg>b</msg>"
                                             "<conference_id>17</conference_id></conference_room>"));
         EXPECT_FALSE(r->is_err());
         EXPECT_EQ(r->msg, "b");
         EXPECT_EQ(r->id, "17");
         EXPECT_TRUE(X::ParseConferenceRoom(doc("<conference_room><err>0</err></conference_room>"))->is_err());
         EXPECT_TRUE(X::ParseConferenceRoom(std::string())->is_err());
       }},
      {"find friends: invited unless 0, yes is not YES, a velto_id without connection is dropped",
       [] {
         // A person without an invited element counts as invited, and only the 0 in the second one
         // turns it off. The middle velto_id has no connection and is dropped along with its
         // jabber_id, so the third moves up to index 1. The friend text yes is not the exact YES,
         // so on_roster stays false.
         auto f = X::ParseFindFriends(doc("<err>0</err><find_a_friend><roster_item><velto_ids><velto_id>"
                                          "<friend>yes</friend><connection><jid>a</jid><jid>b</jid></connection>"
                                          "</velto_id><velto_id><jabber_id>lost</jabber_id></velto_id><velto_id>"
                                          "<connection><jid>c</jid></connection></velto_id></velto_ids>"
                                          "</roster_item><roster_item><invited>0</invited></roster_item>"
                                          "</find_a_friend>"));
         ASSERT_EQ(f->count(), 2);
         EXPECT_TRUE((*f)[0].invited);
         EXPECT_FALSE((*f)[1].invited);
         ASSERT_EQ((*f)[0].connections.count(), 2);
         EXPECT_FALSE((*f)[0].connections[0].on_roster);
         EXPECT_EQ((*f)[0].connections[0].jids.count(), 2);
         EXPECT_EQ((*f)[0].connections[1].jids[0], "c");
         EXPECT_EQ(X::ParseFindFriends(std::string()), nullptr);
       }},
      {"white pages: names, SIP address from number and domain",
       [] {
         // The full name is the first name, a space and the last name, so a missing last name
         // gives A with a trailing space and no names give a single space. Number and domain join
         // to 123@d, but a sip_uri, where present, is used in place of the number.
         auto p = X::ParseWhitePages(doc("<whitepages><err>0</err><searchResults><result><first_name>A</first_name>"
                                         "<sip_number>123</sip_number><domain>d</domain><state>S</state></result>"
                                         "<result><sip_uri>s</sip_uri><sip_number>9</sip_number></result>"
                                         "</searchResults></whitepages>"));
         ASSERT_EQ(p->count(), 2);
         EXPECT_EQ((*p)[0].name.full_name, "A ");
         ASSERT_EQ((*p)[0].telephones.count(), 1);
         EXPECT_EQ((*p)[0].telephones[0].number, "123@d");
         // A state alone is enough to make an address entry, whose other parts, such as the
         // locality, are empty.
         ASSERT_EQ((*p)[0].addresses.count(), 1);
         EXPECT_EQ((*p)[0].addresses[0].locality, "");
         EXPECT_EQ((*p)[1].name.full_name, " ");
         EXPECT_EQ((*p)[1].telephones[0].number, "s");
         EXPECT_EQ(X::ParseWhitePages(doc("<whitepages><err>0</err></whitepages>"))->error_code, 2004);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's name is in the trace set above, so a failure inside the lambda shows which rule it
    // broke.
    c.check();
  }
}

// A reply read by several readers is parsed once: each reader gives from the
// tree what it gives from the text, its failures included.
TEST(WebServiceFamilyReplies, TreeAndTextGiveTheSameRecord) {
  // The first reply carries elements of three families, so several readers find their own part in
  // one document while others miss theirs. The second and third make the readers agree on their
  // failures too.
  const std::string replies[] = {
      doc("<err>0</err><call_list><call><dialog_id>a</dialog_id></call></call_list><callForwarding><err>0</err>"
          "<cf_record_found>1</cf_record_found><cf_record><alt_number>5</alt_number></cf_record></callForwarding>"
          "<conference_room><conference_id>7</conference_id></conference_room>"),
      doc("<err>17</err><msg>busy</msg>"),  // the service's error and no family element
      "<xml><other/></xml>",                // no data
  };
  for (const auto& text : replies) {
    SCOPED_TRACE(text);
    // The result is dereferenced below without a check, so the texts in the table must be
    // well-formed XML. Text that does not parse is checked on its own after the loop.
    auto root = X::ParseGeneric(text);
    expectSameRecord(&X::ParsePhoneCalls, &X::ParsePhoneCalls, text, *root);
    expectSameRecord(&X::ParseCallForwarding, &X::ParseCallForwarding, text, *root);
    expectSameRecord(&X::ParseConferenceRoom, &X::ParseConferenceRoom, text, *root);
    expectSameRecord(&X::ParseVeltoNameList, &X::ParseVeltoNameList, text, *root);
    expectSameRecord(&X::ParseBalance, &X::ParseBalance, text, *root);
    auto plain = X::ParseResponse(text, "");
    // The general reader is compared by its document form, once from the text and once from the
    // tree that the other readers have already used, so reading must leave the tree unchanged.
    EXPECT_EQ(plain->freeze(), X::ParseResponse(*root, "")->freeze());
  }
  // A text that is no XML never reaches a tree; its record carries the parser's failure.
  EXPECT_EQ(X::ParsePhoneCalls(std::string("<xml>"))->error_code, X::kInvalidXml);
}

}  // namespace
}  // namespace korvane
