// The preferences window: panes by toolbar and keyboard, the remembered
// pane by its English key, the Calls pane's login rule, the size that
// follows the pane, closing, and the panes' keyboard walk and names.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/desktop/Autostart.h"
#include "app/prefs/GeneralPrefsPane.h"
#include "tests/app/core/FakeEngineFacade.h"
#include "tests/app/prefs/FakePrefsRequests.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

// A pane of a fixed size that records what the window sends it.
class RecordingPane : public PreferencePaneProtocol {
 public:
  RecordingPane(QString name, QSize size) : mName(std::move(name)), mSize(size) {}
  // If a Qt parent has already deleted the view, the QPointer reads null and this delete does
  // nothing. A view that is still alive is freed here.
  ~RecordingPane() override { delete mView.data(); }
  QWidget* paneView() override {
    // The view is made on the first request and handed out again after that. If it was destroyed
    // in between, the QPointer is null and a new one is built.
    if (!mView) {
      mView = new QWidget;
      mView->setFixedSize(mSize);
      auto* layout = new QVBoxLayout(mView);
      layout->addWidget(new QLabel(mName, mView));
    }
    return mView;
  }
  QString paneName() const override { return mName; }
  QString paneTitle() const override { return mName; }
  QIcon paneIcon() const override { return {}; }
  QString paneToolTip() const override { return {}; }
  void selectSubPane(int subPane) override { subPanes.push_back(subPane); }
  // The two kinds of unload are counted apart: preUnload(true) raises finals, preUnload(false)
  // raises replaced.
  void preUnload(bool final) override { (final ? finals : replaced)++; }

  std::vector<int> subPanes;
  int finals = 0;
  int replaced = 0;

 private:
  QString mName;
  QSize mSize;
  QPointer<QWidget> mView;
};

// Tests that need panes of known size, or a record of what the window sent, call
// makeWindowWithCalls() before shownWindow(). Otherwise shownWindow() finds no window and builds
// one with the standard panes alone.
class PreferencesWindowTest : public PrefsFixture {
 protected:
  // The standard panes, then a Calls pane and a tall one for the test.
  PreferencesWindowController& makeWindowWithCalls() {
    window = std::make_unique<PreferencesWindowController>(context());
    auto calls = std::make_unique<RecordingPane>(QStringLiteral("Calls"), QSize(400, 220));
    auto tall = std::make_unique<RecordingPane>(QStringLiteral("Tall"), QSize(400, 270));
    // Taken before the moves below hand the panes to the window. The pointers are good only while
    // that window lives, so after window.reset() they must not be used until makeWindowWithCalls()
    // has set them again.
    callsPane = calls.get();
    tallPane = tall.get();
    // Installed first, the recording pane takes the name from the real Calls pane.
    window->installPane(std::move(calls));
    installPreferencePanes(*window, context());
    window->installPane(std::move(tall));
    // Moves Calls to the place just before the last entry. With General, Accounts, Calls, Tall the
    // removal leaves three names, and the insert at index 3 - 1 = 2 gives General, Accounts,
    // Calls, Tall again, wherever Calls stood before.
    QStringList order = window->panesOrder();
    order.removeAll(QStringLiteral("Calls"));
    order.insert(order.size() - 1, QStringLiteral("Calls"));
    window->setPanesOrder(order);
    return *window;
  }
  RecordingPane* callsPane = nullptr;
  RecordingPane* tallPane = nullptr;
};

TEST_F(PreferencesWindowTest, EveryPaneByToolbarAndKeyboard) {
  setLoggedIn(true);  // the Calls pane too
  PreferencesWindowController& w = shownWindow();
  EXPECT_EQ(w.currentPaneName(), "General");
  EXPECT_TRUE(w.toolbar()->isVisible());
  const QStringList order = w.panesOrder();
  ASSERT_GE(order.size(), 3);
  EXPECT_EQ(order.mid(0, 2), QStringList({"General", "Accounts"}));
  for (int i = 0; i < order.size(); ++i) {
    const QString& name = order[i];
    // By the toolbar: a click on the pane's button.
    auto* button = qobject_cast<QToolButton*>(w.toolbar()->widgetForAction(w.paneAction(name)));
    // widgetForAction() gives null for an action that has no widget in the toolbar, so the test
    // stops here before the button is used.
    ASSERT_NE(button, nullptr) << name.toStdString();
    EXPECT_FALSE(button->accessibleName().isEmpty());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(w.currentPaneName(), name);
    EXPECT_EQ(w.windowTitle(), w.pane(name)->paneTitle());
    // The setting holds the pane's name, while the window title comes from paneTitle(). The two
    // are checked separately because only the name is a stable key.
    EXPECT_EQ(settings.stringValue(PreferencesWindowController::kLastPaneKey), name);
    prefsShot(&w, "pane-" + name.toLower());
  }
  // By the keyboard: Ctrl+1 .. Ctrl+n in the window.
  for (int i = order.size() - 1; i >= 0; --i) {
    // Index 0 is Ctrl+1 and index 8 is Ctrl+9; the sum names a digit key only that far. The
    // toolbar loop ended on the last pane, so the first press repeats the pane on show and each
    // later one has to switch.
    QTest::keyClick(&w, static_cast<Qt::Key>(Qt::Key_1 + i), Qt::ControlModifier);
    EXPECT_EQ(w.currentPaneName(), order[i]);
  }
}

TEST_F(PreferencesWindowTest, RestoresStoredPaneByEnglishKey) {
  // Written before the window exists. shownWindow() then builds it and asks for no pane by name,
  // so Accounts can only come from this setting.
  settings.setString(PreferencesWindowController::kLastPaneKey, QStringLiteral("Accounts"));
  PreferencesWindowController& w = shownWindow();
  EXPECT_EQ(w.currentPaneName(), "Accounts");
  EXPECT_TRUE(w.paneAction("Accounts")->isChecked());
}

TEST_F(PreferencesWindowTest, UnknownOrLoggedOutStoredPaneGivesGeneral) {
  struct Case {
    const char* stored;
    bool loggedIn;
    const char* shown;
  };
  // "Allgemein" is German for General and is no key, so it falls back like any unknown name. Calls
  // appears with both login states to show that the login decides, and Tall while logged out to
  // show that the rule does not reach other panes.
  for (const Case& c : {Case{"Keyboard", false, "General"}, Case{"", false, "General"},
                        Case{"Allgemein", false, "General"}, Case{"Calls", false, "General"},
                        Case{"Calls", true, "Calls"}, Case{"Tall", false, "Tall"}}) {
    SCOPED_TRACE(c.stored);
    // The old window goes first, so it cannot react to the next case's setting and login or write
    // over them. Settings and session belong to the fixture and carry over from case to case,
    // which is why both are set anew each time.
    window.reset();
    settings.setString(PreferencesWindowController::kLastPaneKey, QString::fromUtf8(c.stored));
    setLoggedIn(c.loggedIn);
    makeWindowWithCalls();
    PreferencesWindowController& w = shownWindow();
    EXPECT_EQ(w.currentPaneName(), c.shown);
    EXPECT_EQ(w.paneAction("Calls")->isEnabled(), c.loggedIn);
    EXPECT_TRUE(w.paneAction(c.shown)->isChecked());
    // Choosing the right pane is not enough: its content must also have been given room in the
    // window.
    EXPECT_GT(w.centralWidget()->height(), 0);
  }
  setLoggedIn(false);
}

TEST_F(PreferencesWindowTest, CallsPaneFollowsTheLogin) {
  setLoggedIn(false);
  makeWindowWithCalls();
  PreferencesWindowController& w = shownWindow();
  // Logged out: the button is off and a request for the pane is refused.
  EXPECT_FALSE(w.paneAction("Calls")->isEnabled());
  w.showPreferencesWindow(QStringLiteral("Calls"));
  EXPECT_EQ(w.currentPaneName(), "General");
  setLoggedIn(true);
  // setLoggedIn() changes only the session, so the test tells the window about the change itself,
  // here and after the logout.
  w.clientStatusChanged();
  ASSERT_TRUE(w.paneAction("Calls")->isEnabled());
  w.showPreferencesWindow(QStringLiteral("Calls"), 3);
  EXPECT_EQ(w.currentPaneName(), "Calls");
  // Exactly one entry: the sub-pane number is passed on once, and neither the opening nor the
  // refused request above reached the pane.
  EXPECT_EQ(callsPane->subPanes, std::vector<int>({3}));
  prefsShot(&w, "calls-logged-in");
  // The logout leaves no server settings on screen.
  setLoggedIn(false);
  w.clientStatusChanged();
  EXPECT_EQ(w.currentPaneName(), "General");
  // The switch to General unloads Calls once with final false, since the window itself stays open.
  EXPECT_EQ(callsPane->replaced, 1);
}

TEST_F(PreferencesWindowTest, SizeFollowsPaneWithTopEdgeKept) {
  setLoggedIn(true);
  makeWindowWithCalls();
  PreferencesWindowController& w = shownWindow(QStringLiteral("Calls"));
  ASSERT_EQ(w.currentPaneName(), "Calls");
  // Lets pending layout and resize events finish, so that the geometry taken next is the settled
  // one for Calls.
  QApplication::processEvents();
  const QRect before = w.geometry();
  QTest::mouseClick(w.toolbar()->widgetForAction(w.paneAction("Tall")), Qt::LeftButton);
  // Tall is 270 high and Calls 220, both 400 wide, so the window must grow by 270 - 220 = 50. The
  // new size may arrive over several events, hence the wait instead of a single check.
  ASSERT_TRUE(processEventsUntil([&] { return w.geometry().height() == before.height() + 50; }))
      << w.geometry().height() << " vs " << before.height();
  EXPECT_EQ(w.geometry().top(), before.top());
  // Equal limits mean the user cannot resize the window; they have to be moved along with each
  // pane's size.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  // The button of the pane on show does nothing; an unknown name keeps it.
  QTest::mouseClick(w.toolbar()->widgetForAction(w.paneAction("Tall")), Qt::LeftButton);
  // A second click must not unload and reload the pane, so no preUnload(false) may have reached
  // it.
  EXPECT_EQ(tallPane->replaced, 0);
  w.showPreferencesWindow(QStringLiteral("No Such Pane"));
  EXPECT_EQ(w.currentPaneName(), "Tall");
  EXPECT_FALSE(w.loadPreferencePaneNamed(QStringLiteral("No Such Pane")));
  setLoggedIn(false);
}

TEST_F(PreferencesWindowTest, ClosingUnloadsPanesAndAsksForServerSync) {
  makeWindowWithCalls();
  PreferencesWindowController& w = shownWindow();
  QSignalSpy sync(&w, &PreferencesWindowController::prefsNeedServerSync);
  w.close();
  EXPECT_EQ(sync.count(), 1);
  // Neither recording pane was ever on show here, as the window opened on General. The final
  // unload must still reach both of them, once each.
  EXPECT_EQ(callsPane->finals, 1);
  EXPECT_EQ(tallPane->finals, 1);
  // Kept: shown again on the same pane.
  w.showPreferencesWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.currentPaneName(), "General");
}

TEST_F(PreferencesWindowTest, PlaceIsRemembered) {
  PreferencesWindowController& w = shownWindow();
  w.move(130, 90);
  // The position is stored in answer to events after the move, so the test waits for the key to be
  // filled before reading it.
  ASSERT_TRUE(processEventsUntil([&] { return !settings.stringValue(PreferencesWindowController::kFrameKey).isEmpty(); }));
  const QString stored = settings.stringValue(PreferencesWindowController::kFrameKey);
  // With the window gone, shownWindow() has to build a new one, which can know the place only from
  // the settings.
  window.reset();
  PreferencesWindowController& again = shownWindow();
  // The stored form is "x y". The comparison uses the stored text and not 130 and 90, because a
  // window manager may place the window elsewhere than asked.
  EXPECT_EQ(QStringLiteral("%1 %2").arg(again.pos().x()).arg(again.pos().y()), stored);
}

// Tab walks every control of each pane, and each has an accessible name.
TEST_F(PreferencesWindowTest, TabWalksEveryFieldWithNames) {
  setLoggedIn(true);  // the Calls pane too
  PreferencesWindowController& w = shownWindow();
  for (const QString& name : w.panesOrder()) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(w.loadPreferencePaneNamed(name));
    QWidget* view = w.pane(name)->paneView();
    QList<QWidget*> expected;
    for (QWidget* child : view->findChildren<QWidget*>()) {
      // Keeps what Tab can stop at in this window. Parts inside a line edit, combo box or spin box
      // are left out because the outer control stands for them: a spin box's inner QLineEdit, for
      // example, is no stop of its own. The window() test drops children that live in a separate
      // window, such as a combo box's popup list.
      if (child->isVisibleTo(view) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus) &&
          child->window() == &w && !qobject_cast<QLineEdit*>(child->parentWidget()) &&
          !qobject_cast<QComboBox*>(child->parentWidget()) &&
          !qobject_cast<QAbstractSpinBox*>(child->parentWidget())) {
        // Tab reaches the checked button of a radio group; arrows the others.
        if (auto* radio = qobject_cast<QRadioButton*>(child); radio && !radio->isChecked()) continue;
        expected.append(child);
        EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
      }
    }
    // Must stop the test when nothing was found: the focus chain is a ring, and the search below
    // would circle it without end.
    ASSERT_FALSE(expected.isEmpty());
    QWidget* first = view->nextInFocusChain();
    while (!expected.contains(first)) first = first->nextInFocusChain();
    first->setFocus(Qt::TabFocusReason);
    // Focus is granted only once the window is active, which can take some events. Keys sent
    // before that would start from the wrong widget.
    ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == first; }));
    QSet<QWidget*> seen;
    // The limit ends the loop when a control cannot be reached, and leaves room for stops outside
    // the pane. With 4 controls that is at most 4 * 3 + 10 = 22 presses. The focused control is
    // noted before each press, so the starting one counts too.
    for (int i = 0; i < expected.size() * 3 + 10 && seen.size() < expected.size(); ++i) {
      if (expected.contains(QApplication::focusWidget())) seen.insert(QApplication::focusWidget());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (QWidget* control : expected) EXPECT_TRUE(seen.contains(control)) << control->accessibleName().toStdString();
  }
}

class GeneralPaneTest : public PrefsFixture {};

TEST_F(GeneralPaneTest, AutoAnswerReachesTheEngineOnlyWhileLoggedIn) {
  FakeEngineFacade facade;
  FakePrefsRequests requests(facade);
  window = std::make_unique<PreferencesWindowController>(context());
  PrefsContext c = context();
  // The fixture's context() sets no requests, so a test that watches engine calls adds the fake to
  // its own copy and installs the panes with that copy.
  c.requests = &requests;
  installPreferencePanes(*window, c);
  shownWindow();
  auto* general = pane<GeneralPrefsPane>("General");
  ASSERT_NE(general, nullptr);
  setLoggedIn(false);
  general->autoAnswerButton()->click();
  EXPECT_TRUE(settings.boolValue("autoAnswer"));
  EXPECT_EQ(facade.calls("setAutoAnswer"), 0);
  setLoggedIn(true);
  general->autoAnswerButton()->click();
  EXPECT_FALSE(settings.boolValue("autoAnswer"));
  // The first click stored the value on while logged out and sent nothing. A count of one after
  // the second click shows that logging in did not send the earlier change either; the one call
  // carries the new value, off.
  ASSERT_EQ(facade.calls("setAutoAnswer"), 1);
  EXPECT_FALSE(facade.arguments("setAutoAnswer").at(0).find("on")->toBool());
  setLoggedIn(false);
}

TEST_F(GeneralPaneTest, ChecksAndDoubleClickRuleAreStoredAtOnce) {
  // One value off and one on, both written before the window is built, so the buttons have to show
  // what is stored.
  settings.setBool("autoLogin", false);
  settings.setBool("preferChatOverVoice", true);
  shownWindow();
  auto* general = pane<GeneralPrefsPane>("General");
  EXPECT_FALSE(general->autoLoginButton()->isChecked());
  EXPECT_TRUE(general->preferChatButton()->isChecked());
  EXPECT_FALSE(general->autoLaunchButton()->isEnabled());  // no autostart in this run
  EXPECT_TRUE(general->autoLaunchButton()->text().contains("Velto5"));
  EXPECT_FALSE(general->autoLaunchButton()->text().contains("Mac"));
  QSignalSpy contacts(general, &GeneralPrefsPane::contactsChanged);
  general->autoLoginButton()->click();
  EXPECT_TRUE(settings.boolValue("autoLogin"));
  general->preferCallButton()->click();
  EXPECT_FALSE(settings.boolValue("preferChatOverVoice"));
  // The spy has watched both clicks, and together they may announce only one change.
  EXPECT_EQ(contacts.count(), 1);
}

TEST_F(GeneralPaneTest, MissingSaveFolderShowsDesktopAndKeepsTheSetting) {
  const QString desktop = QDir::homePath() + "/Desktop";
  struct Case {
    QString stored;
    QString shown;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile file(dir.path() + "/a-file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The first path does not exist, the second exists but is a file, and the third is a real
  // folder. Only the last may be shown as it is.
  for (const Case& c : {Case{dir.path() + "/gone", desktop}, Case{dir.path() + "/a-file", desktop},
                        Case{dir.path(), dir.path()}}) {
    SCOPED_TRACE(c.stored.toStdString());
    window.reset();
    settings.setString("saveLocation", c.stored);
    shownWindow();
    auto* general = pane<GeneralPrefsPane>("General");
    EXPECT_EQ(general->shownSaveLocation(), c.shown);
    EXPECT_EQ(general->saveToPopupButton()->itemText(0), QFileInfo(c.shown).fileName());
    // The fallback is for display only. Showing the pane must not write Desktop over the user's
    // path.
    EXPECT_EQ(settings.stringValue("saveLocation"), c.stored);
  }
}

TEST_F(GeneralPaneTest, ChosenFolderStoredUnlessNotWritable) {
  shownWindow();
  auto* general = pane<GeneralPrefsPane>("General");
  QTemporaryDir dir;
  // Returns with the sheet open and does not wait for an answer, so the test can go on to drive
  // the sheet with keys.
  general->chooseSaveLocation();
  ASSERT_NE(general->folderSheet(), nullptr);
  prefsShot(general->folderSheet(), "general-folder-sheet");
  // Escape closes the sheet; nothing changes.
  const QString before = settings.stringValue("saveLocation");
  QTest::keyClick(general->folderSheet(), Qt::Key_Escape);
  ASSERT_TRUE(processEventsUntil([&] { return general->folderSheet() == nullptr; }));
  EXPECT_EQ(settings.stringValue("saveLocation"), before);
  // Hands over a path as if it had been picked, without going through the sheet.
  general->saveLocationChosen(dir.path());
  EXPECT_EQ(settings.stringValue("saveLocation"), dir.path());
  // A folder that cannot take recordings is refused with a message.
  QDir(dir.path()).mkdir("ro");
  // Read and execute without write: the folder can be opened and listed, but no file can be
  // created in it.
  QFile::setPermissions(dir.path() + "/ro", QFile::ReadOwner | QFile::ExeOwner);
  if (QFileInfo(dir.path() + "/ro").isWritable()) GTEST_SKIP() << "running as root: every folder is writable";
  general->saveLocationChosen(dir.path() + "/ro");
  EXPECT_EQ(settings.stringValue("saveLocation"), dir.path());
  EXPECT_FALSE(general->messageLine()->text().isEmpty());
  prefsShot(window.get(), "general-refused-folder");
}

TEST_F(GeneralPaneTest, StartAtLoginWritesTheDesktopEntry) {
  QTemporaryDir dir;
  Autostart::Options options;
  // Both the user and the system folder lie under the temporary one, so the test leaves the real
  // desktop's autostart entries alone. Neither exists yet, so switching on must also create the
  // user folder.
  options.userFolder = dir.path() + "/autostart";
  options.systemFolders = QStringList{dir.path() + "/system"};
  options.program = QStringLiteral("/usr/bin/velto5");
  Autostart autostart(settings, options);
  PrefsContext c = context();
  c.autostart = &autostart;
  window = std::make_unique<PreferencesWindowController>(c);
  installPreferencePanes(*window, c);
  shownWindow();
  auto* general = pane<GeneralPrefsPane>("General");
  ASSERT_TRUE(general->autoLaunchButton()->isEnabled());
  EXPECT_FALSE(general->autoLaunchButton()->isChecked());
  general->autoLaunchButton()->click();
  EXPECT_TRUE(autostart.autoLaunch());
  EXPECT_TRUE(QFileInfo::exists(options.userFolder + "/velto5.desktop"));
  general->autoLaunchButton()->click();
  EXPECT_FALSE(autostart.autoLaunch());
}

}  // namespace
}  // namespace velto::test
