// The engine object's login and account operations against the service
// simulator on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/support/EngineSimulator.h"

namespace korvane {
namespace {

// One directive per line, each ended by its own newline. The login directive puts a key and value
// into the login reply, so a successful login here yields velto.test under memory:string:Realm.
constexpr const char* kConfig =
    "account alice Alice-Pass1\n"
    "login memory:string:Realm velto.test\n"
    "captcha 12345\n";

// Each test gets its own simulator and engine object, so a test may stop the service or change the
// account's password without affecting the next one.
class EngineLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper returns only from that helper. The wrapper makes SetUp
    // return too, so no engine is built without a running simulator.
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(kConfig, mSim));
    mApi = std::make_unique<CKorvaneAPI>("Velto5", 7, "ref", "5.0.1");
  }
  void TearDown() override {
    // The engine goes first, so its destructor runs while the simulator is still up.
    mApi.reset();
    testsupport::stopEngineSimulator(mSim);
  }
  std::size_t loginRequests() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1, which gives the number of logins logged since the last
    // clearRequests().
    for (const testbed::LoggedRequest& r : mSim->requests()) n += r.operation == "DLL/login";
    return n;
  }

  std::unique_ptr<testbed::ServiceSimulator> mSim;
  std::unique_ptr<CKorvaneAPI> mApi;
};

TEST_F(EngineLoginTest, RefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* err;
    // True where the refusal also comes back in the returned map, as Success "0" plus the text
    // under Failure. Empty credentials return an empty map and report through err alone.
    bool blankEntry;
  };
  const Case cases[] = {
      {"empty password", "alice", "", "username or password cannot be empty!", false},
      {"empty user", "", "x", "username or password cannot be empty!", false},
      {"leading blank", " alice", "Alice-Pass1", "Username contains leading or trailing spaces", true},
      {"trailing blank in password", "alice", "Alice-Pass1 ", "Password contains leading or trailing spaces", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing per case ties the final zero count to this case alone.
    mSim->clearRequests();
    std::map<std::string, std::string> aux;
    // Starts as the opposite of the expected result, so the check proves that the call wrote it.
    bool failed = false;
    char err[256] = "";
    auto map = mApi->userLogin(c.user, c.password, aux, &failed, err);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(err, c.err);
    if (c.blankEntry) {
      EXPECT_EQ(map.at("Success"), "0");
      EXPECT_EQ(map.at("Failure"), c.err);
    } else {
      EXPECT_TRUE(map.empty());
    }
    EXPECT_EQ(loginRequests(), 0u);
  }
}

TEST_F(EngineLoginTest, LoginExKeepsTheReplyAndReadiesTheWebService) {
  // The first value set for a key wins: after "first" and then "second", the login request must
  // carry Extra1=first.
  mApi->setExUserLoginAuxileryData("Extra1", "first");
  mApi->setExUserLoginAuxileryData("Extra1", "second");
  bool failed = true;
  char err[256] = "";
  mApi->userLoginEx("alice", "Alice-Pass1", &failed, err);
  ASSERT_FALSE(failed) << err;
  EXPECT_EQ(mSim->requests().back().operation, "xmlfeeds/list") << "the directory is read after the login";
  // Without this flag, a log holding no login would skip the parameter check in the loop and still
  // pass.
  bool sawLogin = false;
  for (const testbed::LoggedRequest& r : mSim->requests()) {
    if (r.operation == "DLL/login") {
      sawLogin = true;
      EXPECT_EQ(r.param("Extra1"), "first");
    }
  }
  EXPECT_TRUE(sawLogin);
  // The extra values serve one login only; the slot's store is empty once that login has
  // succeeded.
  EXPECT_TRUE(mApi->slot(0)->mLoginAuxData.empty());
  // True means success here, while getExResponseValueForKey below returns true on failure.
  EXPECT_TRUE(mApi->isAPSLoginResponseOK(0, err));
  EXPECT_FALSE(mApi->slot(0)->mWebServiceToken.empty());

  // One value of the kept reply, by buffer size.
  const std::string realm = "velto.test";
  char value[64];
  // The size must leave room for the terminating null. The realm has 10 characters, so a size of
  // 10 is refused and 11 is enough.
  EXPECT_TRUE(mApi->getExResponseValueForKey("memory:string:Realm", value, realm.size(), err));
  EXPECT_STREQ(err, "value does not have sufficient space to store value!");
  EXPECT_FALSE(mApi->getExResponseValueForKey("memory:string:Realm", value, realm.size() + 1, err));
  EXPECT_EQ(std::string(value), realm);
  EXPECT_TRUE(mApi->getExResponseValueForKey("no such key", value, sizeof value, err));
  EXPECT_STREQ(err, "Oops! error. could not find a value for key");
  EXPECT_TRUE(mApi->getExResponseValueForKey(nullptr, value, sizeof value, err));
  EXPECT_STREQ(err, "args cannot be null.");
  EXPECT_EQ(mApi->getExResponseStringMap(&failed, err).at("memory:string:Realm"), realm);
}

// A login that gets no reply says what happened, in the user's words and
// without the reply's keys: a stalled service ends at the time-out the
// application set (an engine property), a closed port is unreachable, a
// refusal is the service's own text.
TEST_F(EngineLoginTest, ALoginWithoutReplySaysWhatHappened) {
  char err[256] = "";
  // The property is set through a static call, not on mApi, so it outlives this test's engine
  // unless it is put back at the end.
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue(SslOpsHelper::kTimeoutProperty, "1", err)) << err;
  EXPECT_EQ(HttpsClient::timeoutSeconds(), 1);
  bool failed = false;
  mApi->userLoginEx("alice", "Wrong-Pass", &failed, err);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, "Invalid username or password.");

  // The stall covers this one login and is lifted before the results are checked.
  mSim->setStalled(true);
  mApi->userLoginEx("alice", "Alice-Pass1", &failed, err);
  mSim->setStalled(false);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, SslOpsHelper::kServiceTimedOut);

  // Stopping comes last because the refusal and the stall both need a service that still accepts
  // connections.
  mSim->stop();
  mApi->userLoginEx("alice", "Alice-Pass1", &failed, err);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, SslOpsHelper::kServiceUnreachable);

  // An empty value brings back the default time-out, so later tests in the same process don't run
  // with one second.
  ASSERT_FALSE(CKorvaneAPI::setPropertyValue(SslOpsHelper::kTimeoutProperty, "", err)) << err;
  EXPECT_EQ(HttpsClient::timeoutSeconds(), HttpsClient::kDefaultTimeoutSeconds);
}

// The new password is kept as typed: lower-casing it would leave an account
// whose next login (and SIP digest) no longer matches.
TEST_F(EngineLoginTest, ChangedPasswordIsKeptAsTypedAndLogsInAgain) {
  bool failed = true;
  char err[256] = "";
  mApi->userLoginEx("alice", "Alice-Pass1", &failed, err);
  ASSERT_FALSE(failed) << err;
  ASSERT_FALSE(mApi->changePassword("New-Pass2", err, 0)) << err;
  EXPECT_EQ(mApi->slot(0)->mPassword, "New-Pass2");
  // The slot check above covers only the engine's copy; a fresh login shows that the service took
  // the same password.
  mApi->userLoginEx("alice", "New-Pass2", &failed, err);
  EXPECT_FALSE(failed) << err;
}

// A login reply that lacks one of the values the SIP start needs fails the
// start with a text naming it (never an empty one); nothing stays started.
TEST(EngineSipStart, EachMissingLoginValueIsNamed) {
  // The full set of reply values. Each case below leaves out exactly one, so the other eight can't
  // be the cause of the error.
  const std::pair<const char*, const char*> values[] = {
      {"memory:string:ProxyVariant", "127.0.0.1:5060"},
      {"memory:string:ProxyVariantResolved", "127.0.0.1:5060"},
      {"memory:string:Realm", "velto.test"},
      {"memory:string:BadSipBorderControllerTester", "127.0.0.1:5099"},
      {"memory:string:ZavVariant", "127.0.0.1:5098"},
      {"memory:string:ZavBwTesterVariant", "127.0.0.1:5098"},
      {"memory:string:ZurVariant", "127.0.0.1:5097"},
      {"memory:string:StunVariant", "127.0.0.1:3478"},
      {"memory:string:ZurMode", "1"},
  };
  // The texts don't follow the keys mechanically (memory:string:ZavVariant is reported as "zav"),
  // so each is spelled out.
  const std::pair<const char*, const char*> cases[] = {
      {"memory:string:ProxyVariant", "could not locate a proxy in login response"},
      {"memory:string:ProxyVariantResolved", "could not locate a proxy_resolved in login response"},
      {"memory:string:Realm", "could not locate a realm in login response"},
      {"memory:string:BadSipBorderControllerTester",
       "could not locate a BadSipBorderControllerTester in login response"},
      {"memory:string:ZavVariant", "could not locate a zav in login response"},
      {"memory:string:ZavBwTesterVariant", "could not locate a zav bw tester variant in login response"},
      {"memory:string:ZurVariant", "could not locate a zur in login response"},
      {"memory:string:StunVariant", "could not locate a stunServerAddress in login response"},
      {"memory:string:ZurMode", "could not locate ZurMode in login response"},
  };
  for (const auto& [missing, text] : cases) {
    SCOPED_TRACE(missing);
    std::string config = "account alice Alice-Pass1\n";
    for (const auto& [key, value] : values) {
      // Whole keys are compared, so leaving out memory:string:ProxyVariant still keeps
      // memory:string:ProxyVariantResolved.
      if (std::strcmp(key, missing) != 0) config += std::string("login ") + key + " " + value + "\n";
    }
    std::unique_ptr<testbed::ServiceSimulator> sim;
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(config, sim));
    {
      // The enclosing block destroys the engine before the simulator is stopped, the same order as
      // in the fixture's TearDown.
      CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
      bool failed = true;
      char err[CKorvaneAPI::kErrSize] = "";
      api.userLoginEx("alice", "Alice-Pass1", &failed, err);
      // The login itself succeeds despite the missing value; only the SIP start reports it.
      ASSERT_FALSE(failed) << err;
      // True means the start failed.
      EXPECT_TRUE(api.startSipUserAgent(nullptr, 0, 0, 0, 0, 0, err, "127.0.0.1", 0));
      EXPECT_STREQ(err, text);
      EXPECT_FALSE(api.isSipUserAgentStarted(0));
    }
    testsupport::stopEngineSimulator(sim);
  }
}

TEST_F(EngineLoginTest, AccountCreationRefusesNullTexts) {
  mSim->clearRequests();
  bool failed = false;
  char err[256] = "";
  // Only the ninth argument is null, so the refusal can come from nothing else. The second matches
  // the captcha in kConfig.
  mApi->accountCreateEx2("s", "12345", "carol", "C", "L", "A", "1", "pw", nullptr, true, &failed, err);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, "args cannot be null. set to empty string if optional");
  // The whole log must be empty, not just free of logins, so the refusal comes before any contact
  // with the service.
  EXPECT_TRUE(mSim->requests().empty());
}

}  // namespace
}  // namespace korvane
