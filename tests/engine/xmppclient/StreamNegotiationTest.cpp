// Stream features, the login decision and the realm check, on parsed fixtures.
#include <gtest/gtest.h>

#include <string>

#include "engine/xmpp/StreamNegotiation.h"

namespace korvane {
namespace {

// A parsed fixture, freed with the object.
struct Tree {
  // The parse result is not judged here: callers assert that node is not null before they use it.
  explicit Tree(const std::string& xml) {
    int err = 0;
    node = iks_tree(xml.c_str(), xml.size(), &err);
  }
  ~Tree() { iks_delete(node); }
  iks* node = nullptr;
};

// The result is a set of bits, one for each known feature found. Unknown mechanisms such as
// SCRAM-SHA-1 add nothing. When a features element holds nothing known, the answer is
// STREAM_FEATURE_IQAUTH, so an old server can still be logged in to. Near misses such as "binder"
// or a namespace with one letter more must not set a bit, and so end in that same fallback.
TEST(StreamNegotiationTest, Features) {
  const std::string sasl = "urn:ietf:params:xml:ns:xmpp-sasl";
  const struct {
    const char* name;
    std::string xml;
    int bits;
  } cases[] = {
      {"prosody before TLS",
       "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls></stream:features>",
       STREAM_FEATURE_STARTTLS},
      {"mechanisms and iq login",
       "<stream:features><mechanisms xmlns='" + sasl +
           "'><mechanism>SCRAM-SHA-1</mechanism><mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism>"
           "</mechanisms><auth xmlns='http://jabber.org/features/iq-auth'/></stream:features>",
       STREAM_FEATURE_SASL_PLAIN | STREAM_FEATURE_SASL_DIGESTMD5 | STREAM_FEATURE_IQAUTH},
      {"bind and session after login",
       "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
       "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session></stream:features>",
       STREAM_FEATURE_BIND | STREAM_FEATURE_SESSION},
      {"register", "<stream:features><register xmlns='http://jabber.org/features/iq-register'/></stream:features>",
       STREAM_FEATURE_IQREGISTER},
      {"nothing known means the iq login", "<stream:features><ver xmlns='urn:xmpp:features:rosterver'/></stream:features>",
       STREAM_FEATURE_IQAUTH},
      {"empty means the iq login", "<stream:features/>", STREAM_FEATURE_IQAUTH},
      {"names are compared whole",
       "<stream:features><binder xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
       "<mechanisms xmlns='" + sasl + "'><mechanism>PLAINTEXT</mechanism><mechanism>DIGEST-MD5-X</mechanism></mechanisms>"
       "</stream:features>",
       STREAM_FEATURE_IQAUTH},
      {"namespaces are compared whole",
       "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bindx'/>"
       "<starttls xmlns='urn:ietf:params:xml:ns:xmpp'/><auth/></stream:features>",
       STREAM_FEATURE_IQAUTH},
      {"another element", "<stream:featuresx><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:featuresx>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t(c.xml);
    ASSERT_NE(t.node, nullptr);
    EXPECT_EQ(getStreamFeatures(t.node), c.bits);
  }
  // No node counts like a foreign element: 0, without the fallback to the iq login.
  EXPECT_EQ(getStreamFeatures(nullptr), 0);
}

// The rows fix the order of the decision. On a stream that is not secure, an offered TLS is taken
// first, and a required one that is missing ends the login. DIGEST-MD5 goes before PLAIN, PLAIN is
// used only on a secure stream, and the iq login is the last resort: plain and iq in plain text
// give kIqAuth, plain alone gives kNoSupportedAuth.
TEST(StreamNegotiationTest, NextLoginStep) {
  constexpr int tls = STREAM_FEATURE_STARTTLS, digest = STREAM_FEATURE_SASL_DIGESTMD5,
                plain = STREAM_FEATURE_SASL_PLAIN, iq = STREAM_FEATURE_IQAUTH, bind = STREAM_FEATURE_BIND;
  struct Case {
    const char* name;
    LoginSituation s;
    LoginStep step;
  };
  // Four flags in a row are easy to swap: secure, requireTls, authorized, then credentials. The
  // authenticate member keeps its default here and is switched off in a case of its own at the
  // end.
  auto sit = [](int features, bool secure, bool requireTls, bool authorized, bool creds) {
    LoginSituation s;
    s.features = features;
    s.secure = secure;
    s.requireTls = requireTls;
    s.authorized = authorized;
    s.haveCredentials = creds;
    return s;
  };
  const Case cases[] = {
      {"TLS offered first", sit(tls | plain, false, false, false, true), LoginStep::kStartTls},
      {"TLS offered on a secure stream is ignored", sit(tls | plain, true, false, false, true), LoginStep::kSaslPlain},
      {"required TLS not offered", sit(plain | iq | digest, false, true, false, true), LoginStep::kTlsRequired},
      {"required TLS up", sit(plain, true, true, false, true), LoginStep::kSaslPlain},
      {"PLAIN alone in plain text", sit(plain, false, false, false, true), LoginStep::kNoSupportedAuth},
      {"PLAIN in plain text falls to the iq login", sit(plain | iq, false, false, false, true), LoginStep::kIqAuth},
      {"DIGEST-MD5 before PLAIN", sit(plain | digest, true, false, false, true), LoginStep::kSaslDigestMd5},
      {"DIGEST-MD5 in plain text", sit(digest, false, false, false, true), LoginStep::kSaslDigestMd5},
      {"no credentials: nothing sent", sit(plain | iq, true, false, false, false), LoginStep::kNothing},
      {"authorised with bind", sit(bind, true, false, true, true), LoginStep::kBind},
      {"authorised without bind", sit(STREAM_FEATURE_SESSION, true, false, true, true), LoginStep::kNothing},
      {"nothing usable", sit(STREAM_FEATURE_IQREGISTER, true, false, false, true), LoginStep::kNoSupportedAuth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names are compared instead of enum values so that a failure prints readable steps. The
    // std::string on one side makes this a comparison of text, not of addresses.
    EXPECT_EQ(loginStepName(nextLoginStep(c.s)), std::string(loginStepName(c.step)));
  }
  // The features, secure stream and credentials would lead to kSaslPlain, so kNothing can only
  // come from the switched-off flag.
  LoginSituation off = sit(plain, true, false, false, true);
  off.authenticate = false;
  EXPECT_EQ(nextLoginStep(off), LoginStep::kNothing);
}

// A quote or an angle bracket in a realm could end an attribute or open an element once written
// into XML, so anything but a domain name is refused. One dot at the end is accepted, but a dot
// alone or two in a row leave an empty label. A hyphen may stand only inside a label.
TEST(StreamNegotiationTest, RealmMustBeADomainName) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"velto.test", true},
      {"VELTO.test.", true},
      {"localhost", true},
      {"127.0.0.1", true},
      {"a-b.c0", true},
      {"", false},
      {".", false},
      {"velto..test", false},
      {"-velto.test", false},
      {"velto-.test", false},
      {"velto.test' xmlns='evil", false},
      {"velto.test><iq", false},
      {"velto test", false},
      {"velto.test/res", false},
      {"user@velto.test", false},
      {"velto_test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isDomainName(c.text), c.ok);
  }
  // The limit for one label: 63 characters pass, 64 do not.
  EXPECT_TRUE(isDomainName(std::string(63, 'a') + ".test"));
  EXPECT_FALSE(isDomainName(std::string(64, 'a') + ".test"));
  std::string longName;
  // Makes 64 times 4 plus 4, which is 260 characters. Each label is short, so only the limit on
  // the total length can refuse this name.
  for (int i = 0; i < 64; ++i) longName += "abc.";
  EXPECT_FALSE(isDomainName(longName + "test"));
}

}  // namespace
}  // namespace korvane
