// The web-service client against the service simulator over HTTPS on 127.0.0.1:
// login, directory, the operation frame and its error codes, nothing secret in the log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Log.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "engine/service/SslOpsHelper.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/EngineSimulator.h"

namespace korvane {
namespace {

using X = KorvaneXML;
using testbed::LoggedRequest;
using testbed::ServiceSimulator;

// The simulator's account line takes this password with its space, as the login below succeeds
// with it. The log test searches for both the plain and the quoted spelling.
const char* kPassword = "pa ss;w=rd%1";  // every separator the URL format has

// Unlike the family fixture, this one only starts the simulator. Each test calls login() and then
// initialize() itself, in that order, because the second needs the directory URL and the token
// that the first stores. Tests can so change the simulator's replies between the two steps.
class WebServiceClientTest : public ::testing::Test {
 protected:
  void SetUp() override { startSimulator(""); }

  // The CA file and the time-out are set on the HttpsClient class, so without this reset they
  // would carry over into whatever test runs next.
  void TearDown() override {
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }

  // SetUp calls this with nothing extra. A test that needs other directives calls it again before
  // login(), since the URL and token of a login belong to the simulator that gave them. Each extra
  // directive ends with its own line break.
  void startSimulator(const std::string& extraConfig) {
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(
        "account alice " + std::string(kPassword) + "\naccount bob bob-pw\nbalance alice 12.50\n" + extraConfig, sim,
        2));
    KorvaneSslOpsAPI::init("5.0.0", "Velto5", 1, 0, "");
  }

  // Logs in through the provisioning client and hands the client what the engine core would.
  void login(const std::string& user = "alice", const std::string& password = kPassword) {
    std::map<std::string, std::string> extra;
    bool failed = false;
    char err[256] = {};
    // Failure comes back through the flag and the text in err, while the reply map carries the
    // values. The token is stored as the complete URL suffix, ;xmlsession= included, which is how
    // the tests below compare it.
    ReplyMap reply = KorvaneSslOpsAPI::userLogin(user, password, extra, &failed, err);
    ASSERT_FALSE(failed) << err;
    ASSERT_EQ(reply["Success"], "1");
    listApisUrl = reply["registry:string:listApisURL"];
    token = reply["memory:string:XMLLoginToken"];
    ASSERT_FALSE(token.empty());
  }

  // Keeps the client's convention that true means failure, so tests expect false from a directory
  // that reads well. The error text is copied out of the local buffer in both cases.
  bool initialize(std::string& error) {
    char err[256] = {};
    bool failed = client.Initialize(listApisUrl, token, err, X::kDirectoryVersion);
    error = err;
    return failed;
  }

  // Goes through the whole request log and keeps overwriting the result, so the latest match
  // remains. If the operation was never requested, a default-made record comes back and no error
  // is raised.
  LoggedRequest lastRequestFor(const std::string& operation) {
    LoggedRequest found;
    for (const auto& r : sim->requests()) {
      if (r.operation == operation) found = r;
    }
    return found;
  }

  std::unique_ptr<ServiceSimulator> sim;
  X client;
  std::string listApisUrl;
  std::string token;
};

TEST_F(WebServiceClientTest, InitializeReadsEveryOperationUrl) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  // The directory URL as reported has the version but not the token. The request checked at the
  // end carries both.
  EXPECT_EQ(client.DirectoryUrl(), listApisUrl + ";xmlfeed_version=2.100");
  EXPECT_EQ(client.SessionSuffix(), token);
  const auto& entries = X::directory();
  // The index serves both as the Api value and as the row of the directory table, so the enum and
  // the table must keep the same order. An entry added to only one of them, or swapped, shows up
  // here as a wrong URL.
  for (size_t i = 0; i < X::kApiCount; ++i) {
    SCOPED_TRACE(entries[i].operation);
    EXPECT_EQ(client.OperationUrl(static_cast<X::Api>(i)),
              sim->baseUrl() + "/xmlfeed/app?class=" + entries[i].group + ";proc=" + entries[i].operation);
  }
  // The directory request is the URL, the version and the token, nothing between.
  LoggedRequest dir = lastRequestFor("xmlfeeds/list");
  EXPECT_EQ(dir.param("xmlfeed_version"), "2.100");
  EXPECT_EQ(";xmlsession=" + dir.param("xmlsession"), token);
}

// Groups are read in a fixed order and reading ends at the first one missing. Balance comes before
// statistics and keeps its URL, while settings comes after it and stays empty although the
// simulator sent it.
TEST_F(WebServiceClientTest, MissingGroupStopsTheReadingThere) {
  startSimulator("omit-group statistics\n");
  login();
  std::string error;
  EXPECT_TRUE(initialize(error));
  EXPECT_EQ(error, "Missing tag <statistics>");
  EXPECT_FALSE(client.OperationUrl(X::Api::BalanceGetBalance).empty());         // before the gap
  EXPECT_TRUE(client.OperationUrl(X::Api::StatisticsUploadCallStatistic).empty());
  EXPECT_TRUE(client.OperationUrl(X::Api::SettingsGetVoicemail).empty());       // after it
}

TEST_F(WebServiceClientTest, DirectoryFailuresReportTheReader) {
  login();
  // The first two bodies fail in the XML parser, whose text and line number are passed on. The
  // other two parse but lack an element, and the message names the outermost one missing.
  struct Case {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"empty reply", "", "Invalid XML at line 1: no element found"},
      {"not xml", "Success=1\n", "Invalid XML at line 1: not well-formed (invalid token)"},
      {"no data", "<xml><x/></xml>", "Missing tag <data>"},
      {"no xmlfeeds", "<xml><data/></xml>", "Missing tag <xmlfeeds>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->setReply("xmlfeeds/list", c.body);
    std::string error;
    EXPECT_TRUE(initialize(error));
    EXPECT_EQ(error, c.error);
  }
  // Short error buffers are cut, never overrun.
  char small[8];
  // The buffer is filled with x so that a missing terminator would show in the comparison. The
  // last reply of the table is still set, so the full text is Missing tag <xmlfeeds>; eight bytes
  // leave room for seven characters and the terminator, which gives Missing.
  std::memset(small, 'x', sizeof small);
  EXPECT_TRUE(client.Initialize(listApisUrl, token, small, "2.100", sizeof small));
  EXPECT_STREQ(small, "Missing");
}

TEST_F(WebServiceClientTest, StatisticsUrlFallsBackToTheBuiltInOne) {
  login();
  // Each group is present but most are empty, and reading still succeeds: a missing group is an
  // error, a missing operation in it is not. The balance URL appears twice, and the statistics
  // upload has an empty element.
  std::string doc =
      "<xml><data><xmlfeeds>"
      "<phonebook/><velto_alerts/><cdrs/><sms/><whitepages/><profile/>"
      "<balance><getBalance> spaced </getBalance><getBalance>second</getBalance></balance>"
      "<statistics><isActiveUser>u</isActiveUser><uploadCallStatistic></uploadCallStatistic></statistics>"
      "<settings/><callin/><weblinks/><im/><tellafriend/><findafriend/><metaIM/><conference/><user_info/>"
      "</xmlfeeds></data></xml>";
  sim->setReply("xmlfeeds/list", doc);
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  EXPECT_EQ(client.OperationUrl(X::Api::BalanceGetBalance), " spaced ");  // first, untrimmed
  // The empty element counts as no URL, so the client builds one on the host that the login used.
  EXPECT_EQ(client.OperationUrl(X::Api::StatisticsUploadCallStatistic),
            "https://" + sim->provisioningHost() +
                "/xmlfeed/app?class=Subscriber;proc=uploadCallStatistic;skip_redirect=1;xmlfeed_version=2;raw=1");
  // The data host replaces the provisioning host in the built-in URL, and the directory is read
  // again before the check. Searching backwards from position 0 is a test for how the text begins.
  client.SetDataHost("127.0.0.1:1");
  ASSERT_FALSE(initialize(error));
  EXPECT_EQ(client.OperationUrl(X::Api::StatisticsUploadCallStatistic).rfind("https://127.0.0.1:1/xmlfeed/app?", 0), 0u);
}

TEST_F(WebServiceClientTest, OperationsRunInTheFrame) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;

  auto balance = client.DownloadBalance();
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->error_code, 0);
  EXPECT_EQ(balance->balance_string, "12.50");
  // The balance is held twice, as the service's text with its trailing zero and as a number for
  // calculation.
  EXPECT_FLOAT_EQ(balance->balance, 12.5f);

  auto active = client.GetIsUserActive("bob", "velto.test");
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->active);
  EXPECT_EQ(active->user, "bob");
  // The name contains a separator and something that looks like a parameter. If quoting failed,
  // the service would see toUsername as no body and an extra x, which the count of zero below
  // rules out.
  auto inactive = client.GetIsUserActive("no body;x=1", "velto.test");
  EXPECT_FALSE(inactive->active);
  LoggedRequest asked = lastRequestFor("statistics/isActiveUser");
  EXPECT_EQ(asked.param("toUsername"), "no body;x=1");  // quoted on the way, whole at the service
  EXPECT_EQ(asked.count("x"), 0u);

  auto networks = client.MetaImNetworks();
  ASSERT_TRUE(networks);
  EXPECT_EQ(networks->error_code, 0);
  ASSERT_EQ(networks->count(), 2);
  EXPECT_EQ((*networks)[0].account_type, "icq");
}

TEST_F(WebServiceClientTest, FrameErrorCodes) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;

  // 2003: the reply is no XML document.
  sim->setReply("balance/getBalance", "<html><body>Service Unavailable</body>");
  auto notXml = client.DownloadBalance();
  ASSERT_TRUE(notXml);
  EXPECT_EQ(notXml->error_code, 2003);
  EXPECT_EQ(notXml->message.rfind("Invalid/Nonexistant XML: Invalid XML at line 1: ", 0), 0u) << notXml->message;

  // 2004: a required element is missing.
  sim->setReply("balance/getBalance", "<xml><data><response><err>0</err></response></data></xml>");
  EXPECT_EQ(client.DownloadBalance()->error_code, 2004);

  // The service's own refusal comes through with its code and message.
  sim->setReply("statistics/uploadCallStatistic",
                "<xml><data><uploadCallStatistic><err>17</err><msg>Account locked</msg></uploadCallStatistic></data></xml>");
  auto refused = client.UploadCallStatistics({{"a", "b"}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->error_code, 17);
  EXPECT_EQ(refused->message, "Account locked");
}

TEST_F(WebServiceClientTest, MissingUrlGives2001WithoutARequest) {
  startSimulator("omit-group metaIM\n");
  login();
  std::string error;
  EXPECT_TRUE(initialize(error));  // the reading stops at the missing group
  // Login and directory requests are dropped from the log here, so the empty log at the end proves
  // that the client gave up before sending anything.
  sim->clearRequests();
  auto networks = client.MetaImNetworks();
  ASSERT_TRUE(networks);
  EXPECT_EQ(networks->error_code, 2001);
  EXPECT_EQ(networks->message, "Invalid/Nonexistant XML: activeMetaImNetworks_url is empty");
  EXPECT_EQ(networks->count(), 0);
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(WebServiceClientTest, UploadCallStatisticsSendsOnlyFittingEntriesInKeyOrder) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  // Keys may have up to 32 characters and values up to 64, and an empty value is left out. The
  // entries with a 33-character key, a 65-character value and no value must therefore vanish
  // without an error, while those exactly at the limits are sent.
  std::map<std::string, std::string> stats = {
      {"zeta", "last"},
      {"alpha", "two words"},
      {std::string(33, 'k'), "key too long"},
      {std::string(32, 'm'), "key fits"},
      {"empty", ""},
      {"long", std::string(65, 'v')},
      {"fits", std::string(64, 'v')},
  };
  auto reply = client.UploadCallStatistics(stats);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error_code, 0);
  EXPECT_EQ(reply->message, "Statistics stored");
  LoggedRequest sent = lastRequestFor("statistics/uploadCallStatistic");
  std::vector<std::string> keys;
  for (const auto& [k, v] : sent.params) {
    if (k != "class" && k != "proc" && k != "xmlsession") keys.push_back(k);
  }
  // The map sorts its keys, so the order sent is alpha, fits, the row of m and zeta, whatever
  // order they were written in.
  EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "fits", std::string(32, 'm'), "zeta"}));
  EXPECT_EQ(sent.param("alpha"), "two words");
}

TEST_F(WebServiceClientTest, StalledServiceEndsInTheTimeOut) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  // The stall begins only after the directory has been read, so it hits the operations alone. The
  // measured time covers one call and must stay under the bound, which fails if the time-out is
  // not applied.
  sim->setStalled(true);
  auto t0 = std::chrono::steady_clock::now();
  auto balance = client.DownloadBalance();
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->error_code, 2003);  // the empty reply of a failed fetch
  EXPECT_LT(took, std::chrono::seconds(6));
  // An empty reply to a plain status operation gives no record at all.
  EXPECT_EQ(client.UploadCallStatistics({{"a", "b"}}), nullptr);
}

TEST_F(WebServiceClientTest, ConcurrentOperationsWhileReinitializing) {
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  // The threads only count their successes and leave the check to the main thread after the join.
  // The counter is atomic because four threads raise it.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto b = client.DownloadBalance();
        if (b && b->error_code == 0) ++good;
      }
    });
  }
  // Reads the directory again while the operations run. An operation that caught the URLs or the
  // token half replaced would fail and be missing from the count of 4 times 5, which is 20.
  for (int i = 0; i < 3; ++i) {
    std::string e;
    EXPECT_FALSE(initialize(e)) << e;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
}

TEST_F(WebServiceClientTest, DebugLogHoldsNoPasswordOrToken) {
  TempFolder folder;
  const std::string path = folder / "webservice-debug.log";
  // The log is opened before the login, so that the exchange that carries the password is covered
  // as well.
  base::Log::initialize(base::Log::Type::File, base::kLogDebug, "test", path);
  login();
  std::string error;
  ASSERT_FALSE(initialize(error)) << error;
  client.DownloadBalance();
  client.UploadCallStatistics({{"a", "b"}});
  sim->setReply("balance/getBalance", "<xml><data>" + token + "</broken>");
  client.DownloadBalance();  // a malformed reply is logged in part
  base::Log::initialize(base::Log::Type::None, base::kLogNone, "test");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  // Proves that the debug log was really written. Without this line an empty file would pass the
  // searches for secrets below.
  EXPECT_NE(log.find("KorvaneXML::UploadCallStatistics(): [called]"), std::string::npos);
  const std::string rawToken = token.substr(token.find('=') + 1);
  // The password is searched for as typed and in its URL form, where the space becomes %20, since
  // a logged request line would hold the second one.
  for (const std::string& secret : {std::string(kPassword), std::string("pa%20ss"), rawToken}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
