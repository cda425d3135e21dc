/*
 * Exercises the facade's conversions and its failure contract without any web service. The tests
 * hand the facade small engine objects that throw, fail while it is being built, or return fixed
 * answers, then check that each fault comes out as null, false or an error text. The conversion
 * tests call static helpers and need no facade. Properties are the one piece of state that
 * outlasts a facade: a value set through one instance is read back through the next.
 */
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "engine/facade/KorvaneCall.h"

namespace korvane {
namespace {

// An engine object whose parts throw, to show nothing escapes the facade.
class ThrowingEngine : public KorvaneEngine {
 public:
  std::string version() override { throw std::runtime_error("version fault"); }
  KorvaneXML* getXML(unsigned) override { throw std::runtime_error("client fault"); }
};

// An engine whose entry object cannot be reached while the facade is made.
class UnreachableEngine : public KorvaneEngine {
 public:
  std::string version() override { return "1.0"; }
  KorvaneXML* getXML(unsigned) override { return nullptr; }
  // Throws while the facade is still registering its bridges, so the failure happens during
  // construction and not in a later call.
  CKorvaneAPI* api() override { throw std::runtime_error("entry fault"); }
};

class FixedEngine : public KorvaneEngine {
 public:
  std::string version() override { return "9.9"; }
  KorvaneXML* getXML(unsigned) override { return nullptr; }
};

TEST(KorvaneTest, ParseUserID) {
  // One leading scheme is stripped whatever its case, then the text splits at the first "@". So
  // "a@b@c" gives "a" and "b@c", and "sip:xmpp:e@f" keeps "xmpp:e" as the user because a second
  // prefix is left alone.
  struct Case {
    const char* id;
    const char* user;
    const char* domain;
  } cases[] = {
      {"alice@velto.test", "alice", "velto.test"},
      {"SIP:alice@velto.test", "alice", "velto.test"},
      {"XmPp:bob@x", "bob", "x"},
      {"jabber:c@y", "c", "y"},
      {"jid:d@z", "d", "z"},
      {"alice", "alice", ""},  // no "@": the whole text is the user
      {"sip:alice", "alice", ""},
      {"@realm", "", "realm"},
      {"a@b@c", "a", "b@c"},
      {"si", "si", ""},  // shorter than any prefix
      {"sip:xmpp:e@f", "xmpp:e", "f"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Value parsed = Korvane::parseUserID(c.id);
    // Both keys are present even when their text is empty, so callers can read either one without
    // testing for it.
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed["user"], Value(c.user));
    EXPECT_EQ(parsed["domain"], Value(c.domain));
  }
  EXPECT_EQ(Korvane::userIdForUser("alice", "velto.test"), "alice@velto.test");
  // The "@" is kept for an empty domain, so parsing "alice" and joining the parts again gives
  // "alice@", not the original text.
  EXPECT_EQ(Korvane::userIdForUser("alice", ""), "alice@");
}

TEST(KorvaneTest, MapConversions) {
  // One leading newline is removed from each key, not all of them: "\n\ntwice" becomes "\ntwice".
  Value dict = Korvane::stdMapAsDictionary({{"\nword", "1"}, {"\n\ntwice", "2"}, {"plain", ""}});
  EXPECT_EQ(dict["word"], Value("1"));
  EXPECT_EQ(dict["\ntwice"], Value("2"));
  EXPECT_EQ(dict["plain"], Value(""));
  EXPECT_EQ(dict.size(), 3u);
  // "\nk" sorts before "k": the later entry, "k", wins.
  EXPECT_EQ(Korvane::stdMapAsDictionary({{"\nk", "first"}, {"k", "second"}})["k"], Value("second"));

  Value in;
  in.set("a", "x").set("b", Value()).set("n", 3);
  auto map = Korvane::stdMapFromDictionary(in);
  // Entries whose value is not a string are dropped: "b" is null and "n" is a number, so "a" alone
  // remains.
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"a", "x"}}));
  EXPECT_EQ(Korvane::stdMapStringForKey("a", map), Value("x"));
  EXPECT_TRUE(Korvane::stdMapStringForKey("missing", map).isNull());

  auto list = createStringListFromArray(Value(Value::List{"one", "", "three"}));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list[2], "three");
  // Here a non-string element becomes "" and is not dropped, so the later elements keep their
  // positions.
  EXPECT_EQ(Korvane::stringVectorFromArray(Value(Value::List{"a", 5, "c"})),
            (std::vector<std::string>{"a", "", "c"}));
  EXPECT_TRUE(Korvane::stringVectorFromArray(Value()).empty());
}

TEST(KorvaneTest, CallConvention) {
  const std::string kSentinel = "untouched";
  struct Case {
    const char* name;
    bool withEngine;
    bool set;  // setPropertyValue, else getPropertyValue
    const char* key;
    bool expectOk;
    std::optional<std::string> expectError;  // after the call; kSentinel = untouched
  };
  // The order matters: each case builds a new facade, and the second case reads the "v1" that the
  // first one stored.
  const Case cases[] = {
      {"set with engine", true, true, "facade::test::key", true, std::string()},
      {"get with engine", true, false, "facade::test::key", true, std::string()},
      {"get unknown key", true, false, "facade::test::absent", false, std::string("property not found")},
      {"get without engine", false, false, "facade::test::key", false, kSentinel},
      {"set without engine", false, true, "facade::test::key", false, kSentinel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Korvane facade(c.withEngine ? std::unique_ptr<KorvaneEngine>(std::make_unique<FixedEngine>()) : nullptr);
    // Both outputs start as the sentinel, which tells an output that was left alone from one that
    // was cleared to "".
    Korvane::ErrorOut error = kSentinel;
    Korvane::ErrorOut value = kSentinel;
    bool ok = c.set ? facade.setPropertyValue(c.key, "v1", &error) : facade.getPropertyValue(c.key, &value, &error);
    EXPECT_EQ(ok, c.expectOk);
    EXPECT_EQ(error, c.expectError);
    if (!c.set) {
      if (!c.withEngine) {
        EXPECT_EQ(value, kSentinel);
      } else {
        // With an engine, a failed lookup still overwrites the output, with "". Without one the
        // output keeps its old content.
        EXPECT_EQ(value, std::string(c.expectOk ? "v1" : ""));
      }
    }
    // No error pointer is fine too.
    c.set ? facade.setPropertyValue(c.key, "v1", nullptr) : facade.getPropertyValue(c.key, nullptr, nullptr);
  }
}

// The core every engine-backed operation runs its engine call in: the
// engine's verdict and text, and an exception turned into a failure that says
// what was thrown.
TEST(KorvaneTest, AnExceptionIsAFailureWithAText) {
  const std::string fault = Korvane::kEngineException;
  struct Case {
    const char* name;
    std::function<bool(char*)> op;  // true on failure
    bool ok;
    std::string error;
  } cases[] = {
      {"success", [](char*) { return false; }, true, ""},
      {"refused",
       [](char* err) {
         std::strcpy(err, "refused");
         return true;
       },
       false, "refused"},
      {"std::exception", [](char*) -> bool { throw std::runtime_error("bad state"); }, false, fault + ": bad state"},
      {"anything else", [](char*) -> bool { throw 42; }, false, fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old text must go in every case; a success replaces "stale" with an empty string.
    Korvane::ErrorOut error = "stale";
    EXPECT_EQ(facade::guarded(&error, c.op), c.ok);
    EXPECT_EQ(error, std::optional<std::string>(c.error));
    EXPECT_EQ(facade::guarded(nullptr, c.op), c.ok);
  }
}

TEST(KorvaneTest, NothingEscapesAndNoEngineMeansNull) {
  Korvane none(nullptr);
  EXPECT_FALSE(none.hasEngine());
  EXPECT_TRUE(none.version().isNull());
  EXPECT_TRUE(none.downloadBalance().isNull());
  // Operations that return bool report a missing engine as false, where those returning a Value
  // give null.
  EXPECT_FALSE(none.inviteFriends(Value(Value::List{})));

  Korvane throwing(std::make_unique<ThrowingEngine>());
  EXPECT_TRUE(throwing.version().isNull());
  EXPECT_TRUE(throwing.downloadCallList(std::nullopt).isNull());
  EXPECT_FALSE(throwing.SendSMS("a", "1", "m", ""));

  Korvane fixed(std::make_unique<FixedEngine>());
  EXPECT_EQ(fixed.version(), Value("9.9"));
  EXPECT_TRUE(fixed.downloadWebLinks().isNull());  // no web-service client

  // A failure while the bridges are registered leaves no engine at all.
  Korvane unreachable(std::make_unique<UnreachableEngine>());
  EXPECT_FALSE(unreachable.hasEngine());
  EXPECT_TRUE(unreachable.version().isNull());

  Korvane named("Velto5", "5.0.0", 1, "ref");
  EXPECT_TRUE(named.hasEngine());
  // The reported version comes from the engine, not from the "5.0.0" passed to the constructor.
  EXPECT_EQ(named.version(), Value("2.0.02"));
}

}  // namespace
}  // namespace korvane
