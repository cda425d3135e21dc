// The add-contact window over a hand-set session and recorded requests: the
// groups it offers, the duplicates it refuses and the addition it sends.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include "app/account/AddContactWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeContactRequests.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {
namespace {

struct AddContactFixture {
  AddContactFixture() {
    session.domain = QStringLiteral("velto.test");
    session.userName = QStringLiteral("alice");
    session.sipUser = QStringLiteral("alice_sip");
    session.groups = {QStringLiteral("Friends"), QStringLiteral("Work")};
    ContactEntry bob;
    bob.jabberId = QStringLiteral("bob@velto.test");
    session.contacts = {bob};
  }
  platform::FakePreferences prefs;
  Settings settings{prefs};
  FakeSessionState session;
  FakeContactRequests requests;
};

TEST(AddContactWindowTest, TheSessionsGroupsAndContactsDecideWhatIsSent) {
  AddContactFixture f;
  AddContactWindowController window(f.session, f.requests, f.settings, QStringLiteral("Velto5"));
  window.showWindow();
  QStringList offered;
  for (int i = 0; i < window.groupBox()->count(); ++i) offered << window.groupBox()->itemData(i).toString();
  EXPECT_EQ(offered, QStringList({"Contacts", "Friends", "Work"}));

  // A contact already in the list is refused with a sheet; nothing is sent.
  window.nameField()->setText(QStringLiteral("bob"));
  window.add();
  ASSERT_TRUE(window.sheet());
  EXPECT_EQ(window.sheet()->text(), "Duplicate User");
  EXPECT_EQ(window.sheet()->informativeText(), "bob is already in your contact list.");
  EXPECT_TRUE(f.requests.additions.empty());
  window.sheet()->close();

  // A new member goes into the chosen group, remembered under the SIP user name.
  window.nameField()->setText(QStringLiteral("carol"));
  window.groupBox()->setCurrentIndex(window.groupBox()->findData(QStringLiteral("Work")));
  window.add();
  ASSERT_EQ(f.requests.additions.size(), 1u);
  EXPECT_EQ(f.requests.additions[0].jabberId.value_or(QString()), "carol@velto.test");
  EXPECT_EQ(f.requests.additions[0].groups, QStringList({"Work"}));
  EXPECT_EQ(f.prefs.stringValue("lastGroup alice_sip"), "Work");
  EXPECT_FALSE(window.isVisible());  // taken: the window closes
}

}  // namespace
}  // namespace velto
