// The find-friends wizard under Xvfb over the real facade and engine against
// the service simulator: alice's two accounts on other networks registered
// (one through the retry sheet, with the deployment's captcha-skip token),
// the members found among her friends there and in her address book, the
// others invited, the summary; cancelled at each step; one network without
// the address book. No password in any role, in the UI log or on screen.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/assistants/FindFriendsAddressBookSearch.h"
#include "app/assistants/FindFriendsWindowController.h"
#include "app/core/transfers/AppEvents.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/transfers/NetworkIconFetcher.h"
#include "app/core/bridge/SIPController.h"
#include "base/Clock.h"
#include "engine/service/KorvaneXML.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/SimulatorLogin.h"
#include "tests/app/support/FakeContactRequests.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/EngineSimulator.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
using Step = FindFriendsWindowController::Step;
// The upper limit for a single wait. When it runs out, the ASSERT around the wait fails and ends
// the test.
constexpr auto kDeadline = std::chrono::seconds(60);
const QString kGroup = QStringLiteral("assistants");
// The same value goes into the simulator's seed and into the engine's property, so that both sides
// agree on it.
constexpr const char* kToken = "SkipTheCaptcha0123456789";
// The two passwords differ from each other and from the other texts used here, so finding one in a
// cell, a label or the log points to the place it came from.
constexpr const char* kMsnPassword = "msn-Secret-41";
constexpr const char* kIcqPassword = "icq-Secret-77";

// Each test has its own simulator, logged-in controller and FindFriends. The window is not made in
// SetUp but by openWizard(), so that a test can first set faults or replies at the simulator, or
// open a second wizard later.
class FindFriendsWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    // An ASSERT inside a called function only leaves that function. The wrapper makes SetUp stop
    // as well, so nothing after it runs on a half-made fixture.
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(seed(), sim, 20));
    ASSERT_NO_FATAL_FAILURE(test::logInAliceController(controller, receiver, kDeadline));
    // The deployment's token that lets registrations past the captcha.
    ASSERT_TRUE(controller->korvane()->setPropertyValue(korvane::KorvaneXML::kCaptchaSkipProperty, kToken).success);
    // It takes the controller's runner, so it can be made only after the login has filled in the
    // controller, and TearDown has to reset it first.
    findFriends = std::make_unique<FindFriends>(controller->runner(), events, icons);
    // The ends are counted here and not through the window, so a test can still wait for them
    // after its window has gone. The counter does not tell runs apart.
    QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, &receiver, [this](bool) { ++searchEnds; });
    QObject::connect(&events, &AppEvents::inviteFriendsDidFinish, &receiver, [this] { ++invitationEnds; });
  }
  // Users go before what they use: the window, FindFriends, the controller, then the simulator.
  // GoogleTest calls TearDown even after SetUp failed or was skipped, so the pointers may still be
  // null here.
  void TearDown() override {
    if (window) delete window.data();
    findFriends.reset();
    if (controller) {
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      controller.reset();
    }
    testsupport::stopEngineSimulator(sim);
  }

  // Each line is one record. Frankie on msn is linked to bob, a member, and so leads to a found
  // friend; Gina and Ida have nothing in that last field and can only be invited. SetUp reads the
  // seed, not the constructor, so an override in a derived fixture takes effect.
  virtual std::string seed() const {
    return std::string("account alice alice-pw\n") +
           "member bob|Bob|Example|bob@example.com|Boston|MA|US|||bob@velto.test|15559001|velto.test\n"
           "member carol|Carol|Sample|carol@example.com|Leeds||GB|||carol@velto.test|15559002|velto.test\n"
           "member dave|Dave|Known|dave@example.com|||US|||dave@velto.test|15559003|velto.test\n"
           "friend alice msn|frank@hotmail.test|frank@hotmail.test|Frankie|bob\n"
           "friend alice msn|gina@hotmail.test|gina@hotmail.test|Gina|\n"
           "friend alice icq|123456|123456|Ida|\n"
           "captcha-skip " + std::string(kToken) + "\n";
  }

  // May be called again in the same test. The pointer then moves on to the new window without
  // deleting the old one, so the caller has to close that one first.
  void openWizard() {
    FindFriendsWindowController::Parts parts;
    parts.findFriends = findFriends.get();
    parts.events = &events;
    parts.settings = &settings;
    // Her address book: carol is a member, dave is one and already a contact,
    // Ed is none.
    parts.addressBookPeople = [] {
      return QVariantList{
          QVariantMap{{"firstName", "Carol"}, {"lastName", "Sample"}, {"emailAddresses", QStringList{"carol@example.com"}}},
          QVariantMap{{"firstName", "Dave"}, {"emailAddresses", QStringList{"dave@example.com"}}},
          QVariantMap{{"organization", "Ed's Garage"}, {"emailAddresses", QStringList{"ed@example.com"}}}};
    };
    ContactEntry dave;
    dave.jabberId = QStringLiteral("Dave@velto.test");
    contacts.addOrUpdateContact(dave);
    parts.contacts = &contacts;
    // Answered later, as the service does.
    additions.answerLater = true;
    parts.requests = &additions;
    parts.session = &session;
    // The window deletes itself after closing, and the QPointer turns null then. The tests wait
    // for that to know it has gone.
    window = new FindFriendsWindowController(std::move(parts));
    // A spy is bound to one object, so each new window needs its own.
    testCalls = std::make_unique<QSignalSpy>(window.data(), &FindFriendsWindowController::testCallRequested);
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    // Once Continue is enabled the networks are in the table. Callers count on this and read the
    // rows straight away.
    ASSERT_TRUE(processEventsUntil([&] { return window->continueButton(Step::StepOne)->isEnabled(); }, kDeadline));
  }

  void shot(const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(window, kGroup, name).isEmpty());
  }
  // Return on the step's focused button, as the user presses it.
  void pressReturn() {
    // The key goes to the focused widget, as it would from a keyboard, and to the window itself if
    // nothing has the focus.
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window.data(), Qt::Key_Return);
  }
  void pressEscape() {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : window.data(), Qt::Key_Escape);
  }
  // Types into the table cell through its editor.
  void typeInto(int row, int column, const QString& text) {
    QTableView* table = window->networksTable();
    const QModelIndex index = window->networksModel()->index(row, column);
    table->setCurrentIndex(index);
    // The view opens an editor for the cell and gives it the focus, which is how it is found two
    // lines below.
    table->edit(index);
    QApplication::processEvents();
    QWidget* editor = QApplication::focusWidget();
    // If the cell did not open for editing, the focus is elsewhere and the test stops here instead
    // of typing into another widget.
    ASSERT_TRUE(qobject_cast<QLineEdit*>(editor));
    // With the old text selected, typing replaces it instead of adding to it.
    qobject_cast<QLineEdit*>(editor)->selectAll();
    QTest::keyClicks(editor, text);
    // Return makes the delegate write the text into the model and close the editor.
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  }
  int rowOf(const QString& network) const {
    const auto& list = window->networksModel()->networks();
    for (int i = 0; i < list.size(); ++i)
      if (list[i].toMap().value("kNetwork").toString() == network) return i;
    // No such network. Callers have to check for this before they use the row.
    return -1;
  }
  int requests(const std::string& operation, const std::string& key = {}, const std::string& value = {}) const {
    int n = 0;
    // The comparison yields 1 or 0, which is added to the count. Without a key, the requests for
    // the operation are counted whatever their parameters are.
    for (const auto& r : sim->requests()) n += r.operation == operation && (key.empty() || r.param(key) == value);
    return n;
  }
  void expectNoPasswordShown() {
    // The casts give the three models one common type, which the braced list needs before a loop
    // can run over it.
    for (QAbstractItemModel* model : {static_cast<QAbstractItemModel*>(window->networksModel()),
                                      static_cast<QAbstractItemModel*>(window->foundFriendsModel()),
                                      static_cast<QAbstractItemModel*>(window->inviteFriendsModel())}) {
      for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
          for (int role = 0; role < Qt::UserRole + 64; ++role) {
            const QVariant v = model->data(model->index(row, column), role);
            const QString text = v.typeId() == QMetaType::QVariantMap ? QString() : v.toString();
            EXPECT_FALSE(text.contains(kMsnPassword) || text.contains(kIcqPassword)) << "role " << role;
          }
    }
    for (QLabel* label : window->findChildren<QLabel*>())
      EXPECT_FALSE(label->text().contains(kMsnPassword) || label->text().contains(kIcqPassword));
  }
  void expectNoPasswordLogged() {
    QFile log(QString::fromStdString(CLogger::sharedInstance().GetLogPath()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // This shows that the log holds lines of the wizard at all. An empty file would pass the two
    // checks below without proving anything.
    EXPECT_TRUE(text.contains("windowWillClose") || text.contains("There was an error adding"));
    EXPECT_FALSE(text.contains(kMsnPassword));
    EXPECT_FALSE(text.contains(kIcqPassword));
  }
  // Step one filled in and continued: msn with a password, icq without one
  // (the retry sheet asks for it), the address book ticked.
  void continueFromStepOne(bool addressBook, const QString& shotName = "findfriends-1-networks-filled") {
    // The row is looked up by name, so the test does not depend on the order in which the service
    // lists its networks.
    const int msn = rowOf("msn");
    ASSERT_GE(msn, 0);
    ASSERT_NO_FATAL_FAILURE(typeInto(msn, FindFriendsNetworksModel::UserNameColumn, "alice@hotmail.test"));
    ASSERT_NO_FATAL_FAILURE(typeInto(msn, FindFriendsNetworksModel::PasswordColumn, kMsnPassword));
    window->searchAddressBookBox()->setChecked(addressBook);
    // Return presses the button only if the button has the focus, which until now was with the
    // table.
    window->continueButton(Step::StepOne)->setFocus();
    // An empty name also means that the event loop is not run here, since shot() would run it.
    if (!shotName.isEmpty()) shot(shotName);
    pressReturn();
    ASSERT_EQ(window->step(), Step::StepTwo);
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::unique_ptr<SIPController> controller;
  // The context object of the connections: their handlers run in its thread, so signals emitted
  // from another thread arrive here queued.
  QObject receiver;
  AppEvents events;
  NetworkIconFetcher icons;
  std::unique_ptr<FindFriends> findFriends;
  // The order of these members matters, because they are built from top to bottom: settings needs
  // prefs, and contacts further down needs settings.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  QPointer<FindFriendsWindowController> window;
  ContactListModel contacts{settings};
  FakeContactRequests additions;
  std::unique_ptr<QSignalSpy> testCalls;
  int searchEnds = 0;
  int invitationEnds = 0;
};

// A wizard closed in step two and a new one opened at once: the first one's
// registrations and searches end after the second is listening, and none of
// them counts there (its step two would otherwise end early, or never).
TEST_F(FindFriendsWizardTest, ACancelledWizardsLateEndsDoNotCountInTheNextOne) {
  // Counted per run number, so the first wizard's late signals can be told from those of the
  // second.
  QMap<quint64, int> changes, reports, ends, batches;
  QObject::connect(&events, &AppEvents::registerMetaImAccountsDidChange, &receiver,
                   [&](const QString&, quint64 run) { ++changes[run]; });
  QObject::connect(&events, &AppEvents::registerMetaImAccountDidFinish, &receiver,
                   [&](const QVariantMap&, quint64 run) { ++reports[run]; });
  QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, &receiver,
                   [&](bool, quint64 run) { ++ends[run]; });
  QObject::connect(&events, &AppEvents::registerMetaImAccountsDidFinish, &receiver, [&](quint64 run) { ++batches[run]; });
  ASSERT_NO_FATAL_FAILURE(openWizard());
  // No picture is taken, since that would run the event loop and let the batch's queued signals in
  // before the check below. The address book is left out, so only the networks' searches take
  // part.
  ASSERT_NO_FATAL_FAILURE(continueFromStepOne(false, QString()));
  QPointer<FindFriendsWindowController> first = window;
  // Saved now, because the window may be gone by the time its run number is needed.
  const quint64 firstRun = first->run();
  // Nothing of the batch has been heard yet: its signals reach this thread queued.
  ASSERT_EQ(changes.value(firstRun), 0);
  first->close();
  ASSERT_NO_FATAL_FAILURE(openWizard());
  ASSERT_NE(window.data(), first.data());
  ASSERT_NE(window->run(), firstRun);
  // The end of the batch does not mean that its searches are over, so the wait also asks for as
  // many ends as there were changes.
  ASSERT_TRUE(processEventsUntil(
      [&] { return batches.value(firstRun) == 1 && ends.value(firstRun) == changes.value(firstRun); }, kDeadline));
  // One change for each of the two networks, msn and icq.
  EXPECT_EQ(changes.value(firstRun), 2);
  EXPECT_GE(reports.value(firstRun), 1);
  // The new window was open while those signals arrived. Had it taken one of them, its step, its
  // counts or its log would show it.
  EXPECT_EQ(window->step(), Step::StepOne);
  EXPECT_EQ(window->searchesStarted(), 0);
  EXPECT_EQ(window->searchesEnded(), 0);
  EXPECT_TRUE(window->completedActionDescriptions().isEmpty())
      << window->completedActionDescriptions().join(" | ").toStdString();
  EXPECT_FALSE(window->loginRetrySheet()->isVisible());

  // The new wizard's own step two counts its own searches only.
  ASSERT_NO_FATAL_FAILURE(continueFromStepOne(false, QString()));
  const quint64 secondRun = window->run();
  ASSERT_TRUE(processEventsUntil([&] { return window->loginRetrySheet()->isVisible(); }, kDeadline));
  // The refusal only drops the icq account. The search still takes its place in the count, and
  // step two can complete.
  window->loginRetrySheet()->reject();
  ASSERT_TRUE(processEventsUntil([&] { return window->stepTwoComplete(); }, kDeadline));
  EXPECT_EQ(window->searchesStarted(), changes.value(secondRun));
  EXPECT_EQ(window->searchesEnded(), ends.value(secondRun));
  EXPECT_EQ(window->searchesStarted(), 2);
}

// The seed fixes the figures at the end: bob through msn and carol through the address book are
// added, which makes 2. Of the two who can be invited, Gina is unticked and Ida is left, which
// makes 1.
TEST_F(FindFriendsWizardTest, ThroughAllFiveSteps) {
  ASSERT_NO_FATAL_FAILURE(openWizard());
  ASSERT_EQ(window->networksModel()->rowCount(), 2);
  EXPECT_TRUE(window->networksStatus()->isHidden());
  shot("findfriends-1-networks");
  ASSERT_NO_FATAL_FAILURE(continueFromStepOne(true));
  EXPECT_EQ(window->stack()->accessibleName(), QStringLiteral("Step 2 of 5: Finding your friends"));

  // icq had no password: the service has nothing to register, the retry
  // sheet asks for it; the registration then passes the captcha with the token.
  ASSERT_TRUE(processEventsUntil([&] { return window->loginRetrySheet()->isVisible(); }, kDeadline));
  EXPECT_EQ(window->loginRetrySheet()->windowTitle(), QStringLiteral("icq"));
  // The icq row was not edited in this test, so the name is the one that came with the row.
  EXPECT_EQ(window->loginRetryUsername()->text(), QStringLiteral("12345678"));
  EXPECT_TRUE(window->loginRetryPassword()->text().isEmpty());
  window->loginRetryPassword()->setText(kIcqPassword);
  EXPECT_FALSE(screenshots::save(window->loginRetrySheet(), kGroup, "findfriends-2-retry-sheet").isEmpty());
  QTest::keyClick(window->loginRetryPassword(), Qt::Key_Return);
  ASSERT_TRUE(processEventsUntil([&] { return window->stepTwoComplete(); }, kDeadline));
  // Step two completes on its searches, so the registration repeated from the sheet is awaited
  // separately, first at the service and then in the log.
  ASSERT_TRUE(processEventsUntil([&] { return requests("metaIM/registerNetwork", "network", "icq") == 1; }, kDeadline));
  ASSERT_TRUE(processEventsUntil(
      [&] { return window->completedActionDescriptions().contains(QStringLiteral("Added ICQ account")); }, kDeadline));
  // One search for each network; the address book was searched too but is not part of this count.
  EXPECT_EQ(window->searchesStarted(), 2);
  EXPECT_EQ(window->searchesEnded(), 2);
  const QStringList log = window->completedActionDescriptions();
  EXPECT_TRUE(log.contains(QStringLiteral("Added MSN account"))) << log.join(" | ").toStdString();
  // Carol and dave are both members, but dave is a contact already, so the book yields 1 and not
  // 2.
  EXPECT_TRUE(log.contains(QStringLiteral("Found 1 Velto5 contacts in your address book(s)")));
  EXPECT_TRUE(log.contains(QStringLiteral("Found 1 Velto5 contacts in your MSN account")));
  EXPECT_TRUE(log.contains(QString::fromUtf8("Finished. Click \u201CContinue\u201D button")));
  EXPECT_TRUE(window->continueButton(Step::StepTwo)->isEnabled());
  EXPECT_FALSE(window->stepTwoCancelButton()->isEnabled());
  EXPECT_EQ(window->findingFriendsProgress()->value(), window->findingFriendsProgress()->maximum());
  shot("findfriends-2-searched");

  window->continueButton(Step::StepTwo)->setFocus();
  pressReturn();
  ASSERT_EQ(window->step(), Step::StepThree);
  // bob through msn, carol through the address book (dave is a contact already).
  QStringList found;
  for (const QVariant& r : window->foundFriendsModel()->records()) found.append(r.toMap().value("jabberId").toString());
  // Sorted, because the order of the rows may depend on which search ended first.
  found.sort();
  EXPECT_EQ(found, (QStringList{"bob@velto.test", "carol@velto.test"}));
  shot("findfriends-3-members");
  // View Profile asks the program once per selected member.
  QSignalSpy profiles(window.data(), &FindFriendsWindowController::viewProfileRequested);
  window->foundFriendsTable()->selectAll();
  window->stepThreeViewProfile();
  QStringList viewed;
  for (const QList<QVariant>& args : profiles) viewed << args.at(0).toString();
  viewed.sort();
  EXPECT_EQ(viewed, found);
  // Return now adds both members although no row is selected, so the selection plays no part in
  // who is added.
  window->foundFriendsTable()->clearSelection();
  pressReturn();
  ASSERT_EQ(window->step(), Step::StepFour);
  // The requests are already out when step four shows, without a wait in between, although their
  // answers are set to come later.
  QStringList added = additions.ids();
  added.sort();
  EXPECT_EQ(added, found);
  for (const FakeContactRequests::Addition& a : additions.additions) {
    EXPECT_EQ(a.groups, QStringList{"Contacts"});
    EXPECT_FALSE(a.nickName);
    EXPECT_FALSE(a.inResponseToAddRequest);
  }

  // Ida on icq and Gina on msn; Gina is left out.
  ASSERT_EQ(window->inviteFriendsModel()->rowCount(), 2);
  for (int row = 0; row < 2; ++row) {
    const QModelIndex index = window->inviteFriendsModel()->index(row, 0);
    // The row is picked by its id, because the order of Ida and Gina is not fixed.
    if (index.data(FindFriendsRecordsModel::RecordRole).toMap().value("jabberId") == "gina@hotmail.test") {
      ASSERT_TRUE(window->inviteFriendsModel()->setData(index, Qt::Unchecked, Qt::CheckStateRole));
    }
  }
  window->inviteMessage()->setText("Come and talk to me");
  shot("findfriends-4-invite");
  window->continueButton(Step::StepFour)->setFocus();
  pressReturn();
  // Step five comes only when the invitation has ended at the service, so it has to be waited for.
  ASSERT_TRUE(processEventsUntil([&] { return window->step() == Step::StepFive; }, kDeadline));
  EXPECT_EQ(requests("findafriend/findAFriend", "invite", "123456"), 1);
  EXPECT_EQ(requests("findafriend/findAFriend", "invite", "gina@hotmail.test"), 0);
  EXPECT_EQ(window->addedContacts(), 2);
  EXPECT_EQ(window->invitedContacts(), 1);
  EXPECT_EQ(window->summary()->text(),
            "Congratulations you have added [2] of your friends as Velto5 contacts and invited [1] of your friends to "
            "join you on Velto5.\nUse these buttons below to help you get started using Velto5.");
  shot("findfriends-5-summary");

  // Shown again: the same counts.
  window->hide();
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(window->addedContacts(), 2);
  EXPECT_EQ(window->invitedContacts(), 1);
  window->stepFiveMakeTestCall();
  EXPECT_EQ(testCalls->count(), 1);

  // The cells and labels are checked while the window exists. The log is read after it has closed,
  // so that what is written on closing is covered too.
  expectNoPasswordShown();
  window->close();
  ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
  expectNoPasswordLogged();
}

// Escape at each step: it closes the wizard, except while step two searches,
// where it is the Cancel button. After that cancel the searches' results are
// not taken, yet the invitation's end still brings step five.
class FindFriendsCancelTest : public FindFriendsWizardTest, public ::testing::WithParamInterface<Step> {};

// One body serves all five steps: it goes forward to the step in question, presses Escape there
// and returns.
TEST_P(FindFriendsCancelTest, EscapeAtTheStep) {
  const Step at = GetParam();
  ASSERT_NO_FATAL_FAILURE(openWizard());
  // The suite's test names are built from the same sum, so a picture can be matched to its test.
  const QString name = QStringLiteral("findfriends-cancel-at-%1").arg(int(at) + 1);
  if (at == Step::StepOne) {
    shot(name);
    pressEscape();
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
    return;
  }
  // The searches hang at the service until released.
  sim->setFault("findafriend/findAFriend", testbed::SimFault::kStall);
  ASSERT_NO_FATAL_FAILURE(continueFromStepOne(false, QString()));
  ASSERT_TRUE(processEventsUntil([&] { return window->loginRetrySheet()->isVisible(); }, kDeadline));
  window->loginRetrySheet()->reject();
  // At least one search has reached the service and hangs there, so the cancel below really falls
  // into a running search.
  ASSERT_TRUE(processEventsUntil([&] { return requests("findafriend/findAFriend") >= 1; }, kDeadline));
  if (at == Step::StepTwo) shot(name);
  // The retry sheet was the active window, so the wizard and its Cancel button are brought back
  // before the key is sent.
  window->activateWindow();
  window->stepTwoCancelButton()->setFocus();
  pressEscape();
  // Here Escape leads on to step three and does not close the window.
  ASSERT_EQ(window->step(), Step::StepThree);
  EXPECT_TRUE(window->userCanceled());
  EXPECT_FALSE(window->stepTwoCancelButton()->isEnabled());
  // Released: both searches end, and nothing of theirs reaches the wizard.
  sim->clearFault("findafriend/findAFriend");
  // One end for each network. The fixture's counter is used because the window no longer takes
  // these results.
  ASSERT_TRUE(processEventsUntil([&] { return searchEnds == 2; }, kDeadline));
  // Another turn lets whatever is still queued reach the window before its lists are checked for
  // being empty.
  QApplication::processEvents();
  EXPECT_EQ(window->foundFriendsModel()->rowCount(), 0);
  EXPECT_EQ(window->inviteFriendsModel()->rowCount(), 0);
  // The window is still open at this point, and TearDown deletes it.
  if (at == Step::StepTwo) return;
  if (at == Step::StepThree) {
    shot(name);
    pressEscape();
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
    return;
  }
  // Nobody was found, and step three can still be continued.
  pressReturn();
  ASSERT_EQ(window->step(), Step::StepFour);
  if (at == Step::StepFour) {
    // The invitation goes out, the wizard goes away before it ends.
    window->stepFourContinue();
    shot(name);
    pressEscape();
    // Both are needed: the window has gone, and the invitation it sent still ran to its end
    // without it.
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull() && invitationEnds == 1; }, kDeadline));
    return;
  }
  window->continueButton(Step::StepFour)->setFocus();
  pressReturn();
  ASSERT_TRUE(processEventsUntil([&] { return window->step() == Step::StepFive; }, kDeadline));
  shot(name);
  pressEscape();
  ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(EachStep, FindFriendsCancelTest,
                         ::testing::Values(Step::StepOne, Step::StepTwo, Step::StepThree, Step::StepFour,
                                           Step::StepFive),
                         [](const ::testing::TestParamInfo<Step>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and each has to be unique in the suite.
                           return "Step" + std::to_string(int(info.param) + 1);
                         });

// The service offers one network and the address book is not searched: step
// two still completes once that network's search ended.
class FindFriendsOneNetworkTest : public FindFriendsWizardTest {
 protected:
  void SetUp() override {
    FindFriendsWizardTest::SetUp();
    // A failure or skip in the base SetUp ends only that call. Without this check the next line
    // could use a simulator that was not started.
    if (HasFatalFailure() || IsSkipped()) return;
    // Replaces the list of networks before openWizard() asks for it, so the table has the msn row
    // alone.
    sim->setReply("metaIM/activeNetworks",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n<data><err>0</err><msg></msg>"
                  "<metaIM><supportedNetworks>"
                  "<network><account_type>msn</account_type><description>MSN</description>"
                  "<sample_username>someone@hotmail.com</sample_username></network>"
                  "</supportedNetworks></metaIM></data>\n</xml>\n");
  }
};

TEST_F(FindFriendsOneNetworkTest, StepTwoCompletes) {
  ASSERT_NO_FATAL_FAILURE(openWizard());
  ASSERT_EQ(window->networksModel()->rowCount(), 1);
  ASSERT_NO_FATAL_FAILURE(continueFromStepOne(false, QString()));
  ASSERT_TRUE(processEventsUntil([&] { return window->stepTwoComplete(); }, kDeadline))
      << window->searchesStarted() << " started, " << window->searchesEnded() << " ended";
  EXPECT_EQ(window->searchesStarted(), 1);
  // The msn account was given its password in step one, and there is no icq row to ask about.
  EXPECT_FALSE(window->loginRetrySheet()->isVisible());
  shot("findfriends-one-network");
}

}  // namespace
}  // namespace velto
