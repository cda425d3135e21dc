// Voicemail, forwarding and hunting, call and presence blocking, alerts and
// activity, against the simulator's account state.
#include <gtest/gtest.h>

#include "engine/service/KorvaneXMLAlerts.h"
#include "engine/service/KorvaneXMLBlocking.h"
#include "engine/service/KorvaneXMLSettings.h"
#include "tests/engine/service/WebServiceFamilyFixture.h"

namespace korvane {
namespace {

using X = KorvaneXML;

// The values carry characters that are awkward in URLs or XML, such as a space, a semicolon, an
// ampersand and angle brackets, to show that they survive the round trip. The two alerts differ in
// status and the two activities in month, so that each filter has something to leave out.
const char* kSeed =
    "voicemail-file alice g1.wav|Standard|The usual one|sip:g1@vm.velto.test|sip:rec-g1@vm.velto.test\n"
    "voicemail-file alice g2 x.wav|Away|On holiday|sip:g2@vm.velto.test|sip:rec-g2@vm.velto.test\n"
    "block alice 15550001111|+1 555 000 1111|\n"
    "block alice spam;caller|spam;caller|spammer\n"
    "presence-block alice carol|block\n"
    "alert alice m1|HIGH|NEW|Balance low|Your balance is low & falling\n"
    "alert alice m2|normal|READ|Welcome|Hello <there>\n"
    "activity alice 2008|3|a1|2008-03-02|10:00|65|Call to US|15551230001|15559990000|1.50\n"
    "activity alice 2008|4|a2|2008-04-01|11:00|5|SMS|15551230001|15559990000|0.05\n";

// Each test gets its own fixture started from the seed, so blocks, alerts and forwarding changed
// in one test are back in place for the next.
class WebServiceSettingsTest : public WebServiceFamilyTest {
 protected:
  void SetUp() override { start(kSeed); }
};

// Checks what goes over the wire for each call. Many updates share their operation with the
// matching download, for example settings/getVoicemail, so the parameters alone turn a read into a
// change.
TEST_F(WebServiceSettingsTest, RequestsCarryTheirParameters) {
  X::Voicemail vm;
  // On and off are separate parameter names, not values: this gives vm_on=1, while sms_on, left
  // unset, gives sms_off=1.
  vm.voicemail_on = true;
  vm.email_address = "me@example.com";
  // From the greeting, just the file name is expected in the request; title and description are
  // not sent.
  vm.greeting.audio_file = "g2 x.wav";
  vm.attach_vcard = false;
  vm.email_format = KV_EMAIL_HTML;
  // Shows the defaults: voicemail off, no vCard, wav and plain text. The empty e-mail address and
  // greeting file are left out, yet sms_address is sent even though it is empty, because SMS is
  // on.
  X::Voicemail smsOn;
  smsOn.sms_on = true;
  X::Alert alert;
  alert.md5 = "m1";
  // Passing a whole alert must send its md5 and nothing else from the record. The blocked caller
  // below is treated the same way, with its user name.
  alert.subject = "not sent";
  X::BlockedCaller entry;
  entry.blocked_username = "a;b";
  entry.formatted_blocked_user = "not sent";
  // The std::string wrappers matter where a bool overload exists: a bare literal such as "a=b"
  // would convert to bool before std::string and pick the wrong call. The number "ignored" in the
  // switch-off cases must not show up in the request.
  const RequestCase cases[] = {
      {"voicemail", [&] { client.DownloadVoicemail(); }, "settings/getVoicemail", {}},
      {"voicemail update", [&] { client.UpdateVoicemail(&vm); }, "settings/getVoicemail",
       {{"vm_on", "1"}, {"email_address", "me@example.com"}, {"sms_off", "1"}, {"voicemail_file", "g2 x.wav"},
        {"attach_vcard", "NO"}, {"attachment_format", "wav"}, {"email_format", "html"}}},
      {"voicemail update, sms on, no address", [&] { client.UpdateVoicemail(&smsOn); }, "settings/getVoicemail",
       {{"vm_off", "1"}, {"sms_on", "1"}, {"sms_address", ""}, {"attach_vcard", "NO"}, {"attachment_format", "wav"},
        {"email_format", "txt"}}},
      {"greetings", [&] { client.DownloadVoicemailFileList(); }, "settings/getVoicemailFileList", {}},
      {"forwarding on", [&] { client.UpdateCallForwarding(true, "+1 555;0"); }, "settings/getCallForwarding",
       {{"add", "1"}, {"alt_number", "+1 555;0"}}},
      {"forwarding off", [&] { client.UpdateCallForwarding(false, "ignored"); }, "settings/getCallForwarding",
       {{"cf_delete", "1"}}},
      {"hunting off", [&] { client.UpdateCallHunting(false, "ignored"); }, "settings/getCallHunting",
       {{"ch_delete", "1"}}},
      {"hunting", [&] { client.DownloadCallHunting(); }, "settings/getCallHunting", {}},
      {"blocking list, flag", [&] { client.DownloadBlockedCallerList(false); }, "settings/getCallBlocking",
       {{"md5Only", "0"}}},
      {"blocking list, checksum", [&] { client.DownloadBlockedCallerList(std::string("a=b")); },
       "settings/getCallBlocking", {{"md5Only", "a=b"}}},
      {"block", [&] { client.AddBlockedCaller(entry); }, "settings/getCallBlocking",
       {{"addToList", "1"}, {"block_username", "a;b"}}},
      {"unblock", [&] { client.DeleteBlockedCaller(std::string("a;b")); }, "settings/getCallBlocking",
       {{"delFromList", "1"}, {"block_username", "a;b"}}},
      {"blocking on", [&] { client.UpdateBlockedCallerList(true); }, "settings/getCallBlocking",
       {{"callblock_add", "1"}}},
      {"blocking off", [&] { client.UpdateBlockedCallerList(false); }, "settings/getCallBlocking",
       {{"callblock_delete", "1"}}},
      {"presence blocked", [&] { client.DownloadPresenceBlocked(); }, "phonebook/getPresenceBlocked", {}},
      {"presence block", [&] { client.AddPresenceBlocked("dave@x"); }, "phonebook/addPresenceBlocked",
       {{"blocked_user", "dave@x"}}},
      {"presence unblock all", [&] { client.RemoveAllPresenceBlocked(); }, "phonebook/removePresenceBlocked",
       {{"remove_all_users", "1"}}},
      // The status filter sits before the session suffix.
      {"alerts", [&] { client.DownloadVeltoAlerts("*"); }, "velto_alerts/getAll", {{"status", "*"}}},
      {"mark alert", [&] { client.MarkAlertAsRead(&alert); }, "velto_alerts/markAsRead", {{"messageMd5", "m1"}}},
      {"delete alert", [&] { client.DeleteAlert(std::string("m 2")); }, "velto_alerts/deleteMsg",
       {{"messageMd5", "m 2"}}},
      {"activity", [&] { client.DownloadActivity("3", "2008"); }, "balance/getActivity",
       {{"month", "3"}, {"year", "2008"}}},
  };
  expectRequests(cases);
  // The alert filter comes before the token in the URL.
  for (const auto& r : sim->requests()) {
    // The table sends one alerts request; the rest have no status filter to place.
    if (r.operation != "velto_alerts/getAll") continue;
    // Guards the two fixed indexes below. Two parameters come before status, which puts it at
    // index 2 and the token at index 3.
    ASSERT_GE(r.params.size(), 4u);
    EXPECT_EQ(r.params[2].first, "status");
    EXPECT_EQ(r.params[3].first, "xmlsession");
  }
}

TEST_F(WebServiceSettingsTest, RecordsEqualTheServiceState) {
  // A copy of the account taken before the reads, used as the expected side of the greeting
  // comparison.
  const auto state = sim->data().account("alice");
  auto files = client.DownloadVoicemailFileList();
  ASSERT_TRUE(files);
  EXPECT_EQ(files->error_code, 0);
  // Stops the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(files->count(), static_cast<int>(state.voicemailFiles.size()));
  for (int i = 0; i < files->count(); ++i) {
    const auto& want = state.voicemailFiles[static_cast<size_t>(i)];
    EXPECT_EQ((*files)[i].audio_file, want.audio);
    EXPECT_EQ((*files)[i].title, want.title);
    EXPECT_EQ((*files)[i].description, want.description);
    EXPECT_EQ((*files)[i].sip_uri, want.sipUri);
    EXPECT_EQ((*files)[i].record_sip, want.recordSip);
  }

  auto blocked = client.DownloadBlockedCallerList(false);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->error_code, 0);
  // Blocking is already on for the seeded account, with no call made to switch it on.
  EXPECT_TRUE(blocked->call_blocking_on);
  // An MD5 digest in hex has 32 digits. Checking the length alone keeps the test independent of
  // what the digest is computed over.
  EXPECT_EQ(blocked->md5checksum.size(), 32u);
  ASSERT_EQ(blocked->count(), 2);
  EXPECT_EQ((*blocked)[0].formatted_blocked_user, "+1 555 000 1111");
  // The semicolon stays inside the name instead of cutting it in two.
  EXPECT_EQ((*blocked)[1].blocked_username, "spam;caller");
  EXPECT_EQ((*blocked)[1].velto_name, "spammer");

  auto presence = client.DownloadPresenceBlocked();
  ASSERT_TRUE(presence);
  ASSERT_EQ(presence->count(), 1);
  EXPECT_EQ((*presence)[0].blocked_username, "carol");
  EXPECT_EQ((*presence)[0].type, "block");

  // "*" asks for alerts of any status and returns both; "NEW" further down returns just m1.
  auto alerts = client.DownloadVeltoAlerts("*");
  ASSERT_TRUE(alerts);
  EXPECT_EQ(alerts->error_code, 0);
  ASSERT_EQ(alerts->count(), 2);
  // The ampersand, and the angle brackets in the second message, must come back as plain
  // characters, not as entities or markup.
  EXPECT_EQ((*alerts)[0].message, "Your balance is low & falling");
  EXPECT_EQ((*alerts)[0].priority, X::Alert::kHigh);
  EXPECT_EQ((*alerts)[1].priority, X::Alert::kNormal);  // lower case is no level of its own
  // The text form keeps what the service sent, even where the enum falls back to kNormal.
  EXPECT_EQ((*alerts)[1].priority_str, "normal");
  EXPECT_EQ((*alerts)[1].message, "Hello <there>");
  EXPECT_EQ(client.DownloadVeltoAlerts("NEW")->count(), 1);

  auto activity = client.DownloadActivity("3", "2008");
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->error_code, 0);
  // Activity a2 belongs to month 4, so asking for month 3 leaves a1 alone.
  ASSERT_EQ(activity->count(), 1);
  EXPECT_EQ((*activity)[0].activity_id, "a1");
  EXPECT_EQ((*activity)[0].description, "Call to US");
  // The amount is parsed into a float, while amount_str keeps the service's own spelling with its
  // trailing zero.
  EXPECT_FLOAT_EQ((*activity)[0].amount, 1.5f);
  EXPECT_EQ((*activity)[0].amount_str, "1.50");
}

// Changes each setting and then reads it back with a separate call, so that a reply merely echoing
// the request would not be enough to pass. Later counts depend on earlier steps, so the order has
// to stay.
TEST_F(WebServiceSettingsTest, StateReadsBack) {
  // Voicemail: update, then read.
  X::Voicemail vm;
  // The values set here differ from the defaults of a new record, so the read below cannot pass on
  // fields that were never filled in.
  vm.voicemail_on = true;
  vm.sms_on = true;
  vm.sms_address = "+15551234";
  vm.email_address = "me@example.com";
  vm.greeting.audio_file = "g2 x.wav";
  vm.attach_vcard = true;
  vm.email_format = KV_EMAIL_HTML;
  auto updated = client.UpdateVoicemail(&vm);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->error_code, 0);
  auto read = client.DownloadVoicemail();
  EXPECT_TRUE(read->voicemail_on);
  EXPECT_TRUE(read->sms_on);
  EXPECT_EQ(read->sms_address, "+15551234");
  EXPECT_EQ(read->email_address, "me@example.com");
  EXPECT_EQ(read->greeting.audio_file, "g2 x.wav");
  // The update sent just the file name, so this title was looked up by the service among the
  // account's seeded greetings.
  EXPECT_EQ(read->greeting.title, "Away");
  EXPECT_TRUE(read->attach_vcard);
  EXPECT_EQ(read->email_format, KV_EMAIL_HTML);

  // Forwarding and hunting: update, then read.
  EXPECT_EQ(client.UpdateCallForwarding(true, "15557654321")->error_code, 0);
  auto forwarding = client.DownloadCallForwarding();
  EXPECT_TRUE(forwarding->on);
  EXPECT_EQ(forwarding->alt_number, "15557654321");
  // The formatted number is the stored one with a plus sign in front.
  EXPECT_EQ(forwarding->alt_number_formatted, "+15557654321");
  EXPECT_FALSE(client.DownloadCallHunting()->on);  // the twin is apart
  // Switching forwarding on without a number is refused with code 14.
  EXPECT_EQ(client.UpdateCallForwarding(true, "")->error_code, 14);
  client.UpdateCallForwarding(false, "");
  forwarding = client.DownloadCallForwarding();
  EXPECT_FALSE(forwarding->on);
  // Switching off also clears the stored number, so it is not kept for the next time.
  EXPECT_EQ(forwarding->alt_number, "");
  client.UpdateCallHunting(true, "15550000002");
  EXPECT_EQ(client.DownloadCallHunting()->alt_number, "15550000002");

  // Block, then list.
  auto added = client.AddBlockedCaller(std::string("15559998888"));
  EXPECT_EQ(added->error_code, 0);
  // The reply to a block carries the whole list: two seeded entries plus the new one.
  EXPECT_EQ(added->count(), 3);
  // Blocking the same number again is refused with code 15 and adds nothing, as the count of two
  // after one deletion shows.
  EXPECT_EQ(client.AddBlockedCaller(std::string("15559998888"))->error_code, 15);
  client.DeleteBlockedCaller(std::string("spam;caller"));
  // Turns blocking off as a whole. The entries stay on the list, as the checks below confirm.
  client.UpdateBlockedCallerList(false);
  auto list = client.DownloadBlockedCallerList(false);
  EXPECT_FALSE(list->call_blocking_on);
  ASSERT_EQ(list->count(), 2);
  // Three entries less "spam;caller" leaves two, and the new number moves up to index 1.
  EXPECT_EQ((*list)[1].blocked_username, "15559998888");
  EXPECT_EQ(sim->data().account("alice").blocked.size(), 2u);

  EXPECT_EQ(client.AddPresenceBlocked("dave@velto.test")->error_code, 0);
  // The seeded carol plus dave.
  EXPECT_EQ(client.DownloadPresenceBlocked()->count(), 2);
  EXPECT_EQ(client.RemovePresenceBlocked("carol")->error_code, 0);
  // Carol is already gone, so the second removal reports code 16 rather than success.
  EXPECT_EQ(client.RemovePresenceBlocked("carol")->error_code, 16);
  EXPECT_EQ(client.RemoveAllPresenceBlocked()->error_code, 0);
  // Dave was still on the list until the call that removes all users.
  EXPECT_EQ(client.DownloadPresenceBlocked()->count(), 0);

  // Mark and delete alerts, then list.
  EXPECT_EQ(client.MarkAlertAsRead(std::string("m1"))->error_code, 0);
  // m1 was the one NEW alert, so after marking it the filter finds nothing.
  EXPECT_EQ(client.DownloadVeltoAlerts("NEW")->count(), 0);
  EXPECT_EQ(client.DeleteAlert(std::string("m2"))->error_code, 0);
  EXPECT_EQ(client.DeleteAlert(std::string("m2"))->error_code, 17);
  auto alerts = client.DownloadVeltoAlerts("*");
  // m2 has been deleted, so the alert left is m1, and its status has changed from NEW to READ.
  ASSERT_EQ(alerts->count(), 1);
  EXPECT_EQ((*alerts)[0].status, "READ");
}

// Bad input has to be turned down in the client itself, with an error record and without a request
// reaching the service.
TEST_F(WebServiceSettingsTest, FormatOutsideTheTableIsRefused) {
  // Drops whatever was logged before this point, so the final check for an empty log covers just
  // the three calls below.
  sim->clearRequests();
  X::Voicemail vm;
  // The cast forces in a value the client has no name for on the wire.
  vm.attachment_format = static_cast<KV_AttachmentFormat>(1);
  auto r = client.UpdateVoicemail(&vm);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error_code, X::kInvalidArgument);
  // Goes back to a valid attachment format, so that the next refusal can come only from the e-mail
  // format.
  vm.attachment_format = KV_ATTACHMENT_WAV;
  vm.email_format = static_cast<KV_EmailFormat>(2);
  EXPECT_EQ(client.UpdateVoicemail(&vm)->error_code, X::kInvalidArgument);
  // A null record gets the same error code instead of being dereferenced.
  EXPECT_EQ(client.UpdateVoicemail(nullptr)->error_code, X::kInvalidArgument);
  EXPECT_TRUE(sim->requests().empty());
}

// An empty reply holds no status to read, so the code 2003 has to be filled in on the client side.
// The caller still gets a record, not a null pointer.
TEST_F(WebServiceSettingsTest, EmptyPresenceBlockingReplyIsAnErrorRecord) {
  // Faults are set per operation, so the read and the add each need their own.
  for (const char* op : {"phonebook/getPresenceBlocked", "phonebook/addPresenceBlocked"}) {
    sim->setFault(op, testbed::SimFault::kEmpty);
  }
  auto list = client.DownloadPresenceBlocked();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->error_code, 2003);
  auto added = client.AddPresenceBlocked("x");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->error_code, 2003);
}

TEST_F(WebServiceSettingsTest, FailurePaths) {
  // A default record has valid formats, so the update gets past the client's own checks and
  // reaches the faulty service. The lambda holds it by reference, so it must outlive the table
  // run.
  X::Voicemail vm;
  // Where a download and an update share an operation, one of the two stands for both. Each row's
  // name must match what its call sends, or the fault would hit nothing.
  runFaultTable({
      {"settings/getVoicemail", false, [&] { return client.UpdateVoicemail(&vm); }},
      {"settings/getVoicemailFileList", false, [&] { return client.DownloadVoicemailFileList(); }},
      {"settings/getCallForwarding", false, [&] { return client.DownloadCallForwarding(); }},
      {"settings/getCallHunting", false, [&] { return client.UpdateCallHunting(true, "1"); }},
      {"settings/getCallBlocking", false, [&] { return client.AddBlockedCaller(std::string("1")); }},
      {"phonebook/getPresenceBlocked", false, [&] { return client.DownloadPresenceBlocked(); }},
      {"phonebook/removePresenceBlocked", false, [&] { return client.RemoveAllPresenceBlocked(); }},
      {"velto_alerts/getAll", false, [&] { return client.DownloadVeltoAlerts("*"); }},
      {"velto_alerts/markAsRead", true, [&] { return client.MarkAlertAsRead(std::string("m1")); }},
      {"velto_alerts/deleteMsg", true, [&] { return client.DeleteAlert(std::string("m1")); }},
      {"balance/getActivity", false, [&] { return client.DownloadActivity("3", "2008"); }},
  });
}

}  // namespace
}  // namespace korvane
