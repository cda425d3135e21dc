/*
 * Connects one login session's call state machine to the engine, the windows and the user. Engine
 * events go into the machine; it answers through its signals, with changed leading to mirror(),
 * and through the window calls it makes on this object, such as showIncomingCall() and
 * disposeCallWindow(). Commands from the panel, the main window, the call window and the ringing
 * window end in the machine's methods, and a refused one mostly beeps. Call and ringing windows
 * are made on demand and dropped by the dispose methods. Quality readings run asynchronously, so a
 * reply is checked against the current request or call before use.
 */
#include "app/shell/CallSession.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/calls/CallPanel.h"
#include "app/calls/CallWindowController.h"
#include "app/calls/ConferenceCallWindowController.h"
#include "app/calls/ConferenceViewController.h"
#include "app/calls/RecentNumbersMenu.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/core/calls/CallListModel.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/RecentCallsTableView.h"
#include "app/calls/SearchCallField.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactListModel.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/DialPadView.h"
#include "app/calls/CallNotifyWindowController.h"
#include "app/core/services/ContactNames.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/calls/NetworkQualityLevel.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/desktop/MusicPlayer.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/Dialogs.h"
#include "app/widgets/PlainText.h"

namespace velto {

namespace {

// Lets the machine pause and resume music through the CallMusic interface without knowing the
// player. With a null player both operations do nothing.
class CallSessionMusic : public CallMusic {
 public:
  explicit CallSessionMusic(MusicPlayer* player) : mPlayer(player) {}
  void pauseForCall() override {
    if (mPlayer) mPlayer->stopIfPlaying();
  }
  void resumeAfterCall() override {
    if (mPlayer) mPlayer->resumePlaying();
  }

 private:
  // Not owned; it must outlive this adapter or be null.
  MusicPlayer* mPlayer;
};

// Maps one dial pad key to its tone number: "0" to "9" give 0 to 9, "*" gives 10 and "#" gives 11.
// An empty string, a longer one such as "12", or another character gives -1, which toneKey()
// answers with a beep.
int callToneForKey(const QString& key) {
  if (key.size() != 1) return -1;
  const QChar c = key[0];
  if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return c.unicode() - '0';
  if (c == QLatin1Char('*')) return 10;
  if (c == QLatin1Char('#')) return 11;
  // "+" shares the 0 key, so inside a call it sends the same tone as "0".
  if (c == QLatin1Char('+')) return 0;
  return -1;
}

}  // namespace

// mMain is taken from mParts because the parameter has been moved from by then; this relies on
// mParts being declared before mMain. The sip and settings parts are dereferenced unchecked and
// must be set, while the main window, profiles and retrieval may be null.
CallSession::CallSession(Parts parts, QObject* parent)
    : QObject(parent), mParts(std::move(parts)), mMain(mParts.mainWindow) {
  // The machine receives plain pointers to this adapter and to the call settings, so both are
  // built first and must live as long as it does.
  mMusicAdapter = std::make_unique<CallSessionMusic>(mParts.music);
  mCallSettings = std::make_unique<CallSettings>(*mParts.settings, mParts.soundFolder, mParts.recordingFolder);

  CallStateMachine::Parts m;
  m.sip = mParts.sip;
  // The machine opens, updates and closes the call windows by calling back into this object, which
  // can therefore be entered during any machine call made below.
  m.windows = this;
  m.sounds = mParts.sounds;
  m.music = mMusicAdapter.get();
  m.inhibitor = mParts.inhibitor;
  LoginSession* session = mParts.session;
  m.session = session;
  m.program = mParts.program;
  m.preferences = mCallSettings.get();
  m.requests = mParts.requests;
  mMachine = std::make_unique<CallStateMachine>(std::move(m));

  connect(&mParts.sip->events(), &EngineEvents::sessionStateEvent, this,
          [this](const SessionStateEvent& event) { mMachine->handleSessionState(event); });
  connect(&mParts.sip->events(), &EngineEvents::sessionStatusCode, this,
          [this](const SessionStatusCodeEvent& event) { mMachine->handleStatusCode(event); });
  // A new bandwidth-test result (client event 2) changes the own quality.
  connect(&mParts.sip->events(), &EngineEvents::clientEvent, this, [this](const ClientEvent& event) {
    if (event.event == korvane::KORVCET_CONNECTION_TYPE_CHANGED) refreshOwnQuality();
  });
  connect(&mParts.sip->events(), &EngineEvents::audioLevel, this, [this](const AudioLevelEvent& event) {
    // Levels of a user agent other than the one carrying the current call are ignored, so the
    // window's meter does not follow another account.
    if (!mCallWindow || event.userAgentId != mMachine->call().callUserAgent) return;
    mCallWindow->showAudioLevel(event);
  });
  connect(mMachine.get(), &CallStateMachine::callFailed, this, [this](const QString& reason) { showCallFailure(reason); });
  // An in-call control the engine refused after all: as one refused at once.
  connect(mMachine.get(), &CallStateMachine::controlRefused, this, [] { QApplication::beep(); });
  connect(mMachine.get(), &CallStateMachine::changed, this, [this](const CurrentCall& call) {
    // Read before the reset below. It tells whether a reading was already stored when this change
    // came, so the peer is asked when none was. Until a reading succeeds, a later change with the
    // quality still announced asks again.
    const bool hadPeerQuality = mPeerQuality.has_value();
    // The stored reading belongs to one call; dropping it here keeps it from being shown in the
    // next call's window.
    if (!call.followsCall()) mPeerQuality.reset();
    mirror(call);
    // The peer announced its quality (event 14), or the call connected with it.
    if (call.followsCall() && call.peerQualityAvailable && !hadPeerQuality) refreshPeerQuality();
  });
  // A caller's profile that arrives while the call rings fills the window.
  if (mParts.profiles) {
    // The awaited id is set by fillIncomingProfile() and cleared when the ringing window goes. Ids
    // are compared without regard to case, so "Ann@x" matches "ann@x"; profiles of other users are
    // ignored.
    connect(mParts.profiles, &ProfileCache::profileReceived, this, [this](const QString& chatId) {
      if (mIncoming && !mAwaitedProfileId.isEmpty() && chatId.compare(mAwaitedProfileId, Qt::CaseInsensitive) == 0)
        fillIncomingProfile();
    });
  }
  // Only a caller the profile cache knows is worth asking about.
  connect(mMachine.get(), &CallStateMachine::offerAddCaller, this, [this](const QString& chatId) {
    if (mParts.profiles && mParts.profiles->displayProfileForUserId(chatId)) emit addCallerOffered(chatId);
  });
  // A call that ends while 0 is held gives no late "+".
  connect(mMachine.get(), &CallStateMachine::callEnded, this, [this] {
    if (mMain) mMain->dialPadView()->cancelHold();
    // The call's cost and its record show on the service a little later.
    if (mParts.retrieval) mParts.retrieval->startAfterCallRetrieval();
  });

  // The sounds pane's choices show at once in a call window that is up.
  connect(mParts.settings, &Settings::changed, this, [this](const QString& key) {
    // A prefix match: a change to one emoticon's setting reloads the whole row.
    if (key.startsWith(QLatin1String("soundEmoticon"))) fillSoundEmoticons();
  });

  // One tick a second for the duration texts. mirror() starts and stops the timer; here it is just
  // set up.
  mDuration.setInterval(1000);
  connect(&mDuration, &QTimer::timeout, this, [this] { tick(); });

  // Without a main window there is no panel, search field, conference view or dial pad bar, which
  // is why the other methods test those pointers before use.
  if (MainWindowController* main = mMain) {
    mPanel = new CallPanel(main);
    main->addCallPanel(mPanel);
    connect(mPanel, &CallPanel::holdClicked, this, [this] {
      if (!mMachine->toggleHold()) QApplication::beep();
    });
    connect(mPanel, &CallPanel::muteClicked, this, [this] {
      if (!mMachine->toggleMute()) QApplication::beep();
    });
    connect(mPanel, &CallPanel::recordClicked, this, [this] {
      if (!mMachine->toggleRecording()) QApplication::beep();
    });
    connect(mPanel, &CallPanel::hangUpClicked, this, [this] {
      // One button ends a ringing call and a running one: reject() is tried first, and hangUp()
      // follows when it returns false.
      if (!mMachine->reject()) mMachine->hangUp();
    });
    connect(mPanel, &CallPanel::answerClicked, this, [this] { mMachine->answer(); });
    connect(mPanel, &CallPanel::mapClicked, this, &CallSession::mapRequested);
    connect(mPanel, &CallPanel::qualityClicked, this, &CallSession::qualityWindowRequested);
    connect(main, &MainWindowController::callRequested, this, [this](const CallRequest& r) {
      callNumber(r.number, r.subject, r.directToVoicemail, r.userAgentId, r.isVideoCall);
    });
    connect(main, &MainWindowController::hangUpRequested, this, [this] { mMachine->hangUp(); });
    connect(main, &MainWindowController::holdCallRequested, this, [this] {
      if (!mMachine->toggleHold()) QApplication::beep();
    });
    connect(main, &MainWindowController::muteCallRequested, this, [this] {
      if (!mMachine->toggleMute()) QApplication::beep();
    });
    connect(main, &MainWindowController::recordCallRequested, this, [this] {
      if (!mMachine->toggleRecording()) QApplication::beep();
    });
    connect(main, &MainWindowController::toneRequested, this, [this](const QString& key) { toneKey(key); });
    QPointer<MainWindowController> mainWindow = main;
    mSearch = new SearchCallField(main->dialField(),
                                  SearchCallField::Parts{.displayed = session->displayModel(),
                                                         .contacts = main->contacts(),
                                                         .session = *session,
                                                         .program = *mParts.program},
                                  this);
    connect(mSearch, &SearchCallField::callRequested, main, [mainWindow] {
      if (mainWindow) mainWindow->callNumberOrCallButtonAction();
    });
    // The calls with the current peer under the in-call controls.
    Settings* settings = mParts.settings;
    // The list starts collapsed or open as last left, open when nothing is stored; the connection
    // below writes the choice back.
    mPanel->setRecentCalls(new RecentCallsTableView(session->connectedUserCallListModel()),
                           settings->boolValue(keys::kCollapseRecentCalls, false));
    // Captures the settings pointer itself, so the handler needs nothing else from this object.
    connect(mPanel, &CallPanel::recentCallsCollapsedChanged, this,
            [settings](bool collapsed) { settings->setBool(keys::kCollapseRecentCalls, collapsed); });
    connect(main, &MainWindowController::recentsMenuRequested, this,
            [this](const QPoint& where) { showRecentsMenu(where); });
    mConference = new ConferenceViewController(main);
    main->setConferenceView(mConference);
    // Numbers dialed from the conference view go out with the session's chosen outgoing account,
    // without a subject, voicemail or video.
    connect(mConference, &ConferenceViewController::dialRequested, this, [this](const QString& number) {
      callNumber(number, std::nullopt, false, mParts.session->callOutUserAgent(), false);
    });
    mConference->setSession(session);
    connect(mConference, &ConferenceViewController::answerRequested, this, [this] { mMachine->answer(); });
    // The conference window, one per login (gone at its end).
    connect(mConference, &ConferenceViewController::conferenceWindowRequested, this,
            [this] { ConferenceCallWindowController::sharedInstance(*mParts.settings)->showWindow(); });
    // The dial pad's sound emoticons, as the call window's.
    mDialPadEmoticons = new SoundEmoticonBar;
    main->dialPadView()->setSoundEmoticons(mDialPadEmoticons);
    connect(mDialPadEmoticons, &SoundEmoticonBar::soundEmoticonPressed, this,
            [this](int number) { playSoundEmoticon(number); });
    // Called after the bar exists, since it fills whichever emoticon bars are present. The call
    // window has not been made yet at this point.
    fillSoundEmoticons();
  }
  // No changed signal has come yet, so the session's call fields, the panel and the buttons are
  // set from the machine's initial record. It runs last because mirror() writes to the widgets
  // made above.
  mirror(mMachine->call());
  refreshOwnQuality();
}

// Asks the engine for the own network quality on the pool lane and shows the answer in the panel.
// Logged out, it shows the text for an unknown quality and asks nothing.
void CallSession::refreshOwnQuality() {
  if (!mPanel) return;
  if (!mParts.session->isLoggedIn()) {
    mPanel->setOwnQuality(NetworkQualityTexts::own(std::nullopt));
    return;
  }
  // Numbers the requests so that the latest one wins. If requests 1 and 2 are both running and 1
  // finishes last, 1 no longer equals mOwnQualityRead and its result is dropped.
  const quint64 serial = ++mOwnQualityRead;
  // Shared by both closures: the request writes the value and the reply reads it, long after this
  // function has returned.
  auto quality = std::make_shared<long>(0);
  mParts.sip->runner().runSession(
      RequestRunner::Lane::Pool, this,
      [quality](EngineFacade& facade) { return RequestResult::from(facade.getNetworkQuality(*quality)); },
      [this, serial, quality](const RequestResult& result) {
        if (serial != mOwnQualityRead || !mPanel) return;
        // A failed or refused request shows as unknown instead of leaving an old value, unlike the
        // peer's reading below.
        mPanel->setOwnQuality(NetworkQualityTexts::own(result.success && !result.refused
                                                           ? std::optional<long>(*quality)
                                                           : std::nullopt));
      });
}

// Asked for the call's token: a reading that comes after its end is dropped.
void CallSession::refreshPeerQuality() {
  // The token names the call being asked about; 0 means there is no call to ask for.
  const quint64 token = mMachine->call().token;
  if (!token) return;
  struct Reading {
    long quality = 0;
    bool udp = true;
  };
  auto reading = std::make_shared<Reading>();
  mParts.sip->runner().runCall(
      token, this,
      [reading](EngineFacade& facade) {
        return RequestResult::from(facade.getPeerNetworkQuality(reading->quality, reading->udp));
      },
      [this, token, reading](const RequestResult& result) {
        // A failed reading leaves the indicators as they are.
        if (!result.success || token != mMachine->call().token) return;
        // Kept as well as shown, for two uses: a call window created later takes it over in
        // ensureCallWindow(), and its presence stops the changed handler from asking again.
        mPeerQuality = std::make_pair(reading->quality, reading->udp);
        if (mPanel) mPanel->setPeerQuality(NetworkQualityTexts::peer(reading->quality, reading->udp));
        if (mCallWindow) mCallWindow->setPeerQuality(reading->quality, reading->udp);
      });
}

// Shown over the main window; without one the failure is not displayed.
void CallSession::showCallFailure(const QString& reason) {
  if (!mMain) return;
  QMessageBox* box = Dialogs::showAlert(mMain, tr("The call failed"), reason);
  box->setObjectName(QStringLiteral("callFailedAlert"));
}

// The machine ends first, while this object and its windows still exist, because ending may call
// back into the window methods. The windows are then deleted directly, since no later event loop
// pass can be counted on here; either pointer may already be null.
CallSession::~CallSession() {
  mMachine->endSession();
  ConferenceCallWindowController::dispose();
  delete mIncoming.data();
  delete mCallWindow.data();
}

void CallSession::callNumber(const QString& number, const std::optional<QString>& subject, bool directToVoicemail,
                             int userAgentId, bool isVideoCall) {
  // Placed needs nothing more here, as the machine opens the windows through its callbacks.
  // ChooseAccount means the machine has kept the call until the sheet gives an account.
  switch (mMachine->placeCall(number, subject, directToVoicemail, userAgentId, isVideoCall)) {
    case CallStateMachine::PlaceResult::Placed:
      return;
    case CallStateMachine::PlaceResult::Refused:
      QApplication::beep();
      return;
    case CallStateMachine::PlaceResult::ChooseAccount:
      chooseAccount();
      return;
  }
}

// The account sheet: the primary or the secondary account, remembered when
// asked. The machine keeps the call (expanded, with its video flag) meanwhile.
void CallSession::chooseAccount() {
  LoginSession* session = mParts.session;
  // Ties the remembered choice to this pair of accounts: user "ann", server "srv" and secondary
  // user "bob" give " ann srv bob". The three-argument arg() fills the places in one pass, so a
  // name containing "%2" is not expanded again. Missing names become empty but keep their spaces.
  const QString keyTail = QStringLiteral(" %1 %2 %3")
                              .arg(session->veltoUserName().value_or(QString()),
                                   session->secondaryServer().value_or(QString()),
                                   session->secondaryUserName().value_or(QString()));
  // A second request while the sheet is up only replaced the kept call.
  if (mAccountSheet) {
    mAccountSheet->raise();
    return;
  }
  auto* sheet = new QDialog(mMain);
  mAccountSheet = sheet;
  sheet->setObjectName(QStringLiteral("selectUserAgentSheet"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setWindowTitle(tr("Choose Account"));
  sheet->setAccessibleName(tr("Choose Account"));
  auto* box = new QVBoxLayout(sheet);
  auto* text = new QLabel(tr("Place this call with:"), sheet);
  auto* accounts = new QComboBox(sheet);
  accounts->setObjectName(QStringLiteral("selectUserAgentPopUpButton"));
  accounts->setAccessibleName(tr("Account"));
  // The order of the two items matters: the index is used directly as the account number, 0 for
  // the primary and 1 for the secondary account.
  accounts->addItem(tr("%1 Network").arg(mParts.processName));
  accounts->addItem(tr("Secondary (%1)").arg(session->secondaryUserName().value_or(QString())));
  // Preselects the account chosen last time. A stored 1 selects the secondary account; an unset or
  // different value falls back to the primary, so the index stays within the two items.
  accounts->setCurrentIndex(mParts.settings->intValue(QLatin1String(keys::kLastPromptedUserAgent) + keyTail) == 1 ? 1 : 0);
  auto* always = new QCheckBox(tr("Always use this account"), sheet);
  always->setObjectName(QStringLiteral("selectUserAgentAlwaysButton"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, sheet);
  box->addWidget(text);
  box->addWidget(accounts);
  box->addWidget(always);
  box->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
  connect(sheet, &QDialog::accepted, this, [=, this] {
    const int account = accounts->currentIndex();
    // With the box checked, the choice goes to the settings for later logins and to the session
    // for the calls of this one. Unchecked, just the last prompted account below is remembered,
    // and it merely preselects an item.
    if (always->isChecked()) {
      mParts.settings->setInt(QLatin1String(keys::kCallOutUserAgent) + keyTail, account);
      session->setCallOutUserAgent(account);
    }
    mParts.settings->setInt(QLatin1String(keys::kLastPromptedUserAgent) + keyTail, account);
    // The account may be picked well after the call was requested, so the machine can still turn
    // it down; that beeps like a direct refusal.
    if (mMachine->placePendingCall(account) != CallStateMachine::PlaceResult::Placed) QApplication::beep();
  });
  // Cancel dials nothing.
  connect(sheet, &QDialog::rejected, this, [this] { mMachine->dropPendingCall(); });
  // Returns at once; the choice comes back through the accepted and rejected connections above.
  sheet->open();
}

// Plays the file set for this emoticon into the call. Returns true when a file is set and the
// machine accepted it; otherwise it beeps and returns false.
bool CallSession::playSoundEmoticon(int number) {
  const std::optional<QString> path = mCallSettings->soundEmoticon(number);
  if (!path || !mMachine->playIntoCall(*path)) {
    QApplication::beep();
    return false;
  }
  return true;
}

// Built from the lists as they are now, so the menu is never stale.
void CallSession::showRecentsMenu(const QPoint& where) {
  if (!mMain) return;
  // A menu still up from an earlier request is removed first, so there is one at a time. Deleting
  // null does nothing.
  delete mRecentsMenu.data();
  auto* menu = new QMenu(mMain);
  menu->setObjectName(QStringLiteral("Recents Menu"));
  menu->setAccessibleName(tr("Recent Numbers"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  mRecentsMenu = menu;
  LoginSession* session = mParts.session;
  QPointer<MainWindowController> main = mMain;
  RecentNumbersMenu::fill(*menu,
                          RecentNumbersMenu::items(session->dialedCallListModel().items(),
                                                   session->missedCallListModel().items()),
                          [main](const QString& address) {
                            if (!main) return;
                            // Choosing a number fills the dial field without calling it. The call
                            // button is updated afterwards because it has to reflect the new text.
                            main->dialField()->setText(address);
                            main->setupCallButton();
                          });
  menu->popup(where);
}

void CallSession::toneKey(const QString& key) {
  // An unknown key stops at the first test and never reaches the machine: "x" gives -1 and beeps,
  // "5" gives 5 and is sent.
  const int tone = callToneForKey(key);
  if (tone < 0 || !mMachine->sendTone(tone)) QApplication::beep();
}

// --- the windows ---

void CallSession::showIncomingCall(const CurrentCall& call) {
  // Three cases: no window yet makes and connects one; a visible one is raised with its contents
  // left alone; a hidden one is filled again and shown.
  if (!mIncoming) {
    mIncoming = new CallNotifyWindowController(*mParts.settings);
    connect(mIncoming, &CallNotifyWindowController::accepted, this, [this] { mMachine->answer(); });
    connect(mIncoming, &CallNotifyWindowController::declined, this, [this] { mMachine->reject(); });
  } else if (mIncoming->isVisible()) {
    mIncoming->raise();
    return;
  }
  mIncoming->setCaller(call.callNumber.value_or(QString()));
  mIncoming->setSubjectLine(call.subjectLine());
  // The account line is set when a secondary account exists, as there is otherwise nothing to tell
  // apart. User agent 0 is the primary account and other values are named as the secondary.
  if (mParts.session->secondaryUserName()) {
    mIncoming->setAccountLine(call.callUserAgent == 0
                                  ? tr("%1 Network").arg(mParts.processName)
                                  : tr("Secondary (%1)").arg(*mParts.session->secondaryUserName()));
  }
  // Filled before the panel is shown, so a profile already in the cache is there from the start.
  // One that is missing is filled in later by the profileReceived handler.
  fillIncomingProfile();
  mIncoming->showPanel();
}

// Looks for the caller's id in the contact list first and then in the call record. Without an id
// or a cached profile the window keeps the caller number it already has.
void CallSession::fillIncomingProfile() {
  if (!mIncoming || !mParts.profiles) return;
  const CurrentCall& call = mMachine->call();
  std::optional<QString> chatId;
  if (const ContactEntry* contact = mParts.session->findContactForCurrentCall()) chatId = contact->jabberId;
  if (!chatId) chatId = call.callJabberId();
  if (!chatId) return;
  // Set before the cache is read, so that when the lookup finds nothing the handler still knows
  // whose profile to wait for.
  mAwaitedProfileId = *chatId;
  const std::optional<QVariantMap> profile = mParts.profiles->displayProfileForUserId(*chatId);
  if (!profile) return;
  const ProfileAddress address = ContactNames::addressForProfile(profile);
  mIncoming->setProfile(ContactNames::displayNameForProfile(profile).value_or(QString()),
                        CallNotifyWindowController::locationText(address.city, address.state, address.country),
                        profile->value(QStringLiteral("avatar_binvalue")).toByteArray());
}

// Updates the subject and profile of a window that exists; the caller and account lines stay as
// showIncomingCall() set them.
void CallSession::incomingCallChanged(const CurrentCall& call) {
  if (!mIncoming) return;
  mIncoming->setSubjectLine(call.subjectLine());
  fillIncomingProfile();
}

void CallSession::disposeIncomingCall() {
  // Cleared even when no window exists, so a late profile matches nothing.
  mAwaitedProfileId.clear();
  if (!mIncoming) return;
  mIncoming->hide();
  // deleteLater() keeps the window alive until control is back in the event loop, so disposing of
  // it from a handler of its own signal does not destroy the sender in mid-signal. The pointer is
  // cleared at once, and the next call gets a new window.
  mIncoming->deleteLater();
  mIncoming = nullptr;
}

// Leaves mCallWindow set and holding this call, creating and connecting the window the first time.
// It does not show it; showCallWindow() and callConnected() do.
void CallSession::ensureCallWindow(const CurrentCall& call) {
  if (!mCallWindow) {
    CallWindowController::Parts parts;
    parts.settings = mParts.settings;
    parts.session = mParts.session;
    parts.requests = mParts.requests;
    mCallWindow = new CallWindowController(std::move(parts));
    connect(mCallWindow, &CallWindowController::hangUpRequested, this, [this] { mMachine->hangUp(); });
    connect(mCallWindow, &CallWindowController::holdRequested, this, [this] {
      if (!mMachine->toggleHold()) QApplication::beep();
    });
    connect(mCallWindow, &CallWindowController::muteRequested, this, [this] {
      if (!mMachine->toggleMute()) QApplication::beep();
    });
    connect(mCallWindow, &CallWindowController::recordRequested, this, [this] {
      if (!mMachine->toggleRecording()) QApplication::beep();
    });
    // The main window's own operations for the peer.
    connect(mCallWindow, &CallWindowController::chatRequested, this, [this](const QString& chatId) {
      if (mMain) emit mMain->chatRequested(chatId);
    });
    connect(mCallWindow, &CallWindowController::viewProfileRequested, this, [this](const QString& chatId) {
      if (mMain) emit mMain->viewProfileRequested(chatId);
    });
    connect(mCallWindow, &CallWindowController::sendFileRequested, this,
            [this](const QString& chatId) { chooseFileToSend(chatId); });
    connect(mCallWindow, &CallWindowController::soundEmoticonRequested, this,
            [this](int number) { playSoundEmoticon(number); });
    // Needs mCallWindow to be assigned already, since the values go to the bars that exist at the
    // time of the call.
    fillSoundEmoticons();
    connect(mCallWindow, &CallWindowController::dialPadRequested, this, [this] {
      if (!mMain) return;
      mMain->showWindow();
      mMain->setCurrentView(MainWindowController::DialPad);
    });
    mCallWindow->setCall(call);
    // The reading may have arrived before there was a window to show it.
    if (mPeerQuality) mCallWindow->setPeerQuality(mPeerQuality->first, mPeerQuality->second);
    // Emitted last, so receivers find a window that is connected and already holds the call.
    emit callWindowCreated(mCallWindow);
    return;
  }
  mCallWindow->setCall(call);
  setCallWindowContact();
}

void CallSession::fillSoundEmoticons() {
  if (!mCallWindow && !mDialPadEmoticons) return;
  QStringList values;
  // Emoticons are numbered from 1 and the list from 0, so the value of emoticon 3 lands at index
  // 2. Unset ones still take their place, which keeps the later numbers aligned.
  for (int n = 1; n <= SoundEmoticonBar::kCount; ++n)
    values.append(mParts.settings->stringValue(QString::fromLatin1(keys::kSoundEmoticonPattern).arg(n)));
  if (mCallWindow) mCallWindow->soundEmoticons()->setValues(values);
  if (mDialPadEmoticons) mDialPadEmoticons->setValues(values);
}

void CallSession::setCallWindowContact() {
  if (!mCallWindow) return;
  const ContactEntry* contact = mParts.session->findContactForCurrentCall();
  // An empty id tells the window that the peer is not a known contact.
  mCallWindow->setCallContact(contact ? contact->jabberId : QString());
}

// One file, sent to the peer through the main window's transfer request.
void CallSession::chooseFileToSend(const QString& chatId) {
  if (!mMain || chatId.isEmpty()) return;
  // A dialog left open from an earlier request is replaced, as it would send to the peer it was
  // opened for.
  delete mSendFileDialog.data();
  // Opened over the call window when there is one, else over the main window. The cast gives both
  // branches of the conditional a common type.
  auto* dialog = new QFileDialog(mCallWindow ? static_cast<QWidget*>(mCallWindow.data()) : mMain.data());
  dialog->setObjectName(QStringLiteral("sendFilePanel"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowTitle(tr("Send File"));
  mSendFileDialog = dialog;
  QPointer<MainWindowController> main = mMain;
  // The chat id is copied, so the file goes to the peer the dialog was opened for even if the call
  // changes meanwhile. The guarded pointer covers a main window that has gone by the time a file
  // is picked.
  connect(dialog, &QFileDialog::fileSelected, this, [main, chatId](const QString& path) {
    if (main && !path.isEmpty()) emit main->fileTransferRequested(path, chatId);
  });
  dialog->open();
}

void CallSession::showCallWindow(const CurrentCall& call) {
  ensureCallWindow(call);
  mCallWindow->show();
}

void CallSession::callConnected(const CurrentCall& call) {
  refreshOwnQuality();
  ensureCallWindow(call);
  mCallWindow->show();
  mCallWindow->raise();
  // Shows the duration straight away instead of after the timer's first second.
  tick();
}

// Updates an existing window and does not create one, so a change before the window is due opens
// nothing.
void CallSession::callChanged(const CurrentCall& call) {
  if (!mCallWindow) return;
  mCallWindow->setCall(call);
  setCallWindowContact();
}

void CallSession::disposeCallWindow() {
  if (!mCallWindow) return;
  // Hidden at once and deleted from the event loop, for the same reason as the ringing window.
  // Hiding gives immediate effect, and the null pointer makes a second call do nothing.
  mCallWindow->hide();
  mCallWindow->deleteLater();
  mCallWindow = nullptr;
}

// The record as the other windows read it from the session.
void CallSession::mirror(const CurrentCall& call) {
  LoginSession* s = mParts.session;
  s->setIsCallActive(call.isCallActive);
  s->setCallID(call.callID);
  s->setCallUserAgent(call.callUserAgent);
  // The setter is skipped for an unchanged number, so the repeated changes of one call do not set
  // it again.
  if (s->callNumber() != call.callNumber) s->setCallNumber(call.callNumber);
  s->setCallSubject(call.callSubject);
  s->setCallType(call.callType);
  s->setCallMapAvailable(call.callMapAvailable);
  s->setCallEncrypted(call.callEncrypted);
  s->setIsTollCall(call.isTollCall);
  s->setPeerQualityAvailable(call.peerQualityAvailable);
  s->setVideoSupported(call.videoSupported);
  s->setCallXmppUser(call.callXmppUser);
  s->setCallXmppDomain(call.callXmppDomain);
  // Connected means active with a connect time. A call still being set up has no such time, so its
  // hold, mute and record buttons stay disabled and the duration timer does not run.
  const bool connected = call.isCallActive && call.connectedAt.has_value();
  if (MainWindowController* main = mMain) {
    MainWindowController::CallPanelState panel;
    // Recording is unavailable on hold, while hold and mute stay enabled so that the call can be
    // resumed.
    panel.recordEnabled = connected && !call.onHold;
    panel.holdEnabled = connected;
    panel.muteEnabled = connected;
    panel.recording = call.isRecordingCall;
    panel.onHold = call.onHold;
    panel.muted = call.muted;
    panel.holdAndMute = call.isHoldAndMute;
    main->setCallPanelState(panel);
    main->setupCallButton();
  }
  if (mPanel) mPanel->setCall(call);
  if (mConference)
    mConference->setCallState(call.isCallActive, call.callType == CallType::IncomingRinging && !call.isCallActive);
  if (mCallWindow) mCallWindow->setCall(call);
  if (mDialPadEmoticons) mDialPadEmoticons->setCallConnected(connected);
  // start() on a running QTimer begins the interval anew, so frequent changes could keep putting
  // off the tick; the check lets the running second finish.
  if (connected && !mDuration.isActive()) mDuration.start();
  if (!connected) mDuration.stop();
  if (connected) tick();
}

// Writes the duration to the panel and the call window, whichever exist; before the call connects
// there is no start time and nothing is written.
void CallSession::tick() {
  const CurrentCall& call = mMachine->call();
  if (!call.connectedAt) return;
  // Worked out anew from the connect time instead of counting ticks, so late or missed ticks add
  // no error: connected at 12:00:00 and read at 12:01:05, it formats 65 seconds.
  const QString text = CallStateMachine::formatDuration(call.connectedAt->secsTo(QDateTime::currentDateTimeUtc()));
  if (mPanel) mPanel->setDuration(text);
  if (mCallWindow) mCallWindow->setCallDuration(text);
}

}  // namespace velto
