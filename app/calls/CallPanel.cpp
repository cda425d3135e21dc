#include "app/calls/CallPanel.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/calls/CallArtwork.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/PlainText.h"

namespace velto {

namespace {

QToolButton* panelButton(QWidget* parent, const QString& title, const char* name, const char* image, bool checkable) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(title);
  button->setToolTip(title);
  button->setAccessibleName(title);
  button->setIcon(Artwork::shared().icon(QString::fromLatin1(image)));
  button->setIconSize(QSize(24, 24));
  button->setCheckable(checkable);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

CallPanel::CallPanel(QWidget* parent) : QWidget(parent) {
  registerCallArtwork();
  setObjectName(QStringLiteral("callPanel"));
  setAccessibleName(tr("Call Controls"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(8, 2, 8, 2);
  box->setSpacing(2);
  auto* top = new QHBoxLayout;
  mStatus = new QLabel(this);
  mStatus->setObjectName(QStringLiteral("callStatus"));
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setAccessibleName(tr("Call Status"));
  mStatus->setMinimumWidth(60);
  mDuration = new QLabel(this);
  mDuration->setObjectName(QStringLiteral("callDuration"));
  mDuration->setTextFormat(Qt::PlainText);
  mDuration->setAccessibleName(tr("Duration"));
  mDuration->setMinimumWidth(mDuration->fontMetrics().horizontalAdvance(QStringLiteral("000:00:00")));
  mDuration->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  mPeerQuality = new QLabel(this);
  mPeerQuality->setObjectName(QStringLiteral("callPeerQualityImageView"));
  mPeerQuality->setAccessibleName(tr("Peer Network Quality"));
  mPeerQuality->setFixedSize(24, 16);
  mPeerQuality->hide();
  mQuality = new QToolButton(this);
  mQuality->setObjectName(QStringLiteral("qualityButton"));
  mQuality->setAccessibleName(tr("Network Quality"));
  mQuality->setAutoRaise(true);
  mQuality->setIconSize(QSize(24, 16));
  top->addWidget(mStatus, 1);
  top->addWidget(mPeerQuality);
  top->addWidget(mQuality);
  top->addWidget(mDuration);
  box->addLayout(top);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  mAnswer = panelButton(this, tr("Answer"), "answerButton", "call-answer", false);
  mHold = panelButton(this, tr("Hold"), "holdButton", "pause-normal", true);
  mMute = panelButton(this, tr("Mute"), "muteButton", "mute-normal", true);
  mRecord = panelButton(this, tr("Record"), "recordButton", "record-normal", true);
  mHangUp = panelButton(this, tr("End Call"), "callHangupButton", "call-hangup", false);
  mMap = panelButton(this, tr("Show Call Map"), "callMapItButton", "call-map", false);
  mMap->hide();
  row->addWidget(mAnswer);
  row->addWidget(mHold);
  row->addWidget(mMute);
  row->addWidget(mRecord);
  row->addWidget(mMap);
  row->addStretch();
  row->addWidget(mHangUp);
  box->addLayout(row);
  connect(mHold, &QToolButton::clicked, this, &CallPanel::holdClicked);
  connect(mMute, &QToolButton::clicked, this, &CallPanel::muteClicked);
  connect(mRecord, &QToolButton::clicked, this, &CallPanel::recordClicked);
  connect(mHangUp, &QToolButton::clicked, this, &CallPanel::hangUpClicked);
  connect(mAnswer, &QToolButton::clicked, this, &CallPanel::answerClicked);
  connect(mQuality, &QToolButton::clicked, this, &CallPanel::qualityClicked);
  connect(mMap, &QToolButton::clicked, this, &CallPanel::mapClicked);
  setOwnQuality(NetworkQualityTexts::own(std::nullopt));
  setCall(CurrentCall());
}

void CallPanel::setCall(const CurrentCall& call) {
  setVisible(call.followsCall());
  const bool connected = call.isCallActive && call.connectedAt.has_value();
  const bool ringing = call.callType == CallType::IncomingRinging && !call.isCallActive;
  const QString who = call.callNumber.value_or(QString());
  if (connected && call.onHold) mStatus->setText(tr("On Hold\u2026 %1").arg(who));
  else if (connected) mStatus->setText(tr("On the Phone\u2026 %1").arg(who));
  else if (ringing) mStatus->setText(tr("Incoming call from %1").arg(who));
  else if (call.followsCall()) mStatus->setText(tr("Calling\u2026 %1").arg(who));
  else mStatus->clear();
  if (!connected) mDuration->clear();
  mAnswer->setVisible(ringing);
  mMap->setVisible(connected && call.callMapAvailable);
  // A new call starts without the last one's peer reading.
  if (!call.followsCall() || !call.peerQualityAvailable) {
    mPeerLevel.reset();
    mPeerQuality->hide();
  }
  mHold->setEnabled(connected);
  mMute->setEnabled(connected);
  mRecord->setEnabled(connected && !call.onHold);
  mHold->setChecked(call.onHold);
  mMute->setChecked(call.onHold ? call.isHoldAndMute : call.muted);
  mRecord->setChecked(call.isRecordingCall);
  mHold->setIcon(Artwork::shared().icon(call.onHold ? QStringLiteral("pause-active") : QStringLiteral("pause-normal")));
  mMute->setIcon(Artwork::shared().icon(mMute->isChecked() ? QStringLiteral("mute-active") : QStringLiteral("mute-normal")));
  mRecord->setIcon(Artwork::shared().icon(call.isRecordingCall ? QStringLiteral("record-active") : QStringLiteral("record-normal")));
  mHangUp->setToolTip(ringing ? tr("Decline") : tr("End Call"));
  mHangUp->setAccessibleName(ringing ? tr("Decline") : tr("End Call"));
}

void CallPanel::setRecentCalls(QAbstractItemView* table, bool collapsed) {
  if (mRecentCalls || !table) return;
  mRecentCalls = table;
  mRecentCallsTitle = new QWidget(this);
  mRecentCallsTitle->setObjectName(QStringLiteral("recentCallsTitleBox"));
  auto* title = new QHBoxLayout(mRecentCallsTitle);
  title->setContentsMargins(0, 0, 0, 0);
  title->setSpacing(2);
  mRecentCallsButton = new QToolButton(mRecentCallsTitle);
  mRecentCallsButton->setObjectName(QStringLiteral("recentCallsTitleButton"));
  mRecentCallsButton->setCheckable(true);  // checked: collapsed
  mRecentCallsButton->setAutoRaise(true);
  mRecentCallsButton->setAccessibleName(tr("Show Recent Calls"));
  mRecentCallsButton->setToolTip(tr("Show or hide the recent calls with this person"));
  auto* label = new QLabel(tr("Recent Calls"), mRecentCallsTitle);
  label->setObjectName(QStringLiteral("recentCallsTitleField"));
  label->setBuddy(mRecentCallsButton);
  title->addWidget(mRecentCallsButton);
  title->addWidget(label, 1);
  static_cast<QVBoxLayout*>(layout())->addWidget(mRecentCallsTitle);
  table->setParent(this);
  table->setObjectName(QStringLiteral("recentCallsTableView"));
  table->setAccessibleName(tr("Recent Calls with This Person"));
  table->setMaximumHeight(96);
  static_cast<QVBoxLayout*>(layout())->addWidget(table);
  mRecentCallsButton->setChecked(collapsed);
  mRecentCallsButton->setArrowType(collapsed ? Qt::RightArrow : Qt::DownArrow);
  connect(mRecentCallsButton, &QToolButton::toggled, this, [this](bool on) {
    mRecentCallsButton->setArrowType(on ? Qt::RightArrow : Qt::DownArrow);
    followRecentCalls();
    emit recentCallsCollapsedChanged(on);
  });
  QAbstractItemModel* model = table->model();
  connect(model, &QAbstractItemModel::modelReset, this, [this] { followRecentCalls(); });
  connect(model, &QAbstractItemModel::rowsInserted, this, [this] { followRecentCalls(); });
  connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { followRecentCalls(); });
  followRecentCalls();
}

void CallPanel::followRecentCalls() {
  if (!mRecentCalls) return;
  const bool rows = mRecentCalls->model() && mRecentCalls->model()->rowCount() > 0;
  mRecentCallsTitle->setVisible(rows);
  mRecentCalls->setVisible(rows && !recentCallsCollapsed());
}

void CallPanel::setRecentCallsCollapsed(bool collapsed) {
  if (mRecentCallsButton) mRecentCallsButton->setChecked(collapsed);
}

bool CallPanel::recentCallsCollapsed() const { return mRecentCallsButton && mRecentCallsButton->isChecked(); }

void CallPanel::setDuration(const QString& duration) { mDuration->setText(duration); }

void CallPanel::setOwnQuality(const NetworkQualityLevel& level) {
  mOwnLevel = level;
  mQuality->setIcon(Artwork::shared().icon(QStringLiteral("net-quality-bars-%1").arg(level.bars)));
  widgets::setPlainToolTip(mQuality, level.toolTip);
}

void CallPanel::setPeerQuality(const NetworkQualityLevel& level) {
  mPeerLevel = level;
  mPeerQuality->setPixmap(
      Artwork::shared().pixmap(QStringLiteral("net-quality-bars-%1").arg(level.bars), devicePixelRatioF()));
  widgets::setPlainToolTip(mPeerQuality, level.toolTip);
  mPeerQuality->show();
}

QString CallPanel::statusText() const { return mStatus->text(); }
QString CallPanel::durationText() const { return mDuration->text(); }

}  // namespace velto
