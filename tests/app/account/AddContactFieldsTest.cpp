// The add-contact window's id fields, typed, pasted and dropped into: an own
// network's name takes no domain and none of the characters a chat address
// cannot hold; another network's id takes a full address. A refused edit
// leaves the field as it was.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "app/account/AddContactWindowController.h"
#include "app/core/services/Settings.h"
#include "tests/app/core/SessionCoreFixture.h"
#include "tests/support/FieldInput.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto::test {
namespace {

// One edit of an id field: typed is entered first, then the second text arrives in the way that
// how names, and shown is what the field must hold afterwards.
struct IdCase {
  const char* name;
  ContactKind kind;
  QString typed;  // first, with keys
  enum { Keys, Paste, Drop } how;
  QString then;
  QString shown;
};

TEST(AddContactFields, TheIdFieldsRefuseWhatAChatAddressCannotHold) {
  VELTO_REQUIRE_WINDOWS();
  // Keys are judged one by one, a paste or drop as a whole. Typing "@x" after "bob" loses only the
  // at sign and gives "bobx", while pasting "@velto.test" changes nothing. The length row starts
  // from one letter and pastes 64 more, and the resulting 65 are refused together, not cut to fit.
  const std::vector<IdCase> cases = {
      {"name: at sign typed", ContactKind::VeltoName, "bob", IdCase::Keys, "@x", "bobx"},
      {"name: address pasted", ContactKind::VeltoName, "bob", IdCase::Paste, "@velto.test", "bob"},
      {"name: markup pasted", ContactKind::VeltoName, "", IdCase::Paste, "<b>bob</b>", ""},
      {"name: quotes dropped", ContactKind::VeltoName, "bob", IdCase::Drop, "\"x\"", "bob"},
      {"name: blank and comma typed", ContactKind::VeltoName, "", IdCase::Keys, "bo b,", "bob"},
      {"name: 65 units pasted", ContactKind::VeltoName, "b", IdCase::Paste, QString(64, 'o'), "b"},
      {"name: what fits", ContactKind::VeltoName, "bob", IdCase::Paste, "_smith.1", "bob_smith.1"},
      {"jabber: address pasted", ContactKind::Jabber, "", IdCase::Paste, "Dave@jabber.org", "Dave@jabber.org"},
      {"jabber: name and address pasted", ContactKind::Jabber, "d", IdCase::Paste, "Dave <dave@jabber.org>", "d"},
      {"jabber: resource typed", ContactKind::Jabber, "dave@jabber.org", IdCase::Keys, "/home", "dave@jabber.orghome"},
      {"sip: number", ContactKind::Sip, "1-747-", IdCase::Paste, "555-1234", "1-747-555-1234"},
      {"sip: number with parentheses", ContactKind::Sip, "", IdCase::Paste, "(747) 555-1234", ""},
  };
  // The window works on a logged-in session here, not on a hand-set one.
  SessionCore core;
  core.logIn(QStringLiteral("alice"));
  Settings settings(core.prefs);
  AddContactWindowController window(*core.session, *core.requests, settings, QStringLiteral("Velto5"));
  window.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    window.setKind(c.kind);
    // Own-network names have a field of their own; the Jabber and SIP rows share the account
    // field, whose rules follow the kind set just before.
    QLineEdit* field = c.kind == ContactKind::VeltoName ? window.nameField() : window.accountField();
    // The window is reused, so text from the row before has to go first.
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, c.typed);
    switch (c.how) {
      case IdCase::Keys: QTest::keyClicks(field, c.then); break;
      case IdCase::Paste: fieldinput::paste(field, c.then); break;
      case IdCase::Drop: fieldinput::drop(field, c.then); break;
    }
    EXPECT_EQ(field->text(), c.shown);
  }
  // Leaves the name field showing "bob" after a refused paste, for the picture.
  window.setKind(ContactKind::VeltoName);
  QTest::keyClicks(window.nameField(), "bob");
  fieldinput::paste(window.nameField(), "@velto.test");
  screenshots::save(&window, "account", "add-contact-name");
}

}  // namespace
}  // namespace velto::test
