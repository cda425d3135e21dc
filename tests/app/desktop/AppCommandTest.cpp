/*
 * Pins down how links and script lines become an AppCommand, and what is refused on the way. Link
 * parsing yields either a filled command or an error text, and an accepted command can then be
 * completed with the chat domain, asked whether it needs a login, or described for the user. The
 * tests are pure value checks without an event loop or shared state.
 */
#include <gtest/gtest.h>

#include "app/desktop/AppCommand.h"

namespace velto {
namespace {

using Kind = AppCommand::Kind;

// Each row gives the complete expected command, so a value that lands in the wrong field fails
// too. Scheme, kind and parameter names ignore case, while values keep theirs.
TEST(AppCommand, UrlTable) {
  struct Case {
    const char* name;
    QString url;
    Kind kind;
    QString number, subject;
    int agent;
    QString id, group, message;
    // Set where the parser must give an error instead of a command.
    bool refused;
  };
  // Escapes are decoded per field: %20 in a group becomes a blank, but the id of an add link keeps
  // its %2B. Control characters are refused both raw and decoded, so 1%0A2 fails although the link
  // itself contains none. In call?id&id=7 the first id has no equals sign and is passed over,
  // which leaves 7.
  const Case cases[] = {
      {"call with subject and agent", "velto5:call?id=555&subject=Hello%20there&agent=1", Kind::Call, "555",
       "Hello there", 1, "", "", "", false},
      {"scheme in any case, names in any case", "VELTO5:Call?ID=555", Kind::Call, "555", "", 0, "", "", "", false},
      {"one leading // is skipped", "velto5://call?id=123", Kind::Call, "123", "", 0, "", "", "", false},
      {"slashes in values stay", "velto5://call?id=sip%3Abob%2F1&subject=a/b", Kind::Call, "sip:bob/1", "a/b", 0, "", "",
       "", false},
      {"add: raw id, unescaped group", "velto5:add?id=bob&group=Best%20Friends", Kind::AddContact, "", "", 0, "bob",
       "Best Friends", "", false},
      {"add: id with at sign keeps its escapes", "velto5:add?id=b%2Bo@x.test&group=F", Kind::AddContact, "", "", 0,
       "b%2Bo@x.test", "F", "", false},
      {"sendMessage strips xmpp:", "velto5:sendMessage?id=xmpp:alice&message=hi%21", Kind::SendMessage, "", "", 0,
       "alice", "", "hi!", false},
      {"sendMessage without message", "velto5:sendMessage?id=alice", Kind::None, "", "", 0, "", "", "", true},
      {"sip:// becomes sip:", "SIP://bob@velto.test", Kind::Call, "sip:bob@velto.test", "", 0, "", "", "", false},
      {"sip: unchanged", "sip:bob@velto.test", Kind::Call, "sip:bob@velto.test", "", 0, "", "", "", false},
      {"other scheme", "http://example.test/", Kind::None, "", "", 0, "", "", "", true},
      {"unknown kind", "velto5:delete?id=1", Kind::None, "", "", 0, "", "", "", true},
      {"call without id", "velto5:call?subject=x", Kind::None, "", "", 0, "", "", "", true},
      {"parameter without = is skipped", "velto5:call?id&id=7", Kind::Call, "7", "", 0, "", "", "", false},
      {"agent out of range", "velto5:call?id=1&agent=9", Kind::None, "", "", 0, "", "", "", true},
      {"agent not a number", "velto5:call?id=1&agent=x", Kind::None, "", "", 0, "", "", "", true},
      {"control character after decoding", "velto5:call?id=1%0A2", Kind::None, "", "", 0, "", "", "", true},
      {"control character raw", "velto5:call?id=1\x01", Kind::None, "", "", 0, "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppCommand command = parseUrlCommand(c.url);
    EXPECT_EQ(!command.ok(), c.refused) << command.error.toStdString();
    // A refused command must explain itself; its other fields are not looked at.
    if (c.refused) {
      EXPECT_FALSE(command.error.isEmpty());
      continue;
    }
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.number, c.number);
    EXPECT_EQ(command.subject, c.subject);
    EXPECT_EQ(command.agent, c.agent);
    EXPECT_EQ(command.id, c.id);
    EXPECT_EQ(command.group, c.group);
    EXPECT_EQ(command.message, c.message);
    // Every link accepted in this table needs a login, the plain sip: ones included.
    EXPECT_TRUE(command.needsLogin());
  }
}

TEST(AppCommand, ChatDomainIsAddedOnlyWithoutAtSign) {
  EXPECT_EQ(parseUrlCommand("velto5:add?id=bob&group=F").withChatDomain("velto.test").id, "bob@velto.test");
  EXPECT_EQ(parseUrlCommand("velto5:add?id=bob@x.test").withChatDomain("velto.test").id, "bob@x.test");
  EXPECT_EQ(parseUrlCommand("velto5:sendMessage?id=jid:al&message=m").withChatDomain("velto.test").id,
            "al@velto.test");
}

// Script commands are matched by case, unlike links, so ping is unknown while PING works. DIAL
// without a number is refused, and a refused command does not ask for a login.
TEST(AppCommand, ScriptTable) {
  struct Case {
    const char* text;
    Kind kind;
    bool needsLogin;
  };
  const Case cases[] = {
      {"PING", Kind::Ping, false}, {"CHAT", Kind::Chat, false}, {"DIAL 555", Kind::Dial, true},
      {"ping", Kind::None, false}, {"DIAL", Kind::None, false}, {"", Kind::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const AppCommand command = parseScriptCommand(c.text);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.ok(), c.kind != Kind::None);
    EXPECT_EQ(command.needsLogin(), c.needsLogin);
  }
  EXPECT_EQ(parseScriptCommand("DIAL 555").number, "555");
}

TEST(AppCommand, DescriptionShowsTheTextAsItStands) {
  // The message decodes to markup and a percent sign followed by s. The description must show both
  // literally, neither stripping the tags nor treating the percent sign as a placeholder.
  const AppCommand command = parseUrlCommand("velto5:sendMessage?id=a@b&message=%3Cb%3Ehi%3C%2Fb%3E%20%25s");
  EXPECT_EQ(command.describe(), "Send the message \"<b>hi</b> %s\" to a@b");
}

}  // namespace
}  // namespace velto
