// The call windows under Xvfb: the incoming-call window (never activated, no
// default button, peer text plain, kept on a visible screen), the call
// window (options recomputed, debounced volumes, marks), the call panel and
// the conference view. A picture of each state goes to screenshots/calls.
#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QCompleter>
#include <QMenu>
#include <QSortFilterProxyModel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <QStandardItemModel>

#include <gtest/gtest.h>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/ConferenceFormatter.h"
#include "app/calls/ConferenceViewController.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/core/calls/CurrentCall.h"
#include "app/calls/SearchCallField.h"
#include "app/calls/WindowPlacement.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/VXToolbarItem.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "app/core/session/ContactListModel.h"
#include "tests/app/support/FakeCallRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeProgramState.h"
#include "tests/app/support/FakeSessionState.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

// Exercises the call windows, the call panel, the conference view and the search field, with fakes
// for preferences, session, requests and contacts. A typical test hands a widget a CurrentCall or
// types into it, then reads back texts, button states and signals; tables of cases cover the
// functions that need no window. Call state goes in whole through setCall, so a test moves on by
// changing its copy and setting it again. Where an effect comes later, such as a stored volume,
// the test runs the event loop until it shows.
const QString kGroup = QStringLiteral("calls");

// The image is encoded straight into the byte array behind the buffer, so a test has a valid
// picture of a known size without a file on disk.
QByteArray pngOf(const QSize& size, const QColor& color) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Another window takes the focus first, because only then can the test show that the incoming-call
// panel leaves it there. The same panel then gets a caller, a subject and three profiles in turn,
// and each step builds on the lines left by the one before.
TEST(IncomingCallWindowTest, FloatsWithoutTakingTheFocusAndShowsPeerTextPlain) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  QLineEdit other;
  other.setWindowTitle(QStringLiteral("elsewhere"));
  other.show();
  other.activateWindow();
  // Without this wait the later check of the active window could fail just because this window had
  // not become active yet.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

  CallNotifyWindowController window(settings);
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Tool));
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
  // In a Qt dialog, Return presses a default or auto-default button, so neither property may be
  // set on a button that could answer a call.
  for (QPushButton* b : window.findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->isDefault());
    EXPECT_FALSE(b->autoDefault());
    EXPECT_FALSE(b->accessibleName().isEmpty());
  }
  QSignalSpy accepted(&window, &CallNotifyWindowController::accepted);
  window.setCaller(QStringLiteral("bob"));
  window.setSubjectLine(QStringLiteral("\u201C<b>lunch</b> & <i>more</i>\u201D"));
  window.setAccountLine(QStringLiteral("Velto5 Network"));
  window.showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Activation arrives from the window system with a delay. Checking at once could miss a panel
  // that takes the focus a moment after it is shown.
  QTest::qWait(100);
  EXPECT_EQ(QApplication::activeWindow(), &other);
  // A Return typed where the user was typing answers nothing.
  QTest::keyClick(&other, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 0);
  for (QLabel* label : window.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(window.secondLine(), QStringLiteral("\u201C<b>lunch</b> & <i>more</i>\u201D"));
  // Top right of the screen, inside it.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.contains(window.frameGeometry()));
  EXPECT_GT(window.x(), area.center().x());
  screenshots::save(&window, kGroup, QStringLiteral("incoming-ringing"));

  // The caller's profile: the location takes the second line, the subject the third.
  window.setProfile(QStringLiteral("???"), QString(), {});
  EXPECT_EQ(window.callerText(), QStringLiteral("bob"));
  window.setProfile(QStringLiteral("Bob Builder"), CallNotifyWindowController::locationText("Oslo", "", "Norway"),
                    pngOf(QSize(300, 200), QColor(40, 120, 200)));
  EXPECT_EQ(window.callerText(), QStringLiteral("Bob Builder"));
  EXPECT_EQ(window.secondLine(), QStringLiteral("Oslo, Norway"));
  EXPECT_EQ(window.thirdLine(), QStringLiteral("\u201C<b>lunch</b> & <i>more</i>\u201D"));
  // The picture given is 300 by 200, so it is not square and both sides are checked against the
  // limit.
  EXPECT_LE(window.picture().width(), CallNotifyWindowController::kPictureSize);
  EXPECT_LE(window.picture().height(), CallNotifyWindowController::kPictureSize);
  // A broken picture keeps the one shown.
  const QImage before = window.picture();
  window.setProfile(QString(), QString(), QByteArray("not a picture"));
  EXPECT_EQ(window.picture(), before);
  screenshots::save(&window, kGroup, QStringLiteral("incoming-with-profile"));
  QTest::mouseClick(window.acceptButton(), Qt::LeftButton);
  EXPECT_EQ(accepted.count(), 1);
}

// A caller's name and subject are drawn on their lines as the caller wrote
// them: no extra lines over the name, nothing reordered or hidden.
TEST(IncomingCallWindowTest, ACallersTextStaysOnItsLines) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallNotifyWindowController window(settings);
  CurrentCall call;
  // The subject mixes line and paragraph separators, a carriage return with a line feed, a
  // right-to-left override, an isolate opener and a zero-width space. The run of breaks after
  // "Lunch?" has to become a single space, and the invisible characters have to vanish.
  call.callSubject = QString::fromUcs4(U"Lunch?\u2028\u2029\r\nwith the \u202Eboss\u2066\u200B");
  window.setCaller(QString::fromUcs4(U"+1 555\n0100"));
  window.setSubjectLine(call.subjectLine());
  window.setProfile(QString::fromUcs4(U"al\u200Bice\u202E\u2029Admin"), QString(), {});
  window.showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.callerText(), QStringLiteral("alice Admin"));
  // The pair U+2068 and U+2069 is added by subjectLine inside the quotation marks. It isolates the
  // direction of the caller's text from the text around it; the isolate opener the caller sent is
  // gone.
  EXPECT_EQ(window.secondLine(), QString::fromUcs4(U"\u201C\u2068Lunch? with the boss\u2069\u201D"));
  for (const QString& line : {window.callerText(), window.secondLine()}) {
    // The listed characters all fit in one UTF-16 unit, so the cast to char16_t loses nothing.
    for (char32_t bad : {U'\n', U'\r', U'\u2028', U'\u2029', U'\u202E', U'\u200B'})
      EXPECT_FALSE(line.contains(QChar(char16_t(bad)))) << line.toStdString();
  }
  screenshots::save(&window, kGroup, QStringLiteral("incoming-hostile-text"));
  // A subject that shows nothing is none.
  call.callSubject = QString::fromUcs4(U"\u200B\u2029");
  // The zero-width space is dropped and the separator leaves only blank space, so the fixed text
  // is returned, without quotation marks or isolates.
  EXPECT_EQ(call.subjectLine(), QStringLiteral("no subject"));
  // Setting the caller again replaces the profile name "alice Admin" on the line, and the newline
  // in the number becomes one space.
  window.setCaller(QString::fromUcs4(U"+1 555\n0100"));
  EXPECT_EQ(window.callerText(), QStringLiteral("+1 555 0100"));
}

// Empty parts leave no stray separator behind. With all three parts the country follows the state
// after two spaces, as in "Austin, TX  USA"; when the city or the state is missing, the two that
// remain are joined by a comma, as in "Oslo, Norway". Three empty parts give an empty line.
TEST(IncomingCallWindowTest, LocationLines) {
  const struct {
    const char *city, *state, *country, *line;
  } cases[] = {{"Austin", "TX", "USA", "Austin, TX  USA"}, {"Oslo", "", "Norway", "Oslo, Norway"},
               {"", "Bavaria", "Germany", "Bavaria, Germany"}, {"", "", "Peru", "Peru"}, {"Lima", "", "", "Lima"},
               {"", "", "", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(CallNotifyWindowController::locationText(c.city, c.state, c.country), QString::fromUtf8(c.line)) << c.line;
}

// Two windows share one set of preferences: the first leaves an off-screen frame there, and the
// second has to open where the user can see it.
TEST(IncomingCallWindowTest, AFrameSavedOffScreenComesBackOntoAVisibleScreen) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  {
    CallNotifyWindowController first(settings);
    // The position is set again after showing, because showPanel may move the window and the frame
    // to be saved must be the off-screen one.
    first.move(-5000, 9000);
    first.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first));
    // A drag saves where it ended (here: far off every screen).
    first.move(-5000, 9000);
    // The geometry is binary, so it is stored as base64 text under the window's own key. Writing
    // it here takes the place of a drag by the user.
    prefs.setValue(CallNotifyWindowController::kFrameKey, first.saveGeometry().toBase64().toStdString());
  }
  CallNotifyWindowController second(settings);
  second.showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(area.intersects(second.geometry())) << second.geometry().x() << "," << second.geometry().y();
  // The window above only has to overlap the screen, but the clamped rectangle of 300 by 150 has
  // to lie wholly inside it.
  EXPECT_TRUE(area.contains(calls::clampToVisibleScreen(QRect(-5000, 9000, 300, 150))));
}

// A call counts as connected when connectedAt is set, beside isCallActive. The subject carries
// markup so that a window which interpreted it would fail the text checks. The call is returned by
// value, so each test changes its own copy.
CurrentCall connectedCall() {
  CurrentCall call;
  call.token = 7;
  call.isCallActive = true;
  call.callID = QStringLiteral("c1");
  call.callNumber = QStringLiteral("bob");
  call.callSubject = QStringLiteral("<b>plans</b>");
  call.connectedAt = QDateTime::currentDateTimeUtc();
  return call;
}

// validateOption is called without a window, so the rules for each option are tested on plain
// state. Held and video both start as copies of the active state, and so differ from it only in
// the fields set after the copy. Being held and muted at once lets one state serve the rows for
// Hold, Mute and Record.
TEST(CallWindowTest, OptionsFollowTheCall) {
  using O = CallWindowController::Option;
  using S = CallWindowController::OptionState;
  CallWindowController::CallState idle;
  CallWindowController::CallState active;
  active.active = true;
  CallWindowController::CallState held = active;
  held.onHold = true;
  held.muted = true;
  CallWindowController::CallState video = active;
  video.videoSupported = true;
  video.inVideoMode = true;
  const struct {
    O option;
    CallWindowController::CallState state;
    S expected;
  } cases[] = {
      {O::Record, idle, {false, false, false, true}},   {O::Hold, idle, {false, false, false, false}},
      {O::HangUp, idle, {false, false, false, true}},   {O::Chat, idle, {false, false, false, false}},
      {O::Profile, idle, {false, false, false, true}},  {O::Record, active, {true, true, false, false}},
      {O::Record, held, {true, false, false, false}},   {O::Hold, held, {true, true, true, false}},
      {O::Mute, held, {true, true, true, false}},       {O::VideoCall, active, {false, false, false, false}},
      {O::VideoCall, video, {true, true, true, false}}, {O::FullScreen, active, {false, false, false, true}},
      {O::FullScreen, video, {true, true, false, false}},
  };
  // Record shows the effect of a hold: its second flag is true for the active state and false for
  // the held one, while Hold keeps that flag true so the call can be resumed.
  for (const auto& c : cases)
    EXPECT_EQ(CallWindowController::validateOption(c.option, c.state), c.expected) << static_cast<int>(c.option);
}

// The same window goes through three calls: one still being placed, a connected one that costs
// credit, and a free, encrypted one on hold. Items hidden in the first state have to return in the
// second, which would fail if the menu were worked out only once.
TEST(CallWindowTest, MenuItemsComeBackWhenTheCallConnectsAndControlsAreNamed) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  CurrentCall calling;
  calling.token = 7;
  calling.isCallActive = true;
  calling.callNumber = QStringLiteral("bob");
  window.setCall(calling);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The menu's items are recomputed when it is about to open. Emitting the signal by hand triggers
  // that without opening a popup.
  emit window.optionsMenu()->aboutToShow();
  // The call is active but has no connectedAt, and that alone keeps Hang Up hidden here; the
  // connected call below shows it.
  EXPECT_FALSE(window.action(CallWindowController::Option::HangUp)->isVisible());
  EXPECT_FALSE(window.videoToolbarAction()->isEnabled());
  EXPECT_EQ(window.durationText(), QStringLiteral("Calling\u2026"));
  screenshots::save(&window, kGroup, QStringLiteral("callwindow-calling"));

  CurrentCall call = connectedCall();
  call.isTollCall = true;
  window.setCall(call);
  window.setCallDuration(QStringLiteral("00:01:05"));
  window.setPeerQuality(50, true);
  emit window.optionsMenu()->aboutToShow();
  EXPECT_TRUE(window.action(CallWindowController::Option::HangUp)->isVisible());
  EXPECT_TRUE(window.action(CallWindowController::Option::Record)->isEnabled());
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Call with bob"));
  EXPECT_EQ(window.subjectText(), QStringLiteral("\u201C\u2068<b>plans</b>\u2069\u201D"));
  EXPECT_EQ(window.durationText(), QStringLiteral("Duration: 00:01:05"));
  EXPECT_EQ(window.tollToolTip(), widgets::plainToolTip(QStringLiteral("This call uses Call Out credit")));
  EXPECT_EQ(window.peerQualityToolTip(),
            widgets::plainToolTip(QStringLiteral("Peer Network Quality: Good\nTransport: UDP")));
  // Widgets whose names begin with "qt_" are Qt's own helpers, such as a toolbar's extension
  // button, and are left out. A button or slider passes if it has either an accessible name or a
  // tooltip.
  for (QWidget* w : window.findChildren<QWidget*>())
    if ((qobject_cast<QAbstractButton*>(w) || qobject_cast<QSlider*>(w)) && !w->objectName().startsWith("qt_")) {
      EXPECT_FALSE(w->accessibleName().isEmpty() && w->toolTip().isEmpty()) << w->objectName().toStdString();
    }
  screenshots::save(&window, kGroup, QStringLiteral("callwindow-connected-toll"));

  call.isTollCall = false;
  call.callEncrypted = true;
  call.onHold = true;
  window.setCall(call);
  EXPECT_TRUE(window.lockShown());
  // A held call cannot be recorded, though the same call could be before the hold.
  EXPECT_FALSE(window.recordToolbarAction()->isEnabled());
  EXPECT_TRUE(window.holdToolbarAction()->isChecked());
  EXPECT_EQ(window.tollToolTip(), widgets::plainToolTip(QStringLiteral("This is a free call")));
  screenshots::save(&window, kGroup, QStringLiteral("callwindow-on-hold-encrypted"));
}

// Checks first which items the toolbar holds and in what order, then how each one is enabled for
// different calls. The final click depends on the state the last case leaves behind.
TEST(CallWindowTest, ToolbarItemsValidateThemselvesAgainstTheCall) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  CallWindowController window(CallWindowController::Parts{&settings, {}, {}});
  auto* bar = window.findChild<QToolBar*>(QStringLiteral("kVXCallWindowToolbar"));
  ASSERT_TRUE(bar);
  QStringList items;
  // Actions of other types are skipped. An item without an object name is listed by its text,
  // which is why "Options" stands among the identifiers.
  for (QAction* action : bar->actions())
    if (auto* item = qobject_cast<VXToolbarItem*>(action)) items << (item->objectName().isEmpty() ? item->text() : item->objectName());
  EXPECT_EQ(items, QStringList({"kChatToolbarIdentifier", "kToggleVideoToolbarIdentifier", "Options",
                                "kRecordToolbarSegment", "kHoldToolbarSegment"}));
  // The options item carries the named button with the options menu.
  auto* options = window.findChild<QToolButton*>(QStringLiteral("kActionToolbarIdentifier"));
  ASSERT_TRUE(options);
  EXPECT_EQ(options->menu(), window.optionsMenu());
  EXPECT_EQ(options->accessibleName(), QStringLiteral("Options"));
  auto* chat = window.findChild<VXToolbarItem*>(QStringLiteral("kChatToolbarIdentifier"));
  ASSERT_TRUE(chat);

  // Each validation asks the call again, whatever the items were set to.
  struct Case {
    bool active;
    bool video;
    bool onHold;
    const char* chatId;
    bool chatOn, videoOn, recordOn, holdOn;
  } cases[] = {
      {false, false, false, "", false, false, false, false},
      {true, false, false, "bob@example.org", true, false, true, true},
      {true, true, false, "bob@example.org", true, true, true, true},
      {true, true, true, "", false, true, false, true},
  };
  // Each row is a full state, and the rows share one window, so whatever an earlier row left
  // behind must not leak into the next.
  for (const Case& c : cases) {
    CurrentCall call = c.active ? connectedCall() : CurrentCall();
    call.isCallActive = c.active;
    call.videoSupported = c.video;
    call.onHold = c.onHold;
    if (!c.active) call.callNumber = QStringLiteral("bob");
    // Set the opposite of the expected state first: the validation decides.
    for (QAction* action : bar->actions())
      if (qobject_cast<VXToolbarItem*>(action)) action->setEnabled(!c.holdOn);
    // Chat depends on the contact's id as well as on the call: in the last row the call is active
    // but the id is empty, so chat is off.
    window.setCallContact(QString::fromLatin1(c.chatId));
    window.setCall(call);
    // The loop variable refers to the array element itself, so the pointer difference is the row's
    // index, printed when a check fails.
    const std::string at = std::to_string(&c - cases);
    EXPECT_EQ(chat->isEnabled(), c.chatOn) << at;
    EXPECT_EQ(window.videoToolbarAction()->isEnabled(), c.videoOn) << at;
    EXPECT_EQ(window.recordToolbarAction()->isEnabled(), c.recordOn) << at;
    EXPECT_EQ(window.holdToolbarAction()->isEnabled(), c.holdOn) << at;
    // The options button stays enabled even in the first row, where there is no active call.
    EXPECT_TRUE(options->isEnabled()) << at;
  }
  // A click on an enabled item's button acts.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy videos(&window, &CallWindowController::videoRequested);
  // A toolbar action is not a widget, so a real mouse click needs the button the toolbar made for
  // it. The last row supports video, and so leaves that button enabled.
  auto* videoButton = qobject_cast<QToolButton*>(bar->widgetForAction(window.videoToolbarAction()));
  ASSERT_TRUE(videoButton);
  QTest::mouseClick(videoButton, Qt::LeftButton);
  EXPECT_EQ(videos.count(), 1);
}

// Covers both halves of a volume change: storing it after the slider rests, and sending it to the
// call requests. Storing happens whether or not the user is logged in; sending needs a login.
TEST(CallWindowTest, VolumeIsStoredOncePerPauseAndPushedOnlyWhenLoggedIn) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  FakeSessionState session;
  session.loggedIn = false;
  FakeCallRequests requests;
  // A reference to the fake's own list, so volumes sent later show up here.
  const std::vector<std::pair<int, int>>& pushed = requests.volumes;
  CallWindowController window(CallWindowController::Parts{&settings, &session, &requests});
  // Saves are counted from here, so any made while the window was built do not matter.
  const int savesBefore = prefs.saveCount();
  // Six steps from 10 to 60 follow each other without the event loop running, so no timer can fire
  // between them and the save count must stay as it was.
  for (int v = 10; v <= 60; v += 10) window.inputVolumeSlider()->setValue(v);
  // Nothing stored while the slider moves; the text follows every step.
  EXPECT_EQ(prefs.saveCount(), savesBefore);
  ASSERT_TRUE(test::processEventsUntil([&] { return prefs.value("inputVolume").has_value(); }));
  EXPECT_EQ(prefs.integerValue("inputVolume"), 60);
  // Six steps end in one save with the last value, 60.
  EXPECT_EQ(prefs.saveCount(), savesBefore + 1);
  EXPECT_TRUE(pushed.empty());
  session.loggedIn = true;
  window.outputVolumeSlider()->setValue(33);
  ASSERT_TRUE(test::processEventsUntil([&] { return !pushed.empty(); }));
  // The first number of the pair is 0 for the output volume, the second is the slider's value. The
  // earlier 60 must not appear, since it was set while logged out.
  EXPECT_EQ(pushed, (std::vector<std::pair<int, int>>{{0, 33}}));
  EXPECT_EQ(prefs.integerValue("outputVolume"), 33);
}

// One panel is taken through no call, a ringing call, a recorded call, a held call and back to
// none. It is a child of the host, which deletes it.
TEST(CallPanelTest, StatesOfTheCall) {
  VELTO_REQUIRE_WINDOWS();
  QWidget host;
  auto* panel = new CallPanel(&host);
  host.resize(330, 90);
  panel->setGeometry(0, 0, 330, 90);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // isHidden reads the panel's own state, whereas isVisible would also depend on the host being
  // shown.
  EXPECT_TRUE(panel->isHidden());

  CurrentCall ringing;
  ringing.token = 3;
  ringing.callType = CallType::IncomingRinging;
  ringing.callNumber = QStringLiteral("<b>bob</b>");
  panel->setCall(ringing);
  EXPECT_FALSE(panel->isHidden());
  EXPECT_FALSE(panel->answerButton()->isHidden());
  EXPECT_FALSE(panel->holdButton()->isEnabled());
  // The number contains markup and has to appear letter for letter.
  EXPECT_EQ(panel->statusText(), QStringLiteral("Incoming call from <b>bob</b>"));
  screenshots::save(&host, kGroup, QStringLiteral("panel-ringing"));

  CurrentCall call = connectedCall();
  call.isRecordingCall = true;
  panel->setCall(call);
  panel->setDuration(QStringLiteral("00:00:12"));
  EXPECT_TRUE(panel->answerButton()->isHidden());
  EXPECT_TRUE(panel->recordButton()->isChecked());
  screenshots::save(&host, kGroup, QStringLiteral("panel-connected-recording"));
  call.isRecordingCall = false;
  call.onHold = true;
  call.isHoldAndMute = true;
  panel->setCall(call);
  EXPECT_FALSE(panel->recordButton()->isEnabled());
  EXPECT_TRUE(panel->muteButton()->isChecked());
  screenshots::save(&host, kGroup, QStringLiteral("panel-on-hold"));
  // The search also finds buttons that are hidden in the present state, so the answer button is
  // checked too.
  for (QToolButton* b : panel->findChildren<QToolButton*>()) EXPECT_FALSE(b->accessibleName().isEmpty());
  panel->setCall(CurrentCall());
  EXPECT_TRUE(panel->isHidden());
}

// Intermediate means that more typing can still complete the number, Invalid that it cannot. A
// dash is accepted only after the third digit, so "555-12" may go on while "55-51234" is refused.
// The last case uses Arabic-Indic digits, which Unicode counts as digits but this field does not
// accept.
TEST(ConferenceTest, TheNumberIsSevenDigitsWithAnOptionalDash) {
  ConferenceFormatter f;
  const struct {
    const char* text;
    QValidator::State state;
  } cases[] = {{"", QValidator::Intermediate},        {"555", QValidator::Intermediate},
               {"555-", QValidator::Intermediate},    {"555-12", QValidator::Intermediate},
               {"5551234", QValidator::Acceptable},   {"555-1234", QValidator::Acceptable},
               {"55512345", QValidator::Invalid},     {"555-12345", QValidator::Invalid},
               {"55-51234", QValidator::Invalid},     {"555a", QValidator::Invalid},
               {"555--", QValidator::Invalid},        {"١٢٣", QValidator::Invalid}};
  for (const auto& c : cases) {
    // validate takes its text by non-const reference, so each case needs a variable of its own.
    QString text = QString::fromUtf8(c.text);
    int pos = 0;
    EXPECT_EQ(f.validate(text, pos), c.state) << c.text;
  }
}

TEST(ConferenceTest, TheButtonDialsOnlyAWholeNumber) {
  VELTO_REQUIRE_WINDOWS();
  ConferenceViewController view;
  view.resize(330, 240);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  QSignalSpy dial(&view, &ConferenceViewController::dialRequested);
  // The keys go in one at a time and the validator refuses the "x", so the text stops at "555-12".
  QTest::keyClicks(view.numberField(), QStringLiteral("555-12x"));
  EXPECT_EQ(view.numberField()->text(), QStringLiteral("555-12"));
  EXPECT_FALSE(view.callButton()->isEnabled());
  screenshots::save(&view, kGroup, QStringLiteral("conference-partial"));
  // These digits complete "555-1234", which enables the button.
  QTest::keyClicks(view.numberField(), QStringLiteral("34"));
  EXPECT_TRUE(view.callButton()->isEnabled());
  QTest::keyClick(view.numberField(), Qt::Key_Return);
  ASSERT_EQ(dial.count(), 1);
  EXPECT_EQ(dial.at(0).at(0).toString(), QStringLiteral("1-222-555-1234"));
  screenshots::save(&view, kGroup, QStringLiteral("conference-complete"));
  // The field still holds a whole number, so it is the running call that disables the button.
  view.setCallState(true, false);
  EXPECT_FALSE(view.callButton()->isEnabled());
  screenshots::save(&view, kGroup, QStringLiteral("conference-during-call"));
}

// Return in the field and the button, in each state of the call: the
// bridge's dial string for an idle line (both number forms give one
// string), an answer while a call rings, nothing at all while one runs,
// the SIP message without a registration.
TEST(ConferenceTest, ReturnAndTheButtonInEachCallState) {
  VELTO_REQUIRE_WINDOWS();
  enum class State { Idle, Running, Ringing, NoSip };
  enum class Key { Return, Button };
  const struct Case {
    const char* what;
    State state;
    const char* typed;
    Key key;
    const char* dialled;  // nullptr: nothing dialled
    bool answered;
    bool message;
  } cases[] = {
      {"seven digits by Return", State::Idle, "5551234", Key::Return, "1-222-555-1234", false, false},
      {"seven digits by the button", State::Idle, "5551234", Key::Button, "1-222-555-1234", false, false},
      {"with the dash", State::Idle, "555-1234", Key::Return, "1-222-555-1234", false, false},
      {"a part of a number", State::Idle, "555123", Key::Return, nullptr, false, false},
      {"three, dash, three", State::Idle, "555-123", Key::Return, nullptr, false, false},
      {"Return during a call", State::Running, "5551234", Key::Return, nullptr, false, false},
      {"the button during a call", State::Running, "5551234", Key::Button, nullptr, false, false},
      {"Return while one rings", State::Ringing, "", Key::Return, nullptr, true, false},
      {"the button while one rings", State::Ringing, "5551234", Key::Button, nullptr, true, false},
      {"without SIP", State::NoSip, "5551234", Key::Return, nullptr, false, true},
  };
  // Each case gets a new view and session, so no text, call state or message carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConferenceViewController view;
    view.resize(330, 240);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    FakeSessionState session;
    session.sipRegistered = c.state != State::NoSip;
    view.setSession(&session);
    QTest::keyClicks(view.numberField(), QString::fromLatin1(c.typed));
    view.setCallState(c.state == State::Running, c.state == State::Ringing);
    // The spies are attached after the typing and the state change, so they count only what the
    // key or the button causes.
    QSignalSpy dial(&view, &ConferenceViewController::dialRequested);
    QSignalSpy answer(&view, &ConferenceViewController::answerRequested);
    // QAbstractButton::click does nothing on a disabled button, which is why the button during a
    // call dials nothing. While a call rings, the button answers even though a whole number has
    // been typed.
    if (c.key == Key::Return) QTest::keyClick(view.numberField(), Qt::Key_Return);
    else view.callButton()->click();  // as a click would, were the button enabled
    if (c.dialled) {
      ASSERT_EQ(dial.count(), 1);
      EXPECT_EQ(dial.at(0).at(0).toString(), QString::fromLatin1(c.dialled));
    } else {
      EXPECT_EQ(dial.count(), 0);
    }
    EXPECT_EQ(answer.count(), c.answered ? 1 : 0);
    // message() is null until the view has something to say, so the text may be read only when a
    // message is expected.
    ASSERT_EQ(view.message() != nullptr, c.message);
    if (c.message) {
      EXPECT_EQ(view.message()->text(), QStringLiteral("You must be logged into SIP to perform this action."));
      EXPECT_EQ(view.message()->textFormat(), Qt::PlainText);
      screenshots::save(view.message(), kGroup, QStringLiteral("conference-no-sip"));
    }
  }
  // The bridge forms, the dial string's own rule.
  EXPECT_EQ(ConferenceViewController::bridgeDialString(QStringLiteral("5551234")), QStringLiteral("1-222-555-1234"));
  EXPECT_EQ(ConferenceViewController::bridgeDialString(QStringLiteral("555-1234")), QStringLiteral("1-222-555-1234"));
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// The contact list as shown: a group of nine Bobs and Carol, a group
// listing Carol again, a contact the directory does not know, and Mum, a
// phone-book entry, outside any group.
struct SearchFixture {
  QLineEdit field;
  QStandardItemModel displayed;
  FakeContactDirectory contacts;
  FakeSessionState session;
  FakeProgramState program;
  // Declared last and so destroyed first, before the field, the model and the fakes it was given.
  std::unique_ptr<SearchCallField> search;

  // The id is stored under the chat id role as well as being the row's text. The caller appends
  // the item to a model or a parent item, which then owns it.
  static QStandardItem* row(const QString& id) {
    auto* item = new QStandardItem(id);
    item->setData(id, ContactListModel::ChatIdRole);
    return item;
  }
  SearchFixture() {
    // The session and the directory share one domain, so the Bobs count as local users and Carol,
    // at other.test, does not.
    session.domain = QStringLiteral("velto.test");
    contacts.domain = QStringLiteral("velto.test");
    auto* friends = new QStandardItem(QStringLiteral("Friends"));
    for (int i = 0; i < 9; ++i) {
      const QString id = QStringLiteral("bob%1@velto.test").arg(i);
      contacts.addContact(id, QStringLiteral("Bob %1").arg(i));
      friends->appendRow(row(id));
    }
    contacts.addContact(QStringLiteral("carol@other.test"), QStringLiteral("Carol"));
    friends->appendRow(row(QStringLiteral("carol@other.test")));
    displayed.appendRow(friends);
    auto* work = new QStandardItem(QStringLiteral("Work"));
    work->appendRow(row(QStringLiteral("carol@other.test")));
    // This id is never added to the directory, so the row has no contact behind it.
    work->appendRow(row(QStringLiteral("gone@velto.test")));
    displayed.appendRow(work);
    const QString mum = QStringLiteral("mum@") + contacts.contactDomains.phoneBookDomain;
    contacts.addContact(mum, QStringLiteral("Mum"));
    // The number to dial for Mum comes from this list in her profile and not from her id.
    contacts.profiles[mum][QStringLiteral("telephoneList")] =
        QVariantList{QVariantMap{{QStringLiteral("number"), QStringLiteral("+4755501234")}, {QStringLiteral("type"), 2}}};
    displayed.appendRow(row(mum));
    search = std::make_unique<SearchCallField>(
        &field, SearchCallField::Parts{.displayed = displayed, .contacts = contacts, .session = session, .program = program});
    field.resize(300, 28);
    field.show();
  }
};

TEST(SearchCallFieldTest, RowsComeFromTheShownListEachContactOnce) {
  SearchFixture f;
  QStringList rows, dials;
  for (const SearchCallField::Entry& e : f.search->entries()) {
    rows.append(SearchCallField::rowText(e));
    dials.append(e.dialString);
  }
  // Eleven rows are the nine Bobs, Carol and Mum: Carol's second listing and the unknown contact
  // are dropped.
  ASSERT_EQ(rows.size(), 11);
  EXPECT_EQ(rows.at(0), QStringLiteral("Bob 0 (bob0)"));  // the own domain's user name
  EXPECT_EQ(dials.at(0), QStringLiteral("bob0"));
  EXPECT_EQ(rows.at(9), QStringLiteral("Carol (carol@other.test)"));
  EXPECT_EQ(dials.at(9), QStringLiteral("carol@other.test"));
  EXPECT_EQ(rows.at(10), QStringLiteral("Mum"));  // a phone-book entry shows no id
  EXPECT_EQ(dials.at(10), QStringLiteral("+4755501234"));
}

TEST(SearchCallFieldTest, MatchesByNameOrIdInAnyCaseAtMostSixRowsShown) {
  VELTO_REQUIRE_WINDOWS();
  SearchFixture f;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.field));
  QTest::keyClicks(&f.field, QStringLiteral("BO"));
  // All nine matches stay in the model. The limit on visible items only bounds the height of the
  // popup, and the rest are reached by scrolling.
  EXPECT_EQ(f.search->matches()->rowCount(), 9);
  EXPECT_TRUE(f.search->completer()->popup()->isVisible());
  EXPECT_EQ(f.search->completer()->maxVisibleItems(), SearchCallField::kMaxRows);
  EXPECT_EQ(f.search->matches()->index(0, 0).data().toString(), QStringLiteral("Bob 0 (bob0)"));
  screenshots::save(f.search->completer()->popup(), kGroup, QStringLiteral("search-nine-matches"));
  f.field.clear();
  // Carol's name does not contain this text; she is found through the domain in her id, whatever
  // the case of the letters.
  QTest::keyClicks(&f.field, QStringLiteral("OTHER"));
  ASSERT_EQ(f.search->matches()->rowCount(), 1);
  EXPECT_EQ(f.search->matches()->index(0, 0).data().toString(), QStringLiteral("Carol (carol@other.test)"));
  // With the old text selected, the next keys replace it instead of adding to it.
  f.field.selectAll();
  QTest::keyClicks(&f.field, QStringLiteral("mu"));
  ASSERT_EQ(f.search->matches()->rowCount(), 1);
  EXPECT_EQ(f.search->matches()->index(0, 0).data().toString(), QStringLiteral("Mum"));
  // Two presses remove both letters of "mu", and an empty field closes the list.
  QTest::keyClick(&f.field, Qt::Key_Backspace);
  QTest::keyClick(&f.field, Qt::Key_Backspace);
  EXPECT_FALSE(f.search->completer()->popup()->isVisible());
}

TEST(SearchCallFieldTest, ChoosingCallsOnlyWhileNoCallRunsOrRings) {
  VELTO_REQUIRE_WINDOWS();
  SearchFixture f;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.field));
  QSignalSpy calls(f.search.get(), &SearchCallField::callRequested);
  QTest::keyClicks(&f.field, QStringLiteral("mum"));
  // The index counts the rows that match, not all entries: Mum is the last of eleven contacts but
  // row 0 once "mum" is typed.
  f.search->choose(0);
  ASSERT_EQ(calls.count(), 1);
  EXPECT_EQ(calls.at(0).at(0).toString(), QStringLiteral("+4755501234"));
  EXPECT_EQ(f.field.text(), QStringLiteral("+4755501234"));
  // During a call (or while one is placed or rings) the field is only filled.
  f.program.calling = true;
  f.field.clear();
  QTest::keyClicks(&f.field, QStringLiteral("carol"));
  f.search->choose(0);
  // The count is still 1, so choosing Carol placed no second call, though her address went into
  // the field.
  EXPECT_EQ(calls.count(), 1);
  EXPECT_EQ(f.field.text(), QStringLiteral("carol@other.test"));
  // Only Carol matches at this point, so row 5 does not exist.
  f.search->choose(5);  // out of range: nothing
  EXPECT_EQ(calls.count(), 1);
}

}  // namespace
}  // namespace velto
