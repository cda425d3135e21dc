// Provisioning requests against the service simulator on 127.0.0.1.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/LBS.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/EngineSimulator.h"

namespace korvane {
namespace {

constexpr const char* kAlicePassword = "s3cret ;=%&x";

constexpr const char* kConfig =
    "account alice s3cret ;=%&x\n"
    "account bob bob-pass\n"
    "init fetch::jabber::security::useSSL 1\n"
    "login memory:string:Realm velto.test\n"
    "advisory 4.0.0 1 5.0.0 https://h.test/dl https://h.test/notes\n"
    "advisory 4.9.0 2 5.0.0 https://h.test/dl https://h.test/notes\n"
    "location 127.0.0.1 memory:string:City Springfield\n"
    "captcha 12345\n";

class ProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mLogPath = mFolder / "provisioning.log";
    base::Log::initialize(base::Log::Type::File, base::kLogDebug, "KORVAPI", mLogPath);

    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(kConfig, mSim));
    KorvaneSslOpsAPI::init("5.0.1", "Velto5", 1, 7, "ref 1");
    KorvaneSslOpsAPI::setCallingAppVersion("");
  }
  void TearDown() override {
    testsupport::stopEngineSimulator(mSim);
    base::Log::initialize(base::Log::Type::None, base::kLogNone, "KORVAPI");
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> ops;
    for (const testbed::LoggedRequest& r : mSim->requests()) ops.push_back(r.operation);
    return ops;
  }
  testbed::LoggedRequest lastRequest() const {
    const auto all = mSim->requests();
    return all.empty() ? testbed::LoggedRequest{} : all.back();
  }
  std::string logText() const {
    std::ifstream in(mLogPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ReplyMap login(const std::string& user, const std::string& password, bool& failed,
                 std::string& err, std::map<std::string, std::string> extra = {}) {
    char buffer[256] = "untouched";
    ReplyMap map = KorvaneSslOpsAPI::userLogin(user, password, extra, &failed, buffer);
    err = buffer;
    return map;
  }

  TempFolder mFolder;
  std::string mLogPath;
  std::unique_ptr<testbed::ServiceSimulator> mSim;
};

TEST_F(ProvisioningTest, LoginFetchesInitOnceAndKeepsTheReply) {
  bool failed = true;
  std::string err;
  const ReplyMap map = login("alice", kAlicePassword, failed, err);
  EXPECT_FALSE(failed) << err;
  EXPECT_EQ(map.at("Success"), "1");
  EXPECT_EQ(operations(), (std::vector<std::string>{"DLL/start", "DLL/login"}));

  const auto requests = mSim->requests();
  const testbed::LoggedRequest& init = requests[0];
  EXPECT_EQ(init.param("ZoneID"), "1");
  EXPECT_EQ(init.param("PartnerID"), "7");
  EXPECT_EQ(init.param("ReferralID"), "ref 1");
  EXPECT_EQ(init.param("ApsVersion"), "2.00");
  const testbed::LoggedRequest& req = requests[1];
  EXPECT_EQ(req.param("Username"), "alice");
  EXPECT_EQ(req.param("Password"), kAlicePassword) << "escaped so that ;=% cannot split it";
  EXPECT_EQ(req.param("InstalledCoreVersion"), "5.0.1");
  EXPECT_EQ(req.param("ApplicationID"), "Velto5");
  EXPECT_EQ(req.param("OsType"), "APPLE");
  EXPECT_EQ(req.param("UniqueID").size(), 12u);
  EXPECT_EQ(req.param("UniqueID"), req.param("UniqueID2"));
  EXPECT_EQ(req.count("CallingAppVersion"), 1u);

  EXPECT_TRUE(KorvaneSslOpsAPI::isLoggedIn());
  EXPECT_EQ(KorvaneSslOpsAPI::loggedInUsername(), "alice");
  EXPECT_EQ(KorvaneSslOpsAPI::loggedInPassword(), kAlicePassword) << "decoded by the parser";
  const ReplyMap kept = KorvaneSslOpsAPI::getLoginMap();
  EXPECT_EQ(kept, map);
  EXPECT_EQ(kept.count("memory:string:XMLLoginToken"), 1u);
  EXPECT_EQ(kept.count("registry:string:listApisURL"), 1u);
  EXPECT_EQ(kept.at("memory:string:Realm"), "velto.test");

  mSim->clearRequests();
  login("alice", kAlicePassword, failed, err);
  EXPECT_FALSE(failed);
  EXPECT_EQ(operations(), (std::vector<std::string>{"DLL/login"})) << "the accepted init reply is cached";
}

TEST_F(ProvisioningTest, RefusedLoginIsNoFailureAndKeepsTheLastAccount) {
  bool failed = true;
  std::string err;
  login("alice", kAlicePassword, failed, err);
  ASSERT_TRUE(KorvaneSslOpsAPI::isLoggedIn());

  const ReplyMap map = login("bob", "wrong", failed, err);
  EXPECT_FALSE(failed);
  EXPECT_EQ(err, "untouched");
  EXPECT_EQ(map.at("Success"), "0");
  EXPECT_EQ(map.at("Failure"), "Invalid username or password.");
  EXPECT_FALSE(KorvaneSslOpsAPI::isLoggedIn());
  EXPECT_EQ(KorvaneSslOpsAPI::loggedInUsername(), "alice");
  EXPECT_EQ(KorvaneSslOpsAPI::getLoginMap().at("memory:string:Username"), "alice");
}

TEST_F(ProvisioningTest, InitReplyCheck) {
  const std::string loginUrl = mSim->baseUrl() + "/dll/app?class=DLL;proc=login";
  struct Case {
    const char* name;
    std::string initReply;
    std::string err;
    std::string failure;  // the returned map's "Failure"; empty: not checked
    std::string success;  // the returned map's "Success"
    size_t initRequestsForTwoLogins;
  };
  const std::string missing = "Oops! error. could not find a value for key (2)";
  const Case cases[] = {
      {"refused init with its text", "Success=0\nFailure=Service down\n", "response contains success=0",
       "Service down", "0", 2},
      {"refused init without text", "Success=0\n", missing, missing, "0", 2},
      {"unknown success value is cached", "Success=2\nFailure=odd\nregistry:string:LoginURL=" + loginUrl + "\n",
       "response contains success=0", "odd", "2", 1},
      {"no success key is refetched", "A=1\n", missing, "", "", 2},
      {"empty init reply", "", "buffer recvd is null or empty!", "", "0", 2},
      {"no login URL", "Success=1\n", missing, "", "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KorvaneSslOpsAPI::init("5.0.1", "Velto5", 1, 7, "ref 1");
    mSim->setReply("DLL/start", c.initReply);
    mSim->clearRequests();
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool failed = false;
      std::string err;
      const ReplyMap map = login("alice", kAlicePassword, failed, err);
      EXPECT_TRUE(failed);
      if (c.name == std::string("empty init reply")) {
        EXPECT_EQ(map.at("Failure"), "buffer recvd is null or empty!");
      } else {
        EXPECT_EQ(err, c.err);
      }
      if (!c.failure.empty()) {
        EXPECT_EQ(map.at("Failure"), c.failure);
      }
      if (!c.success.empty()) {
        EXPECT_EQ(map.at("Success"), c.success);
      }
      EXPECT_FALSE(KorvaneSslOpsAPI::isLoggedIn());
    }
    size_t starts = 0;
    for (const std::string& op : operations()) starts += op == "DLL/start";
    EXPECT_EQ(starts, c.initRequestsForTwoLogins);
    EXPECT_EQ(operations().size(), starts) << "no login request is sent";
  }
  mSim->clearReply("DLL/start");
}

TEST_F(ProvisioningTest, ExtraLoginPairsAndTheirLimits) {
  const auto sent = [this](std::map<std::string, std::string> extra) {
    mSim->clearRequests();
    bool failed = true;
    std::string err;
    login("alice", kAlicePassword, failed, err, std::move(extra));
    EXPECT_FALSE(failed) << err;
    return lastRequest();
  };
  std::map<std::string, std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen["k" + std::to_string(100 + i)] = "v" + std::to_string(i);
  testbed::LoggedRequest req = sent(sixteen);
  for (const auto& [k, v] : sixteen) EXPECT_EQ(req.param(k), v) << k;

  std::map<std::string, std::string> seventeen = sixteen;
  seventeen["k999"] = "v";
  req = sent(seventeen);
  for (const auto& [k, v] : seventeen) EXPECT_EQ(req.count(k), 0u) << k;

  const std::string key32(32, 'K');
  const std::string key33(33, 'L');
  const std::string value64(64, 'v');
  const std::string value65(65, 'w');
  req = sent({{key32, "ok"}, {"long", value64}, {key33, "x"}, {"toolong", value65}, {"empty", ""},
              {"sep", "a;b=c&d"}});
  EXPECT_EQ(req.param(key32), "ok");
  EXPECT_EQ(req.param("long"), value64);
  EXPECT_EQ(req.count(key33), 0u);
  EXPECT_EQ(req.count("toolong"), 0u);
  EXPECT_EQ(req.count("empty"), 0u);
  EXPECT_EQ(req.param("sep"), "a;b=c&d") << "an escaped value cannot add a parameter";
  EXPECT_EQ(req.count("b"), 0u);
}

TEST_F(ProvisioningTest, FetchKeysAreAnsweredFromTheInitReply) {
  char value[64];
  char err[256];
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err));
  EXPECT_STREQ(value, "1");
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err));
  EXPECT_EQ(operations(), (std::vector<std::string>{"DLL/start"})) << "fetched once, then cached";

  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue("jabber::security::useSSL", value, sizeof value, err));
  EXPECT_STREQ(err, "property not found");
  KorvaneSslOpsAPI::setPropertyValue("fetch::jabber::security::useSSL", "9", err);
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err));
  EXPECT_STREQ(value, "1") << "a stored fetch:: value is never read back";
  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue("fetch::absent", value, sizeof value, err));
  EXPECT_STREQ(err, "property not found");

  // A new init empties the cache; a refused init reply answers no fetch:: key.
  KorvaneSslOpsAPI::init("5.0.1", "Velto5", 1, 7, "ref 1");
  mSim->setReply("DLL/start", "Success=0\nFailure=down\nfetch::jabber::security::useSSL=1\n");
  mSim->clearRequests();
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err))
      << "the cached failure reply still holds the key";
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err));
  EXPECT_EQ(operations().size(), 2u) << "a refused init reply is fetched again at each read";
  mSim->stop();
  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err));
  EXPECT_STREQ(err, "property not found");
}

TEST_F(ProvisioningTest, AccountCreationWithCaptcha) {
  bool failed = true;
  char err[256] = "";
  const ReplyMap captcha = KorvaneSslOpsAPI::getSecurityImageUrl(&failed, err);
  ASSERT_FALSE(failed) << err;
  const std::string session = captcha.at("memory:string:SessionId");
  EXPECT_EQ(captcha.at("registry:string:SecurityJPGURL").find(mSim->baseUrl()), 0u);
  EXPECT_EQ(mSim->captchaText(session), "12345");

  const auto create = [&](const std::string& code, const std::string& user, bool eula) {
    return KorvaneSslOpsAPI::accountCreate2(session, code, user, "Carol", "Test", "1 Main St", "US",
                                            "carol pw;1", "carol-im", "velto.test", "c@velto.test", eula,
                                            &failed, err);
  };
  struct Case {
    const char* name;
    std::string code;
    std::string user;
    bool eula;
    std::string success;
    std::string failure;
  };
  const Case cases[] = {
      {"wrong captcha text", "99999", "carol", true, "0", "The security code does not match the image."},
      {"licence not accepted", "12345", "carol", false, "0", "Please accept the license agreement."},
      {"name taken", "12345", "alice", true, "0", "That user name is taken."},
      {"accepted", "12345", "carol", true, "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mSim->clearRequests();
    const ReplyMap map = create(c.code, c.user, c.eula);
    EXPECT_FALSE(failed) << "a refusal is no failure";
    EXPECT_EQ(map.at("Success"), c.success);
    if (!c.failure.empty()) {
      EXPECT_EQ(map.at("Failure"), c.failure);
    }
    EXPECT_EQ(operations(), (std::vector<std::string>{"DLL/start", "DLL/createAccount"}))
        << "account creation always sends a fresh init";
    const testbed::LoggedRequest req = lastRequest();
    EXPECT_EQ(req.params.back().first, "EULA");
    EXPECT_EQ(req.params.back().second, c.eula ? "1" : "0");
    EXPECT_EQ(req.param("DeviceType"), "Velto5");
    EXPECT_EQ(req.param("Password"), "carol pw;1");
  }
  EXPECT_TRUE(mSim->hasAccount("carol"));
  std::string loginErr;
  const ReplyMap map = login("carol", "carol pw;1", failed, loginErr);
  EXPECT_EQ(map.at("Success"), "1");
}

TEST_F(ProvisioningTest, CaptchaWithoutSessionIdFails) {
  mSim->setReply("DLL/start", "Success=1\nregistry:string:SecurityJPGURL=https://x.test/c.jpg\n");
  bool failed = false;
  char err[256] = "";
  const ReplyMap map = KorvaneSslOpsAPI::getSecurityImageUrl(&failed, err);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, "Oops! error. could not find a value for key (2)");
  EXPECT_EQ(map.at("Success"), "1") << "the init reply's own value stays";
  EXPECT_EQ(map.at("Failure"), "Oops! error. could not find a value for key (2)");
}

TEST_F(ProvisioningTest, UpdateAdvisory) {
  struct Case {
    const char* name;
    std::string version;
    std::string scripted;  // advisory reply; empty: the simulator's own
    int code;
    bool failed;
    std::string err;
    unsigned downloadSize;
  };
  const std::string dl(20, 'd');
  const auto reply = [](const std::string& code, const std::string& download = "https://h.test/dl") {
    return "Success=1\nmemory:string:DownloadURL=" + download +
           "\nmemory:string:VersionFeaturesURL=https://h.test/n\nmemory:string:AvailableVersion=5.0.0\n"
           "memory:dword:UpdateAdvisoryCode=" + code + "\n";
  };
  const Case cases[] = {
      {"none", "5.0.0", "", KORV_UPDATE_NONE, false, "", 256},
      {"required", "4.0.0", "", KORV_UPDATE_REQUIRED, false, "", 256},
      {"recommended", "4.9.0", "", KORV_UPDATE_RECOMMENDED, false, "", 256},
      {"other number", "1", reply("7"), KORV_UPDATE_NONE, false, "", 256},
      {"not a number", "1", reply("x"), KORV_UPDATE_NONE, false, "", 256},
      {"empty code", "1", reply(""), KORV_UPDATE_NONE, false, "", 256},
      {"leading digits count", "1", reply("2abc"), KORV_UPDATE_RECOMMENDED, false, "", 256},
      {"refused", "1", "Success=0\n", KORV_UPDATE_NONE, true, "error. success=0", 256},
      {"download URL of size - 1 fits", "1", reply("1", dl), KORV_UPDATE_REQUIRED, false, "", 21},
      {"download URL of size does not", "1", reply("1", dl), KORV_UPDATE_NONE, true,
       "buffer size too small for downloadUrl", 20},
      {"missing code", "1", "Success=1\nmemory:string:DownloadURL=a\nmemory:string:VersionFeaturesURL=b\n"
       "memory:string:AvailableVersion=c\n", KORV_UPDATE_NONE, true,
       "Oops! error. could not find a value for key (2)", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.scripted.empty()) {
      mSim->clearReply("DLL/advisory");
    } else {
      mSim->setReply("DLL/advisory", c.scripted);
    }
    mSim->clearRequests();
    char available[256] = "";
    char download[256] = "";
    char notes[256] = "";
    char err[256] = "";
    bool failed = !c.failed;
    const int code = KorvaneSslOpsAPI::getKorvaneLibUpdateAdvisory(c.version, available, sizeof available,
                                                                   download, c.downloadSize, notes,
                                                                   sizeof notes, &failed, err);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failed, c.failed);
    if (c.failed) {
      EXPECT_STREQ(err, c.err.c_str());
    }
    if (!c.failed) {
      EXPECT_STRNE(download, "");
    }
    const testbed::LoggedRequest req = lastRequest();
    EXPECT_EQ(req.operation, "DLL/advisory");
    EXPECT_EQ(req.count("OsType"), 2u);
    EXPECT_EQ(req.param("CallingAppVersion"), c.version);
  }
  mSim->clearReply("DLL/advisory");

  // The advisory's version goes with later logins too.
  bool failed = true;
  std::string err;
  login("alice", kAlicePassword, failed, err);
  EXPECT_EQ(lastRequest().param("CallingAppVersion"), "1");

  // A refused init reply stops the advisory with its own text.
  KorvaneSslOpsAPI::init("5.0.1", "Velto5", 1, 7, "ref 1");
  mSim->setReply("DLL/start", "Success=0\nFailure=down\n");
  char buf[256], errBuf[256];
  EXPECT_EQ(KorvaneSslOpsAPI::getKorvaneLibUpdateAdvisory("1", buf, 256, buf, 256, buf, 256, &failed, errBuf),
            KORV_UPDATE_NONE);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(errBuf, "init response containes success=0");
}

TEST_F(ProvisioningTest, Location) {
  bool error = true;
  char err[256] = "stale";
  ReplyMap map = LBS::getIpAddressedBasedValues(error, "127.0.0.1", err);
  EXPECT_FALSE(error);
  EXPECT_STREQ(err, "");
  EXPECT_EQ(map.at("memory:string:City"), "Springfield");
  EXPECT_EQ(lastRequest().count("TelNo"), 0u);

  map = LBS::getIpAddressedBasedValues(error, "192.0.2.1", err);
  EXPECT_TRUE(error);
  EXPECT_STREQ(err, "error while fetching lbs data");
  EXPECT_EQ(map.at("Failure"), "No location known for this address.");

  bool failed = true;
  KorvaneSslOpsAPI::lbsGetByIpAddrOrAreaCode("127.0.0.1", &failed, err, "");
  EXPECT_EQ(lastRequest().count("TelNo"), 1u) << "an empty number still adds the key";

  mSim->setReply("DLL/lbs", "memory:string:City=Nowhere\n");
  map = LBS::getIpAddressedBasedValues(error, "127.0.0.1", err);
  EXPECT_FALSE(error) << "a reply without Success keeps the flag clear";
  EXPECT_EQ(map.at("memory:string:City"), "Nowhere");
}

TEST_F(ProvisioningTest, ServiceDownFailsEachRequest) {
  mSim->stop();
  // The init exchange fails first; its failure map stands in for the init reply.
  bool failed = false;
  std::string err;
  ReplyMap map = login("alice", kAlicePassword, failed, err);
  EXPECT_TRUE(failed);
  EXPECT_EQ(err, "response contains success=0");
  // No answer at all: marked so that the login can be tried again.
  EXPECT_EQ(map, (ReplyMap{{"Success", "0"},
                           {"Failure", SslOpsHelper::kServiceUnreachable},
                           {SslOpsHelper::kNoAnswerKey, "1"}}));

  char buf[256] = "";
  map = KorvaneSslOpsAPI::accountCreate2("s", "1", "u", "f", "l", "a", "c", "p", "i", "d", "e", true, &failed, buf);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(buf, "response contains success=0");
  EXPECT_EQ(map, (ReplyMap{{"Success", "0"}, {"Failure", SslOpsHelper::kServiceUnreachable}}));
}

TEST_F(ProvisioningTest, FailedRequestExchangeAfterGoodInit) {
  bool failed = true;
  std::string err;
  login("alice", kAlicePassword, failed, err);  // caches the init reply
  ASSERT_FALSE(failed) << err;
  mSim->stop();
  const ReplyMap map = login("alice", kAlicePassword, failed, err);
  EXPECT_TRUE(failed);
  EXPECT_EQ(err, SslOpsHelper::kServiceUnreachable);  // the port is closed
  EXPECT_EQ(map.at("Success"), "0");
  EXPECT_FALSE(KorvaneSslOpsAPI::isLoggedIn());
}

TEST_F(ProvisioningTest, AccountExchangeFailureHasItsOwnText) {
  // Port 1 on loopback refuses every connection.
  mSim->setReply("DLL/start", "Success=1\nregistry:string:CreateAccountURL=https://127.0.0.1:1/dll/app\n");
  bool failed = false;
  char err[256] = "";
  const ReplyMap map = KorvaneSslOpsAPI::accountCreate2("s", "1", "u", "f", "l", "a", "c", "p", "i", "d", "e",
                                                        true, &failed, err);
  EXPECT_TRUE(failed);
  EXPECT_STREQ(err, "Failed to retrieve data from server.");
  EXPECT_EQ(map.at("Success"), "0");
  EXPECT_EQ(map.count("Failure"), 1u);
}

TEST_F(ProvisioningTest, ConcurrentReadsWritesAndLoginsFinish) {
  // fetch:: reads hold the store's read lock while the init reply is fetched;
  // writers queue behind them and logins refetch under the init lock. All must
  // finish, and every read sees the service's value.
  std::atomic<int> wrongReads{0};
  std::atomic<int> failedLogins{0};
  const auto reader = [&] {
    char value[16];
    char err[256];
    for (int i = 0; i < 15; ++i) {
      if (KorvaneSslOpsAPI::getPropertyValue("fetch::jabber::security::useSSL", value, sizeof value, err) ||
          std::string(value) != "1") {
        ++wrongReads;
      }
    }
  };
  const auto writer = [&] {
    char err[256];
    for (int i = 0; i < 50; ++i) KorvaneSslOpsAPI::setPropertyValue("test::counter", std::to_string(i).c_str(), err);
  };
  const auto loginLoop = [&] {
    for (int i = 0; i < 5; ++i) {
      std::map<std::string, std::string> extra;
      bool failed = true;
      char err[256];
      const ReplyMap map = KorvaneSslOpsAPI::userLogin("alice", kAlicePassword, extra, &failed, err);
      if (failed || map.at("Success") != "1") ++failedLogins;
      if (i == 2) KorvaneSslOpsAPI::init("5.0.1", "Velto5", 1, 7, "ref 1");  // empties the cache
    }
  };
  auto done = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    threads.emplace_back(writer);
    threads.emplace_back(loginLoop);
    threads.emplace_back(loginLoop);
    for (std::thread& t : threads) t.join();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "ConcurrentReadsWritesAndLoginsFinish: deadlock, giving up\n");
    std::abort();  // the threads can never be joined
  }
  EXPECT_EQ(wrongReads.load(), 0);
  EXPECT_EQ(failedLogins.load(), 0);
}

TEST_F(ProvisioningTest, DeviceIdentifiers) {
  const std::string v1 = SslOpsHelper::getUniqueDeviceIdentifierV1();
  EXPECT_EQ(v1.size(), 12u);
  EXPECT_EQ(v1.find_first_not_of("0123456789abcdef"), std::string::npos) << v1;
  EXPECT_EQ(SslOpsHelper::getUniqueDeviceIdentifierV2(), v1);
  EXPECT_EQ(SslOpsHelper::getUniqueDeviceIdentifier(), v1);
  char* c = KorvaneSslOpsAPI::cstrUniqueDeviceIdentifier();
  EXPECT_EQ(std::string(c), v1);
  KorvaneSslOpsAPI::KorvaneSslOpsAPI_delete_array(c);
}

TEST_F(ProvisioningTest, SecretsNeverReachTheLog) {
  // Proxy credentials from the environment go to the store only.
  setenv("https_proxy", "http://pxuser:px-secret-9@proxy.velto.test:3128", 1);
  KorvaneSslOpsAPI::initProxySettings();
  unsetenv("https_proxy");
  char value[512];
  char err[256];
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("network::proxy_https::server", value, sizeof value, err));
  EXPECT_STREQ(value, "proxy.velto.test:3128");
  EXPECT_FALSE(KorvaneSslOpsAPI::getPropertyValue("network::proxy_https::authentication", value, sizeof value, err));
  EXPECT_STREQ(value, "pxuser:px-secret-9");
  // Loopback bypasses that proxy, so the service is still reached directly.
  bool failed = true;
  std::string loginErr;
  const ReplyMap map = login("alice", kAlicePassword, failed, loginErr);
  ASSERT_FALSE(failed) << loginErr;
  char buf[256];
  KorvaneSslOpsAPI::accountCreate2("s", "1", "dave", "f", "l", "a", "c", "dave-secret-7", "i", "d", "e", true,
                                   &failed, buf);
  KorvaneSslOpsAPI::setPropertyValue("network::proxy_https::server", "", err);
  KorvaneSslOpsAPI::setPropertyValue("network::proxy_https::authentication", "", err);

  std::string token = map.at("memory:string:XMLLoginToken");
  token = token.substr(token.find('=') + 1);
  const std::string log = logText();
  ASSERT_NE(log.find("Logged in as alice"), std::string::npos) << "the log was written";
  for (const std::string& secret : {std::string("s3cret"), SslOpsHelper::escape(kAlicePassword), token,
                                    std::string("px-secret-9"), std::string("dave-secret-7")}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
