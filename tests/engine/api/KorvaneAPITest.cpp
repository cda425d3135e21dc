#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "base/Log.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneUtilities.h"
#include "platform/FakePreferences.h"
#include "tests/platform/TempFolder.h"

namespace korvane {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Read {
  bool failed;
  std::string value;
  std::string err;
};

Read readProperty(const char* key, unsigned size = 2048) {
  std::string buffer(size, '#');
  char err[256] = "";
  const bool failed = CKorvaneAPI::getPropertyValue(key, buffer.data(), size, err);
  return {failed, failed ? std::string() : std::string(buffer.c_str()), err};
}

TEST(EngineProperties, DefaultsAreWrittenInFull) {
  CKorvaneAPI::setDefaultProperties();
  const std::vector<std::string> folders = resourceFolders();
  ASSERT_FALSE(folders.empty()) << "the build tree's resources are always there";
  const std::string& resources = folders.front();
  const std::map<std::string, std::string> expected = {
      {"audio::event::ringing", resources + "/sounds/ring.wav"},
      {"audio::event::ringback", resources + "/sounds/ringback.wav"},
      {"audio::event::ringing::client_trigger", "0"},
      {"audio::event::dtmf_ib", "1"},
      {"audio::security::encryption", "1"},
      {"sip::security::encryption", "0"},
      {"sip::security::tls_certificate", "certs\\tls.cert"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    const Read r = readProperty(key.c_str());
    EXPECT_FALSE(r.failed) << r.err;
    EXPECT_EQ(r.value, value);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(readProperty("audio::event::ringing").value));
  EXPECT_TRUE(std::filesystem::is_regular_file(readProperty("audio::event::ringback").value));
}

TEST(EngineProperties, ReadsFailLikeTheStore) {
  CKorvaneAPI::setDefaultProperties();
  struct Case {
    const char* name;
    const char* key;
    unsigned size;
    bool failed;
    const char* value;
    const char* err;
  };
  const Case cases[] = {
      {"\"1\" needs two bytes", "audio::event::dtmf_ib", 1, true, "", "field value buffer is too small!"},
      {"two bytes suffice", "audio::event::dtmf_ib", 2, false, "1", ""},
      {"never set", "api::never::set", 64, true, "", "property not found"},
      {"fetch keys come from the init reply", "fetch::ui::element::enableProfileEdit", 64, true, "",
       "property not found"},
  };
  CKorvaneAPI::setPropertyValue("fetch::ui::element::enableProfileEdit", "0", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = readProperty(c.key, c.size);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.err, c.err);
  }
}

class QuietListener : public KorvaneClientEventListener {
 public:
  bool fireEventReceived(KORV_CLIENT_EVENT_TYPE, unsigned) override { return true; }
};

// Runs initLog with the given preferences and a private logs folder.
class EngineLog : public ::testing::Test {
 protected:
  void startLog(std::map<std::string, std::string> preferences) {
    platform::setStandardPreferences(std::make_unique<platform::FakePreferences>(std::move(preferences)));
    CKorvaneAPI::initLog(nullptr, 0);
  }
  void TearDown() override {
    base::Log::initialize(base::Log::Type::None, base::kLogNone, "KORVAPI");
    platform::setStandardPreferences(nullptr);
  }
  std::string logText() const { return readFile(mTmp / "velto5/logs/KorvaneDebug.log"); }

  TempFolder mTmp;
  ScopedEnv mState{"XDG_STATE_HOME", mTmp.path().c_str()};
};

TEST_F(EngineLog, GoesToTheLogsFolderAtTheConfiguredLevel) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> preferences;
    bool debugLines;
    bool errorLines;
  };
  const Case cases[] = {
      {"debugLevel absent", {}, false, false},
      {"debugLevel 0", {{"debugLevel", "0"}}, false, false},
      {"debugLevel 3", {{"debugLevel", "3"}}, false, true},
      {"debugLevel 6", {{"debugLevel", "6"}}, false, true},
      {"debugLevel 7", {{"debugLevel", "7"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(mTmp / "velto5/logs/KorvaneDebug.log");
    startLog(c.preferences);
    EXPECT_EQ(base::Log::path(), mTmp / "velto5/logs/KorvaneDebug.log");
    CKorvaneAPI::setPropertyValue("log::probe", "probeValue", nullptr);
    CKorvaneAPI api;
    QuietListener listener;
    char err[256] = "";
    api.addClientEventListener(&listener, err);
    api.addClientEventListener(&listener, err);  // an error line
    const std::string text = logText();
    EXPECT_EQ(text.find("setPropertyValue(): [called] for log::probe with value: probeValue") != std::string::npos,
              c.debugLines)
        << text;
    EXPECT_EQ(text.find("listener already attached") != std::string::npos, c.errorLines) << text;
  }
}

TEST_F(EngineLog, LinesCarryAppSubsystemSourceAndLine) {
  startLog({{"debugLevel", "7"}});
  CKorvaneAPI::setPropertyValue("log::probe", "v", nullptr);
  const std::string text = logText();
  const auto line = text.substr(0, text.find('\n'));
  EXPECT_NE(line.find("KORVAPI"), std::string::npos) << line;
  EXPECT_NE(line.find("| TEST |"), std::string::npos) << line;
  EXPECT_NE(line.find("engine/api/KorvaneAPI.cpp:"), std::string::npos) << line;
}

TEST_F(EngineLog, SecretValuesNeverReachTheLogFile) {
  startLog({{"debugLevel", "7"}});
  const std::map<std::string, std::string> secrets = {
      {"network::proxy_http::authentication", "carol:Pz7proxyHttp"},
      {"network::proxy_https::authentication", "carol:Qw8proxyHttps"},
      {"xmpp::password", "Rt9xmppPass"},
      {"media::srtp::keying", "inline:Sx1keyingMaterial"},
      {"bluetooth::link_key", "Ty2linkKey"},
  };
  for (const auto& [key, value] : secrets) {
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(key.c_str(), value.c_str(), nullptr));
    EXPECT_EQ(readProperty(key.c_str()).value, value) << "stored and read back whole";
  }
  const std::string text = logText();
  EXPECT_NE(text.find("setPropertyValue(): [called] for network::proxy_http::authentication"), std::string::npos)
      << "the key is logged";
  for (const auto& [key, value] : secrets) {
    SCOPED_TRACE(key);
    EXPECT_EQ(text.find(value), std::string::npos) << text;
  }
}

TEST_F(EngineLog, RunningItAgainKeepsTheSameFile) {
  startLog({{"debugLevel", "7"}});
  CKorvaneAPI::setPropertyValue("log::first", "1", nullptr);
  CKorvaneAPI::initLog();
  CKorvaneAPI::setPropertyValue("log::second", "2", nullptr);
  const std::string text = logText();
  EXPECT_NE(text.find("log::first"), std::string::npos);
  EXPECT_NE(text.find("log::second"), std::string::npos);
}

// Making the engine object starts its debug log, writes the property
// defaults over what was there and takes the system's proxies into the
// properties (a proxy the system no longer names is cleared).
TEST_F(EngineLog, ConstructionStartsTheLogWritesDefaultsAndReadsTheSystemProxies) {
  platform::setStandardPreferences(
      std::make_unique<platform::FakePreferences>(std::map<std::string, std::string>{{"debugLevel", "7"}}));
  base::Log::initialize(base::Log::Type::None, base::kLogNone, "KORVAPI");
  ScopedEnv config("XDG_CONFIG_HOME", mTmp.path().c_str());  // no desktop proxy settings
  ScopedEnv httpProxy("http_proxy", "http://carol:Pz7proxy@127.0.0.1:3128");
  ScopedEnv httpProxyUpper("HTTP_PROXY", nullptr);
  ScopedEnv httpsProxy("https_proxy", nullptr);
  ScopedEnv httpsProxyUpper("HTTPS_PROXY", nullptr);
  const std::map<std::string, std::pair<std::string, std::string>> properties = {
      // key: value before, value after construction
      {"audio::event::dtmf_ib", {"0", "1"}},
      {"audio::event::ringing::client_trigger", {"1", "0"}},
      {"sip::security::encryption", {"1", "0"}},
      {"network::proxy_http::server", {"", "127.0.0.1:3128"}},
      {"network::proxy_http::authentication", {"", "carol:Pz7proxy"}},
      {"network::proxy_https::server", {"198.51.100.9:8080", ""}},
      {"network::proxy_https::authentication", {"old:secret", ""}},
  };
  for (const auto& [key, values] : properties) {
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(key.c_str(), values.first.c_str(), nullptr)) << key;
  }
  ASSERT_FALSE(std::filesystem::exists(mTmp / "velto5/logs/KorvaneDebug.log"));

  CKorvaneAPI api("Velto5", 7, "ref", "5.0.1");
  EXPECT_EQ(base::Log::path(), mTmp / "velto5/logs/KorvaneDebug.log");
  const std::string text = logText();
  EXPECT_NE(text.find("CKorvaneAPI(): [called]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pz7proxy"), std::string::npos) << "the proxy's password is never logged";
  for (const auto& [key, values] : properties) {
    SCOPED_TRACE(key);
    EXPECT_EQ(readProperty(key.c_str()).value, values.second);
  }
  EXPECT_EQ(g_pMediaEngine, api.getMediaEngine());
  EXPECT_NE(g_pMediaEngine, nullptr);
}

}  // namespace
}  // namespace korvane
