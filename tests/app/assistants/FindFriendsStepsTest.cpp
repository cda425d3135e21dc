// The wizard's own rules, driven through the find-friends signals alone:
// what each registration code does, a search refused by the service, the
// address book's rows and the directory's answer made into found friends.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "app/assistants/FindFriendsAddressBookSearch.h"
#include "app/assistants/FindFriendsWindowController.h"
#include "app/core/transfers/AppEvents.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;

// The report is emitted by hand with the window's own run number, so no service and no FindFriends
// object is needed. Each case gets a fresh window, since the log of descriptions and the retry
// sheet belong to the window and would carry over from the case before.
TEST(FindFriendsWizard, EachRegistrationCodeIsLoggedAndTheFailedOnesAskAgain) {
  VELTO_REQUIRE_WINDOWS();
  struct Case {
    const char* name;
    // A QVariant lets one table hold a number, a text such as "0 OK" and no code at all.
    QVariant code;  // invalid: the report has none
    const char* description;
    bool asksAgain;
  };
  // The number 0 and the text "0 OK" must lead to the same entry. Codes 2003 and 70060 are logged
  // without asking again, while code 20 and a missing code share one description and both ask.
  const Case cases[] = {
      {"added", 0, "Added MSN account", false},
      {"added, as text", "0 OK", "Added MSN account", false},
      {"invalid XML", 2003, "Invalid XML", false},
      {"already registered", 70060, "Already registered", false},
      {"password required", 60000, "MSN: Password required", true},
      {"wrong password", 70010, "MSN: Invalid username/password", true},
      {"captcha", 20, "MSN: Unkown", true},
      {"no answer", QVariant(), "MSN: Unkown", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppEvents events;
    FindFriendsWindowController::Parts parts;
    parts.events = &events;
    // The QPointer turns null if the window is deleted elsewhere, and the delete at the end of the
    // loop then does nothing instead of deleting it twice.
    QPointer<FindFriendsWindowController> window = new FindFriendsWindowController(parts);
    window->showWindow();
    QVariantMap report{{"kNetwork", "msn"}, {"kNetworkUsername", "me@hotmail.test"}, {"kMessage", "text"}};
    // In the last case the key is left out altogether, not put in with an empty value.
    if (c.code.isValid()) report.insert("kResponseCode", c.code);
    emit events.registerMetaImAccountDidFinish(report, window->run());
    // Two turns of the loop give queued work, and whatever that work posts in its turn, a chance
    // to run before the checks.
    QApplication::processEvents();
    QApplication::processEvents();
    // The list is searched for a whole entry, so a description with extra text around it does not
    // match.
    EXPECT_TRUE(window->completedActionDescriptions().contains(QString::fromLatin1(c.description)))
        << window->completedActionDescriptions().join(" | ").toStdString();
    EXPECT_EQ(window->loginRetrySheet()->isVisible(), c.asksAgain);
    // The sheet is filled from the report: kNetwork gives the title and kNetworkUsername the name.
    // The message is built around the network's name, and the report's own kMessage, "text", does
    // not appear in it.
    if (c.asksAgain) {
      EXPECT_EQ(window->loginRetrySheet()->windowTitle(), QStringLiteral("msn"));
      EXPECT_EQ(window->loginRetryUsername()->text(), QStringLiteral("me@hotmail.test"));
      EXPECT_EQ(window->loginRetryMessage()->text(),
                QStringLiteral("There was an error adding your msn account. Please enter your details again."));
    }
    // The window goes before the AppEvents it was given a pointer to, which is destroyed when this
    // turn of the loop ends.
    delete window.data();
  }
}

// A failed account without a user name is dropped without asking.
TEST(FindFriendsWizard, AFailureWithoutAUserNameDoesNotAsk) {
  VELTO_REQUIRE_WINDOWS();
  AppEvents events;
  FindFriendsWindowController::Parts parts;
  parts.events = &events;
  FindFriendsWindowController window(parts);
  window.showWindow();
  // The same code with a user name opens the sheet in the test above. Without kNetworkUsername
  // there is no account to ask about again.
  emit events.registerMetaImAccountDidFinish(QVariantMap{{"kNetwork", "icq"}, {"kResponseCode", 60000}}, window.run());
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_FALSE(window.loginRetrySheet()->isVisible());
}

// The service's refusal of a search is logged with its text, shown as text.
TEST(FindFriendsWizard, ARefusedSearchIsLoggedAndTheRestGoesOn) {
  VELTO_REQUIRE_WINDOWS();
  AppEvents events;
  FindFriendsWindowController::Parts parts;
  parts.events = &events;
  FindFriendsWindowController window(parts);
  window.showWindow();
  // The text carries markup and a "%1" so that the check below notices if it is altered on its way
  // to the log, for example by a later arg() filling in the placeholder.
  emit events.findFriendsOnNetworkStatusDidChange(
      QVariantMap{{"response_err", 19}, {"response_msg", "Unknown network <b>%1</b>"}, {"entries", QVariantList()}},
      window.run());
  // A good answer that follows in the same run is still taken. Its one entry has no kConnections
  // and becomes the one row of the invitation list.
  emit events.findFriendsOnNetworkStatusDidChange(QVariantMap{
      {"response_err", 0},
      {"entries", QVariantList{QVariantMap{{"jabberId", "123"}, {"kNetwork", "icq"}, {"kSelected", true},
                                           {"kConnections", QVariantList()}}}}},
      window.run());
  EXPECT_TRUE(window.completedActionDescriptions().contains(QStringLiteral("A search was refused: Unknown network <b>%1</b>")));
  EXPECT_EQ(window.inviteFriendsModel()->rowCount(), 1);
}

// Step five's buttons ask the program; the test call only while logged in.
TEST(FindFriendsWizard, StepFiveAsksTheProgramForTheNextSteps) {
  VELTO_REQUIRE_WINDOWS();
  AppEvents events;
  FakeSessionState session;
  session.loggedIn = false;
  FindFriendsWindowController::Parts parts;
  parts.events = &events;
  parts.session = &session;
  FindFriendsWindowController window(parts);
  // The spies are made before the first call, because a QSignalSpy records only what is emitted
  // after its creation.
  QSignalSpy profiles(&window, &FindFriendsWindowController::editProfileRequested);
  QSignalSpy credit(&window, &FindFriendsWindowController::purchaseCallOutCreditRequested);
  QSignalSpy testCalls(&window, &FindFriendsWindowController::testCallRequested);
  window.showWindow();
  // Skipping step one leads straight to step five, so the buttons can be tested without a search.
  window.stepOneSkip();
  ASSERT_EQ(window.step(), FindFriendsWindowController::StepFive);
  window.stepFiveEditMyProfile();
  window.stepFivePurchaseCallOutCredit();
  window.stepFiveMakeTestCall();
  EXPECT_EQ(profiles.count(), 1);
  EXPECT_EQ(credit.count(), 1);
  EXPECT_EQ(testCalls.count(), 0);
  // The window was given a pointer to this session and is not told of the change, so it has to ask
  // the session again at the next call.
  session.loggedIn = true;
  window.stepFiveMakeTestCall();
  EXPECT_EQ(testCalls.count(), 1);
  EXPECT_EQ(profiles.count(), 1);
  EXPECT_EQ(credit.count(), 1);
}

// Each address that is not blank gives a row: Ann's three give two, and Nomail gives none. The
// name is first and last name joined, or whichever of them exists, or the organization where both
// are missing. Five people make five rows this way.
TEST(FindFriendsAddressBookSearch, RowsPerAddressWithTheNameRule) {
  const QVariantList people{
      QVariantMap{{"firstName", "Ann"}, {"lastName", "Lee"}, {"country", "GB"},
                  {"emailAddresses", QStringList{"ann@a.test", " ", "ann@b.test"}}},
      QVariantMap{{"firstName", "Bo"}, {"emailAddresses", QStringList{"bo@a.test"}}},
      QVariantMap{{"lastName", "Cy"}, {"emailAddresses", QStringList{"cy@a.test"}}},
      QVariantMap{{"organization", "Dee Ltd"}, {"emailAddresses", QStringList{"dee@a.test"}}},
      QVariantMap{{"firstName", "Nomail"}}};
  const QVariantList rows = FindFriendsAddressBookSearch::addressBookRows(people);
  QStringList got;
  // Joined as name=address, so that one comparison covers the names, the addresses, the number of
  // rows and their order.
  for (const QVariant& r : rows)
    got.append(r.toMap().value("name").toString() + "=" + r.toMap().value("emailAddress").toString());
  EXPECT_EQ(got, (QStringList{"Ann Lee=ann@a.test", "Ann Lee=ann@b.test", "Bo=bo@a.test", "Cy=cy@a.test",
                              "Dee Ltd=dee@a.test"}));
  EXPECT_EQ(rows[0].toMap().value("country").toString(), QStringLiteral("GB"));
}

TEST(FindFriendsAddressBookSearch, TheDirectorysAnswerLeavesOutContactsAndIdsWithoutAUser) {
  const QVariantList entries{
      QVariantMap{{"jabber_id", "carol@velto.test"}, {"first_name", "Carol"}, {"last_name", "Sample"},
                  {"full_name", "Carol Sample"},
                  {"emailList", QVariantList{QVariantMap{{"userid", "carol@example.com"}}}}},
      QVariantMap{{"jabber_id", "Dave@Velto.test"}},  // already a contact, in another case
      QVariantMap{{"jabber_id", "@velto.test"}},       // no user part
      QVariantMap{{"first_name", "No id"}},
  };
  const QVariantList found = FindFriendsAddressBookSearch::foundFriendsOf(entries, {"dave@velto.test"});
  ASSERT_EQ(found.size(), 1);
  const QVariantMap carol = found[0].toMap();
  EXPECT_EQ(carol.value("jabberId").toString(), QStringLiteral("carol@velto.test"));
  // The account is the part of the id before the at sign, which is why an id without that part
  // gives no friend.
  EXPECT_EQ(carol.value("account").toString(), QStringLiteral("carol"));
  EXPECT_EQ(carol.value("active").toBool(), true);
  EXPECT_FALSE(carol.value("name").toString().isEmpty());
  // A cancel stops before the next entry.
  EXPECT_TRUE(FindFriendsAddressBookSearch::foundFriendsOf(entries, {}, [] { return true; }).isEmpty());
}

// Two searches at once: exactly one reads the address book and asks the
// directory; a cancelled search asks nothing.
TEST(FindFriendsAddressBookSearch, OneSearchOnly) {
  test::FakeEngineFacade facade;
  // The canned answer holds one member, so a search that runs gives one friend and a search that
  // is turned away gives none.
  facade.reply("downloadWhitePagesWithEmailAddresses",
               korvane::Value::Dict{{"response_err", 0},
                                    {"entries", korvane::Value::List{korvane::Value::Dict{{"jabber_id", "ann@velto.test"}}}}});
  const QVariantList people{QVariantMap{{"firstName", "Ann"}, {"emailAddresses", QStringList{"ann@a.test"}}}};
  // The directory is handed in as a function, so the search needs no facade of its own and the
  // fake can count how often it was asked.
  const FindFriendsAssistant::DirectoryLookup lookUp = [&facade](const QStringList& addresses) {
    return facade.downloadWhitePagesWithEmailAddresses(addresses);
  };
  FindFriendsAddressBookSearch search;
  // Set before the threads start, so that both of them see the finished snapshot.
  search.setSnapshot(people, {}, true);
  EXPECT_TRUE(search.shouldSearchAddressBook());
  QVariantList first, second;
  // Each thread writes to a list of its own, and both lists are read only after the joins.
  std::thread a([&] { first = search.addressBookFriends(lookUp); });
  std::thread b([&] { second = search.addressBookFriends(lookUp); });
  a.join();
  b.join();
  // Either thread may win, so only the sum is fixed: 1 + 0 or 0 + 1.
  EXPECT_EQ(first.size() + second.size(), 1);
  EXPECT_EQ(facade.calls("downloadWhitePagesWithEmailAddresses"), 1);
  EXPECT_TRUE(search.didSearchAddressBook());

  FindFriendsAddressBookSearch canceled;
  canceled.setSnapshot(people, {}, true);
  canceled.setUserCanceled(true);
  EXPECT_TRUE(canceled.addressBookFriends(lookUp).isEmpty());
  // Both searches share the facade, so the count stays at the 1 from above if the cancelled one
  // asked nothing.
  EXPECT_EQ(facade.calls("downloadWhitePagesWithEmailAddresses"), 1);
}

}  // namespace
}  // namespace velto
