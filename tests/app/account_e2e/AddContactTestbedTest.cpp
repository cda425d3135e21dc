// The add-contact window against prosody: a contact added by name, by
// number and by chat id reaches the roster (the server's push brings it into
// the session's list); the own name in other letters, an id already listed
// and a malformed id are refused at a sheet.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QListView>
#include <QSet>

#include "app/account/AddContactWindowController.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactListModel.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/MainWindowController.h"
#include "tests/app/account_e2e/AccountTestbed.h"

namespace velto::accounttest {
namespace {

const QString kAddGroup = QStringLiteral("account-add-contact");

class AddContactTestbed : public AccountTestbed {
 protected:
  // Adds through the window: it closes and the roster push brings one new
  // contact into the session's list; its chat id.
  QString addAndWait(AddContactWindowController& window) {
    QSet<QString> before;
    for (const ContactEntry& entry : session->contactModel().contacts()) before.insert(entry.jabberId);
    EXPECT_TRUE(window.addButton()->isEnabled());
    window.addButton()->click();
    EXPECT_TRUE(processEventsUntil([&] { return !window.isAdding(); }, kDeadline)) << servers->logs();
    if (window.sheet()) {
      ADD_FAILURE() << window.sheet()->text().toStdString() << ": " << window.sheet()->informativeText().toStdString();
      return {};
    }
    EXPECT_FALSE(window.isVisible());
    QString added;
    const bool arrived = processEventsUntil(
        [&] {
          for (const ContactEntry& entry : session->contactModel().contacts()) {
            if (!before.contains(entry.jabberId)) added = entry.jabberId;
          }
          return !added.isEmpty();
        },
        kDeadline);
    EXPECT_TRUE(arrived) << "no new contact in the roster";
    return added;
  }
  void expectRefused(AddContactWindowController& window, const char* title, const QString& shot) {
    window.addButton()->click();
    ASSERT_TRUE(window.sheet());
    EXPECT_EQ(window.sheet()->text(), title);
    EXPECT_FALSE(window.isAdding());
    screenshots::save(window.sheet(), kAddGroup, shot);
    window.sheet()->button(QMessageBox::Ok)->click();
  }
};

TEST_F(AddContactTestbed, ByNameNumberAndChatIdIntoTheRoster) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  AddContactWindowController* window = shell->openAddContactWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_FALSE(window->addButton()->isEnabled());
  screenshots::save(window, kAddGroup, QStringLiteral("empty"));

  // The own name in other letters.
  QTest::keyClicks(window->nameField(), "ALICE");
  ASSERT_NO_FATAL_FAILURE(expectRefused(*window, "Invalid User", QStringLiteral("own-name")));

  // By name.
  window->nameField()->setText("bob");
  screenshots::save(window, kAddGroup, QStringLiteral("by-name"));
  EXPECT_EQ(addAndWait(*window), jid("bob"));
  EXPECT_FALSE(window->isVisible());

  // Listed already.
  window = shell->openAddContactWindow();
  window->nameField()->setText("bob");
  ASSERT_NO_FATAL_FAILURE(expectRefused(*window, "Duplicate User", QStringLiteral("duplicate")));
  EXPECT_EQ(window->nameField()->text(), "bob");

  // By chat id, typed with a scheme and capitals: a bare, lower-cased address.
  window->setKind(ContactKind::Jabber);
  window->accountField()->setText("dave@velto");
  ASSERT_NO_FATAL_FAILURE(expectRefused(*window, "Invalid ID", QStringLiteral("malformed-id")));
  window->accountField()->setText("xmpp:Dave@Velto.Test");
  window->accountFirstNameField()->setText("Dave");
  screenshots::save(window, kAddGroup, QStringLiteral("by-chat-id"));
  EXPECT_EQ(addAndWait(*window), jid("dave"));
  // Its names went up as the contact's profile.
  EXPECT_FALSE(window->sheet());

  // From a call's card: the window opens on the selected call's peer, the
  // number and the full name split at its blank.
  MainWindowController* main = shell->mainWindow();
  session->updateCallList({QVariantMap{{"dialog_id", "c1"},
                                       {"type", 1},
                                       {"start_time", "2026-12-18 10:30:00"},
                                       {"duration_string", "00:01:05"},
                                       {"remote_full_name", "Pat Q Smith"},
                                       {"remote_number", "15556660006"},
                                       {"remote_number_formatted", "15556660006"}}});
  main->setCurrentView(MainWindowController::Calls);
  main->callsView()->list()->setCurrentIndex(main->callsView()->list()->model()->index(0, 0));
  ASSERT_TRUE(main->businessCard()->addContactButton()->isVisible());
  main->businessCard()->addContactButton()->click();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->kind(), ContactKind::Pstn);
  EXPECT_EQ(window->pstnPhoneField()->text(), "15556660006");
  EXPECT_EQ(window->pstnFirstNameField()->text(), "Pat");
  EXPECT_EQ(window->pstnLastNameField()->text(), "Q Smith");
  screenshots::save(window, kAddGroup, QStringLiteral("from-card"));
  window->close();

  // By number: a phone-book entry with an id of the engine's.
  window = shell->openAddContactWindow();
  window->setKind(ContactKind::Pstn);
  EXPECT_FALSE(window->addButton()->isEnabled());
  QTest::keyClicks(window->pstnMobileField(), "15553330003");
  window->pstnFirstNameField()->setText("Phone");
  window->pstnLastNameField()->setText("Friend");
  screenshots::save(window, kAddGroup, QStringLiteral("by-number"));
  const QString phoneId = addAndWait(*window);
  ASSERT_FALSE(phoneId.isEmpty());
  EXPECT_NE(phoneId, jid("bob"));
  EXPECT_FALSE(phoneId.contains('/'));
}

}  // namespace
}  // namespace velto::accounttest
