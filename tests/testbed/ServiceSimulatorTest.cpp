/*
 * Runs a service simulator inside the test process and talks to it over HTTPS, checking its
 * replies, its request log and its config parser. The fixture starts a server from kConfig before
 * each test. A test normally calls init() first, since the URLs of later operations come from that
 * reply, and login() where it needs a session token. Replies of key=value lines are turned into
 * maps, while the directory and feed replies are searched as text. The certificate name test and
 * the parser test work without the fixture.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "testbed/service/ServiceSimulator.h"
#include "tests/platform/TempFolder.h"

namespace {

using testbed::ServiceSimulator;
using testbed::SimulatorConfig;

// Outcome of one transfer. code tells whether the transfer worked and status what the server
// answered; status stays 0 when no HTTP response arrived, as after a failed certificate check.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Appends because libcurl may hand over a body in pieces; a return value other than the byte count
// received would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A plain libcurl client, independent of the engine's fetcher.
Fetched fetch(const std::string& url, const std::string& caFile, const std::string* postBody = nullptr,
              long timeoutMs = 5000) {
  Fetched f;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Clears the default CA directory, so that certificates installed on the machine cannot make a
  // chain verify in place of caFile.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  if (postBody) {
    // Setting the fields also turns the request into a POST. The body is not copied, so the
    // caller's string must outlive the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  f.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(curl);
  return f;
}

// Key=value lines; first occurrence wins, "[..]" lines skipped.
std::map<std::string, std::string> lines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the line feed only, so a CRLF reply would otherwise leave a carriage
    // return at the end of each value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
    // Splits at the first equals sign, so a value may hold more of them: a token line ending in
    // =;xmlsession=abc yields ;xmlsession=abc. emplace leaves an existing key alone, which is how
    // the first occurrence wins.
    out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

// Settings the tests below rely on by value. Carol's password holds a space, a semicolon, an
// equals sign and a percent sign, which all need escaping in a request. The advisory rows are
// version, code, available version, download URL and notes URL.
const char* kConfig =
    "# test accounts\n"
    "account alice alice-secret\n"
    "account carol p a;ss=w%rd\n"
    "balance alice 12.50\n"
    "init fetch::jabber::security::useSSL 1\n"
    "login memory:string:ProxyVariant 127.0.0.1:5060\n"
    "login memory:string:Realm velto.test\n"
    "advisory 4.0.0 1 5.0.0 https://dl.example/a https://dl.example/n\n"
    "advisory 4.9.0 2 5.0.0 https://dl.example/b https://dl.example/m\n"
    "location 127.0.0.1 memory:string:City Springfield\n"
    "captcha 31337\n";

// Gives each test a running simulator of its own, so accounts, scripted replies and the request
// log do not carry over between tests.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith(kConfig); }

  // Also callable from a test to replace the running simulator with one built from another config.
  // URLs and tokens obtained before the call belong to the old instance and must be fetched again.
  // A failed assertion returns from this helper only.
  void startWith(const std::string& text) {
    SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(SimulatorConfig::parse(text, config, error)) << error;
    sim = std::make_unique<ServiceSimulator>(config);
    ASSERT_TRUE(sim->start(error)) << error;
  }

  // For operations that answer in key=value lines. Tests read the map with [], which yields an
  // empty string for a key the reply lacks and inserts it, so a check for absence has to use
  // count() before any such read.
  std::map<std::string, std::string> get(const std::string& url) {
    Fetched f = fetch(url, sim->caFile());
    EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
    return lines(f.body);
  }

  // Parameters are joined with semicolons, not ampersands, and are appended to a URL that already
  // carries some.
  std::map<std::string, std::string> init() { return get(sim->initUrl() + ";ZoneID=1;PartnerID=0;ApsVersion=2.00"); }

  // Takes the login URL from a fresh init reply, so each call adds two requests to the log. The
  // password must already be percent-escaped, as a raw semicolon would end the parameter.
  std::map<std::string, std::string> login(const std::string& user, const std::string& escapedPassword) {
    auto i = init();
    return get(i["registry:string:LoginURL"] + ";ZoneID=1;Username=" + user + ";Password=" + escapedPassword);
  }

  std::unique_ptr<ServiceSimulator> sim;
};

TEST_F(SimulatorTest, InitNamesEveryOperationAndCarriesFetchPairs) {
  auto i = init();
  EXPECT_EQ(i["Success"], "1");
  for (const char* key : {"registry:string:LoginURL", "registry:string:CreateAccountURL", "registry:string:lbsURL",
                          "registry:string:SecurityJPGURL", "memory:string:KorvaneLibUpdateAdvisory"}) {
    SCOPED_TRACE(key);
    // rfind with position 0 looks at the start of the string only, so this means "begins with the
    // base URL".
    EXPECT_EQ(i[key].rfind(sim->baseUrl(), 0), 0u) << i[key];
  }
  EXPECT_FALSE(i["memory:string:SessionId"].empty());
  EXPECT_EQ(i["fetch::jabber::security::useSSL"], "1");
  auto logged = sim->requests();
  // One init() call must leave exactly one log entry.
  ASSERT_EQ(logged.size(), 1u);
  // The log names an operation by its class and proc parameters: class=DLL;proc=start becomes
  // DLL/start.
  EXPECT_EQ(logged[0].operation, "DLL/start");
  EXPECT_EQ(logged[0].param("ZoneID"), "1");
  EXPECT_EQ(logged[0].param("ApsVersion"), "2.00");
}

// Wrong password, unknown user and empty user must all get the same failure text, and none of them
// a token.
TEST_F(SimulatorTest, LoginAcceptsOnlyTheRightPassword) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;  // as sent (escaped)
    const char* success;
  } cases[] = {
      {"right password", "alice", "alice-secret", "1"},
      {"wrong password", "alice", "alice-secreT", "0"},
      {"unknown user", "mallory", "alice-secret", "0"},
      {"empty user", "", "", "0"},
      {"escaped password decoded", "carol", "p%20a%3Bss%3Dw%25rd", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = login(c.user, c.password);
    EXPECT_EQ(reply["Success"], c.success);
    if (std::string(c.success) == "1") {
      EXPECT_EQ(reply["memory:string:Username"], c.user);
      // The token brings its own leading semicolon and parameter name, so the tests can append it
      // to a URL as it stands.
      EXPECT_EQ(reply["memory:string:XMLLoginToken"].rfind(";xmlsession=", 0), 0u);
      EXPECT_EQ(reply["registry:string:listApisURL"], sim->baseUrl() + "/xmlfeed/app?class=xmlfeeds;proc=list");
      EXPECT_EQ(reply["memory:string:ProxyVariant"], "127.0.0.1:5060");
      EXPECT_EQ(reply["memory:string:Realm"], "velto.test");
      // Uses count() because reading Failure with [] would create the key.
      EXPECT_TRUE(reply.count("Failure") == 0);
    } else {
      EXPECT_EQ(reply["Failure"], "Invalid username or password.");
      EXPECT_EQ(reply.count("memory:string:XMLLoginToken"), 0u);
    }
  }
  // The password comes back escaped so that no byte of it can break the line format.
  auto carol = login("carol", "p%20a%3Bss%3Dw%25rd");
  EXPECT_EQ(carol["memory:password:Password"], "p%20a%3Bss%3Dw%25rd");
}

TEST_F(SimulatorTest, AccountsAndServerListsCanBeAddedWhileRunning) {
  sim->addAccount("frank", "f-pw");
  // Replaces the pair from kConfig, port 5060 becoming 15060, while the next call adds a key the
  // config does not have. Both must reach a login made after the server started.
  sim->setLoginPair("memory:string:ProxyVariant", "127.0.0.1:15060");
  sim->setLoginPair("memory:string:ZavVariant", "127.0.0.1:7000");
  auto reply = login("frank", "f-pw");
  EXPECT_EQ(reply["Success"], "1");
  EXPECT_EQ(reply["memory:string:ProxyVariant"], "127.0.0.1:15060");
  EXPECT_EQ(reply["memory:string:ZavVariant"], "127.0.0.1:7000");
}

// The captcha belongs to the session named in the init reply. The code is fixed by the captcha
// line of kConfig, which lets the test answer it.
TEST_F(SimulatorTest, AccountCreationNeedsTheCaptchaShownForItsSession) {
  auto i = init();
  std::string session = i["memory:string:SessionId"];
  EXPECT_EQ(sim->captchaText(session), "31337");
  Fetched image = fetch(i["registry:string:SecurityJPGURL"], sim->caFile());
  ASSERT_EQ(image.code, CURLE_OK);
  EXPECT_EQ(image.status, 200);
  // A bitmap file starts with a 14-byte file header and a 40-byte info header, so more than 54
  // bytes means that pixel data follows. BM is the format's signature.
  ASSERT_GT(image.body.size(), 54u);
  EXPECT_EQ(image.body.substr(0, 2), "BM");
  EXPECT_EQ(fetch(sim->baseUrl() + "/captcha?session=nope", sim->caFile()).status, 404);

  const std::string create = i["registry:string:CreateAccountURL"] + ";ZoneID=1";
  // The order of the rows matters, because they share one session. The refusals before the
  // accepted row must leave its captcha usable; the accepted row uses it up, so the same right
  // code then fails for erin.
  struct Case {
    const char* name;
    std::string params;
    const char* success;
    const char* failure;
  } cases[] = {
      {"wrong code", ";SessionID=" + session + ";SecurityID=11111;Password=pw;UsernameString=dave;EULA=1", "0",
       "The security code does not match the image."},
      {"unknown session", ";SessionID=x;SecurityID=31337;Password=pw;UsernameString=dave;EULA=1", "0",
       "The security code does not match the image."},
      {"no licence", ";SessionID=" + session + ";SecurityID=31337;Password=pw;UsernameString=dave;EULA=0", "0",
       "Please accept the license agreement."},
      {"name taken", ";SessionID=" + session + ";SecurityID=31337;Password=pw;UsernameString=alice;EULA=1", "0",
       "That user name is taken."},
      {"accepted", ";SessionID=" + session + ";SecurityID=31337;Password=pw%3B1;UsernameString=dave;EULA=1", "1", ""},
      {"captcha answers once", ";SessionID=" + session + ";SecurityID=31337;Password=pw;UsernameString=erin;EULA=1",
       "0", "The security code does not match the image."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = get(create + c.params);
    EXPECT_EQ(reply["Success"], c.success);
    // An accepted request has no Failure line, which reads as the empty string its row expects.
    EXPECT_EQ(reply["Failure"], c.failure);
  }
  EXPECT_EQ(get(create + ";SessionID=" + session + ";SecurityID=31337;UsernameString=alice;EULA=1")["Success"], "0");
  EXPECT_TRUE(sim->hasAccount("dave"));
  EXPECT_FALSE(sim->hasAccount("erin"));
  // The password was created as pw%3B1 and works when sent the same way, so both operations decode
  // it alike.
  EXPECT_EQ(login("dave", "pw%3B1")["Success"], "1");
}

// The suggestion is the taken name with a number added: alice gives alice1, which kConfig leaves
// free.
TEST_F(SimulatorTest, TakenNameGetsASuggestion) {
  auto i = init();
  auto reply = get(i["registry:string:CreateAccountURL"] + ";SessionID=" + i["memory:string:SessionId"] +
                   ";SecurityID=31337;Password=pw;UsernameString=alice;EULA=1");
  EXPECT_EQ(reply["SuggestedUsernameString"], "alice1");
}

// A version found in the table gets its row's code and download URL. 5.0.0 has no row and gets
// code 0, yet the features URL and available version must still be filled in.
TEST_F(SimulatorTest, AdvisoryFollowsTheVersionTable) {
  struct Case {
    const char* version;
    const char* code;
    const char* download;
  } cases[] = {{"4.0.0", "1", "https://dl.example/a"}, {"4.9.0", "2", "https://dl.example/b"}, {"5.0.0", "0", ""}};
  std::string url = init()["memory:string:KorvaneLibUpdateAdvisory"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto reply = get(url + ";CallingAppVersion=" + c.version + ";OsType=APPLE;OsType=APPLE");
    EXPECT_EQ(reply["Success"], "1");
    EXPECT_EQ(reply["memory:dword:UpdateAdvisoryCode"], c.code);
    // An empty download means that the row makes no claim about the URL, so the check is left out.
    if (*c.download) {
      EXPECT_EQ(reply["memory:string:DownloadURL"], c.download);
    }
    EXPECT_FALSE(reply["memory:string:VersionFeaturesURL"].empty());
    EXPECT_FALSE(reply["memory:string:AvailableVersion"].empty());
  }
  auto last = sim->requests().back();
  // The request sends OsType twice on purpose: the log must keep repeated parameters instead of
  // merging them.
  EXPECT_EQ(last.count("OsType"), 2u);
}

TEST_F(SimulatorTest, LocationKnowsOnlyConfiguredAddresses) {
  std::string url = init()["registry:string:lbsURL"];
  auto known = get(url + ";IpAddress1=127.0.0.1;TelNo=");
  EXPECT_EQ(known["Success"], "1");
  EXPECT_EQ(known["memory:string:City"], "Springfield");
  auto unknown = get(url + ";IpAddress1=10.9.9.9");
  EXPECT_EQ(unknown["Success"], "0");
  EXPECT_FALSE(unknown["Failure"].empty());
}

TEST_F(SimulatorTest, DirectoryListsEveryOperationForAValidSession) {
  auto reply = login("alice", "alice-secret");
  Fetched dir = fetch(reply["registry:string:listApisURL"] + ";xmlfeed_version=2.100" +
                          reply["memory:string:XMLLoginToken"],
                      sim->caFile());
  ASSERT_EQ(dir.code, CURLE_OK);
  const auto& entries = ServiceSimulator::directoryEntries();
  // Pins the size of the operation table, so adding or removing an operation means changing this
  // number too.
  EXPECT_EQ(entries.size(), 67u);
  for (const auto& [group, op] : entries) {
    // Each entry must appear as an element named after the operation and holding its full URL. A
    // group balance with operation getBalance gives a URL ending in class=balance;proc=getBalance.
    std::string element = "<" + op + ">" + sim->baseUrl() + "/xmlfeed/app?class=" + group + ";proc=" + op + "</" + op + ">";
    EXPECT_NE(dir.body.find(element), std::string::npos) << element;
  }
  EXPECT_NE(dir.body.find("<data><xmlfeeds>"), std::string::npos);
  EXPECT_EQ(sim->requests().back().param("xmlfeed_version"), "2.100");

  // A made-up session must get the error reply and no part of the operation list.
  Fetched noSession = fetch(reply["registry:string:listApisURL"] + ";xmlsession=forged", sim->caFile());
  EXPECT_NE(noSession.body.find("<err>3</err>"), std::string::npos);
  EXPECT_EQ(noSession.body.find("<xmlfeeds>"), std::string::npos);
}

TEST_F(SimulatorTest, OmittedGroupIsMissingFromTheDirectory) {
  // Starts a second simulator in place of the one from SetUp, with one more line added to the
  // usual config. The login has to follow it, as sessions belong to the new instance.
  startWith(std::string(kConfig) + "omit-group statistics\n");
  auto reply = login("alice", "alice-secret");
  Fetched dir = fetch(reply["registry:string:listApisURL"] + reply["memory:string:XMLLoginToken"], sim->caFile());
  EXPECT_EQ(dir.body.find("<statistics>"), std::string::npos);
  // Shows that the rest of the directory is still there; an empty or failed reply would also lack
  // the statistics element.
  EXPECT_NE(dir.body.find("<balance>"), std::string::npos);
}

// Alice, whose session is used, counts as active, and zed, who has no account, does not. The
// balance is the one kConfig gives to alice.
TEST_F(SimulatorTest, OperationsAnswerForTheSessionUser) {
  auto reply = login("alice", "alice-secret");
  std::string token = reply["memory:string:XMLLoginToken"];
  std::string base = sim->baseUrl() + "/xmlfeed/app?class=";
  EXPECT_NE(fetch(base + "balance;proc=getBalance" + token, sim->caFile()).body.find("<balance>12.50</balance>"),
            std::string::npos);
  EXPECT_NE(fetch(base + "statistics;proc=isActiveUser" + token + ";toUsername=alice;toDomain=x", sim->caFile())
                .body.find("<isActive>1</isActive>"),
            std::string::npos);
  EXPECT_NE(fetch(base + "statistics;proc=isActiveUser" + token + ";toUsername=zed;toDomain=x", sim->caFile())
                .body.find("<isActive>0</isActive>"),
            std::string::npos);
  std::string body = "class=findafriend;proc=findAFriend" + token + ";emails=a%40b.c";
  Fetched posted = fetch(base.substr(0, base.find('?')), sim->caFile(), &body);
  // Answered by the friend search, which wants a network.
  EXPECT_NE(posted.body.find("<msg>Unknown network</msg>"), std::string::npos) << posted.body;
  auto last = sim->requests().back();
  EXPECT_EQ(last.method, "POST");
  EXPECT_EQ(last.param("emails"), "a@b.c");
}

// A scripted reply is keyed by operation name, in the class/proc form of the request log, and
// stays in force until it is cleared.
TEST_F(SimulatorTest, ScriptedReplyReplacesTheAnswerUntilCleared) {
  sim->setReply("DLL/start", "Success=0\nFailure=Service closed\n");
  EXPECT_EQ(init()["Failure"], "Service closed");
  sim->clearReply("DLL/start");
  EXPECT_EQ(init()["Success"], "1");
}

TEST_F(SimulatorTest, StalledServerMakesClientsTimeOut) {
  sim->setStalled(true);
  auto t0 = std::chrono::steady_clock::now();
  // The client gives up after 500 ms; the five-second bound below is loose so that a slow machine
  // does not fail the test.
  Fetched f = fetch(sim->initUrl(), sim->caFile(), nullptr, 500);
  EXPECT_EQ(f.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  // stop() must not hang on the stalled connection.
  sim->stop();
}

TEST_F(SimulatorTest, CertificateIsTrustedOnlyThroughTheTestCa) {
  // Reaches the server by the name localhost, while the next check uses the host in initUrl(); the
  // certificate has to cover both.
  std::string url = "https://localhost:" + std::to_string(sim->port()) + "/dll/app?class=DLL;proc=start";
  EXPECT_EQ(fetch(url, sim->caFile()).code, CURLE_OK);
  EXPECT_EQ(fetch(sim->initUrl(), sim->caFile()).code, CURLE_OK);
  // Another CA's file: the chain does not verify.
  testbed::TestCertificateAuthority other;
  // Written beside the simulator's own CA file under a different name, so the real one stays
  // intact.
  std::string otherFile = sim->caFile() + ".other";
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(otherFile, other.certificatePem()));
  EXPECT_EQ(fetch(sim->initUrl(), otherFile).code, CURLE_PEER_FAILED_VERIFICATION);
}

// Here the client is given the CA that issued the certificate, so the chain itself is good. The
// refusal can come only from the name: the certificate is for wrong.example and the client
// connects to 127.0.0.1.
TEST(TestCertificates, WrongNameIsRefused) {
  testbed::TestCertificateAuthority ca;
  testbed::HttpsServer server(ca.issueServerCertificate({"wrong.example"}),
                              [](const testbed::HttpRequest&) { return testbed::HttpReply{}; });
  std::string error;
  ASSERT_TRUE(server.start(0, error)) << error;
  TempFolder folder;
  const std::string caFile = folder / "wrong-name-ca.pem";
  ASSERT_TRUE(testbed::TestCertificateAuthority::writeFile(caFile, ca.certificatePem()));
  Fetched f = fetch("https://127.0.0.1:" + std::to_string(server.port()) + "/", caFile);
  EXPECT_EQ(f.code, CURLE_PEER_FAILED_VERIFICATION);
}

// Line numbers in the errors count from 1 and the message must match exactly. Comments, blank
// lines and lines of spaces are accepted.
TEST(SimulatorConfigTest, MalformedLinesNameTheirLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {"comments and blanks", "# x\n\n   \naccount a b c\n", ""},
      {"unknown directive", "account a b\nfrobnicate\n", "line 2: unknown directive"},
      {"account without password", "account a\n", "line 1: needs a user name and a value"},
      {"port too big", "port 70000\n", "line 1: port needs a number up to 65535"},
      {"port not a number", "port 80x\n", "line 1: port needs a number up to 65535"},
      {"short advisory", "advisory 1.0 1 2.0\n", "line 1: advisory needs version code available download notes"},
      {"CRLF lines", "host localhost\r\nport 8443\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorConfig config;
    std::string error;
    // Parsing must succeed exactly when the row expects no error text.
    EXPECT_EQ(SimulatorConfig::parse(c.text, config, error), *c.error == '\0');
    EXPECT_EQ(error, c.error);
  }
  // Checks the parsed values with a fresh config. A password runs to the end of its line, so "a b
  // c" is user a with password "b c", and the carriage return of a CRLF line must not end up in
  // the host.
  SimulatorConfig config;
  std::string error;
  ASSERT_TRUE(SimulatorConfig::parse("account a b c\nhost localhost\r\nport 8443\r\n", config, error));
  EXPECT_EQ(config.accounts["a"], "b c");
  EXPECT_EQ(config.host, "localhost");
  EXPECT_EQ(config.port, 8443);
}

}  // namespace
