/*
 * Shows the user's own picture and name above a column of boxes for plan, alerts, missed calls,
 * balance and call-in numbers. Data flows one way: a session signal runs the matching setup
 * method, which has a homeboxes function turn session data into a HomeBox and passes that to
 * HomeBoxView::show. Clicks go back out as activated and become requests to the main window. The
 * view keeps references to the window and its session, so both must outlive it.
 */
#include "app/mainwindow/HomeView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/calls/CallHistory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Palette.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/VeltoLinkButton.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

QColor alternateFill() { return QColor(237, 243, 254); }

}  // namespace

HomeBoxView::HomeBoxView(const QString& accessibleName, QWidget* parent) : QWidget(parent) {
  setAccessibleName(accessibleName);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(8);
  mButton = new QPushButton(this);
  mButton->setFlat(true);
  mButton->setFixedSize(32, 32);
  mButton->setIconSize(QSize(32, 32));
  mButton->setAccessibleName(accessibleName);
  row->addWidget(mButton, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout();
  column->setSpacing(0);
  mText = new QLabel(this);
  mText->setTextFormat(Qt::PlainText);
  mText->setAccessibleName(accessibleName);
  mLink = new VeltoLinkButton(this);
  mLink->setAccessibleName(accessibleName);
  mList = new QLabel(this);
  mList->setTextFormat(Qt::PlainText);
  mList->setWordWrap(true);
  mList->setAccessibleName(accessibleName);
  // The lines above the link take the link colour so that they read as one block with it, but as a
  // plain label they do not react to clicks.
  QPalette listPalette = mList->palette();
  listPalette.setColor(QPalette::WindowText, widgets::palette::linkColor());
  mList->setPalette(listPalette);
  mList->setVisible(false);
  column->addWidget(mText);
  column->addWidget(mList);
  column->addWidget(mLink, 0, Qt::AlignLeft);
  column->addStretch();
  row->addLayout(column, 1);
  // Picture and link report through the same signal, so a receiver cannot tell which was clicked.
  connect(mButton, &QPushButton::clicked, this, &HomeBoxView::activated);
  connect(mLink, &QPushButton::clicked, this, &HomeBoxView::activated);
}

void HomeBoxView::show(const HomeBox& box) {
  mBox = box;
  mButton->setIcon(Artwork::shared().icon(box.picture));
  mButton->setEnabled(box.enabled);
  mText->setText(box.text);
  // Alert subjects and names come from the service: never markup, never
  // shortcut marks.
  QStringList lines = box.link.split(QLatin1Char('\n'));
  // The last line becomes the link and those before it the list: "A", "B" and "C" give a list of A
  // and B with C as the link. Splitting an empty text still yields one empty line, so there is a
  // last one to take.
  const QString last = lines.takeLast();
  mList->setText(lines.join(QLatin1Char('\n')));
  mList->setVisible(box.linkShown && !lines.isEmpty());
  // A long title (the alerts' subjects) is cut to the box; the whole of it
  // is the tooltip.
  const int room = std::max(80, width() - 64);
  // A box 300 pixels wide leaves 236 for the title; below a width of 144 the minimum of 80
  // applies.
  const QString shown = mLink->fontMetrics().elidedText(last, Qt::ElideRight, room);
  widgets::setPlainText(mLink, shown);
  // The tooltip appears only for a cut title and is cleared otherwise, or the one from an earlier
  // box would remain.
  if (shown != last) widgets::setPlainToolTip(mLink, last);
  else mLink->setToolTip(QString());
  mLink->setEnabled(box.enabled);
  mLink->setVisible(box.linkShown && !last.isEmpty());
}

void HomeBoxView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The cut depends on the width, so the stored box is laid out again. Here show receives mBox
  // itself and must not clear it before reading from its argument.
  show(mBox);
}

void HomeBoxView::setFill(const QColor& color) {
  mFill = color;
  update();
}

void HomeBoxView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Until setFill has given a valid colour, the palette's base colour is used.
  p.fillRect(rect(), mFill.isValid() ? mFill : palette().base().color());
  // A faint dark line along the bottom pixel row, at an opacity of 24 out of 255, separates the
  // box from the next.
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0, 0, 0, 24));
}

HomeView::HomeView(MainWindowController& window, QWidget* parent) : QWidget(parent), mWindow(window) {
  setObjectName(QStringLiteral("homeView"));
  setAccessibleName(tr("Home"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* own = new QWidget(this);
  own->setObjectName(QStringLiteral("homeProfileBoxView"));
  own->setAutoFillBackground(true);
  QPalette ownPalette = own->palette();
  ownPalette.setColor(QPalette::Window, palette().alternateBase().color());
  own->setPalette(ownPalette);
  auto* ownRow = new QHBoxLayout(own);
  ownRow->setContentsMargins(8, 6, 8, 6);
  mAvatar = new QLabel(own);
  mAvatar->setFixedSize(48, 48);
  mAvatar->setAccessibleName(tr("Your picture"));
  ownRow->addWidget(mAvatar);
  auto* ownColumn = new QVBoxLayout();
  mName = new QLabel(own);
  mName->setObjectName(QStringLiteral("homeNameField"));
  mName->setAccessibleName(tr("Your name"));
  mName->setTextFormat(Qt::PlainText);
  QFont font = mName->font();
  font.setBold(true);
  mName->setFont(font);
  mEditProfile = new VeltoLinkButton(tr("Edit Profile"), own);
  mEditProfile->setAccessibleName(tr("Edit Profile"));
  ownColumn->addWidget(mName);
  ownColumn->addWidget(mEditProfile, 0, Qt::AlignLeft);
  ownRow->addLayout(ownColumn, 1);
  layout->addWidget(own);
  connect(mEditProfile, &QPushButton::clicked, &mWindow, &MainWindowController::editProfileRequested);

  mPlan = new HomeBoxView(tr("Zerotoll Status"), this);
  mAlerts = new HomeBoxView(tr("Alerts"), this);
  mMissed = new HomeBoxView(tr("Missed Calls"), this);
  mBalance = new HomeBoxView(tr("Call Out Balance"), this);
  mCallIn = new HomeBoxView(tr("Call In Numbers"), this);
  mBoxes = new QVBoxLayout();
  mBoxes->setSpacing(0);
  layout->addLayout(mBoxes);
  layout->addStretch();
  // Needs the boxes and mBoxes to exist already.
  layoutBoxes();

  LoginSession& s = mWindow.session();
  MainWindowController* w = &mWindow;
  connect(mMissed, &HomeBoxView::activated, this, [w] { w->showMissedCalls(); });
  connect(mAlerts, &HomeBoxView::activated, w, &MainWindowController::alertsWindowRequested);
  // The address is read at the moment of the click, so one that arrives after construction is
  // used; while there is none, the click does nothing.
  connect(mBalance, &HomeBoxView::activated, this, [w, &s] {
    if (s.buyCallOutURL()) emit w->openUrlRequested(QUrl(*s.buyCallOutURL()));
  });
  connect(mCallIn, &HomeBoxView::activated, this, [w, &s] {
    if (s.buyCallInURL()) emit w->openUrlRequested(QUrl(*s.buyCallInURL()));
  });
  connect(mPlan, &HomeBoxView::activated, this, [w, &s] {
    if (s.learnAboutZtlURL()) emit w->openUrlRequested(QUrl(*s.learnAboutZtlURL()));
  });

  connect(&s, &LoginSession::profileChanged, this, [this] {
    setupMyInfo();
    setupAvatar();
  });
  connect(&s, &LoginSession::balanceChanged, this, [this] { setupBalance(); });
  connect(&s, &LoginSession::callInNumbersChanged, this, [this] { setupCallInNumbers(); });
  connect(&s, &LoginSession::alertsChanged, this, [this] { setupAlerts(); });
  connect(&s, &LoginSession::callListChanged, this, [this] { setupCallList(); });
  connect(&s, &LoginSession::ztlStatusChanged, this, [this] { setupZTLStatus(); });
  // The signals report only later changes, so each part is filled once here from what the session
  // already has.
  setupMyInfo();
  setupAvatar();
  setupBalance();
  setupCallInNumbers();
  setupAlerts();
  setupCallList();
  setupZTLStatus();
}

void HomeView::layoutBoxes() {
  while (mBoxes->count() > 0) mBoxes->takeAt(0);
  // The plan box is hidden as well as left out, because it remains a child of this view even when
  // no layout places it.
  const bool plan = mWindow.session().showZTLUserInterface();
  QList<HomeBoxView*> order{mAlerts, mMissed, mBalance, mCallIn};
  if (plan) order.prepend(mPlan);
  mPlan->setVisible(plan);
  for (int i = 0; i < order.size(); ++i) {
    mBoxes->addWidget(order[i]);
    // Colours follow the position and not the box: Alerts is white when it comes first, and takes
    // the alternate fill when the plan box stands above it.
    order[i]->setFill(i % 2 == 0 ? widgets::palette::white(1.0) : alternateFill());
  }
}

void HomeView::setupMyInfo() {
  LoginSession& s = mWindow.session();
  const QString user = s.veltoUserName().value_or(QString());
  mEditProfile->setVisible(!user.isEmpty());
  if (user.isEmpty()) return;
  mName->setText(homeboxes::ownName(user, ContactNames::fullNameForProfile(s.profile())));
}

void HomeView::setupAvatar() {
  const ProfileObject own = ProfileObject::fromProfile(mWindow.session().profile());
  // The pixel ratio is passed along so that the picture can be made for the density of the screen.
  mAvatar->setPixmap(QPixmap::fromImage(own.avatar48(devicePixelRatioF())));
}

void HomeView::setupBalance() {
  const homeboxes::Balance b = homeboxes::balance(mWindow.session().balance());
  mStatusBarBalance = b.statusBarTitle;
  mBalance->show(b.box);
  // The box and the status bar take their text from the same result, so they agree. This also runs
  // during construction, so the window must accept the text while the view is still being built.
  mWindow.setStatusBarBalance(b.statusBarTitle);
}

void HomeView::setupCallInNumbers() {
  LoginSession& s = mWindow.session();
  // Before the user data is there, no list is passed instead of an empty one, which keeps "not
  // known yet" apart from "no numbers".
  mCallIn->show(homeboxes::callInNumbers(s.hasUserData() ? std::optional<QVariantList>(s.callInNumbers()) : std::nullopt));
}

void HomeView::setupAlerts() { mAlerts->show(homeboxes::alerts(mWindow.session().alerts())); }

void HomeView::setupCallList() {
  LoginSession& s = mWindow.session();
  // Stays unset without a SIP user name or a stored value. The settings key contains that name, so
  // each account has its own date.
  std::optional<QDateTime> lastSeen;
  if (s.sipUserName()) {
    const QString key = QString::fromLatin1(keys::kLastSeenCallDatePattern).arg(*s.sipUserName());
    if (mWindow.settings().has(key)) lastSeen = homeboxes::readLastSeen(mWindow.settings().stringValue(key));
  }
  // The current time is handed over in UTC, so the result does not depend on a clock read inside
  // the function.
  mMissed->show(homeboxes::missedCalls(s.history().missedCallList(), lastSeen, QDateTime::currentDateTimeUtc()));
}

void HomeView::setupZTLStatus() { mPlan->show(homeboxes::planStatus(mWindow.session().ztlStatus())); }

}  // namespace velto
