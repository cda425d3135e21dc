// The login window's fields keep their limits against typing, pasting and
// dropping: a refused edit leaves the field as it was, a paste too long is
// refused whole (never cut to fit), the new name is shown in lower case.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "tests/app/account/AccountFixture.h"
#include "tests/support/FieldInput.h"

namespace velto::test {
namespace {

// One row of the table: `typed` goes in by keys, `then` follows by the route in `how`, and `shown`
// is the text the field must end with. The field is named by a pointer to its getter, so the table
// can be built before there is a window.
struct FieldCase {
  const char* name;
  QLineEdit* (LoginWindowController::*field)() const;
  QString typed;  // first, with keys
  enum { Keys, Paste, Drop } how;
  QString then;
  QString shown;
};

// The login name is an editable combo box; keys, pastes and drops go to the line edit inside it.
QLineEdit* loginName(const LoginWindowController& w) { return w.nameField()->lineEdit(); }

// The first text comes by keys whatever the route, so that a refused paste or drop has something
// to leave intact.
void enter(QLineEdit* field, const FieldCase& c) {
  field->setFocus();
  QTest::keyClicks(field, c.typed);
  switch (c.how) {
    case FieldCase::Keys: QTest::keyClicks(field, c.then); break;
    case FieldCase::Paste: fieldinput::paste(field, c.then); break;
    case FieldCase::Drop: fieldinput::drop(field, c.then); break;
  }
}

using LoginWindowFieldsTest = AccountFixture;

// Rules work per edit: typing "7bob" makes four edits, of which only the 7 is refused, while "
// smith" pasted is one edit and is refused as a whole.
TEST_F(LoginWindowFieldsTest, TheCreatePanelsFieldsRefuseWhatTheirRulesRefuse) {
  const QString a30(30, 'a');
  // The long rows sit right at the limits, counting the two characters typed first. Name: 2 + 29 =
  // 31, one over 30. Password: 2 + 31 = 33 is refused and 2 + 30 = 32 fits. E-mail: 2 + 254 = 256
  // is refused and 2 + 253 = 255 fits. Code: 2 + 31 = 33 is refused.
  const std::vector<FieldCase> cases = {
      {"name in lower case", &LoginWindowController::createNameField, "", FieldCase::Keys, "Bob_1", "bob_1"},
      {"name: digit first", &LoginWindowController::createNameField, "", FieldCase::Keys, "7bob", "bob"},
      {"name: pasted in lower case", &LoginWindowController::createNameField, "a", FieldCase::Paste, "LICE", "alice"},
      {"name: pasted blank", &LoginWindowController::createNameField, "bob", FieldCase::Paste, " smith", "bob"},
      {"name: pasted address", &LoginWindowController::createNameField, "bob", FieldCase::Paste, "@velto.test", "bob"},
      {"name: dropped hyphen", &LoginWindowController::createNameField, "bob", FieldCase::Drop, "-x", "bob"},
      {"name: 31 by paste refused whole", &LoginWindowController::createNameField, "ab", FieldCase::Paste, a30.left(29), "ab"},
      {"name: 31st key", &LoginWindowController::createNameField, "", FieldCase::Keys, a30 + "b", a30},
      {"password: 33 by paste refused whole", &LoginWindowController::createPasswordField, "ab", FieldCase::Paste,
       QString(31, 'p'), "ab"},
      {"password: 32 by paste", &LoginWindowController::createPasswordField, "ab", FieldCase::Paste, a30, "ab" + a30},
      {"confirmation: 33 by paste refused whole", &LoginWindowController::createConfirmField, "ab", FieldCase::Paste,
       QString(31, 'p'), "ab"},
      {"e-mail: 256 by paste refused whole", &LoginWindowController::createEmailField, "a@", FieldCase::Paste,
       QString(254, 'e'), "a@"},
      {"e-mail: 255 by paste", &LoginWindowController::createEmailField, "a@", FieldCase::Paste, QString(253, 'e'),
       "a@" + QString(253, 'e')},
      {"code: 33 by drop refused whole", &LoginWindowController::createCodeField, "x7", FieldCase::Drop, QString(31, 'k'),
       "x7"},
  };
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  // No "hasLoggedIn" preference is set here, so the window opens on the panel for creating an
  // account.
  ASSERT_EQ(window->selectedPanel(), LoginWindowController::CreatePanel);
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    QLineEdit* field = (window.get()->*c.field)();
    // One window serves the whole table, and several rows share a field, so what the row before
    // left there must go first.
    field->clear();
    enter(field, c);
    EXPECT_EQ(field->text(), c.shown);
  }
  // The rows leave their long texts behind; the fields are emptied and filled with ordinary values
  // for the screenshot.
  for (QLineEdit* field : {window->createNameField(), window->createPasswordField(), window->createConfirmField(),
                           window->createEmailField(), window->createCodeField()})
    field->clear();
  QTest::keyClicks(window->createNameField(), "Bob_Smith");
  // The blank makes this paste one that the name field refuses, so the picture should show the
  // name without it.
  fieldinput::paste(window->createNameField(), " Jr");
  QTest::keyClicks(window->createPasswordField(), "Secret1");
  QTest::keyClicks(window->createConfirmField(), "Secret1");
  QTest::keyClicks(window->createEmailField(), "bob@example.org");
  screenshots::save(window.get(), "account", "create-fields");
}

TEST_F(LoginWindowFieldsTest, TheLoginPanelsFieldsRefuseAPasteTooLongWhole) {
  // Makes the window open on the login panel instead of the creation panel.
  preferences.setValue("hasLoggedIn", "1");
  auto window = makeWindow();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_EQ(window->selectedPanel(), LoginWindowController::LoginPanel);
  // The rows hold widget pointers, so unlike the table above this one can be built only once the
  // window exists.
  struct Case {
    const char* name;
    QLineEdit* field;
    int limit;
  } cases[] = {{"name", loginName(*window), 30}, {"password", window->passwordField(), 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.field->setFocus();
    QTest::keyClicks(c.field, "ab");
    // Two typed characters plus limit - 1 make one too many: 31 for the name, 33 for the password.
    // The drop below is the same length, so both routes meet the same limit.
    fieldinput::paste(c.field, QString(c.limit - 1, 'z'));
    EXPECT_EQ(c.field->text(), "ab");
    fieldinput::drop(c.field, QString(c.limit - 1, 'z'));
    EXPECT_EQ(c.field->text(), "ab");
    // Exactly at the limit, 2 + 28 = 30 for the name and 2 + 30 = 32 for the password, so this one
    // is taken.
    fieldinput::paste(c.field, QString(c.limit - 2, 'z'));
    EXPECT_EQ(c.field->text(), "ab" + QString(c.limit - 2, 'z'));
    // The field is full, so one more key must leave its length alone.
    QTest::keyClicks(c.field, "z");
    EXPECT_EQ(c.field->text().size(), c.limit);
  }
}

}  // namespace
}  // namespace velto::test
