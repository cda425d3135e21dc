/*
 * Keeps the window of a running call in step with snapshots of that call and turns clicks into
 * signals. setCall copies a snapshot into the labels and into mState. The toolbar's validators
 * read mState at once through validateToolbar, while the options menu is worked out from it by
 * validateOption when it opens. A click on hold, mute or record changes no call state here; the
 * new state shows once a later setCall brings it. Volume takes another path: slider moves are
 * gathered by a timer, written to the settings and passed on through CallRequests while logged in.
 */
#include "app/calls/CallWindowController.h"

#include <QAccessible>

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/calls/CallArtwork.h"
#include "app/calls/SoundEmoticonBar.h"
#include "app/calls/WindowPlacement.h"
#include "app/core/calls/CallRequests.h"
#include "app/core/calls/NetworkQualityLevel.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// Plain text is forced because QLabel otherwise guesses the format, and a number or subject that
// looks like markup would be rendered as such. The bold variant also grows the font by a fifth: 10
// pt becomes 12 pt.
QLabel* callWindowLabel(QWidget* parent, const char* name, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
  }
  return label;
}

}  // namespace

// Depends on its arguments alone, so the menu's rules can be checked without a window.
// refreshOptions applies the result to the actions.
CallWindowController::OptionState CallWindowController::validateOption(Option option, const CallState& s) {
  // The values are visible, enabled, checked and hideNext, in that order.
  const OptionState hide{false, false, false, false};
  const OptionState hideWithNext{false, false, false, true};
  if (!s.active) {
    // Outside a connected call the whole menu is hidden. The options listed here are the ones
    // buildOptions follows with a separator, so they take it with them. Keep the two lists
    // matching, or a lone separator stays in the menu.
    switch (option) {
      case Option::Record:
      case Option::HangUp:
      case Option::FullScreen:
      case Option::SendFile:
      case Option::DialPad:
      case Option::Profile:
        return hideWithNext;
      default:
        return hide;
    }
  }
  switch (option) {
    case Option::Record:
      // Recording can't be switched during hold, but its check mark stays truthful: a recording
      // call on hold gives visible, disabled, checked.
      return {true, !s.onHold, s.recording, false};
    case Option::Hold:
      return {true, true, s.onHold, false};
    case Option::Mute:
      return {true, true, s.muted, false};
    case Option::VideoCall:
      if (!s.videoSupported) return hide;
      return {true, true, s.inVideoMode, false};
    case Option::FullScreen:
      // Full Screen ends its group, so when it goes for lack of video its separator goes as well.
      // Video, in the middle of the group, hides alone.
      if (!s.videoSupported) return hideWithNext;
      return {};
    default:
      return {};
  }
}

CallWindowController::CallWindowController(Parts parts, QWidget* parent) : QMainWindow(parent), mParts(std::move(parts)) {
  // The settings are used without a null check throughout. The session and the requests may be
  // null; pushVolume tests for that.
  Q_ASSERT(mParts.settings);
  registerCallArtwork();
  setObjectName(QStringLiteral("CallWindow"));
  setAccessibleName(tr("Call"));
  setWindowTitle(tr("Call"));
  // Closing only hides the window; its owner decides when it is deleted.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* central = new QWidget(this);
  auto* box = new QVBoxLayout(central);
  box->setContentsMargins(12, 10, 12, 10);
  mNumber = callWindowLabel(central, "m_callNumberField", true);
  mNumber->setAccessibleName(tr("Number"));
  mSubject = callWindowLabel(central, "m_callSubjectField");
  mSubject->setAccessibleName(tr("Subject"));
  mDuration = callWindowLabel(central, "m_callTimerField");
  mDuration->setAccessibleName(tr("Duration"));
  mToll = callWindowLabel(central, "tollCallImage");
  mToll->setAccessibleName(tr("Call cost"));
  // The fixed size holds the mark's place in the row, so the number doesn't shift when the pixmap
  // comes or goes, and the tooltip has an area to appear over even without a picture.
  mToll->setFixedSize(16, 16);
  mLock = callWindowLabel(central, "lockImage");
  mLock->setAccessibleName(tr("Encrypted call"));
  // The toolbar's lock label: empty until the call is encrypted.
  mLock->setFixedSize(24, 24);
  mLock->setAlignment(Qt::AlignCenter);
  mPeerQuality = callWindowLabel(central, "m_peerQualityImageView");
  mPeerQuality->setAccessibleName(tr("Peer Network Quality"));
  // Stays hidden until setPeerQuality brings the first reading; nothing here hides it again after
  // that.
  mPeerQuality->hide();

  auto* head = new QHBoxLayout;
  head->addWidget(mNumber, 1);
  head->addWidget(mToll);
  head->addWidget(mPeerQuality);
  box->addLayout(head);
  box->addWidget(mSubject);
  box->addWidget(mDuration);
  // Empty while the sound arrives; says so when it stops and when it is back.
  mMediaState = callWindowLabel(central, "m_mediaStateField");
  mMediaState->setAccessibleName(tr("Call media state"));
  mMediaState->setTextFormat(Qt::PlainText);
  mMediaState->setWordWrap(true);
  mMediaState->hide();
  box->addWidget(mMediaState);

  // The video view's place: the video windows fill it.
  mVideoArea = new QWidget(central);
  mVideoArea->setObjectName(QStringLiteral("videoViewHook"));
  mVideoArea->setAccessibleName(tr("Video"));
  mVideoArea->setLayout(new QVBoxLayout);
  mVideoArea->layout()->setContentsMargins(0, 0, 0, 0);
  mVideoArea->hide();
  // The only row with a stretch factor, so once shown the video takes the window's spare height.
  box->addWidget(mVideoArea, 1);

  auto* volumes = new QGridLayout;
  // Fills the slider, label and timer members passed by reference. The connected lambdas outlive
  // this call, so they capture `input` by value.
  auto makeSlider = [&](bool input, QSlider*& slider, QLabel*& value, QTimer& timer) {
    const char* key = input ? keys::kInputVolume : keys::kOutputVolume;
    auto* title = new QLabel(input ? tr("Microphone") : tr("Speaker"), central);
    slider = new QSlider(Qt::Horizontal, central);
    slider->setObjectName(QString::fromLatin1(key));
    slider->setAccessibleName(input ? tr("Microphone Volume") : tr("Speaker Volume"));
    slider->setRange(0, 100);
    value = new QLabel(central);
    value->setMinimumWidth(28);
    // The starting value is set before valueChanged is connected. The other way round, opening the
    // window would count as a move by the user and write the setting, and the speaker slider would
    // reach mSpeakerButton while it is still null.
    if (mParts.settings->has(key)) {
      slider->setValue(mParts.settings->intValue(key));
      // Reads the number back from the slider, which limits it to its range: a stored 130 shows as
      // 100.
      value->setNum(slider->value());
    } else {
      slider->setValue(50);
      value->setNum(50);
    }
    timer.setSingleShot(true);
    timer.setInterval(kVolumeDebounceMs);
    connect(&timer, &QTimer::timeout, this, [this, input] { storeVolume(input); });
    connect(slider, &QSlider::valueChanged, this, [this, input](int v) { volumeMoved(input, v); });
    const int row = input ? 0 : 1;
    volumes->addWidget(title, row, 0);
    volumes->addWidget(slider, row, 1);
    volumes->addWidget(value, row, 2);
  };
  makeSlider(true, mInputSlider, mInputValue, mInputTimer);
  makeSlider(false, mOutputSlider, mOutputValue, mOutputTimer);
  auto makeMeter = [&](const char* name, const QString& title) {
    auto* meter = new QProgressBar(central);
    meter->setObjectName(QString::fromLatin1(name));
    meter->setAccessibleName(title);
    meter->setRange(0, 9);
    meter->setValue(0);
    meter->setTextVisible(false);
    meter->setFixedHeight(6);
    return meter;
  };
  mMicLevel = makeMeter("m_micLevelIndicator", tr("Microphone Level"));
  mSpeakerLevel = makeMeter("m_speakerLevelIndicator", tr("Speaker Level"));
  volumes->addWidget(mMicLevel, 2, 1);
  volumes->addWidget(mSpeakerLevel, 3, 1);
  mSpeakerButton = new QToolButton(central);
  mSpeakerButton->setObjectName(QStringLiteral("m_SpeakerButton"));
  mSpeakerButton->setCheckable(true);
  mSpeakerButton->setAutoRaise(true);
  mSpeakerButton->setIconSize(QSize(20, 20));
  mSpeakerButton->setIcon(Artwork::shared().icon(QStringLiteral("speaker-on")));
  mSpeakerButton->setAccessibleName(tr("Speaker Off"));
  mSpeakerButton->setToolTip(tr("Speaker Off"));
  // Checked means the speaker is off. Switching off sends 0 but leaves the setting alone, so
  // switching on can bring the level back: with 70 stored, off sends 0 and on sends 70. With
  // nothing stored it sends 50, the slider's own starting value.
  connect(mSpeakerButton, &QToolButton::toggled, this, [this](bool off) {
    mSpeakerButton->setIcon(Artwork::shared().icon(off ? QStringLiteral("speaker-off") : QStringLiteral("speaker-on")));
    // Name and tooltip tell what the next click does, not the present state.
    mSpeakerButton->setAccessibleName(off ? tr("Speaker On") : tr("Speaker Off"));
    mSpeakerButton->setToolTip(mSpeakerButton->accessibleName());
    const int stored =
        mParts.settings->has(keys::kOutputVolume) ? mParts.settings->intValue(keys::kOutputVolume) : 50;
    pushVolume(false, off ? 0 : stored);
  });
  volumes->addWidget(mSpeakerButton, 1, 3);
  box->addLayout(volumes);
  mSoundEmoticons = new SoundEmoticonBar(central);
  connect(mSoundEmoticons, &SoundEmoticonBar::soundEmoticonPressed, this, &CallWindowController::soundEmoticonRequested);
  box->addWidget(mSoundEmoticons);

  auto* hangUp = new QPushButton(tr("End Call"), central);
  hangUp->setObjectName(QStringLiteral("hangUpButton"));
  hangUp->setAccessibleName(tr("End Call"));
  hangUp->setAutoDefault(false);
  hangUp->setIcon(Artwork::shared().icon(QStringLiteral("call-hangup")));
  // The window goes at once, without waiting for the call to end. hide() also saves the frame
  // through hideEvent before the signal is sent.
  connect(hangUp, &QPushButton::clicked, this, [this] {
    hide();
    emit hangUpRequested();
  });
  box->addWidget(hangUp, 0, Qt::AlignRight);
  setCentralWidget(central);

  // The order matters: buildToolbar hangs mOptions on its button and moves mLock from the central
  // widget into the toolbar, so both must exist by then.
  buildOptions();
  buildToolbar();
  mToll->setPixmap(QPixmap());
  widgets::setPlainToolTip(mToll, tr("This is a free call"));

  // The default size has to be set before the fallback reads size(). With no saved frame, or one
  // that can't be restored, the window asks for 376 by 260 at (120, 120), clamped to a visible
  // screen.
  resize(376, 260);
  const QByteArray saved = mParts.settings->frame(kFrameKey);
  if (saved.isEmpty() || !calls::restoreOnVisibleScreen(this, saved))
    setGeometry(calls::clampToVisibleScreen(QRect(QPoint(120, 120), size())));
  // Runs on the default mState, so the call controls start disabled until setCall reports a
  // connected call.
  validateToolbar();
}

// The frame is saved here because the hideEvent override can no longer run once this body is done;
// a window already hidden saved it then. Unchecking the speaker button runs its toggled handler
// right away, which sends the stored volume, so the session and the requests must outlive the
// window.
CallWindowController::~CallWindowController() {
  if (isVisible()) saveFrame();
  // The next call is heard again.
  if (speakerOff()) mSpeakerButton->setChecked(false);
}

void CallWindowController::buildToolbar() {
  QToolBar* bar = addToolBar(tr("Call Window Toolbar"));
  bar->setObjectName(QStringLiteral("kVXCallWindowToolbar"));
  bar->setAccessibleName(tr("Call Window Toolbar"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setIconSize(QSize(24, 24));
  // Each item asks the call whether it is enabled when validateToolbar runs.
  const auto item = [bar](const char* icon, const QString& text, const char* name, VXToolbarItem::Check check) {
    auto* action = new VXToolbarItem(bar);
    action->setIcon(Artwork::shared().icon(QString::fromLatin1(icon)));
    action->setText(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setValidator(std::move(check));
    bar->addAction(action);
    return action;
  };
  mChatAction = item("call-chat", tr("Send Instant Message"), "kChatToolbarIdentifier",
                     [this](const VXToolbarItem&) { return chatId().has_value(); });
  connect(mChatAction, &QAction::triggered, this, [this] {
    // The id is looked up at the click, so it belongs to the latest call or contact, and without
    // one nothing is sent.
    if (const auto id = chatId()) emit chatRequested(*id);
  });
  mVideoAction = item("call-video", tr("Start/Stop Video"), "kToggleVideoToolbarIdentifier",
                      [this](const VXToolbarItem&) { return mState.active && mState.videoSupported; });
  connect(mVideoAction, &QAction::triggered, this, &CallWindowController::videoRequested);
  bar->addSeparator();
  mOptionsButton = new QToolButton(bar);
  mOptionsButton->setObjectName(QStringLiteral("kActionToolbarIdentifier"));
  mOptionsButton->setIcon(Artwork::shared().icon(QStringLiteral("call-options")));
  mOptionsButton->setToolTip(tr("Options"));
  mOptionsButton->setAccessibleName(tr("Options"));
  mOptionsButton->setMenu(mOptions);
  // One click opens the menu; the button has no action of its own.
  mOptionsButton->setPopupMode(QToolButton::InstantPopup);
  mOptionsItem = new VXToolbarItem(bar);
  mOptionsItem->setText(tr("Options"));
  mOptionsItem->setDefaultWidget(mOptionsButton);
  // Stays enabled without a call too; the menu's items are then hidden by validateOption.
  mOptionsItem->setValidator([](const VXToolbarItem&) { return true; });
  bar->addAction(mOptionsItem);
  auto* spacer = new QWidget(bar);
  // The expanding spacer pushes the lock, record and hold to the far end of the bar.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  bar->addWidget(mLock);
  mRecordAction = item("record-normal", tr("Start/Stop Recording"), "kRecordToolbarSegment",
                       [this](const VXToolbarItem&) { return mState.active && !mState.onHold; });
  mRecordAction->setCheckable(true);
  // Connected to triggered, not toggled: validateToolbar sets the check mark from code, which
  // emits toggled only. With toggled, showing a new state would send another request. The same
  // goes for hold and for the menu's actions.
  connect(mRecordAction, &QAction::triggered, this, [this] { emit recordRequested(); });
  mHoldAction = item("pause-normal", tr("On/Off Hold"), "kHoldToolbarSegment",
                     [this](const VXToolbarItem&) { return mState.active; });
  mHoldAction->setCheckable(true);
  connect(mHoldAction, &QAction::triggered, this, [this] { emit holdRequested(); });
  mToolbar = bar;
}

void CallWindowController::buildOptions() {
  mOptions = new QMenu(this);
  mOptions->setObjectName(QStringLiteral("m_actionMenuVideoCall"));
  mOptions->setAccessibleName(tr("Options"));
  const struct {
    Option option;
    const char* title;
    bool checkable;
    bool separatorAfter;
  } items[] = {
      {Option::Record, "Record Call", true, true},     {Option::Hold, "Hold", true, false},
      {Option::HangUp, "End Call", false, true},       {Option::Mute, "Mute", true, false},
      {Option::VideoCall, "Video", true, false},       {Option::FullScreen, "Full Screen", false, true},
      {Option::Chat, "Send Instant Message", false, false}, {Option::Map, "Show Call Map", false, false},
      {Option::GroupChat, "Invite to Group Chat", false, false}, {Option::SendFile, "Send File", false, true},
      {Option::DialPad, "Dial Pad", false, true},      {Option::Profile, "View Profile", false, true},
  };
  for (const auto& item : items) {
    QAction* action = mOptions->addAction(tr(item.title));
    action->setCheckable(item.checkable);
    // Separators are not recorded here; refreshOptions finds them by their place in the menu.
    mOptionActions.emplace_back(item.option, action);
    if (item.separatorAfter) mOptions->addSeparator();
    // `item` is a reference into a local array, so the option is copied into the handler. Chat,
    // Send File and View Profile do nothing while there is no chat id.
    connect(action, &QAction::triggered, this, [this, option = item.option] {
      switch (option) {
        case Option::Record: emit recordRequested(); break;
        case Option::Hold: emit holdRequested(); break;
        case Option::HangUp: hide(); emit hangUpRequested(); break;
        case Option::Mute: emit muteRequested(); break;
        case Option::VideoCall: emit videoRequested(); break;
        case Option::FullScreen: emit fullScreenRequested(); break;
        case Option::Chat: if (const auto id = chatId()) emit chatRequested(*id); break;
        case Option::Map: emit mapRequested(); break;
        case Option::GroupChat: break;
        case Option::SendFile: if (const auto id = chatId()) emit sendFileRequested(*id); break;
        case Option::DialPad: emit dialPadRequested(); break;
        case Option::Profile: if (const auto id = chatId()) emit viewProfileRequested(*id); break;
      }
    });
  }
  // Recomputed each time: items hidden for one state come back for another.
  connect(mOptions, &QMenu::aboutToShow, this, &CallWindowController::refreshOptions);
  // Gives the actions their state before the first opening: with the default mState they are all
  // hidden.
  refreshOptions();
}

// Starts by showing everything, separators included. Separators have no entry in mOptionActions,
// so one hidden for an earlier state would otherwise never return.
void CallWindowController::refreshOptions() {
  const QList<QAction*> all = mOptions->actions();
  for (QAction* a : all) a->setVisible(true);
  for (const auto& [option, action] : mOptionActions) {
    const OptionState s = validateOption(option, mState);
    action->setVisible(s.visible);
    action->setEnabled(s.enabled);
    if (action->isCheckable()) action->setChecked(s.checked);
    // The list follows menu order. Full Screen is at index 7, so without video it hides the
    // separator at 8. The isSeparator test keeps an ordinary item from being hidden if the menu is
    // rearranged.
    if (s.hideNext) {
      const int index = all.indexOf(action);
      if (index >= 0 && index + 1 < all.size() && all[index + 1]->isSeparator()) all[index + 1]->setVisible(false);
    }
  }
}

// Returns null for an option not in the menu. The action carries the state of the last
// refreshOptions, so a setCall since then shows only when the menu opens again.
QAction* CallWindowController::action(Option option) const {
  for (const auto& [o, a] : mOptionActions)
    if (o == option) return a;
  return nullptr;
}

// A click flips a checkable action by itself before the call has changed. Setting the marks and
// icons from mState here puts them back to what the call really reports.
void CallWindowController::validateToolbar() {
  VXToolbarItem::validateToolbar(*mToolbar);
  mRecordAction->setChecked(mState.recording);
  mHoldAction->setChecked(mState.onHold);
  mRecordAction->setIcon(Artwork::shared().icon(mState.recording ? QStringLiteral("record-active") : QStringLiteral("record-normal")));
  mHoldAction->setIcon(Artwork::shared().icon(mState.onHold ? QStringLiteral("pause-active") : QStringLiteral("pause-normal")));
}

void CallWindowController::setCallContact(const QString& chatId) {
  // An empty id becomes nullopt, so chatId() reports none and the chat item is disabled. The
  // contact counts only while mChatId is empty.
  mContactChatId = chatId.isEmpty() ? std::nullopt : std::optional<QString>(chatId);
  validateToolbar();
}

// May be called again for each change of the call. mState and mChatId have to be filled before
// validateToolbar at the end, since the validators read them. Video mode is not part of the
// snapshot; setInVideoMode sets it.
void CallWindowController::setCall(const CurrentCall& call) {
  const QString number = call.callNumber.value_or(QString());
  mNumber->setText(number);
  setWindowTitle(tr("Call with %1").arg(number));
  mSubject->setText(call.subjectLine());
  // A call that is still ringing has no connectedAt and so counts as inactive: record, hold and
  // video stay disabled.
  mState.active = call.isCallActive && call.connectedAt.has_value();
  mState.recording = call.isRecordingCall;
  mState.onHold = call.onHold;
  mState.muted = call.muted;
  mState.videoSupported = call.videoSupported;
  mChatId = call.callJabberId();
  mSoundEmoticons->setCallConnected(mState.active);
  if (call.callEncrypted) {
    mLock->setPixmap(Artwork::shared().pixmap(QStringLiteral("call-lock"), devicePixelRatioF()));
    widgets::setPlainToolTip(mLock, tr("This call is encrypted"));
  } else {
    // lockShown() looks at the pixmap alone, so clearing it is what marks the call as not
    // encrypted.
    mLock->setPixmap(QPixmap());
    mLock->setToolTip(QString());
  }
  if (call.isTollCall && !call.callEncrypted) {
    mToll->setPixmap(Artwork::shared().pixmap(QStringLiteral("toll-call"), devicePixelRatioF()));
    widgets::setPlainToolTip(mToll, tr("This call uses Call Out credit"));
  } else {
    mToll->setPixmap(QPixmap());
    widgets::setPlainToolTip(mToll, tr("This is a free call"));
  }
  // Only an unconnected call gets its text here. Once connected, the line belongs to
  // setCallDuration, and a later setCall leaves the running time in place.
  if (!call.connectedAt) mDuration->setText(call.callType == CallType::Outgoing ? tr("Calling\u2026") : QString());
  setMediaState(call.mediaState);
  validateToolbar();
}

// Any state other than lost or back gives an empty text, which hides the line.
void CallWindowController::setMediaState(int state) {
  QString text;
  if (state == CurrentCall::MediaLost) {
    text = tr("No sound is arriving: the connection is interrupted. Waiting for it to come back\u2026");
  } else if (state == CurrentCall::MediaBack) {
    text = tr("The connection is back.");
  }
  // setCall comes through here every time; without this return, screen readers would be told again
  // on each update although nothing changed.
  if (text == mMediaState->text()) return;
  mMediaState->setText(text);
  mMediaState->setAccessibleDescription(text);
  mMediaState->setVisible(!text.isEmpty());
  // Screen readers hear the change without the label taking the focus.
  QAccessibleEvent event(mMediaState, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void CallWindowController::setCallDuration(const QString& duration) { mDuration->setText(tr("Duration: %1").arg(duration)); }

void CallWindowController::setPeerQuality(long quality, bool transportIsUdp) {
  const NetworkQualityLevel level = NetworkQualityTexts::peer(quality, transportIsUdp);
  mPeerQuality->setPixmap(
      Artwork::shared().pixmap(QStringLiteral("net-quality-bars-%1").arg(level.bars), devicePixelRatioF()));
  widgets::setPlainToolTip(mPeerQuality, level.toolTip);
  mPeerQuality->show();
}

// QProgressBar ignores values outside its range, so an unclamped 12 would leave the old level
// standing; clamped, it shows 9.
void CallWindowController::setSpeakerLevel(int level) { mSpeakerLevel->setValue(std::clamp(level, 0, 9)); }
void CallWindowController::setMicLevel(int level) { mMicLevel->setValue(std::clamp(level, 0, 9)); }
void CallWindowController::showAudioLevel(const AudioLevelEvent& event) {
  if (event.microphone) setMicLevel(event.level);
  else setSpeakerLevel(event.level);
}
bool CallWindowController::speakerOff() const { return mSpeakerButton->isChecked(); }

void CallWindowController::volumeMoved(bool input, int value) {
  (input ? mInputValue : mOutputValue)->setNum(value);
  // Moving the speaker's volume switches it back on.
  if (!input && speakerOff()) mSpeakerButton->setChecked(false);
  // A running timer is not restarted, so a long drag is stored about every 250 ms instead of only
  // at its end. A move after the timer fires starts it again, so the final position is stored too.
  QTimer& timer = input ? mInputTimer : mOutputTimer;
  if (!timer.isActive()) timer.start();
}

void CallWindowController::storeVolume(bool input) {
  // Read when the timer fires, not when it started: a drag from 40 to 55 within one interval
  // stores just 55.
  const int value = (input ? mInputSlider : mOutputSlider)->value();
  mParts.settings->setInt(input ? keys::kInputVolume : keys::kOutputVolume, value);
  pushVolume(input, value);
}

void CallWindowController::pushVolume(bool input, int percent) {
  // Without a login the volume is dropped, not queued. storeVolume has written the setting by
  // then, so the user's choice is kept.
  if (!mParts.session || !mParts.session->isLoggedIn() || !mParts.requests) return;
  if (input)
    mParts.requests->SetInputVolume(percent);
  else
    mParts.requests->SetOutputVolume(percent);
}

QString CallWindowController::numberText() const { return mNumber->text(); }
QString CallWindowController::subjectText() const { return mSubject->text(); }
QString CallWindowController::durationText() const { return mDuration->text(); }
// isVisible() also depends on the window, so this is empty while the window itself is hidden,
// whatever the label holds.
QString CallWindowController::mediaStateText() const { return mMediaState->isVisible() ? mMediaState->text() : QString(); }
QString CallWindowController::tollToolTip() const { return mToll->toolTip(); }
bool CallWindowController::lockShown() const { return !mLock->pixmap().isNull(); }
QString CallWindowController::peerQualityToolTip() const { return mPeerQuality->toolTip(); }

void CallWindowController::saveFrame() {
  mParts.settings->setFrame(kFrameKey, saveGeometry());
}

// Closing sends no hangUpRequested, so the call goes on. The frame is saved again by hideEvent
// when the close hides the window.
void CallWindowController::closeEvent(QCloseEvent* event) {
  saveFrame();
  QMainWindow::closeEvent(event);
}

// Covers the ways out that send no close event, such as the hide() of both End Call handlers.
void CallWindowController::hideEvent(QHideEvent* event) {
  saveFrame();
  QMainWindow::hideEvent(event);
}

}  // namespace velto
