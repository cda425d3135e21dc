// The Calls pane under Xvfb over the real facade and engine against the
// service simulator, judged by the simulator's request log: an unchanged
// close uploads nothing, a changed group uploads only itself (the raw number,
// never the shown one), a failed download or upload is shown at the tab and
// the service keeps its settings.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/bridge/KorvaneEngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionPrefsRequests.h"
#include "app/core/services/Settings.h"
#include "app/prefs/CallsPrefsViewController.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/PrefsPanes.h"
#include "app/prefs/VXPreferencesWindowController.h"
#include "base/Clock.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/SimulatorLogin.h"
#include "tests/support/EngineSimulator.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

using test::processEventsUntil;
// Runs the Calls pane in a real window while a logged-in engine talks to a simulated service.
// SetUp starts the simulator, logs in, and only then builds the request object on the controller's
// runner. A test opens the pane, lets a download finish, edits widgets through mouse and keys, and
// closes the window, since the close is what starts an upload. The outcome is read from three
// places: the pane's own groups and message lines, the requests the simulator logged, and a fresh
// download through the engine.
constexpr auto kCallsDeadline = std::chrono::seconds(60);

// Reads and writes share one operation name, so only the parameters tell them apart. A
// settings/getVoicemail request with neither vm_on nor vm_off is a download and gives false.
// Presence of the key decides; its value is not looked at.
bool isUpload(const testbed::LoggedRequest& r) {
  if (r.operation == "settings/getVoicemail") return r.count("vm_on") || r.count("vm_off");
  if (r.operation == "settings/getCallForwarding" || r.operation == "settings/getCallHunting") {
    return r.count("add") || r.count("cf_delete") || r.count("ch_delete");
  }
  return false;
}

// The member order matters: settings is built on preferences and session on settings, so each must
// be declared after the one it uses. The window is declared after them and is therefore destroyed
// before them, even if TearDown did not run to its end.
class CallsPaneTestbedTest : public ::testing::Test {
 protected:
  // A fatal failure inside a helper only leaves that helper. The wrapping macros turn it into a
  // return from SetUp, and gtest then skips the test body, so no test runs with a null controller.
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    // The two greetings given to alice here are what the pane's greeting list is later counted
    // against.
    ASSERT_NO_FATAL_FAILURE(testsupport::startEngineSimulator(
        "account alice alice-pw\n"
        "voicemail-file alice greet1.wav|Standard|The usual greeting|1001|1002\n"
        "voicemail-file alice greet2.wav|Holiday|Away for the holidays|1003|\n",
        sim, 20));
    ASSERT_NO_FATAL_FAILURE(test::logInAliceController(controller, receiver, kCallsDeadline));
    requests = std::make_unique<SessionPrefsRequests>(controller->runner());
    settings.registerDefaults();
    session.setClientStatus(velto::ClientStatus::LoggedIn);
    // The same name as the simulator's account. The groups are asked about uploads by user name,
    // as in needsUpload("alice").
    session.setSipUserName(QStringLiteral("alice"));
  }
  // The window goes first because its panes hold a pointer to the request object. The simulator
  // stops last, so the service is still there while the controller cleans up. gtest calls this
  // after a failed SetUp too, hence the check for a controller that was never made.
  void TearDown() override {
    window.reset();
    if (controller) {
      EXPECT_TRUE(controller->Cleanup(std::chrono::seconds(30)));
      controller.reset();
    }
    testsupport::stopEngineSimulator(sim);
  }

  // Returns null when no Calls pane is installed, so callers assert on the result. Otherwise the
  // voicemail download has ended on return, with success or with failure: the finished signal
  // comes in both cases, which the faulted download test relies on.
  CallsPrefsViewController* openPane() {
    PrefsContext c;
    c.settings = &settings;
    c.session = &session;
    c.requests = requests.get();
    window = std::make_unique<PreferencesWindowController>(c);
    installPreferencePanes(*window, c);
    auto* pane = dynamic_cast<CallsPrefsViewController*>(window->pane(QStringLiteral("Calls")));
    if (!pane) return nullptr;
    // Attached before the window is shown, because showing the pane starts the download and a
    // signal sent earlier would not be counted.
    QSignalSpy voicemail(pane, &CallsPrefsViewController::voicemailDownloadFinished);
    window->showPreferencesWindow(QStringLiteral("Calls"));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(processEventsUntil([&] { return voicemail.count() == 1; }, kCallsDeadline));
    return pane;
  }
  // Shows the forwarding tab and waits for its download.
  bool showForwarding(CallsPrefsViewController* pane) {
    // The spy comes before the tab change that starts the download. Use this once per user and
    // pane: showing the tab again downloads nothing, so a second call would wait out the deadline
    // and return false.
    QSignalSpy forwarding(pane, &CallsPrefsViewController::forwardingDownloadFinished);
    pane->tabView()->setCurrentIndex(1);
    return processEventsUntil([&] { return forwarding.count() == 1; }, kCallsDeadline);
  }
  void shot(const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(window.get(), QStringLiteral("prefs-calls"), name).isEmpty());
  }
  // Counts over the simulator's whole log, which reaches back to its start or to the last
  // clearRequests. A test that writes settings as preparation must clear the log first.
  int uploads() const {
    int n = 0;
    for (const auto& r : sim->requests()) n += isUpload(r) ? 1 : 0;
    return n;
  }
  // Closes the window and waits for `expected` uploads to be answered.
  void closeAndWait(CallsPrefsViewController* pane, int expected) {
    // Attached before the close, which is what starts the uploads. `expected` counts answers, one
    // per group, not requests to the service.
    QSignalSpy answered(pane, &CallsPrefsViewController::uploadFinished);
    window->close();
    EXPECT_TRUE(processEventsUntil([&] { return answered.count() == expected; }, kCallsDeadline));
    lastAnswers.clear();
    // Each answer becomes a pair of the tab it belongs to and whether the upload succeeded. The
    // list is emptied first, so it holds just the latest close.
    for (const auto& args : answered) lastAnswers.push_back({args.at(0).toInt(), args.at(1).toBool()});
  }

  PrefsContext callsContext() {
    PrefsContext c;
    c.settings = &settings;
    c.session = &session;
    c.requests = requests.get();
    return c;
  }
  // An action has no area to click; the toolbar makes a button for it, and that button is what the
  // mouse events need. The result is null if the section has no such button.
  QToolButton* sectionButton(VXPreferencesWindowController* w, const QString& id) {
    return qobject_cast<QToolButton*>(w->toolbar()->widgetForAction(w->sectionAction(id)));
  }
  void toolbarShot(QWidget* w, const QString& name) {
    QApplication::processEvents();
    EXPECT_FALSE(screenshots::save(w, QStringLiteral("prefs-calls"), name).isEmpty());
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::unique_ptr<SIPController> controller;
  std::unique_ptr<SessionPrefsRequests> requests;
  QObject receiver;
  platform::FakePreferences preferences;
  Settings settings{preferences};
  LoginSession session{settings};
  std::unique_ptr<PreferencesWindowController> window;
  std::vector<std::pair<int, bool>> lastAnswers;
};

// The baseline for the upload tests: both groups are downloaded, so both could be sent, yet
// neither was edited.
TEST_F(CallsPaneTestbedTest, AnUnchangedCloseUploadsNothing) {
  auto* pane = openPane();
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->greetingsPopUp()->count(), 2);
  EXPECT_TRUE(pane->voicemailBox()->isEnabled());
  shot("voicemail-downloaded");
  ASSERT_TRUE(showForwarding(pane));
  EXPECT_TRUE(pane->forwardingChoice(CallsPrefsViewController::kNoForwarding)->isChecked());
  shot("forwarding-off");
  // Showing the tab again for the same user downloads nothing more.
  pane->tabView()->setCurrentIndex(0);
  pane->tabView()->setCurrentIndex(1);
  // Read straight after the tab change with no event processing between, so a second download
  // would still be under way here.
  EXPECT_FALSE(pane->forwardingGroup().downloading());
  // Comparing generations proves that nothing was started without waiting for a request that
  // should not come. They must be taken after both downloads and before the close.
  const quint64 voicemail = pane->voicemailGroup().generation();
  const quint64 forwarding = pane->forwardingGroup().generation();
  window->close();
  // An upload would have begun at the close.
  EXPECT_EQ(pane->voicemailGroup().generation(), voicemail);
  EXPECT_EQ(pane->forwardingGroup().generation(), forwarding);
  EXPECT_EQ(uploads(), 0);
}

TEST_F(CallsPaneTestbedTest, AChangedForwardingUploadsOnlyItselfWithTheStoredNumber) {
  // The service forwards to a number it stores raw and shows formatted.
  auto* k = controller->korvane();
  // Written through the engine, past the pane, so the pane finds forwarding already on. This is
  // itself an upload with an `add`, so the log is cleared next; otherwise it would be counted with
  // the pane's own.
  ASSERT_TRUE(k->updateCallForwardingSettings(true, "15551230001").has_value());
  sim->clearRequests();
  auto* pane = openPane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(showForwarding(pane));
  EXPECT_TRUE(pane->forwardingChoice(CallsPrefsViewController::kForwarding)->isChecked());
  const QString shown = pane->forwardingNumberField()->text();
  // Only checked for being non-empty, since the display format is not this test's matter. The raw
  // number is checked below in the hunting request.
  EXPECT_FALSE(shown.isEmpty());
  shot("forwarding-on");
  // The click is placed near the left edge, on the indicator. By default QTest clicks the centre,
  // and a radio button stretched wider than its label does not react there.
  QTest::mouseClick(pane->forwardingChoice(CallsPrefsViewController::kHunting), Qt::LeftButton, {},
                    QPoint(8, pane->forwardingChoice(CallsPrefsViewController::kHunting)->height() / 2));
  ASSERT_TRUE(pane->forwardingChoice(CallsPrefsViewController::kHunting)->isChecked());
  EXPECT_EQ(settings.intValue("kCallForwardingType"), 1);
  shot("hunting-chosen");
  // One answer is expected although two requests go out: turning forwarding off and hunting on
  // belong to the same group.
  closeAndWait(pane, 1);
  ASSERT_EQ(lastAnswers.size(), 1u);
  EXPECT_EQ(lastAnswers[0], std::make_pair(int(CallsPrefsViewController::kForwardingTab), true));
  // Downloads are skipped, then the switch must show up as exactly two writes: one cf_delete for
  // forwarding and one add for hunting. If the displayed text were sent instead of the stored
  // digits, the alt_number check would fail.
  int forwardingOff = 0, huntingOn = 0;
  for (const auto& r : sim->requests()) {
    if (!isUpload(r)) continue;
    ASSERT_NE(r.operation, "settings/getVoicemail");
    if (r.operation == "settings/getCallForwarding") forwardingOff += r.count("cf_delete") ? 1 : 0;
    if (r.operation == "settings/getCallHunting" && r.count("add")) {
      ++huntingOn;
      EXPECT_EQ(r.param("alt_number"), "15551230001");
    }
  }
  EXPECT_EQ(forwardingOff, 1);
  EXPECT_EQ(huntingOn, 1);
  // Asks the service again, so the result does not rest on the pane's own view of its upload.
  const WebReply hunting = k->downloadCallHuntingSettings();
  ASSERT_TRUE(hunting.has_value());
  EXPECT_TRUE((*hunting)["call_hunting_on"].toBool());
}

TEST_F(CallsPaneTestbedTest, AFaultedDownloadIsShownAndNothingIsUploaded) {
  // Both faults are set before the pane opens, because opening starts the voicemail download. They
  // differ in kind: one reply is an error, the other cannot be read.
  sim->setFault("settings/getVoicemail", testbed::SimFault::kServiceError);
  sim->setFault("settings/getCallForwarding", testbed::SimFault::kMalformed);
  auto* pane = openPane();
  ASSERT_NE(pane, nullptr);
  // Our sentence for the refusal; the service's own text only in the log.
  EXPECT_EQ(pane->voicemailMessageLine()->text(),
            "Voicemail settings are not available now: the service refused the request.");
  EXPECT_FALSE(pane->voicemailBox()->isEnabled());
  // Without downloaded settings the group holds nothing to compare with, and the close below must
  // not send the pane's empty fields over the service's values.
  EXPECT_FALSE(pane->voicemailGroup().held());
  shot("voicemail-download-failed");
  ASSERT_TRUE(showForwarding(pane));
  EXPECT_FALSE(pane->forwardingMessageLine()->text().isEmpty());
  EXPECT_FALSE(pane->forwardingChoice(CallsPrefsViewController::kForwarding)->isEnabled());
  shot("forwarding-download-failed");
  window->close();
  EXPECT_EQ(uploads(), 0);
}

TEST_F(CallsPaneTestbedTest, AFailedUploadIsShownAndTheChangesKept) {
  auto* pane = openPane();
  ASSERT_NE(pane, nullptr);
  QTest::mouseClick(pane->smsBox(), Qt::LeftButton, {}, QPoint(8, pane->smsBox()->height() / 2));
  pane->smsAddressField()->setFocus();
  QTest::keyClicks(pane->smsAddressField(), "15550002222");
  // Both the ticked box and the typed digits are edits, and a dirty group is what the close sends.
  ASSERT_TRUE(pane->voicemailGroup().dirty());
  // The facade reads the current settings before it writes: that read fails.
  sim->setFault("settings/getVoicemail", testbed::SimFault::kServiceError);
  closeAndWait(pane, 1);
  ASSERT_EQ(lastAnswers.size(), 1u);
  EXPECT_EQ(lastAnswers[0], std::make_pair(int(CallsPrefsViewController::kVoicemailTab), false));
  EXPECT_FALSE(pane->voicemailMessageLine()->text().isEmpty());
  EXPECT_FALSE(pane->voicemailMessageLine()->text().contains("Simulated refusal"));
  EXPECT_TRUE(pane->smsBox()->isChecked());
  EXPECT_EQ(pane->smsAddressField()->text(), "15550002222");
  // The failed answer must leave the group marked for alice, as this is what makes the second
  // close send the same edits again.
  EXPECT_TRUE(pane->voicemailGroup().needsUpload("alice"));
  // Shown again for the picture and so that the second closeAndWait has an open window to close.
  window->showPreferencesWindow(QStringLiteral("Calls"));
  shot("voicemail-upload-failed");
  // The download on the next line uses the same operation, so the fault has to be lifted first.
  // That download then shows sms_on still false: the failed upload changed nothing at the service.
  sim->clearFault("settings/getVoicemail");
  const WebReply now = controller->korvane()->downloadVoicemailSettings();
  ASSERT_TRUE(now.has_value());
  EXPECT_FALSE((*now)["sms_on"].toBool());
  // The next close sends them again, and they arrive (formats as the service had them).
  closeAndWait(pane, 1);
  ASSERT_EQ(lastAnswers.size(), 1u);
  EXPECT_TRUE(lastAnswers[0].second);
  const WebReply after = controller->korvane()->downloadVoicemailSettings();
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE((*after)["sms_on"].toBool());
  EXPECT_EQ((*after)["sms_address"].toString(), "15550002222");
}

TEST_F(CallsPaneTestbedTest, AnUnreadableNumberIsRefusedAtTheField) {
  auto* pane = openPane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(showForwarding(pane));
  QTest::mouseClick(pane->forwardingChoice(CallsPrefsViewController::kForwarding), Qt::LeftButton, {},
                    QPoint(8, pane->forwardingChoice(CallsPrefsViewController::kForwarding)->height() / 2));
  pane->forwardingNumberField()->setFocus();
  // The message is expected right after the close with no waiting, because the number is turned
  // down in the pane before a request is made.
  QTest::keyClicks(pane->forwardingNumberField(), "12#$");
  window->close();
  EXPECT_FALSE(pane->forwardingMessageLine()->text().isEmpty());
  EXPECT_EQ(uploads(), 0);
  window->showPreferencesWindow(QStringLiteral("Calls"));
  shot("forwarding-number-refused");
}

TEST_F(CallsPaneTestbedTest, ToolbarWindowMakesOneCallsPaneOnlyWhileLoggedIn) {
  session.setClientStatus(velto::ClientStatus::Offline);
  // A QPointer, because this window deletes itself some time after its close, and the pointer then
  // turns null. The second call, with a fresh context, must give the same window.
  QPointer<VXPreferencesWindowController> w = VXPreferencesWindowController::sharedInstance(callsContext());
  EXPECT_EQ(VXPreferencesWindowController::sharedInstance(callsContext()), w.data());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  EXPECT_EQ(w->toolbar()->objectName(), "kPreferencesWindowToolbar");
  QStringList shown;
  for (QAction* a : w->toolbar()->actions()) shown.append(a->text());
  EXPECT_EQ(shown, VXPreferencesWindowController::sectionIdentifiers());
  ASSERT_NE(sectionButton(w, "Calls"), nullptr);
  EXPECT_FALSE(sectionButton(w, "Calls")->isEnabled());
  // Qt drops clicks on a disabled button. callsPane() staying null also shows that the pane is not
  // made before Calls can be opened.
  QTest::mouseClick(sectionButton(w, "Calls"), Qt::LeftButton);
  EXPECT_EQ(w->callsPane(), nullptr);
  toolbarShot(w, "toolbar-logged-out");

  session.setClientStatus(velto::ClientStatus::LoggedIn);
  // The test asks for the buttons to be checked again after the status change, before it relies on
  // Calls being enabled.
  w->validateToolbarItems();
  ASSERT_TRUE(sectionButton(w, "Calls")->isEnabled());
  QTest::mouseClick(sectionButton(w, "Calls"), Qt::LeftButton);
  CallsPrefsViewController* pane = w->callsPane();
  ASSERT_NE(pane, nullptr);
  QSignalSpy downloaded(pane, &CallsPrefsViewController::voicemailDownloadFinished);
  // The click above already started the download, before the spy existed. If it finished in
  // between, the signal was missed, and held() ends the wait instead.
  ASSERT_TRUE(processEventsUntil([&] { return downloaded.count() == 1 || pane->voicemailGroup().held(); },
                                 kCallsDeadline));
  QWidget* view = w->currentView();
  EXPECT_EQ(view, pane->paneView());
  EXPECT_EQ(w->windowTitle(), "Calls");
  // Twice: the same pane, nothing downloaded again; General leaves Calls on show.
  QTest::mouseClick(sectionButton(w, "Calls"), Qt::LeftButton);
  QTest::mouseClick(sectionButton(w, "General"), Qt::LeftButton);
  EXPECT_EQ(w->callsPane(), pane);
  EXPECT_EQ(w->currentView(), view);
  EXPECT_FALSE(pane->voicemailGroup().downloading());
  // The window has grown to the pane (the animation ends on its own).
  ASSERT_TRUE(processEventsUntil(
      [&] { return w->centralWidget()->height() >= view->sizeHint().height() && !view->graphicsEffect(); },
      kCallsDeadline));
  toolbarShot(w, "toolbar-calls");
  const quint64 generation = pane->voicemailGroup().generation();
  w->close();
  EXPECT_EQ(pane->voicemailGroup().generation(), generation);
  // Two separate steps: the shared instance is given up at the close itself, while the window
  // object goes later, once events are processed. A new window can thus be asked for in between.
  EXPECT_EQ(VXPreferencesWindowController::existingInstance(), nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return w.isNull(); }, kCallsDeadline));
  EXPECT_EQ(uploads(), 0);
}

TEST_F(CallsPaneTestbedTest, ToolbarWindowCloseUploadsOnlyTheChangedGroup) {
  QPointer<VXPreferencesWindowController> w = VXPreferencesWindowController::sharedInstance(callsContext());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.data()));
  w->switchToCalls();
  CallsPrefsViewController* pane = w->callsPane();
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(processEventsUntil([&] { return pane->voicemailGroup().held(); }, kCallsDeadline));
  // Forwarding is downloaded as well, so that it too could be uploaded. Otherwise its absence from
  // the log would prove nothing.
  QSignalSpy forwarding(pane, &CallsPrefsViewController::forwardingDownloadFinished);
  pane->tabView()->setCurrentIndex(1);
  ASSERT_TRUE(processEventsUntil([&] { return forwarding.count() == 1; }, kCallsDeadline));
  // The voicemail box must be on show again before the mouse can reach it.
  pane->tabView()->setCurrentIndex(0);
  QTest::mouseClick(pane->voicemailBox(), Qt::LeftButton, {}, QPoint(8, pane->voicemailBox()->height() / 2));
  ASSERT_TRUE(pane->voicemailGroup().dirty());
  w->close();
  // The condition asks for vm_on because the earlier download is in the log under the same
  // operation and would match by name alone.
  ASSERT_TRUE(sim->waitForRequest(
      [](const testbed::LoggedRequest& r) { return r.operation == "settings/getVoicemail" && r.count("vm_on"); },
      std::chrono::seconds(60)));
  // The pane outlives the window until its upload answers, then goes.
  ASSERT_TRUE(processEventsUntil([&] { return w.isNull(); }, kCallsDeadline));
  const WebReply now = controller->korvane()->downloadVoicemailSettings();
  ASSERT_TRUE(now.has_value());
  EXPECT_TRUE((*now)["voicemail_on"].toBool());
  // Goes over the complete log: any forwarding or hunting write, at whatever moment of the test,
  // fails here.
  for (const auto& r : sim->requests()) {
    if (isUpload(r)) {
      EXPECT_EQ(r.operation, "settings/getVoicemail");
    }
  }
}

}  // namespace
}  // namespace velto
