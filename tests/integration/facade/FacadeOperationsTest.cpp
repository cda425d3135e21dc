// Account operations through the facade, as the application makes them, each
// judged by what the service (or the chat server) holds afterwards: the
// simulator's account data read back, the directory's answer to what was
// asked, the profile read back from prosody.
#include <functional>
#include <string>

#include "testbed/service/ServiceSimulator.h"
#include "tests/integration/facade/InProcessFacade.h"

namespace korvane {
namespace {

// Alice's account data at the service before the operations.
constexpr char kServiceData[] =
    "call alice d1|DIALED|UNREAD|1700000100|15551230001|Ann Example|65|0.02\n"
    "call alice d2|RECEIVED|READ|1700000200|15551230002|Bob Example|30|0\n"
    "block alice 15550001111|+1 555 000 1111|\n"
    "meta-account alice msn|frank@hotmail.com\n"
    "meta-account alice icq|123456\n"
    "member carol|Carol|Jones|carol@example.com|Boston|MA|US|||carol@velto.test|15559002|velto.test\n"
    "member dave|Dave|Jones|dave@example.com|Denver|CO|US|||dave@velto.test|15559003|velto.test\n"
    // An account the registrar knows by another password.
    "account carol not-the-registrars\n";

// Starts the servers with the account data above but signs nobody in: the first test signs in by
// signIn(), the second logs in as carol with a password of its own. Each test therefore has to log
// in before it uses the facade.
class FacadeOperations : public InProcessFacade {
 protected:
  void SetUp() override { startServers(kServiceData); }
  // Returns a copy of alice's account as the simulator holds it at the moment of the call, so a
  // check has to call it after the operation it judges.
  testbed::SimulatorData::Account account() const { return servers->simulator()->data().account("alice"); }
};

// The jabber ids of a directory answer's entries, in order; "error <code>"
// when the service refused.
std::string directoryIds(const Value& answer) {
  // An answer that is no dictionary becomes a text of its own, so it can't pass for an empty
  // result.
  if (!answer.isDict()) return "no answer";
  if (answer["response_err"].toInt() != 0) return "error " + std::to_string(answer["response_err"].toInt());
  std::string ids;
  for (const Value& entry : answer["entries"].toList()) ids += entry["jabber_id"].toString() + ";";
  return ids;
}

// An answer that is no dictionary counts as failed, as does any response_err other than 0.
bool ok(const Value& answer) { return answer.isDict() && answer["response_err"].toInt() == 0; }

// The cases run in table order against one account and build on each other: the number blocked in
// one is the one left after the next, and the forwarding case expects the hunting number set
// before it. Moving or removing a case changes what later ones must find.
TEST_F(FacadeOperations, EachOperationChangesWhatTheServiceHolds) {
  signIn();
  // A fatal failure inside signIn() only returns from signIn(), so the test has to stop itself
  // here.
  if (HasFatalFailure()) return;
  Korvane& k = *facade;
  Posted profiles(k, KorvaneProfilePairNotification);
  const std::string aliceId = servers->alice().user + "@" + servers->realm();
  // Lives outside the table because one lambda writes it and another reads it.
  size_t requestsBefore = 0;
  struct Case {
    const char* name;
    std::function<bool()> run;          // the operation; its own verdict
    // A text instead of a bool, so that a failed comparison prints what was found.
    std::function<std::string()> held;  // what the service holds afterwards: "" when right
  };
  const Case cases[] = {
      {"a call deleted from the history",
       [&] {
         return k.DeleteCallItem(Value::Dict{{"dialog_id", "d1"}});
       },
       [&]() -> std::string {
         for (const auto& c : account().calls) {
           // d1 starts UNREAD and must become DELETED, while d2 starts READ and must stay so; a
           // deletion that hits the wrong call, or both, is reported by its id.
           if (c.state != (c.dialogId == "d1" ? "DELETED" : "READ")) return c.dialogId + " is " + c.state;
         }
         return "";
       }},
      {"a caller blocked", [&] { return ok(k.addBlockedCaller("15550002222")); },
       [&]() -> std::string {
         std::string users;
         for (const auto& b : account().blocked) users += b.user + ";";
         // The first number comes from the starting data and the second from this case; the order
         // counts too.
         return users == "15550001111;15550002222;" ? "" : "blocked: " + users;
       }},
      {"a blocked caller let through", [&] { return ok(k.deleteBlockedCaller("15550001111")); },
       [&]() -> std::string {
         std::string users;
         for (const auto& b : account().blocked) users += b.user + ";";
         return users == "15550002222;" ? "" : "blocked: " + users;
       }},
      {"call blocking switched on", [&] { return ok(k.setBlockedCallerListEnabled(true)); },
       [&]() -> std::string { return account().blockingOn ? "" : "blocking is off"; }},
      {"call blocking switched off", [&] { return ok(k.setBlockedCallerListEnabled(false)); },
       [&]() -> std::string { return account().blockingOn ? "blocking is on" : ""; }},
      {"call hunting to a number", [&] { return ok(k.updateCallHuntingSettings(true, "15557770001")); },
       [&]() -> std::string {
         const auto a = account();
         if (!a.hunting.on || a.hunting.number != "15557770001") return "hunting: " + a.hunting.number;
         // The starting data sets no forwarding, so if it is on here, the hunting request changed
         // the wrong setting.
         return a.forwarding.on ? "forwarding switched on too" : "";
       }},
      {"call forwarding to a number", [&] { return ok(k.updateCallForwardingSettings(true, "15557770002")); },
       [&]() -> std::string {
         const auto a = account();
         if (!a.forwarding.on || a.forwarding.number != "15557770002") return "forwarding: " + a.forwarding.number;
         // The hunting number set by the case before must have survived the forwarding request.
         return a.hunting.number == "15557770001" ? "" : "hunting changed: " + a.hunting.number;
       }},
      {"call forwarding off", [&] { return ok(k.updateCallForwardingSettings(false, "")); },
       [&]() -> std::string { return account().forwarding.on ? "forwarding is on" : ""; }},
      {"an IM network account unregistered",
       [&] {
         // The call's own outcome isn't looked at; the verdict comes from the accounts left at the
         // service, where icq must remain.
         k.unregisterMetaImAccount("msn", "frank@hotmail.com");
         return true;
       },
       [&]() -> std::string {
         std::string left;
         for (const auto& m : account().metaAccounts) left += m.network + ":" + m.username + ";";
         return left == "icq:123456;" ? "" : "registered: " + left;
       }},
      {"the directory searched by e-mail addresses",
       [&] {
         // Only the first address belongs to a member in the starting data, so one entry is
         // expected for two addresses asked.
         const Value found = k.downloadWhitePagesWithEmailAddresses(Value::List{"dave@example.com", "x@example.com"});
         return directoryIds(found) == "dave@velto.test;";
       },
       [&]() -> std::string {
         // Looks at the latest request only, so nothing may be asked of the service between the
         // search and this check. Both addresses must have gone out in that one request, as two
         // "email" parameters.
         const auto r = servers->simulator()->requests().back();
         return r.operation == "whitepages/search" && r.param("email_search") == "1" && r.count("email") == 2
                    ? ""
                    : "asked " + r.operation;
       }},
      {"the directory searched by names",
       [&] {
         const Value found = k.downloadWhitePagesWithFirstName("Carol", "Jones", "", false, true);
         return directoryIds(found) == "carol@velto.test;";
       },
       [&]() -> std::string {
         const auto r = servers->simulator()->requests().back();
         return r.param("search_fname") == "Carol" && r.param("search_lname") == "Jones" ? "" : "asked " + r.operation;
       }},
      {"the language of later replies (asks nothing)",
       [&] {
         // Counted right before the call, so that requests of earlier cases don't matter.
         requestsBefore = servers->simulator()->requests().size();
         k.setLanguage("de");
         return true;
       },
       [&]() -> std::string {
         // Has to be compared before the call list is downloaded below, since that makes a request
         // itself.
         if (servers->simulator()->requests().size() != requestsBefore) return "a request was sent";
         // Later replies still come (the call list, which the language is for).
         return ok(k.downloadCallList(std::nullopt)) ? "" : "no call list after it";
       }},
      {"the profile, read back from the chat server",
       [&] {
         return k.updateProfile(Value::Dict{{"jabber_id", aliceId},
                                            {"full_name", "Alice Example"},
                                            {"nick_name", "Ally"},
                                            {"url", "https://alice.example"}},
                                aliceId, nullptr);
       },
       [&]() -> std::string {
         // A true result only means the download was accepted; the profile itself arrives as a
         // notification, awaited next.
         if (!k.downloadProfile(aliceId, nullptr)) return "the download was refused";
         const Value pair = profiles.next([](const Value& v) {
           // Notifications without a profile, or with another full name, are passed over, so an
           // older profile can't be taken for the updated one.
           const Value* p = v.find("profile");
           return p && (*p)["full_name"] == Value("Alice Example");
         });
         if (pair.isNull()) return "no profile with the new name: " + profiles.all();
         return pair["profile"]["nick_name"] == Value("Ally") &&
                        pair["profile"]["url"] == Value("https://alice.example")
                    ? ""
                    : pair.describe();
       }},
      // Last: the service hands out a new session token with it.
      {"the password", [&] { return k.changePassword("n3w-Secret", nullptr); },
       [&]() -> std::string {
         // The service's side is checked first, so a change that never arrived is told apart from
         // a session that broke after it.
         const std::string now = servers->simulator()->password("alice");
         if (now != "n3w-Secret") return "the service's password is still the old one";
         // The session goes on with the new token.
         return ok(k.downloadBalance()) ? "" : "no web answer after the change";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not fatal, so the remaining cases still run; after one failure, those that build on it may
    // fail as well.
    EXPECT_TRUE(c.run());
    EXPECT_EQ(c.held(), "");
  }
}

// The registrar's refusal reaches the application with its status code and
// reason, beside the failed registration.
TEST_F(FacadeOperations, ARefusedRegistrationPostsItsStatusCode) {
  Posted codes(*facade, KorvaneSessionStatusCodeNotification);
  Korvane::ErrorOut error;
  Value response;
  // The service accepts this password, since the starting data gives it to carol, so the login
  // succeeds and the refusal can only come later, from the registrar.
  ASSERT_TRUE(facade->userLogin("carol", "not-the-registrars", Value(), &response, &error)) << error.value_or("-");
  const int sipPort = testbed::freePort();
  // Derives the audio port from the free SIP port, so runs with different SIP ports mostly get
  // different ones. The result is a multiple of 4 from 20000 to 27996: SIP port 45123 gives 20000
  // + 4 * 1123 = 24492, and the second port passed below is 24502.
  const int audio = 20000 + 4 * (sipPort % 2000);
  ASSERT_TRUE(facade->startSipUserAgent(static_cast<uint16_t>(sipPort), static_cast<uint16_t>(audio),
                                        static_cast<uint16_t>(audio + 10), 0, std::nullopt, std::nullopt, std::nullopt,
                                        &error))
      << error.value_or("-");
  // Integer division keeps the codes 400 to 499: 403 / 100 is 4, while 200 / 100 is 2 and is
  // passed over.
  const Value refused = codes.next([](const Value& v) { return v["code"].toInt() / 100 == 4; }, 30000);
  ASSERT_FALSE(refused.isNull()) << codes.all() << servers->logs();
  EXPECT_FALSE(refused["text"].toString().empty()) << refused.describe();
  EXPECT_EQ(refused["userAgentId"], Value(0));
  // The failed registration is read from a separate collector, so the test doesn't demand that it
  // come before or after the status code.
  EXPECT_FALSE(client->next([](const Value& v) { return has(v, "event", 8) && has(v, "userAgentId", 0); }).isNull())
      << client->all();
}

}  // namespace
}  // namespace korvane
