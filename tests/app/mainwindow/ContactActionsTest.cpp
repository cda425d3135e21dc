/*
 * Checks the contact actions as a user meets them: popup menu, keys on the tree or call list,
 * confirmation sheets and directly triggered commands. The fixture's constructor fills roster and
 * profiles, and open() must then create the window before any helper that reaches the tree, the
 * menu or the actions. Results are read from the session's contact model, from the sheet the
 * actions currently hold, and from signal spies on the window and the actions.
 */
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/ContactListController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::callRecord;
using testing::contact;
using A = ContactAction;

const QString kActionsGroup = QStringLiteral("mainwindow-actions");
const QString kBobId = QStringLiteral("bob@chat.example.net");
const QString kCarolId = QStringLiteral("carol@chat.example.net");

// alice's roster: bob (Friends, "Bob & Co", a profile with home and mobile
// numbers), carol (Work, subscribed both ways), an empty group "Empty".
struct ActionsFixture : testing::MainWindowFixture {

  ActionsFixture() {
    session.setSipClientRegistered(true);
    directory.profiles[kBobId] = QVariantMap{{"jabber_id", kBobId},
                                             {"full_name", "Bob & Co"},
                                             {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", "+4930111"}},
                                                                            QVariantMap{{"type", 2}, {"number", "+49170222"}}}}};
    ContactEntry bob = contact(kBobId, "Friends", "Bob & Co");
    // The subscription state decides about the Re-subscribe entry: with "8" the menu shows it for
    // bob, with "10" it stays hidden for carol.
    bob.subscriptionState = QStringLiteral("8");
    ContactEntry carol = contact(kCarolId, "Work");
    carol.subscriptionState = QStringLiteral("10");
    session.updateContacts({bob, carol});
    // Needed beside Work, which holds carol: the delete test wants one group that is refused and
    // one that can go.
    session.addGroup(QStringLiteral("Empty"));
  }

  MainWindowController& open() { return showContacts(parts(), 520); }

  ContactActions& actions() { return *window->contactActions(); }
  QTreeView& tree() { return *window->contactsView()->tree(); }
  void select(const QString& jid) {
    // A failed ASSERT leaves only this helper, not the calling test, which runs on with whatever
    // was selected before.
    ASSERT_TRUE(window->contactsView()->selectContact(jid));
    QApplication::processEvents();
  }
  void selectGroup(const QString& name) {
    const QModelIndex index = window->contactsView()->indexOfGroup(name);
    ASSERT_TRUE(index.isValid());
    // Goes through the selection model because a click on a group row opens or closes it without
    // selecting it. The row is also made current, so that keys sent to the tree apply to it.
    tree().selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree().setCurrentIndex(index);
    QApplication::processEvents();
  }
  QMenu& menuFor(const QString& jid) {
    // findContact() answers null for an id outside the roster and is dereferenced here, so jid
    // must belong to a contact that still exists.
    ContactActions::Addressed a{ActionEntry::Kind::Contact, *session.contactModel().findContact(jid), QString()};
    // The call returns while the menu is open. The test inspects the menu and has to close it
    // itself.
    QMenu* menu = actions().popupMenu(a, window->mapToGlobal(QPoint(40, 120)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    return *menu;
  }
  static QAction* item(QMenu& menu, A a) {
    for (QAction* action : menu.actions()) {
      // Matches the object name rather than the text, since texts carry names and numbers. Only
      // the menu's top level is searched, and an absent action gives null.
      if (action->objectName() == QString::fromLatin1(contactActionName(a))) return action;
    }
    return nullptr;
  }
  void snapWidget(QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(widget, kActionsGroup, name).isEmpty());
  }
  void key(int k) {
    // Key events go to the tree itself; events are processed afterwards so that a sheet opened by
    // the key can be found by the next line of the test.
    tree().setFocus();
    QTest::keyClick(&tree(), Qt::Key(k));
    QApplication::processEvents();
  }
  // Presses a sheet's button by its text.
  static void press(QMessageBox* box, const QString& text) {
    // Callers pass sheet() straight in, which is null when no sheet is open, so that case fails
    // here instead of crashing.
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) {
        b->click();
        QApplication::processEvents();
        // Returns at once, as the click may close the box; FAIL below is reached only when no text
        // matched exactly.
        return;
      }
    }
    FAIL() << "no button " << text.toStdString();
  }
};

TEST(ContactActionsWindow, ContactMenuCarriesTheNumbersAndEscapesTheName) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  f.select(kBobId);
  QMenu& menu = f.menuFor(kBobId);
  ASSERT_NE(f.item(menu, A::CallComputer), nullptr);
  EXPECT_EQ(f.item(menu, A::CallComputer)->text(), "Call Velto5 (bob)");
  EXPECT_TRUE(f.item(menu, A::CallComputer)->isEnabled());
  // The labels come from the profile's telephoneList: the entry of type 0 becomes Home, the one of
  // type 2 Mobile.
  EXPECT_EQ(f.item(menu, A::CallPhone)->text(), "Call Home (+4930111)");
  EXPECT_EQ(f.item(menu, A::CallMobile)->text(), "Call Mobile (+49170222)");
  // The "&" of the peer's name is text, not a shortcut mark.
  EXPECT_EQ(f.item(menu, A::Resubscribe)->text(), "Re-subscribe to Bob && Co");
  EXPECT_TRUE(f.item(menu, A::Resubscribe)->isVisible());
  EXPECT_TRUE(f.item(menu, A::SendInstantMessage)->isEnabled());
  EXPECT_FALSE(f.item(menu, A::InviteToGroupChatMenu)->isEnabled());  // no group chat open
  f.snapWidget(&menu, "contact-menu-bob");
  menu.close();
}

TEST(ContactActionsWindow, SubscribedContactHidesResubscribeAndTheSeparatorAbove) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  QMenu& menu = f.menuFor(kCarolId);
  QAction* resubscribe = f.item(menu, A::Resubscribe);
  ASSERT_NE(resubscribe, nullptr);
  EXPECT_FALSE(resubscribe->isVisible());
  const QList<QAction*> all = menu.actions();
  const qsizetype at = all.indexOf(resubscribe);
  // Guards the all[at - 1] below: indexOf() gives -1 for an absent action, and 0 would leave no
  // entry above it.
  ASSERT_GT(at, 0);
  EXPECT_TRUE(all[at - 1]->isSeparator());
  EXPECT_FALSE(all[at - 1]->isVisible());
  f.snapWidget(&menu, "contact-menu-subscribed");
  menu.close();
}

TEST(ContactActionsWindow, LoggedOutMenuIsDisabled) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  // Both clients are logged out before the menu is built, so its entries are created with the
  // logged-out state.
  f.session.setXmppClientRegistered(false);
  f.session.setSipClientRegistered(false);
  QMenu& menu = f.menuFor(kBobId);
  for (A a : {A::SendInstantMessage, A::CallComputer, A::CallPhone, A::EditContact, A::Delete, A::Resubscribe}) {
    // The entries must still be there: logging out disables them but does not take them off the
    // menu.
    ASSERT_NE(f.item(menu, a), nullptr) << contactActionName(a);
    EXPECT_FALSE(f.item(menu, a)->isEnabled()) << contactActionName(a);
  }
  f.snapWidget(&menu, "contact-menu-logged-out");
  menu.close();
}

TEST(ContactActionsWindow, DeleteKeyAsksAndYesRemovesTheContact) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  // actions() reaches through the window, so this spy can only be made after open().
  QSignalSpy removed(&f.actions(), &ContactActions::removeContactRequested);
  f.select(kBobId);
  f.key(Qt::Key_Delete);
  QMessageBox* sheet = f.actions().sheet();
  ASSERT_NE(sheet, nullptr);
  // The name is computed with the session's own rule, so this line pins the wording and the curly
  // quotes, not how a name is chosen.
  EXPECT_EQ(sheet->informativeText(),
            "Are you sure that you want to delete \u201C" + f.session.displayNameForContact(
                *f.session.contactModel().findContact(kBobId)).value_or(QString()) + "\u201D from your contact list?");
  f.snapWidget(sheet, "delete-contact-sheet");
  f.press(sheet, "No");
  EXPECT_EQ(removed.count(), 0);
  EXPECT_NE(f.session.contactModel().findContact(kBobId), nullptr);

  // Selects again so that the second round does not depend on what the refused sheet left
  // selected.
  f.select(kBobId);
  f.key(Qt::Key_Delete);
  f.press(f.actions().sheet(), "Yes");
  ASSERT_EQ(removed.count(), 1);
  EXPECT_EQ(removed.first().first().toString(), kBobId);
  EXPECT_EQ(f.session.contactModel().findContact(kBobId), nullptr);
}

TEST(ContactActionsWindow, GroupsDeleteOnlyWhenEmpty) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  // Work still holds carol, so Delete brings up a notice with a single button instead of a
  // question, and the group stays.
  f.selectGroup("Work");
  f.key(Qt::Key_Delete);
  ASSERT_NE(f.actions().sheet(), nullptr);
  EXPECT_EQ(f.actions().sheet()->text(), "Delete Failed");
  EXPECT_EQ(f.actions().sheet()->buttons().size(), 1);
  f.snapWidget(f.actions().sheet(), "delete-group-refused");
  f.press(f.actions().sheet(), "OK");
  EXPECT_TRUE(f.session.contactModel().indexOfGroup("Work").isValid());

  f.selectGroup("Empty");
  f.key(Qt::Key_Delete);
  ASSERT_NE(f.actions().sheet(), nullptr);
  EXPECT_EQ(f.actions().sheet()->text(), "Delete this Group?");
  f.press(f.actions().sheet(), "Yes");
  EXPECT_FALSE(f.session.contactModel().indexOfGroup("Empty").isValid());
}

TEST(ContactActionsWindow, ReturnCallsOrChatsByThePreferenceAndF2Edits) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  QSignalSpy calls(f.window.get(), &MainWindowController::callRequested);
  QSignalSpy chats(f.window.get(), &MainWindowController::chatRequested);
  QSignalSpy edits(f.window.get(), &MainWindowController::editContactRequested);
  f.select(kBobId);
  f.key(Qt::Key_Return);
  EXPECT_EQ(calls.count(), 1);
  EXPECT_EQ(chats.count(), 0);
  // Changed while the window is open: the next Return already follows it, so the preference is
  // read at the key press. The call count stays at 1 and the chat count goes from 0 to 1.
  f.prefs.setBool("preferChatOverVoice", true);
  f.key(Qt::Key_Return);
  EXPECT_EQ(calls.count(), 1);
  ASSERT_EQ(chats.count(), 1);
  EXPECT_EQ(chats.first().first().toString(), kBobId);
  f.key(Qt::Key_F2);
  ASSERT_EQ(edits.count(), 1);
  EXPECT_EQ(edits.first().first().toString(), kBobId);
}

TEST(ContactActionsWindow, AddGroupSheetRefusesAnEmptyName) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  f.actions().action(A::AddGroup)->trigger();
  QDialog* sheet = f.actions().groupSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  auto* buttons = sheet->findChild<QDialogButtonBox*>();
  ASSERT_NE(buttons, nullptr);
  // The name field is still empty at this point, so OK must neither close the sheet nor add a
  // group.
  buttons->button(QDialogButtonBox::Ok)->click();
  QApplication::processEvents();
  EXPECT_TRUE(sheet->isVisible());  // an empty name only beeps
  f.actions().groupNameField()->setText("Chess & Go");
  f.snapWidget(sheet, "add-group-sheet");
  buttons->button(QDialogButtonBox::Ok)->click();
  QApplication::processEvents();
  // Looked up with the single "&", so the name is stored as typed, without the doubling that menu
  // texts need.
  EXPECT_TRUE(f.session.contactModel().indexOfGroup("Chess & Go").isValid());
}

TEST(ContactActionsWindow, DeletingTwoCallRecordsPassesBothWithoutAsking) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  QList<CallListItem> asked;
  // Catches the delete request in place of a service: the items are kept for the count below and
  // the second argument is left unused.
  f.session.setCallDeleteRequest([&](const QList<CallListItem>& items, auto) { asked = items; });
  f.session.updateCallList({callRecord("d1", 3, "2026-12-18 09:15:00", "Bob", "+4930111"),
                            callRecord("m1", 1, "2026-12-18 10:30:00", "Carol", "+4930222")});
  f.open();
  f.window->setCurrentView(MainWindowController::Calls);
  QListView* list = f.window->callsView()->list();
  list->selectAll();
  QApplication::processEvents();
  EXPECT_TRUE(f.actions().action(A::Delete)->isEnabled());
  EXPECT_FALSE(f.actions().action(A::Call)->isEnabled());  // two rows
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(f.actions().sheet(), nullptr);
  ASSERT_EQ(asked.size(), 2);
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// The IM command with nobody chosen asks whom to chat with, in the Contacts
// and the Calls view, never a chat.
TEST(ContactActionsWindow, TheImCommandWithNothingChosenAsksWhomToChatWith) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ActionsFixture f;
  f.open();
  // Two signals are told apart: the actions' question whom to chat with, and the window's request
  // for a chat with a given contact, which must stay silent.
  QSignalSpy chatWith(&f.actions(), &ContactActions::chatWithRequested);
  QSignalSpy chat(f.window.get(), &MainWindowController::chatRequested);
  for (int view : {int(MainWindowController::Contacts), int(MainWindowController::Calls)}) {
    f.window->setCurrentView(view);
    f.tree().clearSelection();
    // Brings the enabled state up to date with the cleared selection before it is read.
    f.actions().refresh();
    QAction* im = f.actions().action(ContactAction::SendInstantMessage);
    ASSERT_TRUE(im->isEnabled()) << view;
    im->trigger();
    // The spy is not cleared between rounds, so the count runs on: 1 after Contacts, 2 after
    // Calls.
    EXPECT_EQ(chatWith.count(), view == MainWindowController::Contacts ? 1 : 2);
  }
  EXPECT_EQ(chat.count(), 0);
  // Logged out of chat: nothing to ask.
  f.window->setCurrentView(MainWindowController::Contacts);
  f.session.setXmppClientRegistered(false);
  f.actions().refresh();
  EXPECT_FALSE(f.actions().action(ContactAction::SendInstantMessage)->isEnabled());
  // Calls the command directly, past the disabled QAction, with nobody addressed. The count
  // staying at 2 shows that the command itself checks the login too.
  f.actions().trigger(ContactAction::SendInstantMessage, ContactActions::Addressed());
  EXPECT_EQ(chatWith.count(), 2);
}

}  // namespace
}  // namespace velto
