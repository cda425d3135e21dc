// The Contacts view's filter, its bottom buttons and member search field,
// and the fold state of the business card.

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/core/session/ContactDisplayProxy.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/SMSInviteWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using B = ContactListController::Button;
using testing::contact;

const QString kBarGroup = QStringLiteral("mainwindow-contacts-bar");
const QString kAnn = QStringLiteral("ann@chat.example.net");      // available
const QString kIdle = QStringLiteral("ivan@chat.example.net");    // idle
const QString kAway = QStringLiteral("awa@chat.example.net");     // away
const QString kPhone = QStringLiteral("phil@chat.example.net");   // on the phone
const QString kDnd = QStringLiteral("dora@chat.example.net");     // do not disturb
const QString kOffMsg = QStringLiteral("otto@velto.test");        // offline, own network: takes offline messages
const QString kOffOther = QStringLiteral("olga@elsewhere.org");   // offline, another network
const QString kSystem = QStringLiteral("help@chat.example.net");  // a system entry, offline

// alice's roster with one contact in each state, all in "Friends"; ann has
// a profile with a mobile number.
struct BarFixture : testing::MainWindowFixture {

  BarFixture() {
    session.setSipClientRegistered(true);
    directory.profiles[kAnn] = QVariantMap{{"jabber_id", kAnn},
                                           {"full_name", "Ann"},
                                           {"telephoneList", QVariantList{QVariantMap{{"type", 2}, {"number", "+49170222"}}}}};
    directory.profiles[kSystem] = QVariantMap{{"jabber_id", kSystem}, {"full_name", "Help Desk"}, {"system_entry", true}};
    QList<ContactEntry> roster;
    for (const QString& id : {kAnn, kIdle, kAway, kPhone, kDnd, kOffMsg, kOffOther, kSystem})
      roster.append(contact(id, "Friends"));
    session.updateContacts(roster);
    const std::pair<QString, int> states[] = {{kAnn, 0}, {kIdle, 2},   {kAway, 3},     {kPhone, 1},
                                              {kDnd, 4}, {kOffMsg, 6}, {kOffOther, 6}, {kSystem, 6}};
    for (const auto& [id, value] : states) {
      const int state = value;
      session.contactModel().updateContact(id, [state](ContactEntry& e) {
        e.state = ContactPresence(state);
        e.statusSort = ContactPresence(state == 6 ? 6 : state == 3 ? 3 : 0);
      });
    }
    std::map<QString, QVariantMap>* known = &directory.profiles;
    session.setSystemEntryRule([known](const QString& id) {
      const auto found = known->find(id);
      return found != known->end() && found->second.value("system_entry").toBool();
    });
  }

  MainWindowController& open() { return showContacts(parts(), 620); }

  ContactListController& view() { return *window->contactsView(); }
  QToolButton* button(B which) { return view().button(which); }
  std::set<std::string> listed() {
    std::set<std::string> out;
    for (const QString& id : session.displayModel().displayedChatIds()) out.insert(id.toStdString());
    return out;
  }
  // Brings the filter to `mode` the way the menu does, one bit at a time.
  void filterTo(int mode) {
    for (int bit : {1, 2, 4, 8})
      if (window->viewFilterChecked(bit) != ((mode & bit) != 0)) window->setViewFilter(bit);
  }
};

TEST(ContactsBarTest, TheFilterShowsTheContactsOfItsBits) {
  VELTO_REQUIRE_WINDOWS();
  BarFixture f;
  MainWindowController& w = f.open();
  // On the phone, do not disturb and system entries always show.
  const std::set<QString> always = {kPhone, kDnd, kSystem};
  struct Case {
    int mode;
    std::set<QString> also;
  };
  const Case cases[] = {
      {15, {kAnn, kIdle, kAway, kOffMsg, kOffOther}},
      {1, {kAnn, kIdle}},
      {2, {kAway}},
      {4, {kOffMsg}},
      {8, {kOffOther}},
      {5, {kAnn, kIdle, kOffMsg}},
      {0, {}},
      {14, {kAway, kOffMsg, kOffOther}},
  };
  for (const Case& c : cases) {
    f.filterTo(c.mode);
    EXPECT_EQ(f.session.displayModel().displayMode(), c.mode);
    std::set<std::string> expected;
    for (const QString& id : always) expected.insert(id.toStdString());
    for (const QString& id : c.also) expected.insert(id.toStdString());
    EXPECT_EQ(f.listed(), expected) << "mode " << c.mode;
    for (int bit : {1, 2, 4, 8}) EXPECT_EQ(w.viewFilterChecked(bit), (c.mode & bit) != 0) << c.mode << " " << bit;
    // What the tree shows is what the filter lets through.
    for (const QString& id : {kAnn, kAway, kOffMsg, kOffOther})
      EXPECT_EQ(f.view().indexOfContact(id).isValid(), expected.count(id.toStdString()) == 1)
          << c.mode << " " << id.toStdString();
  }
  f.filterTo(ContactsDisplayMode::Available | ContactsDisplayMode::Away);
  f.snap(kBarGroup, "filter-available-and-away");
}

TEST(ContactsBarTest, EachButtonReachesItsWindow) {
  VELTO_REQUIRE_WINDOWS();
  BarFixture f;
  MainWindowController& w = f.open();
  ContactActions& actions = *w.contactActions();
  QSignalSpy groupChats(&actions, &ContactActions::groupChatWindowRequested);
  QSignalSpy chatWith(&actions, &ContactActions::chatWithRequested);
  QSignalSpy chats(&w, &MainWindowController::chatRequested);
  QSignalSpy profiles(&w, &MainWindowController::viewProfileRequested);
  QSignalSpy searches(&w, &MainWindowController::searchMembersRequested);
  QSignalSpy adds(&actions, &ContactActions::addContactWindowRequested);

  // Nothing selected: a chat asks with whom, no profile to show.
  EXPECT_FALSE(f.button(B::Profile)->isEnabled());
  QTest::mouseClick(f.button(B::InstantMessage), Qt::LeftButton);
  EXPECT_EQ(chatWith.size(), 1);
  EXPECT_TRUE(chats.isEmpty());
  QTest::mouseClick(f.button(B::GroupChat), Qt::LeftButton);
  EXPECT_EQ(groupChats.size(), 1);
  QTest::mouseClick(f.button(B::AddContact), Qt::LeftButton);
  EXPECT_EQ(adds.size(), 1);

  ASSERT_TRUE(f.view().selectContact(kAnn));
  QApplication::processEvents();
  ASSERT_TRUE(f.button(B::Profile)->isEnabled());
  QTest::mouseClick(f.button(B::InstantMessage), Qt::LeftButton);
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats.first().first().toString(), kAnn);
  QTest::mouseClick(f.button(B::Profile), Qt::LeftButton);
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles.first().first().toString(), kAnn);

  // The SMS picker opens with the selected contact chosen (she has a mobile).
  QTest::mouseClick(f.button(B::SmsInvite), Qt::LeftButton);
  SMSInviteWindowController* picker = w.findChild<SMSInviteWindowController*>();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->recipientsList()->count(), 1);
  picker->close();

  // The search goes with the field's text, by the button or by Return.
  QLineEdit* field = f.view().searchField();
  QTest::keyClicks(field, "  carol ");
  QTest::mouseClick(f.button(B::Search), Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_EQ(searches.size(), 2);
  EXPECT_EQ(searches[0].first().toString(), "carol");
  EXPECT_EQ(searches[1].first().toString(), "carol");
  f.snap(kBarGroup, "ann-selected-search-typed");

  // A system entry takes no chat.
  ASSERT_TRUE(f.view().selectContact(kSystem));
  QApplication::processEvents();
  EXPECT_FALSE(f.button(B::InstantMessage)->isEnabled());
}

TEST(ContactsBarTest, TheButtonsFollowTheMenusRulesAndTheKeyboard) {
  VELTO_REQUIRE_WINDOWS();
  BarFixture f;
  MainWindowController& w = f.open();
  QSignalSpy searches(&w, &MainWindowController::searchMembersRequested);
  struct Case {
    const char* name;
    int status;
    bool xmpp;
    std::map<B, bool> enabled;
  };
  const Case cases[] = {
      {"logged in", 1, true,
       {{B::GroupChat, true}, {B::InstantMessage, true}, {B::Search, true}, {B::AddContact, true}, {B::SmsInvite, true}}},
      {"chat not connected", 1, false,
       {{B::GroupChat, false}, {B::InstantMessage, false}, {B::Search, false}, {B::AddContact, false},
        {B::SmsInvite, true}}},
      {"stopping", 6, true,
       {{B::GroupChat, false}, {B::Search, false}, {B::AddContact, false}, {B::SmsInvite, true}}},
  };
  for (const Case& c : cases) {
    f.session.setClientStatus(velto::ClientStatus(c.status));
    f.session.setXmppClientRegistered(c.xmpp);
    w.setupWindowControls();
    for (const auto& [which, enabled] : c.enabled)
      EXPECT_EQ(f.button(which)->isEnabled(), enabled) << c.name << ": " << f.button(which)->objectName().toStdString();
    if (!c.xmpp) f.snap(kBarGroup, "chat-not-connected");
  }
  // A disabled search does not go by Return either.
  QTest::keyClicks(f.view().searchField(), "carol");
  QTest::keyClick(f.view().searchField(), Qt::Key_Return);
  EXPECT_TRUE(searches.isEmpty());

  f.session.setClientStatus(velto::ClientStatus::LoggedIn);
  f.session.setXmppClientRegistered(true);
  w.setupWindowControls();
  // Tab goes from the field along the buttons (with a contact chosen, all of
  // them enabled); each has a name for the reader.
  ASSERT_TRUE(f.view().selectContact(kAnn));
  QApplication::processEvents();
  EXPECT_EQ(f.view().searchField()->accessibleName(), "Member Search");
  f.view().searchField()->setFocus();
  ASSERT_TRUE(f.view().searchField()->hasFocus());
  const B order[] = {B::Search, B::GroupChat, B::InstantMessage, B::Profile, B::AddContact, B::SmsInvite};
  for (B which : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, f.button(which)) << f.button(which)->objectName().toStdString() << " wanted, "
                                      << (focus ? focus->objectName().toStdString() : "nothing") << " has the focus";
    EXPECT_FALSE(f.button(which)->accessibleName().isEmpty());
  }
  // Space on the focused search button searches.
  f.button(B::Search)->setFocus();
  QTest::keyClick(f.button(B::Search), Qt::Key_Space);
  ASSERT_EQ(searches.size(), 1);
  EXPECT_EQ(searches.first().first().toString(), "carol");
}

// "collapseBusinessCard" is read when the window is set up and written when
// the user folds or unfolds the card.
TEST(ContactsBarTest, TheCardKeepsItsFoldAcrossWindows) {
  VELTO_REQUIRE_WINDOWS();
  BarFixture f;
  f.prefs.setBool("collapseBusinessCard", true);
  MainWindowController& w = f.open();
  ASSERT_TRUE(f.view().selectContact(kAnn));
  QApplication::processEvents();
  EXPECT_TRUE(w.businessCardCollapsed());
  EXPECT_TRUE(w.businessCardSection()->isVisible());  // the title bar stays
  EXPECT_FALSE(w.businessCard()->isVisible());
  f.snap(kBarGroup, "card-collapsed");
  QTest::mouseClick(w.businessCardDisclosureButton(), Qt::LeftButton);
  EXPECT_TRUE(w.businessCard()->isVisible());
  EXPECT_FALSE(f.prefs.boolValue("collapseBusinessCard", true));
  QTest::mouseClick(w.businessCardDisclosureButton(), Qt::LeftButton);
  EXPECT_FALSE(w.businessCard()->isVisible());
  EXPECT_TRUE(f.prefs.boolValue("collapseBusinessCard", false));

  // A new window (the next login) comes up folded; unfolded, it stays so.
  QTest::mouseClick(w.businessCardDisclosureButton(), Qt::LeftButton);
  f.window.reset();
  MainWindowController& again = f.open();
  EXPECT_FALSE(again.businessCardCollapsed());
  ASSERT_TRUE(f.view().selectContact(kAnn));
  QApplication::processEvents();
  EXPECT_TRUE(again.businessCard()->isVisible());
}

}  // namespace
}  // namespace velto
