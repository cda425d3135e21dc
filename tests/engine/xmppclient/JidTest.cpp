// Chat ids, SIP addresses and the realms they map to.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/SipUtils.h"

namespace korvane {
namespace {

TEST(JabberUtilsTest, ParseJid) {
  const struct {
    const char* name;
    const char* text;
    const char* bare;
    const char* user;
    const char* domain;
    const char* resource;
    // True when neither a user nor a domain was found. The resource is still filled in then:
    // "/res" is invalid and yet gives "res".
    bool invalid;
  } cases[] = {
      {"full id", "alice@velto.test/desk", "alice@velto.test", "alice", "velto.test", "desk", false},
      {"bare id", "alice@velto.test", "alice@velto.test", "alice", "velto.test", "", false},
      {"scheme with user and domain", "xmpp:alice@velto.test", "alice@velto.test", "alice", "velto.test", "", false},
      {"scheme and a name is a user", "xmpp:alice", "alice", "alice", "", "", false},
      {"domain alone", "velto.test", "velto.test", "", "velto.test", "", false},
      {"domain with resource", "velto.test/gw", "velto.test", "", "velto.test", "gw", false},
      {"at sign inside the resource", "evil.example/x@velto.test", "evil.example", "", "evil.example", "x@velto.test",
       false},
      {"user and an at sign inside the resource", "a@evil.example/b@velto.test", "a@evil.example", "a", "evil.example",
       "b@velto.test", false},
      {"second slash stays in the resource", "a@d/r/s", "a@d", "a", "d", "r/s", false},
      {"scheme not at the start is text", "a@xmpp:b", "a@xmpp:b", "a", "xmpp:b", "", false},
      {"empty", "", "", "", "", "", true},
      {"slash only", "/res", "", "", "", "res", true},
      {"scheme only", "xmpp:", "", "", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = JabberUtils::parseJid(c.text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bare, c.bare);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->domain, c.domain);
    EXPECT_EQ(p->resource, c.resource);
    // The whole text stays as it was passed in, scheme included, while bare drops the scheme:
    // "xmpp:alice" keeps its prefix here and gives bare "alice".
    EXPECT_EQ(p->whole, c.text);
    EXPECT_EQ(p->invalid, c.invalid);
  }
}

TEST(JabberUtilsTest, JabberIdToSipUri) {
  // The SIP realm comes first, the chat realm second. Both are shared static state, so the rows
  // below hold only after this call: a user of velto.test, in capitals or not, or a user with no
  // domain, moves to sip.velto.test, and other domains stay as they are.
  JabberUtils::init("sip.velto.test", "velto.test");
  const struct {
    const char* name;
    const char* jid;
    const char* sipUri;
  } cases[] = {
      {"own realm with resource", "alice@velto.test/desk", "alice@sip.velto.test"},
      {"own realm in capitals", "alice@VELTO.Test", "alice@sip.velto.test"},
      {"other domain", "alice@other.example", "alice@other.example"},
      {"bare user", "xmpp:alice", "alice@sip.velto.test"},
      {"domain without user", "gw.example", "@gw.example"},
      {"own realm inside a resource stays foreign", "evil.example/x@velto.test", "@evil.example"},
      {"user at a foreign domain with the realm in the resource", "mallory@evil.example/a@velto.test",
       "mallory@evil.example"},
      {"invalid", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JabberUtils::jabberIdToSipUri(c.jid), c.sipUri);
  }
}

// The realms are rewritten by each SIP start while XMPP threads read them.
TEST(JabberUtilsTest, RealmsChangeWhileRead) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Cycles through seven realm pairs, sip0 to sip6, so the stored text keeps changing while
      // the other thread reads it.
      std::string n = std::to_string(i % 7);
      JabberUtils::init("sip" + n + ".example", "xmpp" + n + ".example");
      SipUtils::init("sip" + n + ".example", "xmpp" + n + ".example");
    }
  });
  for (int i = 0; i < 20000; ++i) {
    // The domain elsewhere.example equals none of the chat realms the writer sets, so the expected
    // address is the same whichever pair is in force.
    std::string uri = JabberUtils::jabberIdToSipUri("u@elsewhere.example/r");
    ASSERT_EQ(uri, "u@elsewhere.example");
    std::string s = JabberUtils::sipRealm();
    // Which number is current cannot be known here, so the check is on the start of the text only:
    // rfind from position 0 can match nowhere else.
    ASSERT_EQ(s.rfind("sip", 0), 0u);
  }
  // The writer loops until it sees this flag, so it has to be set before the join.
  stop = true;
  writer.join();
}

// The user ends at the at sign, and what follows is the server untouched, port and parameters
// included. The prefix is taken off in any mix of case, but only at the start: "bob@sip:x" keeps
// "sip:x" as its server.
TEST(SipUtilsTest, ParseSipUri) {
  const struct {
    const char* name;
    const char* text;
    const char* user;
    const char* server;
    // It is the missing user that makes an address invalid: "@velto.test" is invalid although its
    // server is filled in, while "bob" without a server is valid. A chat id differs, as a domain
    // alone is valid there.
    bool invalid;
  } cases[] = {
      {"prefix, user, server with port", "sip:bob@velto.test:5061", "bob", "velto.test:5061", false},
      {"capital prefix", "SIP:bob@velto.test", "bob", "velto.test", false},
      {"mixed-case prefix", "Sip:bob@velto.test", "bob", "velto.test", false},
      {"no prefix", "bob@velto.test;transport=tcp", "bob", "velto.test;transport=tcp", false},
      {"prefix and user without server", "sip:5551234", "5551234", "", false},
      {"user alone", "bob", "bob", "", false},
      {"leading at sign", "@velto.test", "", "velto.test", true},
      {"prefix then at sign", "sip:@velto.test", "", "velto.test", true},
      {"prefix not at the start is text", "bob@sip:x", "bob", "sip:x", false},
      {"empty", "", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = SipUtils::parseSipUri(c.text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->server, c.server);
    EXPECT_EQ(p->sip_uri, c.text);
    EXPECT_EQ(p->invalid, c.invalid);
  }
}

}  // namespace
}  // namespace korvane
