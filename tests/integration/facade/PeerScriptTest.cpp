// The facade peer's command words, variables and wait conditions.
#include "testbed/facadepeer/PeerScript.h"

#include <gtest/gtest.h>

namespace testbed {
namespace {

using korvane::Value;

// The whole optional is compared, so an empty line (an empty list) stays distinct from an unclosed
// quote (nullopt). A quoted "" still counts as a word, and inside quotes a backslash keeps the
// quote or backslash after it.
TEST(PeerScriptTest, Words) {
  struct Case {
    const char* line;
    std::optional<std::vector<std::string>> words;
  } cases[] = {
      {"", std::vector<std::string>{}},
      {"  call  bob ", std::vector<std::string>{"call", "bob"}},
      {"message bob \"hello there\"", std::vector<std::string>{"message", "bob", "hello there"}},
      {"say \"a \\\"quoted\\\" \\\\ word\"", std::vector<std::string>{"say", "a \"quoted\" \\ word"}},
      {"say \"\"", std::vector<std::string>{"say", ""}},
      {"say \"open", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(splitWords(c.line), c.words);
  }
}

TEST(PeerScriptTest, Variables) {
  const std::map<std::string, std::string> vars{{"call", "abc@h"}, {"n", "7"}};
  std::string missing;
  EXPECT_EQ(expandVariables("$call", vars, &missing), "abc@h");
  EXPECT_EQ(expandVariables("id=$call;n=$n.", vars, &missing), "id=abc@h;n=7.");
  // A dollar sign with no name after it is plain text and not an error.
  EXPECT_EQ(expandVariables("costs $ 5", vars, &missing), "costs $ 5");
  // One unknown name fails the whole expansion, and `missing` receives the name without its dollar
  // sign.
  EXPECT_EQ(expandVariables("$other", vars, &missing), std::nullopt);
  EXPECT_EQ(missing, "other");
}

// Conditions are text, but the values they meet are typed: "5" must match the number 5 and "5x"
// must not. "*" asks that the key is there, "!" that it is absent, and an empty list of conditions
// matches.
TEST(PeerScriptTest, Conditions) {
  // Holds a number, a text, a flag, a negative number and a nested list, so that the dotted paths
  // below have a position 0 to reach and a position 1 that is past the end.
  const Value info = Value::Dict{{"event", 5},
                                 {"callID", "c1"},
                                 {"local", true},
                                 {"level", -3},
                                 {"contactList", Value::List{Value::Dict{{"sip_uri", "bob@sip.x"}}}}};
  struct Case {
    const char* name;
    std::vector<Condition> conditions;
    bool matches;
  } cases[] = {
      {"none", {}, true},
      {"number", {{"event", "5"}}, true},
      {"other number", {{"event", "6"}}, false},
      {"number with junk", {{"event", "5x"}}, false},
      {"negative number", {{"level", "-3"}}, true},
      {"text", {{"callID", "c1"}}, true},
      {"flag", {{"local", "true"}}, true},
      {"flag off", {{"local", "false"}}, false},
      {"present", {{"callID", "*"}}, true},
      {"missing", {{"dialogID", "*"}}, false},
      {"absent", {{"dialogID", "!"}}, true},
      {"not absent", {{"callID", "!"}}, false},
      {"all must hold", {{"event", "5"}, {"callID", "c2"}}, false},
      {"path into a list", {{"contactList.0.sip_uri", "bob@sip.x"}}, true},
      {"path past the list", {{"contactList.1.sip_uri", "*"}}, false},
      {"path with a bad position", {{"contactList.x.sip_uri", "*"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(info, c.conditions), c.matches);
  }
  // A condition needs both a key and an equals sign.
  EXPECT_FALSE(parseCondition("=5"));
  EXPECT_FALSE(parseCondition("event"));
  // The split is at the first equals sign, so a value may contain more of them.
  EXPECT_EQ(parseCondition("a=b=c")->value, "b=c");
}

}  // namespace
}  // namespace testbed
