/*
 * Exercises the key/value property store behind KorvaneSslOpsAPI, whose calls return true on
 * failure and give the reason in an error buffer. Tests write a key and read it back through
 * readStore, which turns the raw buffer into a result that can be compared. The calls are static,
 * so there is no store object to reset and the tests rely on distinct keys.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/SslOpsHelper.h"
#include "tests/engine/api/TestLogFile.h"

namespace korvane {
namespace {

struct ReadResult {
  bool failed;
  std::string value;  // the text in the buffer, or "untouched" when no byte changed
  std::string err;
};

// Reads into a buffer of exactly `size` bytes (so the sanitizer sees any overrun).
ReadResult readStore(const char* key, unsigned size) {
  // A zero size still gets one real byte, so there is a '#' to check afterwards; the call itself
  // is told 0.
  const unsigned allocated = size ? size : 1;
  std::unique_ptr<char[]> value(new char[allocated]);
  std::memset(value.get(), '#', allocated);
  char err[256] = "";
  const bool failed = KorvaneSslOpsAPI::getPropertyValue(key, value.get(), size, err);
  bool untouched = true;
  for (unsigned i = 0; i < allocated; ++i) untouched = untouched && value[i] == '#';
  // An empty value replaces the first '#' with a NUL and reads as "", which stays distinct from
  // "untouched". strnlen stops at the buffer's end if no NUL was written.
  std::string text = untouched ? "untouched" : std::string(value.get(), strnlen(value.get(), allocated));
  return {failed, text, err};
}

TEST(PropertyStore, ReadsHonourTheBufferSize) {
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("store::size", "abc", nullptr));
  struct Case {
    const char* name;
    unsigned size;
    bool failed;
    const char* value;
    const char* err;
  };
  // "abc" needs 3 characters plus the NUL, so 4 is the smallest size that succeeds. At 3 the call
  // must refuse before it writes anything, not deliver a cut value.
  const Case cases[] = {
      {"room to spare", 64, false, "abc", ""},
      {"exact fit with the NUL", 4, false, "abc", ""},
      {"no room for the NUL", 3, true, "untouched", "field value buffer is too small!"},
      {"one byte", 1, true, "untouched", "field value buffer is too small!"},
      {"zero bytes", 0, true, "untouched", "field value buffer is too small!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult r = readStore("store::size", c.size);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(PropertyStore, UnknownKeyEmptiesTheValue) {
  const ReadResult r = readStore("store::never::set", 64);
  EXPECT_TRUE(r.failed);
  // Empty, not "untouched": the failing call must still write a NUL here, unlike the too-small
  // case.
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(r.err, "property not found");
}

TEST(PropertyStore, WriteReplacesTheOlderValue) {
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("store::replace", "first", nullptr));
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("store::replace", "second", nullptr));
  EXPECT_EQ(readStore("store::replace", 64).value, "second");
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("store::replace", "", nullptr));
  // One byte is enough for an empty value, just its NUL. Reading a stored empty value succeeds,
  // unlike reading a key that was never set.
  const ReadResult empty = readStore("store::replace", 1);
  EXPECT_FALSE(empty.failed);
  EXPECT_EQ(empty.value, "");
}

TEST(PropertyStore, FetchKeysNeverComeFromTheStore) {
  // Without an init reply a fetch:: key is not found, whatever was written under it.
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("fetch::jabber::security::useSSL", "1", nullptr));
  const ReadResult fetched = readStore("fetch::jabber::security::useSSL", 64);
  EXPECT_TRUE(fetched.failed);
  EXPECT_EQ(fetched.err, "property not found");
  // The same name without the prefix is an ordinary store key.
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("jabber::security::useSSL", "0", nullptr));
  EXPECT_EQ(readStore("jabber::security::useSSL", 64).value, "0");
}

TEST(PropertyStore, NullArgumentsFailCleanly) {
  char err[256] = "";
  EXPECT_TRUE(KorvaneSslOpsAPI::setPropertyValue(nullptr, "v", err));
  EXPECT_STREQ(err, "invalid null args!");
  EXPECT_TRUE(KorvaneSslOpsAPI::setPropertyValue("store::null", nullptr, err));
  char value[8] = "";
  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue(nullptr, value, sizeof value, err));
  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue("store::null", nullptr, 8, err));
  EXPECT_TRUE(KorvaneSslOpsAPI::getPropertyValue("store::null", value, sizeof value, nullptr));
}

TEST(PropertyStore, SecretKeysAreRecognised) {
  struct Case {
    const char* key;
    bool secret;
  };
  // The network::proxy_http prefix appears with both answers, so the prefix alone must not decide.
  // Token and Credentials show that capitals must not hide a secret.
  const Case cases[] = {
      {"network::proxy_http::authentication", true},
      {"network::proxy_https::authentication", true},
      {"xmpp::password", true},
      {"media::srtp::keying", true},
      {"bluetooth::link_key", true},
      {"service::Token", true},
      {"account::Credentials", true},
      {"audio::event::ringing", false},
      {"sip::security::tls_certificate", false},
      {"network::proxy_http::server", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(SslOpsHelper::isSecretKey(c.key), c.secret);
  }
}

TEST(PropertyStore, SecretValuesNeverReachTheLog) {
  // Set up before the first write, so the log covers both the writes and the reads below.
  TestLogFile log(base::kLogDebug);
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("network::proxy_https::authentication", "alice:Xq9secretZ", nullptr));
  ASSERT_FALSE(KorvaneSslOpsAPI::setPropertyValue("store::plain", "visibleValue", nullptr));
  EXPECT_EQ(readStore("network::proxy_https::authentication", 64).value, "alice:Xq9secretZ");
  EXPECT_EQ(readStore("store::plain", 64).value, "visibleValue");
  const std::string text = log.contents();
  EXPECT_EQ(text.find("Xq9secretZ"), std::string::npos) << text;
  // The plain value must show up, or the check above would also pass on an empty log.
  EXPECT_NE(text.find("visibleValue"), std::string::npos) << text;
}

TEST(PropertyStore, ConcurrentWritersAndReadersSeeWholeValues) {
  // Each writer alternates between two values of its own; a reader must only
  // ever see one of them (never a mix, never a failure).
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes and reads a key of its own, so they contend for the store, not for a
    // value. bad can be captured by reference because the threads are joined before it goes.
    threads.emplace_back([t, &bad] {
      const std::string key = "store::race::" + std::to_string(t);
      // The lengths differ, so a mixed or cut value equals neither. The longer one takes 71 bytes
      // with its NUL and fits the 128-byte read.
      const std::string a(40, 'a'), b(70, 'b');
      for (int i = 0; i < kRounds; ++i) {
        KorvaneSslOpsAPI::setPropertyValue(key.c_str(), (i % 2 ? a : b).c_str(), nullptr);
        const ReadResult r = readStore(key.c_str(), 128);
        if (r.failed || (r.value != a && r.value != b)) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace korvane
