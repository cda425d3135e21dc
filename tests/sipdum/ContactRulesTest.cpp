// The Contact of initial requests by the profile's overrides, and profile layering.
#include <gtest/gtest.h>

#include "sip/dum/BaseCreator.h"
#include "sip/dum/Profile.h"

namespace sip {
namespace {

// A null pointer means that the setter is not called at all. The rows fill these fields by
// position, so a new field belongs at the end or the values of existing rows shift.
struct Settings {
  const char* registerHostPort = nullptr;
  const char* registerUser = nullptr;
  const char* hostPort = nullptr;
  const char* user = nullptr;
  bool gruu = false;
  bool onBase = false;  // set on a base profile, read through a profile that sets nothing
};

struct Expect {
  MethodTypes method;
  const char* contact;  // as written; "" host means the transport fills it in
};

TEST(ContactRules, OverridesByMethod) {
  // The rows fix an order of precedence: a GRUU first, then for REGISTER the register host/port,
  // then the general settings, then the From user. The register pair is taken as a unit. With a
  // register host/port but no register user, the user is alice from the From header, even when the
  // general user is "general".
  const struct {
    const char* name;
    Settings settings;
    std::vector<Expect> expect;
  } cases[] = {
      {"nothing set: From user, host left to the transport",
       {},
       {{MethodTypes::REGISTER, "<sip:alice>"}, {MethodTypes::INVITE, "<sip:alice>"}}},
      {"register host/port only: REGISTER gets it with the From user, INVITE does not",
       {"sip:203.0.113.5:5070;transport=tcp"},
       {{MethodTypes::REGISTER, "<sip:alice@203.0.113.5:5070;transport=tcp>"}, {MethodTypes::INVITE, "<sip:alice>"}}},
      {"register host/port and user",
       {"sip:203.0.113.5:5070", "reguser"},
       {{MethodTypes::REGISTER, "<sip:reguser@203.0.113.5:5070>"}, {MethodTypes::INVITE, "<sip:alice>"}}},
      {"register user without register host/port: the general rules apply",
       {nullptr, "reguser", nullptr, "general"},
       {{MethodTypes::REGISTER, "<sip:general>"}, {MethodTypes::INVITE, "<sip:general>"}}},
      {"general host/port and user on every method without register settings",
       {nullptr, nullptr, "sip:198.51.100.7:5099", "general"},
       {{MethodTypes::INVITE, "<sip:general@198.51.100.7:5099>"},
        {MethodTypes::SUBSCRIBE, "<sip:general@198.51.100.7:5099>"},
        {MethodTypes::MESSAGE, "<sip:general@198.51.100.7:5099>"},
        {MethodTypes::REGISTER, "<sip:general@198.51.100.7:5099>"}}},
      {"register settings win for REGISTER; general ones for the rest",
       {"sip:203.0.113.5:5070", nullptr, "sip:198.51.100.7:5099", "general"},
       {{MethodTypes::REGISTER, "<sip:alice@203.0.113.5:5070>"}, {MethodTypes::INVITE, "<sip:general@198.51.100.7:5099>"}}},
      {"settings of the base profile are inherited",
       {"sip:203.0.113.5:5070", "reguser", nullptr, nullptr, false, true},
       {{MethodTypes::REGISTER, "<sip:reguser@203.0.113.5:5070>"}, {MethodTypes::INVITE, "<sip:alice>"}}},
      {"a GRUU for the target wins over every override",
       {"sip:203.0.113.5:5070", "reguser", "sip:198.51.100.7:5099", "general", true},
       {{MethodTypes::REGISTER, "<sip:alice@velto.test;gr=urn:x>"}, {MethodTypes::INVITE, "<sip:alice@velto.test;gr=urn:x>"}}},
  };
  const NameAddr from("<sip:alice@velto.test>");
  const NameAddr target("<sip:alice@velto.test>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both profiles are made anew for each row, so no override leaks into the next one.
    auto base = std::make_shared<UserProfile>();
    auto profile = std::make_shared<UserProfile>(c.settings.onBase ? base : nullptr);
    // With onBase the settings go to the base and the profile under test stays empty, so what it
    // reports can only come from the base.
    UserProfile& setOn = c.settings.onBase ? *base : *profile;
    if (c.settings.registerHostPort) setOn.setOverrideRegisterHostAndPort(Uri(c.settings.registerHostPort));
    if (c.settings.registerUser) setOn.setOverrideRegisterUser(c.settings.registerUser);
    if (c.settings.hostPort) setOn.setOverrideHostAndPort(Uri(c.settings.hostPort));
    if (c.settings.user) setOn.setOverrideUser(c.settings.user);
    if (c.settings.gruu) profile->addGruu(target.uri().getAor(), NameAddr("<sip:alice@velto.test;gr=urn:x>"));
    // Asked of profile even when the value was set on base, so the has-query must follow the chain
    // just as the getter does.
    EXPECT_EQ(profile->hasOverrideRegisterHostAndPort(), c.settings.registerHostPort != nullptr);
    for (const auto& e : c.expect) {
      SCOPED_TRACE(getMethodName(e.method));
      auto msg = BaseCreator::makeInitialRequest(target, from, e.method, *profile);
      // An assertion that stops here, because front() on the next line needs an entry.
      ASSERT_EQ(msg->header(h_Contacts).size(), 1u);
      EXPECT_EQ(msg->header(h_Contacts).front().toString(), Data(e.contact));
    }
  }
}

TEST(ContactRules, BaseProfileAnswersUntilOverridden) {
  // A MasterProfile can serve as the base of a UserProfile, and settings of both kinds, overrides
  // and times, are read through it.
  auto base = std::make_shared<MasterProfile>();
  base->setOverrideRegisterHostAndPort(Uri("sip:192.0.2.1:5060"));
  base->setDefaultRegistrationTime(120);
  UserProfile user(base);
  EXPECT_TRUE(user.hasOverrideRegisterHostAndPort());
  EXPECT_EQ(user.getOverrideRegisterHostAndPort(), Uri("sip:192.0.2.1:5060"));
  EXPECT_EQ(user.getDefaultRegistrationTime(), 120u);
  user.setOverrideRegisterHostAndPort(Uri("sip:192.0.2.2:5080"));
  EXPECT_EQ(user.getOverrideRegisterHostAndPort(), Uri("sip:192.0.2.2:5080"));
  EXPECT_EQ(base->getOverrideRegisterHostAndPort(), Uri("sip:192.0.2.1:5060"));
  // With no base and nothing set, the getter still returns a URI, an empty one, so callers tell
  // "unset" by the has-query or by empty().
  UserProfile alone;
  EXPECT_FALSE(alone.hasOverrideUser());
  EXPECT_TRUE(alone.getOverrideRegisterHostAndPort().empty());
}

}  // namespace
}  // namespace sip
