// The facade's profile dictionary and web operations; the web operations run
// against the service simulator on 127.0.0.1 through a logged-in client.

#include <gtest/gtest.h>

#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"
#include "tests/engine/api/TestLogFile.h"
#include "tests/engine/service/WebServiceFamilyFixture.h"

namespace korvane {
namespace {

using Profile = KorvaneXML::Contact::Profile;

// --- the profile dictionary (no service) ---

TEST(KorvaneProfileTest, EmptyDictionaryGivesInitialValues) {
  auto p = profileFromDictionary(Value::Dict());
  // Visibility starts at 1, not 0, so a missing key and an explicit 0 are different inputs.
  EXPECT_EQ(p->visibility, 1);
  EXPECT_EQ(p->gender.code, 0);
  EXPECT_EQ(p->addresses.count(), 0);
  Value d = dictionaryFromProfile(*p);
  // The count covers the keys written for an empty profile. Gender 0 and a missing picture are
  // left out altogether, while empty strings, false flags and empty lists are still written, so a
  // new unconditional key changes this number.
  EXPECT_EQ(d.size(), 17u);
  EXPECT_EQ(d["visibility"], Value(1));
  EXPECT_EQ(d["first_name"], Value(""));
  EXPECT_EQ(d["searchable"], Value(false));
  EXPECT_FALSE(d.contains("gender"));
  EXPECT_FALSE(d.contains("avatar_binvalue"));
  EXPECT_TRUE(d["addressList"].isList());
}

TEST(KorvaneProfileTest, ValuesOutsideTheirRangeAreIgnored) {
  // A rejected number leaves the field at its initial value: gender 3 reads back as 0 and
  // visibility 5 as 1. Each list has its own range for "type": telephones accept 8 but not 9,
  // addresses accept 1, and e-mails refuse 1. A list entry without keys is still added, with its
  // defaults.
  struct Case {
    const char* name;
    Value dict;
    std::function<int32_t(const Profile&)> field;
    int32_t expected;
  } cases[] = {
      {"gender 2", Value::Dict{{"gender", 2}}, [](const Profile& p) { return p.gender.code; }, 2},
      {"gender 0", Value::Dict{{"gender", 0}}, [](const Profile& p) { return p.gender.code; }, 0},
      {"gender 3", Value::Dict{{"gender", 3}}, [](const Profile& p) { return p.gender.code; }, 0},
      {"visibility 2", Value::Dict{{"visibility", 2}}, [](const Profile& p) { return p.visibility; }, 2},
      {"visibility 5", Value::Dict{{"visibility", 5}}, [](const Profile& p) { return p.visibility; }, 1},
      {"telephone type 8",
       Value::Dict{{"telephoneList", Value::List{Value::Dict{{"type", 8}}}}},
       [](const Profile& p) { return p.telephones[0].type; }, 8},
      {"telephone type 9",
       Value::Dict{{"telephoneList", Value::List{Value::Dict{{"type", 9}}}}},
       [](const Profile& p) { return p.telephones[0].type; }, 0},
      {"e-mail type 1",
       Value::Dict{{"emailList", Value::List{Value::Dict{{"type", 1}}}}},
       [](const Profile& p) { return p.emails[0].type; }, 0},
      {"address type 1",
       Value::Dict{{"addressList", Value::List{Value::Dict{{"type", 1}}}}},
       [](const Profile& p) { return p.addresses[0].type; }, 1},
      {"address without keys",
       Value::Dict{{"addressList", Value::List{Value::Dict()}}},
       [](const Profile& p) { return p.addresses[0].visibility; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = profileFromDictionary(c.dict);
    EXPECT_EQ(c.field(*p), c.expected);
  }
}

TEST(KorvaneProfileTest, AvatarAndListsSurviveARoundTrip) {
  Value::Bytes picture;
  // Covers every byte value, so zero bytes and bytes above 127 must survive the text encoding as
  // well.
  for (int i = 0; i < 256; ++i) picture.push_back(static_cast<uint8_t>(i));
  picture.push_back(7);  // a length that needs padding
  Value d = Value::Dict{{"first_name", "Ann"},
                        {"avatar_binvalue", picture},
                        {"avatar_type", "image/png"},
                        {"avatar_sha1", "abc"},
                        {"avatar_visibility", 2},
                        {"gender", 1},
                        {"telephoneList", Value::List{Value::Dict{{"number", "1"}}, Value::Dict{{"number", "2"}}}}};
  auto p = profileFromDictionary(d);
  // The picture is stored as base64 on a single line. Its 257 bytes make 85 groups of three with
  // two bytes left over, and that remainder is what ends the text with one "=".
  EXPECT_EQ(p->avatar.data.find('\n'), std::string::npos);
  EXPECT_EQ(p->avatar.data.back(), '=');
  Value back = dictionaryFromProfile(*p);
  EXPECT_EQ(back["avatar_binvalue"], Value(picture));
  EXPECT_EQ(back["avatar_type"], Value("image/png"));
  EXPECT_EQ(back["avatar_visibility"], Value(2));
  EXPECT_EQ(back["gender"], Value(1));
  ASSERT_EQ(back["telephoneList"].size(), 2u);
  // The order of list entries is kept in both directions.
  EXPECT_EQ(back["telephoneList"].toList()[1]["number"], Value("2"));

  // Line breaks in the stored text are skipped.
  Profile wrapped;
  // "AAEC" decodes to 0, 1, 2 and "Aw==" to 3, so the line break falls between two complete
  // groups.
  wrapped.avatar.data = "AAEC\nAw==";
  EXPECT_EQ(dictionaryFromProfile(wrapped)["avatar_binvalue"], Value(Value::Bytes{0, 1, 2, 3}));

  // Avatar type and hash without the picture are dropped.
  auto noPicture = profileFromDictionary(Value::Dict{{"avatar_type", "image/png"}, {"avatar_sha1", "x"}});
  EXPECT_EQ(noPicture->avatar.type, "");
  EXPECT_EQ(noPicture->avatar.hash, "");
}

// --- web operations against the simulator ---

class ClientEngine : public KorvaneEngine {
 public:
  // Borrows the client: the pointer is not owned, so the client must outlive this engine and the
  // facade that holds it.
  explicit ClientEngine(KorvaneXML* xml) : mXml(xml) {}
  std::string version() override { return "test"; }
  // Slot 0 is the one slot with a client; other slots get null.
  KorvaneXML* getXML(unsigned slot) override { return slot == 0 ? mXml : nullptr; }

 private:
  KorvaneXML* mXml;
};

// One record per line, with the fields separated by "|". The tests below depend on the exact rows:
// two calls, one text message, one alert, one blocked number, one rate, one call-in number and one
// friend for alice. Adding a row of one of these kinds can break a size check further down.
const char* const kSeed =
    "call alice d1|DIALED|UNREAD|1700000100|15551230001|Ann Example|65|0.02\n"
    "call alice d2|RECEIVED|READ|1700000200|15551230002|Bob Example|30|0\n"
    "sms alice s1|1700000150|15551230001|ann@velto.test|12|0.05|UNREAD\n"
    "sms-price 1555|US|0.05\n"
    "alert alice m1|HIGH|NEW|Balance low|Your balance is running low\n"
    "block alice 15550001111|+1 555 000 1111|\n"
    "voicemail-file alice greeting1.wav|Standard|The usual greeting|sip:g1@vm.localhost|sip:rec-g1@vm.localhost\n"
    "callin alice +1 555 010 0000|US|New York|2030-01-01|https://localhost/renew\n"
    "rate 1|United States|0.021\n"
    "room bob 500|Weekly sync|scheduled|public\n"
    "member bob|Bob|Example|bob@example.com|Boston|MA|US|||bob@velto.test|15559001|velto.test\n"
    "friend alice msn|frank@hotmail.com|frank@hotmail.com|Frankie|bob\n";

class KorvaneWebTest : public WebServiceFamilyTest {
 protected:
  void SetUp() override {
    // The service and its client are set up first, since the engine made on the next line takes
    // the client's address.
    start(kSeed);
    facade = std::make_unique<Korvane>(std::make_unique<ClientEngine>(&client));
  }
  void TearDown() override {
    // The facade goes first because its engine points at the fixture's client, which the base
    // class may take down.
    facade.reset();
    WebServiceFamilyTest::TearDown();
  }
  std::string param(const std::string& operation, const std::string& key) {
    for (const auto& p : sent(operation)) {
      if (p.first == key) return p.second;
    }
    // A marker and not "", so that a parameter that was not sent can be told from one sent empty.
    return "<absent>";
  }
  std::unique_ptr<Korvane> facade;
};

TEST_F(KorvaneWebTest, CallListAndDatesInUtc) {
  Value all = facade->downloadCallList(std::nullopt);
  ASSERT_TRUE(all.isDict());
  EXPECT_EQ(all["response_err"], Value(0));
  ASSERT_EQ(all["calls"].size(), 2u);
  const Value& first = all["calls"].toList()[0];
  EXPECT_EQ(first["dialog_id"], Value("d1"));
  // The seed's "DIALED" text arrives as the number 0.
  EXPECT_EQ(first["type"], Value(0));
  EXPECT_EQ(first["subject"], Value(""));  // absent in the reply, present as ""
  // Each call carries the full set of keys whether or not the reply had the element, so callers
  // need no presence checks.
  EXPECT_EQ(first.size(), 22u);

  // 19:05:09 written at UTC+2 is 17:05:09 UTC.
  using namespace std::chrono;
  // The date holds the UTC instant, 17:05:09, plus the writer's offset of 120 minutes. The offset
  // must not be added when the text is made: that would send 19:05:09 and move the filter by two
  // hours.
  CalendarDate date{sys_days{year{2008} / March / 1} + hours{17} + minutes{5} + seconds{9}, minutes{120}};
  EXPECT_EQ(Korvane::serviceDateText(date), "2008-03-01 17:05:09");
  Value after = facade->downloadCallList(date);
  ASSERT_TRUE(after.isDict());
  EXPECT_EQ(param("cdrs/getPhoneCallList", "afterDate"), "2008-03-01 17:05:09");
  // No limit is passed by the facade, and the parameter is left out of the request, not sent
  // empty.
  EXPECT_EQ(param("cdrs/getPhoneCallList", "limit"), "<absent>");

  Value sms = facade->Download_SMS_Histrory(date);
  EXPECT_EQ(param("sms/getSmsHistory", "afterDate"), "2008-03-01 17:05:09");
  sms = facade->Download_SMS_Histrory(std::nullopt);
  ASSERT_EQ(sms["sms_list"].size(), 1u);
  EXPECT_EQ(sms["sms_list"].toList()[0]["sms_id"], Value("s1"));
  // The length is turned from the reply's text into a number, so it compares equal to 12 and not
  // to "12".
  EXPECT_EQ(sms["sms_list"].toList()[0]["sms_length"], Value(12));
}

TEST_F(KorvaneWebTest, MarkingPicksSmsOrCall) {
  // A non-empty "sms_id" selects the message operation; otherwise "dialog_id" selects the call
  // operation. With neither, the method returns false and sends nothing. The state number becomes
  // a wire text: 1 is READ, 2 is DELETED and 4 is UNDELETED, the last for messages but not for
  // calls.
  struct Case {
    const char* name;
    Value item;
    int state;
    bool ok;
    const char* operation;  // the request it makes, or null for none
    const char* stateText;
  } cases[] = {
      {"sms", Value::Dict{{"sms_id", "s1"}}, 1, true, "sms/markSms", "READ"},
      {"sms undeleted", Value::Dict{{"sms_id", "s1"}}, 4, true, "sms/markSms", "UNDELETED"},
      {"empty sms id is a call", Value::Dict{{"sms_id", ""}, {"dialog_id", "d1"}}, 2, true, "cdrs/markPhoneCall",
       "DELETED"},
      {"neither", Value::Dict(), 1, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are recorded across cases, so without this the "neither" case would count the ones
    // made before it.
    sim->clearRequests();
    EXPECT_EQ(facade->MarkCallItem(c.item, c.state), c.ok);
    if (c.operation) {
      EXPECT_EQ(param(c.operation, "newState"), c.stateText);
    } else {
      EXPECT_EQ(requestsFor("sms/markSms") + requestsFor("cdrs/markPhoneCall"), 0u);
    }
  }
  // A call state without a wire text is refused before anything is sent.
  sim->clearRequests();
  EXPECT_FALSE(facade->MarkCallItem(Value::Dict{{"dialog_id", "d1"}}, 4));
  EXPECT_EQ(requestsFor("cdrs/markPhoneCall"), 0u);
}

TEST_F(KorvaneWebTest, SmsPriceAndSending) {
  Value price = Value::Dict{{"sms_number", "15551234567"}};
  // The dictionary is both input and output: the number is read from it and the answer is written
  // back into it. The seeded price for prefix 1555 applies to this number.
  EXPECT_TRUE(facade->RetrieveSMSPrice(price));
  EXPECT_EQ(price["sms_error"], Value(0));
  EXPECT_EQ(price["country_iso_code"], Value("US"));
  EXPECT_TRUE(price["sms_formatted_number"].isString());
  EXPECT_GT(price["sms_price"].toDouble(), 0.0);

  // Price lookup and sending both go through this operation, so the one fault makes both fail
  // until it is cleared.
  sim->setFault("tellafriend/sendSms", testbed::SimFault::kServiceError);
  Value refused = Value::Dict{{"sms_number", "15551234567"}};
  EXPECT_FALSE(facade->RetrieveSMSPrice(refused));
  EXPECT_EQ(refused.size(), 2u);  // only "sms_error" added
  // The simulator's service error appears as code 9, stored next to the number that the caller
  // supplied.
  EXPECT_EQ(refused["sms_error"], Value(9));
  EXPECT_FALSE(facade->SendSMS("alice", "15551234567", "hi", ""));
  sim->clearFault("tellafriend/sendSms");
  EXPECT_TRUE(facade->SendSMS("alice", "15551234567", "hi", ""));
}

// A reply that lacks both status elements must never read as success.
TEST_F(KorvaneWebTest, AReplyWithoutStatusIsAnError) {
  // Well-formed XML with a message that sounds like success, so neither the parser nor the text
  // can be what reports the error.
  const std::string noStatus = "<?xml version=\"1.0\"?><xml><data><msg>done</msg></data></xml>";
  struct Case {
    const char* operation;
    std::function<Value()> call;
  } cases[] = {
      {"velto_alerts/markAsRead", [&] { return facade->markAlertAsRead("m1"); }},
      {"velto_alerts/deleteMsg", [&] { return facade->deleteAlert("m1"); }},
      {"tellafriend/ztlNudge", [&] { return facade->tzlNudge(Value::List{"sip:bob@velto.test"}); }},
      {"tellafriend/tellAFriend",
       [&] { return facade->tellFriends(Value::List{"x@example.com"}, "a@example.com", "s", "b", "t", "alice", ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // The same call must first succeed against the normal reply; this shows that the later failure
    // comes from the missing status and not from the arguments.
    Value ok = c.call();
    ASSERT_TRUE(ok.isDict());
    EXPECT_EQ(ok["response_err"], Value(0));
    sim->setReply(c.operation, noStatus);
    Value r = c.call();
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and would
    // skip it.
    sim->clearReply(c.operation);
    ASSERT_TRUE(r.isDict());
    EXPECT_NE(r["response_err"].toInt(), 0);
  }
  sim->setReply("metaIM/registerNetwork", noStatus);
  Value reg = facade->registerMetaImAccount("msn", "me@hotmail.com", "pw");
  sim->clearReply("metaIM/registerNetwork");
  ASSERT_TRUE(reg.isDict());
  EXPECT_NE(reg["kResponseCode"], Value("0"));
  // This result carries its code as text, so an empty string has to be ruled out separately; it
  // also differs from "0" but tells the caller nothing.
  EXPECT_NE(reg["kResponseCode"], Value(""));
}

TEST_F(KorvaneWebTest, EmptyBodiesAndResultShapes) {
  sim->setFault("cdrs/getPhoneCallList", testbed::SimFault::kEmpty);
  Value calls = facade->downloadCallList(std::nullopt);
  ASSERT_TRUE(calls.isDict());
  // For list results an empty body still gives a dictionary, with code 2003 and an empty list, so
  // callers can iterate without a null check.
  EXPECT_EQ(calls["response_err"], Value(2003));
  EXPECT_EQ(calls["calls"].size(), 0u);
  sim->setFault("velto_alerts/markAsRead", testbed::SimFault::kEmpty);
  // The plain acknowledgement differs from the list results: an empty body gives null, so callers
  // must test for null before reading "response_err".
  EXPECT_TRUE(facade->markAlertAsRead("m1").isNull());
  sim->setFault("balance/getBalance", testbed::SimFault::kMalformed);
  Value balance = facade->downloadBalance();
  EXPECT_EQ(balance["response_err"], Value(2003));
  // Searching backwards from position 0 is a prefix test: the message must start with this text,
  // and whatever follows it is free.
  EXPECT_EQ(balance["response_msg"].toString().rfind("Invalid/Nonexistant XML: ", 0), 0u);
}

// A caller that took a failed download for default settings could show or save the wrong values.
// Each download therefore has to give a non-zero code for a malformed reply, an empty body and a
// service error alike, after first giving 0 for a normal one.
TEST_F(KorvaneWebTest, SettingsFailureIsNotAnEmptySetting) {
  struct Case {
    const char* operation;
    std::function<Value()> call;
  } cases[] = {
      {"settings/getCallHunting", [&] { return facade->downloadCallHuntingSettings(); }},
      {"settings/getCallForwarding", [&] { return facade->downloadCallForwardingSettings(); }},
      {"settings/getCallBlocking", [&] { return facade->downloadBlockedCallerList(std::nullopt); }},
      {"settings/getVoicemail", [&] { return facade->downloadVoicemailSettings(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Value ok = c.call();
    ASSERT_TRUE(ok.isDict());
    EXPECT_EQ(ok["response_err"], Value(0));
    for (auto fault : {testbed::SimFault::kMalformed, testbed::SimFault::kEmpty, testbed::SimFault::kServiceError}) {
      sim->setFault(c.operation, fault);
      Value failed = c.call();
      sim->clearFault(c.operation);
      ASSERT_TRUE(failed.isDict());
      EXPECT_NE(failed["response_err"].toInt(), 0);
    }
  }
  Value blocked = facade->downloadBlockedCallerList(std::nullopt);
  // With no argument the request still carries the flag, as "0".
  EXPECT_EQ(param("settings/getCallBlocking", "md5Only"), "0");
  ASSERT_EQ(blocked["list"].size(), 1u);
  // The digits form the number; the formatted "+1 555 000 1111" of the seed row is a separate
  // field.
  EXPECT_EQ(blocked["list"].toList()[0]["sip_number"], Value("15550001111"));
}

TEST_F(KorvaneWebTest, VoicemailUpdateKeepsWhatTheCallerLeftOut) {
  // Sets several non-default values, so that the partial update below has something to lose.
  Value on = facade->updateVoicemailSettings(Value::Dict{{"voicemail_on", true},
                                                         {"sms_on", true},
                                                         {"sms_address", "15550002222"},
                                                         {"attach_vcard", true},
                                                         {"email_format", 1},
                                                         {"file", Value::Dict{{"voicemail_file", "greeting1.wav"},
                                                                              {"title", "ignored"}}}});
  ASSERT_TRUE(on.isDict());
  EXPECT_EQ(on["response_err"], Value(0));
  // Of the nested file entry, "voicemail_file" is what selects the greeting. The caller's title is
  // not echoed back in the result.
  EXPECT_FALSE(on["file"].contains("title"));

  // Names a single key. The update reads the current settings, lays the caller's keys over them
  // and sends the whole, so a key left out means "keep" and not "clear".
  Value partial = facade->updateVoicemailSettings(Value::Dict{{"email_address", "me@example.com"}});
  ASSERT_TRUE(partial.isDict());
  // Downloads again instead of trusting the update's own result, so the checks below see what the
  // service stored.
  Value now = facade->downloadVoicemailSettings();
  EXPECT_EQ(now["email_address"], Value("me@example.com"));
  EXPECT_EQ(now["voicemail_on"], Value(true));
  EXPECT_EQ(now["sms_on"], Value(true));
  EXPECT_EQ(now["sms_address"], Value("15550002222"));
  EXPECT_EQ(now["attach_vcard"], Value(true));
  EXPECT_EQ(now["email_format"], Value(1));
  EXPECT_EQ(now["file"]["voicemail_file"], Value("greeting1.wav"));

  // When the current settings cannot be read, nothing is sent.
  sim->setFault("settings/getVoicemail", testbed::SimFault::kMalformed);
  // Without the current values, the merge would have nothing to fill the missing keys with and
  // could reset them, so the update gives up and returns null.
  EXPECT_TRUE(facade->updateVoicemailSettings(Value::Dict{{"email_address", "x@example.com"}}).isNull());
  sim->clearFault("settings/getVoicemail");
  EXPECT_EQ(facade->downloadVoicemailSettings()["email_address"], Value("me@example.com"));
}

TEST_F(KorvaneWebTest, AccountInformation) {
  Value alerts = facade->downloadAlerts(std::nullopt);
  // No status filter is sent as "*", which asks for alerts of every status.
  EXPECT_EQ(param("velto_alerts/getAll", "status"), "*");
  ASSERT_EQ(alerts["alerts"].size(), 1u);
  EXPECT_EQ(alerts["alerts"].toList()[0]["md5"], Value("m1"));
  Value rates = facade->downloadCallOutRates(Value::List{"15551234567"});
  EXPECT_EQ(rates["response_err"], Value(0));
  ASSERT_EQ(rates["entries"].size(), 1u);
  Value callin = facade->downloadCallInNumbers();
  ASSERT_EQ(callin["numbers"].size(), 1u);
  EXPECT_EQ(callin["numbers"].toList()[0]["location"], Value("New York"));
  Value links = facade->downloadWebLinks();
  EXPECT_EQ(links["response_err"], Value(0));
  // The link has the session's token built into it, so it depends on the logged-in client and is
  // not a fixed address.
  EXPECT_NE(links["buyCallInURL"].toString().find(token), std::string::npos);
  EXPECT_EQ(facade->downloadBalance()["response_err"], Value(0));
  // This result is a bare list, without the "response_err" wrapper used by most downloads here.
  ASSERT_TRUE(facade->downloadVoicemailFileList().isList());
}

TEST_F(KorvaneWebTest, FriendsDirectoryAndActivity) {
  Value found;
  {
    // The directory's answers are personal data: the log keeps none of it,
    // nor what was searched for.
    TestLogFile log(base::kLogDebug);
    found = facade->downloadWhitePagesWithSearch("Bob", false);
    const std::string logged = log.contents();
    EXPECT_EQ(logged.find("Bob"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("bob@"), std::string::npos) << logged;
  }
  ASSERT_TRUE(found.isDict());
  EXPECT_EQ(found["response_err"], Value(0));
  ASSERT_GE(found["entries"].size(), 1u);
  EXPECT_EQ(found["entries"].toList()[0]["first_name"], Value("Bob"));

  Value friends = facade->findFriendsOnNetwork("msn");
  ASSERT_TRUE(friends.isDict());
  EXPECT_EQ(friends["response_err"], Value(0));
  ASSERT_EQ(friends["entries"].size(), 1u);
  const Value& frank = friends["entries"].toList()[0];
  EXPECT_EQ(frank["kNetworkUsername"], Value("frank@hotmail.com"));
  EXPECT_EQ(frank["kSelected"], Value(true));
  // A friend without a picture has no avatar key at all, in line with the profile dictionary.
  EXPECT_FALSE(frank.contains("kAvatarBinvalue"));

  // Array results carry the service's refusal instead of a bare empty list.
  sim->setFault("findafriend/findAFriend", testbed::SimFault::kServiceError);
  Value refused = facade->findFriendsOnNetwork("msn");
  sim->clearFault("findafriend/findAFriend");
  ASSERT_TRUE(refused.isDict());
  EXPECT_EQ(refused["response_err"], Value(9));
  EXPECT_EQ(refused["entries"].size(), 0u);

  // Has to come before the network list is fetched: the msn entry is expected to show this
  // registration and its user name.
  Value reg = facade->registerMetaImAccount("msn", "me@hotmail.com", "secret");
  ASSERT_TRUE(reg.isDict());
  EXPECT_EQ(reg["kResponseCode"], Value("0"));
  Value networks = facade->retrieveFindFriendsNetworks();
  ASSERT_TRUE(networks.isDict());
  // Without this flag the loop would pass on an empty list, or on one that lacks msn.
  bool sawMsn = false;
  for (const auto& n : networks["entries"].toList()) {
    EXPECT_FALSE(n.contains("kPassword"));  // no stand-in password is made up
    if (n["kNetwork"] == Value("msn")) {
      sawMsn = true;
      EXPECT_EQ(n["kRegistered"], Value(true));
      EXPECT_EQ(n["kNetworkUsername"], Value("me@hotmail.com"));
    }
  }
  EXPECT_TRUE(sawMsn);
  // A null password is refused with a null result, unlike a service failure, which gives a
  // dictionary with a code.
  EXPECT_TRUE(facade->registerMetaImAccount("msn", "me@hotmail.com", Value()).isNull());

  Value active = facade->getIsUserActive("sip:bob@velto.test");
  ASSERT_TRUE(active.isDict());
  // The scheme is removed from the returned id, while the request carries the user part alone,
  // "bob".
  EXPECT_EQ(active["userId"], Value("bob@velto.test"));
  EXPECT_EQ(param("statistics/isActiveUser", "toUsername"), "bob");
  Value bare = facade->getIsUserActive("bob");
  // A bare name has an empty domain, and the id is joined again from its parts, which leaves the
  // trailing "@".
  EXPECT_EQ(bare["userId"], Value("bob@"));
  EXPECT_EQ(param("statistics/isActiveUser", "toUsername"), "bob");

  Value rooms = facade->searchConferenceRooms("bob", "");
  ASSERT_TRUE(rooms.isDict());
  EXPECT_EQ(rooms["response_err"], Value(0));
  // Inviting nobody counts as success when there is a client; the same call on a facade without an
  // engine returns false.
  EXPECT_EQ(facade->inviteFriends(Value::List{}), true);
}

}  // namespace
}  // namespace korvane
