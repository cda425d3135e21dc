// Account data (call-in numbers, rates, user names, password, offline
// availability, web links) and accounts on other networks, against the
// simulator's state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/Log.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "tests/engine/service/WebServiceFamilyFixture.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

using X = KorvaneXML;

// One directive per line, its fields split by a bar. The tests below rest on these rows: the two
// call-in numbers are compared by index, the London one has an empty expiry, the prefix 447
// extends 44, and the single icq account fixes the counts in the account lists. Adding a row here
// changes those expectations.
const char* kSeed =
    "callin alice +1 555 010 0000|US|New York|2030-01-01|https://renew.example/1\n"
    "callin alice +44 20 7946 0000|GB|London||https://renew.example/2\n"
    "rate 1|United States|0.021\n"
    "rate 44|United Kingdom|0.025\n"
    "rate 447|United Kingdom mobile|0.15\n"
    "velto-name alice\n"
    "offline bob@velto.test|1|0\n"
    "meta-account alice icq|123456\n"
    "captcha-skip AbCdEfGhIjKlMnOpQrStUvWxYz\n";

class WebServiceAccountTest : public WebServiceFamilyTest {
 protected:
  // Login happens in start(), so each test begins with a logged-in alice. The token set on the
  // client must equal the seed's captcha-skip line, or the simulator refuses the registrations
  // with 20. Tests that need the refusal empty it again.
  void SetUp() override {
    start(kSeed);
    client.SetCaptchaSkipToken("AbCdEfGhIjKlMnOpQrStUvWxYz");
  }
};

// Only the requests count here and the replies are dropped. Each row makes one client call, then
// the parameters the simulator decoded are compared with the row's list, order and repeats
// included. Several values hold spaces, semicolons, plus or equals signs, so a missing quoting
// step would split or change them.
TEST_F(WebServiceAccountTest, RequestsCarryTheirParameters) {
  X::StringList numbers;
  numbers.AddString("1 555");
  // The semicolon also separates parameters in the URL. Sent unquoted, this number would reach the
  // simulator as 44 followed by a stray parameter 7, and the comparison would fail.
  numbers.AddString("44;7");
  // The API hands out an array that goes back through its own delete function, so the text is
  // copied into a string before the release and the rows below use the copy.
  char* id = KorvaneSslOpsAPI::cstrUniqueDeviceIdentifier();
  const std::string device = id;
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(id);
  // A list of numbers becomes one "to" parameter per number, in list order. An empty list still
  // makes the request, just without a "to". The lambdas hold the client and the list by reference,
  // so the table must not outlive this test.
  const RequestCase cases[] = {
      {"call-in", [&] { client.DownloadCallIn(); }, "callin/getCallIn", {}},
      {"rates", [&] { client.GetCallOutRate(numbers); }, "balance/getRate", {{"to", "1 555"}, {"to", "44;7"}}},
      {"no rates", [&] { client.GetCallOutRate(X::StringList()); }, "balance/getRate", {}},
      {"one rate", [&] { client.GetCallOutRate(std::string("4471")); }, "balance/getRate", {{"to", "4471"}}},
      {"new name", [&] { client.SetVeltoName("al ice"); }, "settings/setVeltoName",
       {{"newName", "al ice"}, {"uniqueId", device}}},
      {"offline", [&] { client.GetOfflineAvailability("bob@velto.test"); }, "user_info/offlineAvailability",
       {{"queryJid", "bob@velto.test"}}},
      {"active", [&] { client.GetIsUserActive("bob", "velto.test"); }, "statistics/isActiveUser",
       {{"toUsername", "bob"}, {"toDomain", "velto.test"}}},
      {"registered", [&] { client.MetaImAccounts(); }, "metaIM/listRegistered", {}},
      {"register", [&] { client.RegisterMetaImAccount("msn", "me@hotmail.com", "p;w=1 +x"); },
       "metaIM/registerNetwork",
       {{"set", "1"},
        {"network", "msn"},
        {"accountUsername", "me@hotmail.com"},
        {"accountPassword", "p;w=1 +x"},
        {"skip_captcha_callenge_token", "AbCdEfGhIjKlMnOpQrStUvWxYz"}}},
      {"unregister", [&] { client.UnregisterMetaImAccount("msn", "me@hotmail.com"); }, "metaIM/unregisterNetwork",
       {{"network", "msn"}, {"accountUsername", "me@hotmail.com"}}},
  };
  expectRequests(cases);
  // The password change last: it replaces the token.
  client.ChangePassword("n3w;pass word");
  // sent() leaves out class, proc and xmlsession, so the new password must be the one parameter
  // that remains, with its semicolon and space whole.
  EXPECT_EQ(sent("settings/changePassword"), (Params{{"newPassword", "n3w;pass word"}}));
}

// Reads each kind of record through the client and compares it with the simulator's state or with
// the seeded values. Nothing is changed on the service, so the blocks do not depend on each
// other's order.
TEST_F(WebServiceAccountTest, RecordsEqualTheServiceState) {
  const auto state = sim->data().account("alice");
  auto callIns = client.DownloadCallIn();
  ASSERT_TRUE(callIns);
  EXPECT_EQ(callIns->error_code, 0);
  ASSERT_EQ(callIns->count(), 2);
  for (int i = 0; i < 2; ++i) {
    // Matching by index requires that the reply keeps the order of the seed. The second row has no
    // expiry date, so the loop also checks that an empty field arrives as an empty string.
    const auto& want = state.callIns[static_cast<size_t>(i)];
    EXPECT_EQ((*callIns)[i].formatted_number, want.formatted);
    EXPECT_EQ((*callIns)[i].country_code, want.countryCode);
    EXPECT_EQ((*callIns)[i].location, want.location);
    EXPECT_EQ((*callIns)[i].expires, want.expires);
    EXPECT_EQ((*callIns)[i].renew_link, want.renew);
  }

  X::StringList numbers;
  numbers.AddString("15551234");
  numbers.AddString("447700900");
  // 15551234 falls under prefix 1 and costs 0.021. 447700900 fits both 44 and 447, and the mobile
  // rate is expected, so the longer prefix wins. The "to" field gives back the number asked for,
  // not the prefix that matched.
  auto rates = client.GetCallOutRate(numbers);
  ASSERT_TRUE(rates);
  EXPECT_EQ(rates->error_code, 0);
  ASSERT_EQ(rates->count(), 2);
  EXPECT_EQ((*rates)[0].cost_per_minute, "0.021");
  EXPECT_EQ((*rates)[1].country, "United Kingdom mobile");
  EXPECT_EQ((*rates)[1].to, "447700900");

  auto offline = client.GetOfflineAvailability("bob@velto.test");
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->error_code, 0);
  // The seed's 1|0 for bob stands for e-mail first and SMS second, which gives true and false
  // here.
  EXPECT_TRUE(offline->email);
  EXPECT_FALSE(offline->sms);
  EXPECT_EQ(offline->queried_id, "bob@velto.test");
  EXPECT_EQ(offline->status_texts.at("email"), "Reachable by e-mail");
  auto unknown = client.GetOfflineAvailability("nobody@velto.test");
  // A user the service does not know is told apart by this code. The flags stay false, so a caller
  // that looks at them alone cannot tell unknown from unreachable.
  EXPECT_EQ(unknown->error_code, 60100);
  EXPECT_FALSE(unknown->email);

  auto accounts = client.MetaImAccounts();
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->count(), 1);
  EXPECT_EQ((*accounts)[0].account_type, "icq");
  EXPECT_EQ((*accounts)[0].username, "123456");

  // Web links come from the directory; three carry the token.
  auto links = client.DownloadWebLinks();
  ASSERT_TRUE(links);
  EXPECT_EQ(links->error_code, 0);
  // The expected link is the directory's URL with the session suffix put directly behind it. The
  // tell-a-friend link below must equal its directory URL exactly, so a token added there would
  // fail the test.
  EXPECT_EQ(links->web_buyCallIn_url, client.OperationUrl(X::Api::WeblinksBuyCallIn) + token);
  EXPECT_EQ(links->web_tellAFriend_url, client.OperationUrl(X::Api::WeblinksTellAFriend));
  // Only the tail of this link is compared. Were the link shorter than the token, the start
  // position would wrap round and substr would throw, which also fails the test.
  EXPECT_EQ(links->web_callList_url.substr(links->web_callList_url.size() - token.size()), token);
  // The member site is set on the class and not on this client, so it is cleared at the end to
  // keep the value from reaching other tests.
  X::SetMemberSite("https://members.velto.test");
  EXPECT_EQ(X::RecoverPasswordLink(), "https://members.velto.test/recoverPassword");
  X::SetMemberSite("");
}

// Three sequences of change and read-back, each run through the client and partly checked in the
// simulator's own state. The steps build on each other: the listings after the password change
// work only if the client has taken over the new token.
TEST_F(WebServiceAccountTest, StateReadsBack) {
  // Change the password, then the new token is in use (the old one has ended).
  const std::string oldToken = client.SessionSuffix();
  auto changed = client.ChangePassword("n3w;pass word");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->error_code, 0);
  EXPECT_NE(client.SessionSuffix(), oldToken);
  EXPECT_EQ(sim->password("alice"), "n3w;pass word");
  auto callIns = client.DownloadCallIn();
  EXPECT_EQ(callIns->error_code, 0);
  EXPECT_EQ(callIns->count(), 2);
  // The suffix has the form ;xmlsession= followed by the token, while the simulator logs the bare
  // value, so the name is put in front before comparing. The last logged request must be the
  // call-in download above, so no other request may come between.
  EXPECT_EQ(";xmlsession=" + sim->requests().back().param("xmlsession"), client.SessionSuffix());

  // Register an account on another network, then list it; then remove it.
  auto registered = client.RegisterMetaImAccount("msn", "me@hotmail.com", "secret-pw");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->error_code, 0);
  auto accounts = client.MetaImAccounts();
  // The seeded icq account keeps index 0 and the new one is added behind it, which is why the
  // checks below and the simulator's metaAccounts use index 1.
  ASSERT_EQ(accounts->count(), 2);
  EXPECT_EQ((*accounts)[1].account_type, "msn");
  EXPECT_EQ((*accounts)[1].username, "me@hotmail.com");
  EXPECT_EQ(sim->data().account("alice").metaAccounts[1].password, "secret-pw");
  EXPECT_EQ(client.UnregisterMetaImAccount("msn", "me@hotmail.com")->error_code, 0);
  EXPECT_EQ(client.MetaImAccounts()->count(), 1);
  // Removing the same account a second time is refused with 22 and is not a silent success, so
  // callers have to expect this code when a removal is repeated.
  EXPECT_EQ(client.UnregisterMetaImAccount("msn", "me@hotmail.com")->error_code, 22);

  // A new name, then it is taken.
  auto named = client.SetVeltoName("alice2");
  EXPECT_EQ(named->error_code, 0);
  // A successful change carries no suggestions. The list is filled only in the refusal checked
  // below.
  EXPECT_EQ(named->count(), 0);
  EXPECT_EQ(sim->data().account("alice").veltoName, "alice2");
  // The name now belongs to alice herself and is still refused as taken. The reply offers two
  // other names, the first being the name with a 1 behind it, so alice2 gives alice21.
  auto taken = client.SetVeltoName("alice2");
  EXPECT_EQ(taken->error_code, 10);
  ASSERT_EQ(taken->count(), 2);
  EXPECT_EQ((*taken)[0], "alice21");
}

// Each refusal must come back as a record with its own code. The last part covers password changes
// that end without a usable new token, after which the client has to go on with the one it has.
TEST_F(WebServiceAccountTest, RefusalsReachTheCaller) {
  // A rate the service cannot give is an error, not a free call.
  auto rate = client.GetCallOutRate(std::string("999"));
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->error_code, 8);
  EXPECT_EQ(rate->message, "No rate for 999");
  X::StringList numbers;
  numbers.AddString("999");
  // The list form must report the same code as the single form above, and not return an empty list
  // that looks like success.
  EXPECT_EQ(client.GetCallOutRate(numbers)->error_code, 8);

  // Without the captcha-skip setting the service wants a captcha.
  client.SetCaptchaSkipToken("");
  EXPECT_EQ(client.RegisterMetaImAccount("msn", "me", "pw")->error_code, 20);
  client.SetCaptchaSkipToken("AbCdEfGhIjKlMnOpQrStUvWxYz");
  // With the token back the captcha refusal is gone and another shows: the msn network is accepted
  // elsewhere in these tests, while aim gives 19.
  EXPECT_EQ(client.RegisterMetaImAccount("aim", "me", "pw")->error_code, 19);

  // A password change the service accepts without a new token keeps the old
  // token and is reported.
  const std::string before = client.SessionSuffix();
  // A set reply replaces the simulator's own answer for this operation until clearReply. This one
  // reports success but has no new token element, so the client answers 2004 although the
  // service's err is 0.
  sim->setReply("settings/changePassword", "<xml><data><err>0</err><msg>ok</msg></data></xml>");
  auto noToken = client.ChangePassword("x");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->error_code, 2004);
  EXPECT_EQ(client.SessionSuffix(), before);
  // The element is there this time but empty. That must count as missing, because taking it over
  // would leave the client with no session.
  sim->setReply("settings/changePassword",
                "<xml><data><err>0</err><newXMLLoginToken></newXMLLoginToken></data></xml>");
  EXPECT_EQ(client.ChangePassword("x")->error_code, 2004);
  EXPECT_EQ(client.SessionSuffix(), before);
  // Gives the operation back to the simulator, so that the empty password below meets the normal
  // refusal, 18, and not the canned reply.
  sim->clearReply("settings/changePassword");
  EXPECT_EQ(client.ChangePassword("")->error_code, 18);
  EXPECT_EQ(client.SessionSuffix(), before);
  EXPECT_EQ(client.DownloadCallIn()->error_code, 0);  // still logged in
}

// The deployment gives the captcha-skip token as an engine property; a token
// set on the client goes first.
TEST_F(WebServiceAccountTest, TheCaptchaSkipTokenMayComeFromTheEngineProperty) {
  // SetUp gave the client a token that would win over the property, so it is emptied first to let
  // the property be used.
  client.SetCaptchaSkipToken("");
  char err[256] = {};
  // setPropertyValue returns true on failure and writes the reason into err, hence the
  // ASSERT_FALSE on a call that should work.
  ASSERT_FALSE(KorvaneProperties::setPropertyValue(X::kCaptchaSkipProperty, "AbCdEfGhIjKlMnOpQrStUvWxYz", err)) << err;
  EXPECT_EQ(client.RegisterMetaImAccount("msn", "me", "pw")->error_code, 0);
  // A wrong property value must bring back the captcha refusal. This shows that the earlier
  // success came from the property and that its value is read again for each registration.
  ASSERT_FALSE(KorvaneProperties::setPropertyValue(X::kCaptchaSkipProperty, "wrong", err)) << err;
  EXPECT_EQ(client.RegisterMetaImAccount("msn", "me", "pw")->error_code, 20);
  // The wrong property is still in place here, so success proves that the client's own token goes
  // first. Registering the same account a second time is accepted with 0.
  client.SetCaptchaSkipToken("AbCdEfGhIjKlMnOpQrStUvWxYz");
  EXPECT_EQ(client.RegisterMetaImAccount("msn", "me", "pw")->error_code, 0);
  // Properties are set on the class and outlast the client, so the value is emptied before the
  // next test.
  ASSERT_FALSE(KorvaneProperties::setPropertyValue(X::kCaptchaSkipProperty, "", err)) << err;
}

// The network type becomes the first label of a server name, so only a valid label may pass: msn-2
// gives msn-2.velto.test. Empty text, a hyphen at either end, a dot, slash, space, line end or
// non-ASCII letter gives an empty name, which callers must treat as no gateway.
TEST_F(WebServiceAccountTest, GatewayNamesOnlyFromDnsLabels) {
  struct Case {
    const char* type;
    const char* server;
  } cases[] = {
      {"icq", "icq.velto.test"},   {"msn-2", "msn-2.velto.test"}, {"", ""},         {"-icq", ""},
      {"icq-", ""},                {"evil.example", ""},          {"a/b", ""},      {"x y", ""},
      {"\xc3\xa9t\xc3\xa9", ""},   {"icq\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    X::MetaImNetwork n;
    n.account_type = c.type;
    EXPECT_EQ(n.gatewayServer("velto.test"), c.server);
  }
  X::MetaImNetwork longest;
  // A DNS label holds at most 63 characters. The 63 here are accepted and one more must give an
  // empty name, not a shortened one.
  longest.account_type = std::string(63, 'a');
  EXPECT_FALSE(longest.gatewayServer("d").empty());
  longest.account_type += "a";
  EXPECT_TRUE(longest.gatewayServer("d").empty());
}

TEST_F(WebServiceAccountTest, DebugLogHoldsNoTokenOrPassword) {
  TempFolder folder;
  const std::string path = folder / "account-debug.log";
  base::Log::initialize(base::Log::Type::File, base::kLogDebug, "test", path);
  // The old token is kept because the password change replaces it. Both tokens are searched for in
  // the log below.
  const std::string oldToken = client.SessionSuffix();
  client.ChangePassword("Secret-New-Pw1");
  const std::string newToken = client.SessionSuffix();
  client.RegisterMetaImAccount("msn", "me@hotmail.com", "Network-Pw-77");
  client.SetVeltoName("alice9");
  // Puts the live token into a reply that does not parse, so the excerpt that goes to the log has
  // to have it masked.
  sim->setReply("metaIM/listRegistered", "<xml><data>" + newToken + "</broken>");
  client.MetaImAccounts();  // a malformed reply is logged in part
  // Logging is switched off before the file is read, so that nothing more is written to it and
  // later tests do not log into the temporary folder.
  base::Log::initialize(base::Log::Type::None, base::kLogNone, "test");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  // The part behind the equals sign is the bare token, so a token logged without its parameter
  // name is found too. An empty token would be found in any text and fail the test, so the search
  // cannot pass for lack of a token.
  for (const std::string& secret : {std::string("Secret-New-Pw1"), std::string("Network-Pw-77"),
                                    oldToken.substr(oldToken.find('=') + 1), newToken.substr(newToken.find('=') + 1),
                                    std::string("AbCdEfGhIjKlMnOpQrStUvWxYz")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

TEST_F(WebServiceAccountTest, FailurePaths) {
  X::StringList numbers;
  numbers.AddString("1555");
  // The flag in each row tells what an empty body gives: true for the three metaIM operations,
  // which return no record, and false for the others, which return one with 2003. The table ends
  // with a stall in which the rows are called at the same time from separate threads.
  runFaultTable({
      {"callin/getCallIn", false, [&] { return client.DownloadCallIn(); }},
      {"balance/getRate", false, [&] { return client.GetCallOutRate(numbers); }},
      {"settings/setVeltoName", false, [&] { return client.SetVeltoName("zed"); }},
      {"user_info/offlineAvailability", false, [&] { return client.GetOfflineAvailability("bob@velto.test"); }},
      {"metaIM/listRegistered", true, [&] { return client.MetaImAccounts(); }},
      {"metaIM/registerNetwork", true, [&] { return client.RegisterMetaImAccount("msn", "a", "b"); }},
      {"metaIM/unregisterNetwork", true, [&] { return client.UnregisterMetaImAccount("msn", "a"); }},
  });
  // The password change last: its failures keep the token.
  const std::string before = client.SessionSuffix();
  runFaultTable({{"settings/changePassword", false, [&] { return client.ChangePassword("x"); }}});
  EXPECT_EQ(client.SessionSuffix(), before);
}

}  // namespace
}  // namespace korvane
