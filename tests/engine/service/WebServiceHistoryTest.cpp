// Call record, call histories by type, SMS history, SMS price and sending,
// against the simulator's account state.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLCalls.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "engine/service/KorvaneXMLSms.h"
#include "tests/engine/service/WebServiceFamilyFixture.h"

namespace korvane {
namespace {

using X = KorvaneXML;
using Sim = testbed::SimulatorData;

// Call rows hold id, type, state, time, number, name, seconds and charge; SMS rows hold id, time,
// number, jid, length, price and state. The tests depend on the row order (d;3=x must stay at
// index 2), on the ids and on the times, which they use as date bounds, so changing a row means
// changing expectations below.
const char* kSeed =
    "call alice d1|DIALED|UNREAD|1700000100|15551230001|Ann Example|65|0.02\n"
    "call alice d2|RECEIVED|READ|1700000200|15551230002|Bob & Co|30|0\n"
    "call alice d;3=x|MISSED|UNREAD|1700000300|15551230003|Cy Example|0|0\n"
    "call alice d4|TOLL|DELETED|1700000400|449001|Dee|120|1.10\n"
    "call alice d5|TOLL|READ|1700000500|449002|Eve|60|0.55\n"
    "sms alice s1|1700000150|15551230001|ann@velto.test|12|0.05|UNREAD\n"
    "sms alice s2|1700000250|15551230002||160|0.10|READ\n"
    "sms alice s3|1700000350|15551230003||5|0.05|DELETED\n"
    "sms-price 1555|US|0.05\n"
    "sms-price 44|GB|0.08\n";

class WebServiceHistoryTest : public WebServiceFamilyTest {
 protected:
  // gtest builds a new fixture for each test and calls this first, so every test here begins with
  // its own start(kSeed).
  void SetUp() override { start(kSeed); }

  // Copies alice's calls out of the simulator's present state, in stored order. With false it
  // drops those in state DELETED, to match the UNDELETED filter that the client sends; from kSeed
  // that leaves d1, d2, d;3=x and d5.
  std::vector<Sim::Call> simCalls(bool withDeleted) const {
    std::vector<Sim::Call> out;
    for (const auto& c : sim->data().account("alice").calls) {
      if (withDeleted || c.state != "DELETED") out.push_back(c);
    }
    return out;
  }
};

// Type and state are checked twice: the text from the reply, and the parsed enum turned back into
// text, so a wrong mapping shows even when the text is right. The expected callin is derived from
// the type: true for RECEIVED and MISSED, false for DIALED and TOLL.
void expectSame(const X::PhoneCall& got, const Sim::Call& want) {
  SCOPED_TRACE(want.dialogId);
  EXPECT_EQ(got.dialog_id, want.dialogId);
  EXPECT_EQ(got.type_string, want.type);
  EXPECT_EQ(callTypeText(got.type), want.type);
  EXPECT_EQ(got.read_state_string, want.state);
  EXPECT_EQ(readStateText(got.read_state), want.state);
  EXPECT_EQ(got.start_time_unix_timestamp, want.time);
  EXPECT_EQ(got.remote_number, want.number);
  EXPECT_EQ(got.remote_full_name, want.fullName);
  EXPECT_EQ(got.duration_secs, want.durationSecs);
  EXPECT_EQ(got.sipmin_charge, want.charge);
  EXPECT_EQ(got.callin, want.type == "RECEIVED" || want.type == "MISSED");
}

// Fits alice's messages only, because the user name is fixed. The client holds the time as text,
// so the simulator's number is converted to text; the price is converted from text such as 0.05 to
// a float. The read_state enum is not compared here, so a caller that cares must check it itself.
void expectSame(const X::SmsMsg& got, const Sim::Sms& want) {
  SCOPED_TRACE(want.id);
  EXPECT_EQ(got.message_id, want.id);
  EXPECT_EQ(got.timestamp, std::to_string(want.time));
  EXPECT_EQ(got.to_number, want.toNumber);
  EXPECT_EQ(got.to_jid, want.toJid);
  EXPECT_EQ(got.username, "alice");
  EXPECT_EQ(got.length, want.length);
  EXPECT_FLOAT_EQ(got.balance_deducted, std::strtof(want.price.c_str(), nullptr));
  EXPECT_EQ(got.read_state_string, want.state);
}

// The std::string(...) around a checksum matters: the history methods also take a bool, and a bare
// string literal would convert to bool before std::string, so the checksum would be lost.
TEST_F(WebServiceHistoryTest, RequestsCarryTheirParameters) {
  // A row is a label, a call, the path and the expected parameters. Limits of -1 and 0 both mean
  // no limit parameter, and KV_CALL_ANY means no type, while an empty toJid is still expected.
  // Price and send share one path; priceOnly=1 marks the price request. Values holding ; = & + or
  // spaces must arrive unchanged.
  const RequestCase cases[] = {
      {"all calls", [&] { client.DownloadPhoneCalls(X::PhoneCallCriteria()); }, "cdrs/getPhoneCallList",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}}},
      {"one call, id quoted", [&] { client.DownloadPhoneCalls(std::string("d;3=x")); }, "cdrs/getPhoneCallList",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}, {"dialog_id", "d;3=x"}}},
      {"after a date", [&] { client.DownloadPhoneCallsAfterDate("1700000150", 25); }, "cdrs/getPhoneCallList",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}, {"afterDate", "1700000150"}, {"limit", "25"}}},
      {"after a date, no limit", [&] { client.DownloadPhoneCallsAfterDate("1+1", -1); }, "cdrs/getPhoneCallList",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}, {"afterDate", "1+1"}}},
      {"mark one", [&] { client.MarkPhoneCall("d1", KV_READ); }, "cdrs/markPhoneCall",
       {{"getCallerId", "1"}, {"dialog_id", "d1"}, {"newState", "READ"}}},
      {"mark all of a type", [&] { client.MarkAllPhoneCall(KV_READ, "1700000300", KV_CALL_MISSED); },
       "cdrs/markPhoneCall", {{"beforeEqualDate", "1700000300"}, {"newState", "READ"}, {"type", "MISSED"}}},
      {"mark all of every type", [&] { client.MarkAllPhoneCall(KV_UNREAD, "1", KV_CALL_ANY); }, "cdrs/markPhoneCall",
       {{"beforeEqualDate", "1"}, {"newState", "UNREAD"}}},
      {"history, flag", [&] { client.DownloadAllCallList(true); }, "cdrs/allCallsHistory", {{"md5only", "1"}}},
      {"history, checksum", [&] { client.DownloadTollCallList(std::string("ab cd")); }, "cdrs/tollCallsHistory",
       {{"md5only", "ab cd"}}},
      {"dialed", [&] { client.DownloadDialedCallList(false); }, "cdrs/dialedCallsHistory", {{"md5only", "0"}}},
      {"missed", [&] { client.DownloadMissedCallList(false); }, "cdrs/missedCallsHistory", {{"md5only", "0"}}},
      {"received", [&] { client.DownloadReceivedCallList(false); }, "cdrs/receivedCallsHistory", {{"md5only", "0"}}},
      {"sms history", [&] { client.DownloadSmsHistory(X::SmsMsgCriteria()); }, "sms/getSmsHistory",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}}},
      {"one sms", [&] { client.DownloadSmsHistory(std::string("s 1")); }, "sms/getSmsHistory",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}, {"message_id", "s 1"}}},
      {"sms after a date", [&] { client.DownloadSmsHistoryAfterDate("1700000200", 0); }, "sms/getSmsHistory",
       {{"readState", "UNDELETED"}, {"getCallerId", "1"}, {"afterDate", "1700000200"}}},
      {"whole sms list", [&] { client.DownloadAllSmsList(false); }, "sms/getSmsHistory", {{"md5only", "0"}}},
      {"mark sms undeleted", [&] { client.MarkSmsMsg("s3", KV_SMS_UNDELETED); }, "sms/markSms",
       {{"message_id", "s3"}, {"newState", "UNDELETED"}}},
      {"mark all sms", [&] { client.MarkAllSmsMsg(KV_SMS_DELETED, "17000;00"); }, "sms/markSms",
       {{"beforeEqualDate", "17000;00"}, {"newState", "DELETED"}}},
      {"price", [&] { client.GetSmsPrice("+1555 123"); }, "tellafriend/sendSms",
       {{"toNumber", "+1555 123"}, {"priceOnly", "1"}}},
      {"send", [&] { client.SendSms("Al;ice", "15551239999", "hi; a=b & c+d", ""); }, "tellafriend/sendSms",
       {{"fromName", "Al;ice"}, {"toNumber", "15551239999"}, {"message", "hi; a=b & c+d"}, {"toJid", ""}}},
  };
  // The lambdas drop their replies, so this test covers what goes out; the next ones cover what
  // comes back.
  expectRequests(cases);
}

TEST_F(WebServiceHistoryTest, RecordsEqualTheServiceState) {
  auto calls = client.DownloadPhoneCalls(X::PhoneCallCriteria());
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->error_code, 0);
  // Expected calls come from the simulator, in its order, and the loop pairs them with the reply
  // by position. The count is asserted first so that the loop can't index past the end of want.
  auto want = simCalls(false);
  ASSERT_EQ(calls->count(), static_cast<int>(want.size()));
  for (int i = 0; i < calls->count(); ++i) expectSame((*calls)[i], want[static_cast<size_t>(i)]);

  auto one = client.DownloadPhoneCalls(std::string("d;3=x"));
  ASSERT_EQ(one->count(), 1);
  EXPECT_EQ((*one)[0].dialog_id, "d;3=x");

  // Of the undeleted calls, d1 at ...100 is too early, while d2, d;3=x and d5 are late enough. The
  // limit of 2 cuts off d5, and d2 coming first shows that the oldest is returned first.
  auto after = client.DownloadPhoneCallsAfterDate("1700000150", 2);
  ASSERT_EQ(after->count(), 2);
  EXPECT_EQ((*after)[0].dialog_id, "d2");

  // Histories by type: sections in their fixed order, deleted calls left out.
  auto all = client.DownloadAllCallList(false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->error_code, 0);
  // An MD5 value written in hexadecimal has 32 digits.
  EXPECT_EQ(all->md5checksum.size(), 32u);
  std::vector<std::string> order;
  for (const auto& c : *all) order.push_back(c.type_string + ":" + c.name);
  // The order is by section, not by time: the dialed call d1 is the oldest but comes third. Type
  // texts are lower case in these histories, unlike DIALED or TOLL in the call records above.
  EXPECT_EQ(order, (std::vector<std::string>{"received:Bob & Co", "missed:Cy Example", "dialed:Ann Example",
                                             "toll:Eve"}));
  // The history gives a SIP address made from the remote number, where the call record gives the
  // bare number.
  EXPECT_EQ((*all)[0].uri, "sip:15551230002@velto.test");
  EXPECT_EQ((*all)[0].length_of_call, "30");
  auto toll = client.DownloadTollCallList(false);
  // The seed has two toll calls, but d4 is deleted, so d5 alone remains.
  ASSERT_EQ(toll->count(), 1);
  EXPECT_EQ((*toll)[0].type, KV_CALL_TOLL);
  EXPECT_EQ((*toll)[0].timestamp, "1700000500");
  // The checksum the service gave: nothing new to send.
  auto unchanged = client.DownloadAllCallList(all->md5checksum);
  // An empty list with an unchanged checksum means that the caller's copy is still current, not
  // that there are no calls.
  EXPECT_EQ(unchanged->count(), 0);
  EXPECT_EQ(unchanged->md5checksum, all->md5checksum);

  auto sms = client.DownloadSmsHistory(X::SmsMsgCriteria());
  ASSERT_TRUE(sms);
  EXPECT_EQ(sms->error_code, 0);
  const auto simSms = sim->data().account("alice").sms;
  ASSERT_EQ(sms->count(), 2);  // the deleted one left out
  expectSame((*sms)[0], simSms[0]);
  expectSame((*sms)[1], simSms[1]);
  // The whole list includes the deleted s3, so its count is 3 where the filtered history gave 2.
  // The messages come back even though the flag passed is true.
  auto whole = client.DownloadAllSmsList(true);
  ASSERT_EQ(whole->count(), 3);
  expectSame((*whole)[2], simSms[2]);
  // expectSame compared only the state's text, so the enum is checked here.
  EXPECT_EQ((*whole)[2].read_state, KV_SMS_DELETED);

  // 4412345 starts with the seeded prefix 44 and not with 1555, which gives GB and 0.08. The
  // reply's mobile has a plus sign put in front.
  auto price = client.GetSmsPrice("4412345");
  ASSERT_TRUE(price);
  EXPECT_EQ(price->error_code, 0);
  EXPECT_EQ(price->iso_code, "GB");
  EXPECT_FLOAT_EQ(price->smsPrice, 0.08f);
  EXPECT_EQ(price->mobile, "+4412345");
}

TEST_F(WebServiceHistoryTest, StateReadsBack) {
  // Mark, then download.
  auto marked = client.MarkPhoneCall("d1", KV_READ);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->error_code, 0);
  auto d1 = client.DownloadPhoneCalls(std::string("d1"));
  ASSERT_EQ(d1->count(), 1);
  EXPECT_EQ((*d1)[0].read_state, KV_READ);

  // The date bound is inclusive: d;3=x has exactly the time 1700000300 and must still be deleted.
  client.MarkAllPhoneCall(KV_DELETED, "1700000300", KV_CALL_MISSED);
  auto left = client.DownloadPhoneCalls(X::PhoneCallCriteria());
  for (const auto& c : *left) EXPECT_NE(c.dialog_id, "d;3=x");
  // Deleting changes the state and keeps the record in place, so index 2 is still d;3=x.
  EXPECT_EQ(sim->data().account("alice").calls[2].state, "DELETED");

  // These two marks swap which messages are visible: s1 drops out of the filtered history and s3
  // comes back. With s2 untouched, the list must be s2, s3.
  EXPECT_EQ(client.MarkSmsMsg("s1", KV_SMS_DELETED)->error_code, 0);
  EXPECT_EQ(client.MarkSmsMsg("s3", KV_SMS_UNDELETED)->error_code, 0);
  std::vector<std::string> ids;
  auto kept = client.DownloadSmsHistory(X::SmsMsgCriteria());
  for (const auto& m : *kept) ids.push_back(m.message_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"s2", "s3"}));

  // Send, then find the message in the history with its price.
  auto sentSms = client.SendSms("Alice", "15551239999", "see you at 8", "zed@velto.test");
  ASSERT_TRUE(sentSms);
  EXPECT_TRUE(sentSms->Sent());
  EXPECT_EQ(sentSms->reply_msg, "Message sent");
  // The bound is s3's own time, and s3 is undeleted by now. A count of 1 therefore shows that
  // afterDate excludes an equal time, unlike beforeEqualDate, and that only the new message is
  // later.
  auto history = client.DownloadSmsHistoryAfterDate("1700000350", -1);
  ASSERT_EQ(history->count(), 1);
  EXPECT_EQ((*history)[0].to_number, "15551239999");
  EXPECT_EQ((*history)[0].to_jid, "zed@velto.test");
  // "see you at 8" has 12 characters, and the number starts with 1555, which is priced at 0.05.
  EXPECT_EQ((*history)[0].length, 12);
  EXPECT_FLOAT_EQ((*history)[0].balance_deducted, 0.05f);
}

TEST_F(WebServiceHistoryTest, RefusedValuesAndRefusedSends) {
  // A state or type without a wire text never reaches the service.
  sim->clearRequests();
  struct Case {
    const char* name;
    // Returning the base Response lets calls with different result types share one table.
    std::function<std::unique_ptr<X::Response>()> call;
  } refused[] = {
      {"call state 3", [&] { return client.MarkPhoneCall("d1", static_cast<KV_ReadState>(3)); }},
      {"all calls, state 7", [&] { return client.MarkAllPhoneCall(static_cast<KV_ReadState>(7), "1", KV_CALL_ANY); }},
      {"all calls, type 9", [&] { return client.MarkAllPhoneCall(KV_READ, "1", static_cast<KV_CallType>(9)); }},
      {"sms state 3", [&] { return client.MarkSmsMsg("s1", static_cast<KV_SmsState>(3)); }},
      {"all sms, undeleted", [&] { return client.MarkAllSmsMsg(KV_SMS_UNDELETED, "1"); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    // A refused call still returns a response object carrying the error code; it neither returns
    // null nor throws.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->error_code, X::kInvalidArgument);
  }
  // The log was cleared before the table, so an entry here could only come from one of these
  // calls. KV_SMS_UNDELETED is refused for marking all messages, though it is valid for a single
  // one.
  EXPECT_TRUE(sim->requests().empty());

  // The service accepts the request but refuses the SMS: no send.
  auto empty = client.SendSms("Alice", "15551239999", "", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->error_code, 0);
  // error_code is the status of the request, while error is the result for the SMS itself. Sent()
  // must look past error_code, since that is 0 here and nothing was sent.
  EXPECT_EQ(empty->error, 3);
  EXPECT_FALSE(empty->Sent());
  // No route: the service's status refuses it.
  auto noRoute = client.SendSms("Alice", "999", "hello", "");
  // 999 matches neither seeded price prefix, 1555 nor 44. This refusal arrives in error_code,
  // unlike the empty message above.
  EXPECT_EQ(noRoute->error_code, 6);
  EXPECT_FALSE(noRoute->Sent());
  // Unknown call: the service's code comes through.
  EXPECT_EQ(client.MarkPhoneCall("nope", KV_READ)->error_code, 4);
  EXPECT_EQ(client.MarkSmsMsg("nope", KV_SMS_READ)->error_code, 4);
}

TEST_F(WebServiceHistoryTest, FailurePaths) {
  // A row's path must be the one its call requests, as listed in the request table above, so
  // change the two together.
  runFaultTable({
      {"cdrs/getPhoneCallList", false, [&] { return client.DownloadPhoneCalls(X::PhoneCallCriteria()); }},
      {"cdrs/markPhoneCall", false, [&] { return client.MarkPhoneCall("d1", KV_READ); }},
      {"cdrs/allCallsHistory", false, [&] { return client.DownloadAllCallList(false); }},
      {"cdrs/missedCallsHistory", false, [&] { return client.DownloadMissedCallList(false); }},
      {"sms/getSmsHistory", false, [&] { return client.DownloadSmsHistory(X::SmsMsgCriteria()); }},
      {"sms/markSms", true, [&] { return client.MarkSmsMsg("s1", KV_SMS_READ); }},
      {"tellafriend/sendSms", false, [&] { return client.SendSms("a", "15551230001", "x", ""); }},
  });
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(WebServiceCallRecord, LanguageMissKeepsTheCountryName) {
  auto list = KorvaneXML::ParsePhoneCalls(std::string(
      "<xml><data><call_list><err>0</err><call><dialog_id>a</dialog_id>"
      "<remote_country_name>France</remote_country_name></call></call_list></data></xml>"));
  // A call with just an id and a country name is accepted; the other fields may be absent.
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(list->SetLanguage("fr"));
  EXPECT_EQ((*list)[0].remote_country_name, "France");  // no table entry: the reply's name stays
  // This is a copy, so the table entry added next does not reach the list.
  KorvaneXML::PhoneCall call = (*list)[0];
  call.countryNames.countryNames["de"] = "Frankreich";
  EXPECT_TRUE(call.SetLanguage("de"));
  EXPECT_EQ(call.remote_country_name, "Frankreich");
  // An empty language stands for "en". With no entry for it the name set by the last match stays,
  // and the result is still true.
  EXPECT_TRUE(call.SetLanguage(""));  // "en": no entry either
  EXPECT_EQ(call.remote_country_name, "Frankreich");
  // Looking up a missing language must not add an empty entry to the table, as operator[] on a map
  // would do.
  EXPECT_TRUE(call.countryNames.countryNames.count("en") == 0);
}

TEST(WebServiceCallRecord, ServiceErrorWinsOverMissingElements) {
  // The reply has an error directly under <data> and none of the elements that the parsers below
  // look for. The service's code 31 must come through in place of the missing-tag code 2004.
  const std::string refusal = "<xml><data><err>31</err><msg>Account suspended</msg></data></xml>";
  auto calls = KorvaneXML::ParsePhoneCalls(refusal);
  EXPECT_EQ(calls->error_code, 31);
  EXPECT_EQ(calls->message, "Account suspended");
  EXPECT_EQ(KorvaneXML::ParseCallHistory(refusal)->error_code, 31);
  EXPECT_EQ(KorvaneXML::ParseSmsHistory(refusal)->error_code, 31);
  // The named element is missing here, so the status under <data> is used. When the element
  // exists, its own status counts.
  EXPECT_EQ(KorvaneXML::ParseResponse(refusal, "velto_alerts")->error_code, 31);
  const auto balance = KorvaneXML::ParseBalance(refusal);
  EXPECT_EQ(balance->error_code, 31);
  EXPECT_EQ(balance->message, "Account suspended");
  EXPECT_EQ(KorvaneXML::ParseUserStatistics(refusal)->error_code, 31);
  const auto networks = KorvaneXML::ParseMetaImNetworks(refusal);
  EXPECT_EQ(networks->error_code, 31);
  EXPECT_EQ(networks->message, "Account suspended");
  // Without the service's error a missing element is still 2004.
  EXPECT_EQ(KorvaneXML::ParsePhoneCalls(std::string("<xml><data><err>0</err></data></xml>"))->error_code, 2004);
}

}  // namespace
}  // namespace korvane
