/*
 * One dialog for two tasks: inviting people to a room that is already open, or joining a room by
 * name and then inviting them. mInviteMode, set from whether a room was given, picks between them.
 * mInviteeEntries is the truth behind the invitee list; addInvitees() rebuilds both lists from it.
 * In the joining case confirm() sends the request and sets mWaiting, and the attempt ends in
 * finishJoin() or failJoin(). userJoined() and joinFailed() must be fed from outside, since a
 * successful reply to the request alone doesn't finish the join.
 */
#include "app/groupchat/GroupChatInviteWindowController.h"

#include <QLoggingCategory>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/bridge/EngineRefusals.h"
#include "app/core/chat/GroupChatInvitees.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/services/PeerText.h"
#include "app/core/chat/RecentMultiChatRooms.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

Q_LOGGING_CATEGORY(lcGroupChatInvite, "velto.chat.groupinvite")

namespace {

// Guarded pointers to the open dialogs, without ownership.
QList<QPointer<GroupChatInviteWindowController>>& inviteWindowList() {
  static QList<QPointer<GroupChatInviteWindowController>> list;
  return list;
}

bool inviteSameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Cuts the resource: "anna@host/desk" gives "anna@host"; an id without a slash comes back whole.
QString inviteBareOf(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? id : id.left(slash);
}

}  // namespace

QList<GroupChatInviteWindowController*> GroupChatInviteWindowController::openWindows() {
  QList<GroupChatInviteWindowController*> open;
  for (const auto& w : inviteWindowList())
    if (w) open.append(w.data());
  return open;
}

GroupChatInviteWindowController* GroupChatInviteWindowController::showWindowWithUsers(const QStringList& users,
                                                                                       const QString& roomId,
                                                                                       const Services& services) {
  for (GroupChatInviteWindowController* w : openWindows()) {
    // One window per room when inviting, and a single one for creating or joining whatever name is
    // typed in it. The first test keeps the two kinds apart.
    if (w->inviteMode() == !roomId.isEmpty() && (roomId.isEmpty() || inviteSameId(w->roomId(), roomId))) {
      // Users added while that window waits for its join are invited too, because the entries are
      // read only once the join is through.
      w->addInvitees(users);
      w->show();
      w->raise();
      w->activateWindow();
      return w;
    }
  }
  auto* w = new GroupChatInviteWindowController(users, roomId, services);
  w->setAttribute(Qt::WA_DeleteOnClose);
  // Off the other open windows, down and to the right.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), w->sizeHint());
    frame.moveCenter(screen->availableGeometry().center());
    // Less one, since the constructor has already put this window on the list.
    const int others = int(openWindows().size()) - 1;
    w->move(frame.topLeft() + QPoint(20, 20) * others);
  }
  w->show();
  w->raise();
  w->activateWindow();
  return w;
}

GroupChatInviteWindowController::GroupChatInviteWindowController(const QStringList& users, const QString& roomId,
                                                                 const Services& services, QWidget* parent)
    : QDialog(parent), mServices(services), mRoomId(roomId), mInviteMode(!roomId.isEmpty()) {
  // Registered here, so the count in showWindowWithUsers() includes the new window.
  inviteWindowList().append(this);
  setMaximumSize(580, 640);
  mTop = new QLabel(this);
  mTop->setTextFormat(Qt::PlainText);
  mTop->setWordWrap(true);
  mRoomName = new QComboBox(this);
  mRoomName->setEditable(true);
  mRoomName->setAccessibleName(tr("Group chat name"));
  mContacts = new QListWidget(this);
  mContacts->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mContacts->setAccessibleName(tr("Contacts"));
  mInvitees = new QListWidget(this);
  mInvitees->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mInvitees->setAccessibleName(tr("Invitees"));
  mChatId = new QLineEdit(this);
  mChatId->setPlaceholderText(tr("Chat ID"));
  mChatId->setAccessibleName(tr("Chat ID"));
  mReason = new QLineEdit(this);
  mReason->setPlaceholderText(tr("Invitation message"));
  mReason->setAccessibleName(tr("Invitation message"));
  mAdd = new QPushButton(tr("Add >>"), this);
  mAdd->setAccessibleName(tr("Add"));
  mRemove = new QPushButton(tr("<< Remove"), this);
  mRemove->setAccessibleName(tr("Remove"));
  mStatus = new QLabel(this);
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setWordWrap(true);
  mConfirm = new QPushButton(this);
  mConfirm->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"), this);

  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel(tr("Contacts"), this), 0, 0);
  lists->addWidget(new QLabel(tr("Invitees"), this), 0, 2);
  lists->addWidget(mContacts, 1, 0, 2, 1);
  auto* middle = new QVBoxLayout;
  middle->addStretch();
  middle->addWidget(mAdd);
  middle->addWidget(mRemove);
  middle->addStretch();
  lists->addLayout(middle, 1, 1, 2, 1);
  lists->addWidget(mInvitees, 1, 2, 2, 1);
  lists->addWidget(mChatId, 3, 0);
  auto* buttons = new QHBoxLayout;
  // The status takes the spare width and wraps, which keeps the buttons at the right edge.
  buttons->addWidget(mStatus, 1);
  buttons->addWidget(cancel);
  buttons->addWidget(mConfirm);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTop);
  layout->addWidget(mRoomName);
  layout->addLayout(lists, 1);
  layout->addWidget(mReason);
  layout->addLayout(buttons);

  const QString domain = chatDomain();
  if (mInviteMode) {
    // The room is fixed in this mode, so updateButtons() looks at the invitees instead of the
    // name.
    mRoomName->hide();
    setWindowTitle(tr("Invite to Group Chat"));
    const qsizetype at = roomId.indexOf(QLatin1Char('@'));
    // All three values go into one arg() call, so a "%3" inside a room name isn't taken for a
    // placeholder.
    mTop->setText(tr("Add any contacts you wish to invite to the chat room %1%2%3 to the list on the right.")
                      .arg(QStringLiteral("\u201C"), PeerText::isolated(at > 0 ? roomId.left(at) : roomId),
                           QStringLiteral("\u201D")));
    mConfirm->setText(tr("Invite"));
  } else {
    setWindowTitle(tr("Create/Join Group Chat"));
    mTop->setText(tr("Enter the name of a group chat to create or join:"));
    mConfirm->setText(tr("OK"));
    // The rooms joined lately, most recent first; the box starts with the last name typed.
    if (mServices.settings) mRoomName->addItems(RecentMultiChatRooms::load(*mServices.settings));
    // After the recent rooms, because filling an empty box puts its first entry into the edit
    // field.
    if (mServices.settings && !lastNameKey().isEmpty())
      mRoomName->setEditText(mServices.settings->stringValue(lastNameKey()));
  }
  // Has to follow the branches above, which choose the button's text.
  mConfirm->setAccessibleName(mConfirm->text());
  addInvitees(users);
  buildContacts();
  connect(mContacts, &QListWidget::itemSelectionChanged, this, &GroupChatInviteWindowController::updateButtons);
  connect(mInvitees, &QListWidget::itemSelectionChanged, this, &GroupChatInviteWindowController::updateButtons);
  connect(mChatId, &QLineEdit::textChanged, this, &GroupChatInviteWindowController::updateButtons);
  connect(mChatId, &QLineEdit::returnPressed, this, &GroupChatInviteWindowController::add);
  connect(mRoomName, &QComboBox::editTextChanged, this, &GroupChatInviteWindowController::updateButtons);
  connect(mAdd, &QPushButton::clicked, this, &GroupChatInviteWindowController::add);
  connect(mRemove, &QPushButton::clicked, this, &GroupChatInviteWindowController::remove);
  connect(mConfirm, &QPushButton::clicked, this, &GroupChatInviteWindowController::confirm);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  mDeadline.setSingleShot(true);
  // Runs out when neither an answer nor our own arrival came in time. The text is made at that
  // moment, so it names the room being joined then.
  connect(&mDeadline, &QTimer::timeout, this, [this] {
    failJoin(tr("The chat room \u201C%1\u201D did not answer. Try again later.").arg(PeerText::isolated(mRoomId)));
  });
  // Sets the first state of the buttons now that the lists and the name are filled.
  updateButtons();
}

GroupChatInviteWindowController::~GroupChatInviteWindowController() {
  // The pointer still matches here because the base destructors come later; the second call
  // removes entries gone null.
  inviteWindowList().removeAll(QPointer<GroupChatInviteWindowController>(this));
  inviteWindowList().removeAll(QPointer<GroupChatInviteWindowController>());
}

QString GroupChatInviteWindowController::chatDomain() const {
  return mServices.session.xmppDomain().value_or(QString());
}

QString GroupChatInviteWindowController::lastNameKey() const {
  const QString user = mServices.session.veltoUserName().value_or(QString());
  // The last name is kept per user. Nobody logged in gives an empty key, and callers must then
  // leave the setting alone.
  return user.isEmpty() ? QString() : QString::fromLatin1(keys::kLastMucNamePattern).arg(user);
}

QStringList GroupChatInviteWindowController::invitees() const {
  QStringList ids;
  for (const Contact& c : mInviteeEntries) ids.append(c.jabberId);
  return ids;
}

// Adds the ids not yet listed, then redraws everything that depends on the entries. An empty list
// is a valid call and just redraws, which remove() makes use of.
void GroupChatInviteWindowController::addInvitees(const QStringList& ids) {
  const QList<Contact> known = invitableContacts(mServices.contacts);
  for (const QString& id : ids) {
    if (id.isEmpty()) continue;
    // Checked against the growing list, so an id that comes twice in the same call, or in other
    // capitals, is also taken once.
    if (std::any_of(mInviteeEntries.begin(), mInviteeEntries.end(), [&](const Contact& c) { return inviteSameId(c.jabberId, id); }))
      continue;
    auto it = std::find_if(known.begin(), known.end(), [&](const Contact& c) { return inviteSameId(c.jabberId, id); });
    // A known contact brings its name along; for a stranger the id serves as the name and the
    // presence stays unset.
    mInviteeEntries.append(it != known.end() ? *it : Contact{id, id, std::nullopt});
  }
  std::sort(mInviteeEntries.begin(), mInviteeEntries.end(),
            [](const Contact& a, const Contact& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
  // The items are made anew, so a selection in this list is lost.
  mInvitees->clear();
  for (const Contact& c : mInviteeEntries) {
    auto* item = new QListWidgetItem(PeerText::oneLine(c.name.isEmpty() ? c.jabberId : c.name), mInvitees);
    // add() and remove() read the id from here, as the visible text may be a name that two people
    // share.
    item->setData(Qt::UserRole, c.jabberId);
    item->setToolTip(widgets::plainToolTip(c.jabberId));
  }
  // The left list leaves out invitees, so it changes whenever they do: an added contact vanishes
  // there and a removed one may return.
  if (mContacts) buildContacts();
  updateButtons();
}

// Offers the contacts that can be reached now and are neither invited nor already in the room.
void GroupChatInviteWindowController::buildContacts() {
  if (!mContacts) return;
  QStringList inRoom;
  // Who is in the room is only known if it is among the program's open chats; otherwise nobody is
  // left out for that reason.
  if (mInviteMode)
    for (const rostermenu::OpenGroupChat& open : mServices.program.openGroupChats())
      if (inviteSameId(open.roomId, mRoomId)) {
        inRoom = open.participants;
        break;
      }
  QList<Contact> offered;
  for (const Contact& c : invitableContacts(mServices.contacts)) {
    // Keeps presences from Available through DoNotDisturb, so this depends on the order of the
    // enum. A contact without a known presence isn't offered, but its id can still be typed.
    if (c.jabberId.isEmpty() || !c.state || *c.state < ContactPresence::Available ||
        *c.state > ContactPresence::DoNotDisturb)
      continue;
    if (std::any_of(mInviteeEntries.begin(), mInviteeEntries.end(), [&](const Contact& i) { return inviteSameId(i.jabberId, c.jabberId); }))
      continue;
    if (std::any_of(inRoom.begin(), inRoom.end(), [&](const QString& id) { return inviteSameId(id, c.jabberId); })) continue;
    offered.append(c);
  }
  std::sort(offered.begin(), offered.end(), [](const Contact& a, const Contact& b) { return a.name.compare(b.name, Qt::CaseInsensitive) < 0; });
  mContacts->clear();
  for (const Contact& c : offered) {
    auto* item = new QListWidgetItem(PeerText::oneLine(c.name.isEmpty() ? c.jabberId : c.name), mContacts);
    item->setData(Qt::UserRole, c.jabberId);
    item->setToolTip(widgets::plainToolTip(c.jabberId));
  }
}

void GroupChatInviteWindowController::updateButtons() {
  // While a join runs setBusy() has everything disabled, and a change of text or selection must
  // not enable a button again.
  if (mWaiting) return;
  mAdd->setEnabled(!mContacts->selectedItems().isEmpty() || !mChatId->text().trimmed().isEmpty());
  mRemove->setEnabled(!mInvitees->selectedItems().isEmpty());
  // Inviting needs at least one invitee; joining needs only a name, since a room may be entered
  // alone.
  mConfirm->setEnabled(mInviteMode ? !mInviteeEntries.isEmpty() : !mRoomName->currentText().trimmed().isEmpty());
}

// Takes the selected contacts and the typed id together; also runs on Enter in the id field.
void GroupChatInviteWindowController::add() {
  QStringList ids;
  for (QListWidgetItem* item : mContacts->selectedItems()) ids.append(item->data(Qt::UserRole).toString());
  QString typed = mChatId->text().trimmed();
  if (!typed.isEmpty()) {
    // A bare name is taken as one of our own domain: "anna" becomes "anna@" and the chat domain.
    if (!typed.contains(QLatin1Char('@'))) typed += QLatin1Char('@') + chatDomain();
    if (!GroupChatRoom::isUsableRoomId(typed)) {
      mStatus->setText(tr("\u201C%1\u201D is not a chat ID.").arg(typed));
      // Nothing is added in this case, not even the selected contacts; selection and text stay for
      // another try.
      return;
    }
    ids.append(typed);
    mChatId->clear();
  }
  mStatus->clear();
  addInvitees(ids);
}

void GroupChatInviteWindowController::remove() {
  QStringList gone;
  for (QListWidgetItem* item : mInvitees->selectedItems()) gone.append(item->data(Qt::UserRole).toString());
  // An exact comparison is enough, as these ids were copied from the same entries.
  mInviteeEntries.erase(std::remove_if(mInviteeEntries.begin(), mInviteeEntries.end(),
                                       [&](const Contact& c) { return gone.contains(c.jabberId); }),
                        mInviteeEntries.end());
  addInvitees({});
}

void GroupChatInviteWindowController::setBusy(bool busy) {
  for (QWidget* w : std::initializer_list<QWidget*>{mAdd, mRemove, mConfirm, mRoomName, mContacts, mInvitees, mChatId, mReason})
    w->setEnabled(!busy);
  // Everything was just enabled, so the buttons must be worked out again. That needs mWaiting to
  // be false already, or updateButtons() returns at once.
  if (!busy) updateButtons();
}

void GroupChatInviteWindowController::sendInvitations() {
  // Joining without invitees ends here too, with no request and no signal.
  if (mInviteeEntries.isEmpty()) return;
  const QString reason = mReason->text();
  const QStringList ids = invitees();
  // An empty message is passed as no reason rather than as an empty one.
  mServices.requests.inviteToMultiUserChat(mRoomId, ids, reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                           this, {});
  emit invited(mRoomId, ids);
}

void GroupChatInviteWindowController::confirm() {
  // A second confirm during a join would otherwise send another request.
  if (mWaiting) return;
  if (mInviteMode) {
    if (mInviteeEntries.isEmpty()) return;
    // The room is already open in this mode, so the invitations go out at once and there is
    // nothing to wait for.
    sendInvitations();
    accept();
    close();
    return;
  }
  const QString typed = mRoomName->currentText().trimmed();
  const QString domain = chatDomain();
  const std::optional<QString> room = GroupChatRoom::roomIdFor(typed, domain);
  if (!room) {
    mStatus->setText(tr("\u201C%1\u201D is not a group chat name that can be joined.").arg(typed));
    return;
  }
  // The name as typed, stored before the outcome is known, so a failed attempt is filled in again
  // next time. The list of recent rooms is only extended after a join.
  if (mServices.settings && !lastNameKey().isEmpty())
    mServices.settings->setString(lastNameKey(), typed);
  // Room and waiting state must be set before the signal and the request: userJoined() and
  // joinFailed() ignore whatever doesn't match them.
  mRoomId = *room;
  mJoiningName = typed;
  mWaiting = true;
  setBusy(true);
  mStatus->setText(tr("Joining chat\u2026"));
  // Started ahead of the request, so that an answer arriving at once finds a running timer to
  // stop.
  mDeadline.start(mServices.joinDeadlineMs);
  emit joinStarted(mRoomId);
  // The window may be closed and deleted before the answer comes.
  QPointer<GroupChatInviteWindowController> guard = this;
  const QString joining = mRoomId;
  mServices.requests.createMultiUserChat(mRoomId, this, [guard, joining](bool success, const QString& error) {
    // Success says nothing final here; the window goes on waiting for userJoined() or the
    // deadline.
    if (!guard || success) return;
    qCWarning(lcGroupChatInvite).noquote() << "join refused:" << joining << error;
    emit guard->joinRefused(joining, error);
    // Tested again because a slot on joinRefused may have deleted the window. If the attempt has
    // already ended, failJoin() does nothing.
    if (guard) guard->failJoin(tr("The chat room \u201C%1\u201D could not be joined: %2")
                        .arg(PeerText::isolated(joining), enginerefusal::reasonFor(enginerefusal::Service::ChatServer, error)));
  });
}

void GroupChatInviteWindowController::userJoined(const QString& userId, const QString& roomId) {
  if (!mWaiting || !inviteSameId(roomId, mRoomId)) return;
  // Other people entering the room don't count, only our own id. The arriving id may carry a
  // resource, so "me@host/desk" is compared as "me@host". Without an own id no arrival can be
  // matched, and the deadline decides.
  const QString own = mServices.session.jabberId().value_or(QString());
  if (own.isEmpty() || !inviteSameId(inviteBareOf(userId), own)) return;
  finishJoin();
}

void GroupChatInviteWindowController::joinFailed(const QString& roomId, const QString& reason) {
  // Reports on other rooms, or after the attempt has ended, are dropped.
  if (!mWaiting || !inviteSameId(roomId, mRoomId)) return;
  failJoin(reason.isEmpty() ? tr("The chat room \u201C%1\u201D refused us.").arg(PeerText::isolated(mRoomId))
                            : tr("The chat room \u201C%1\u201D refused us: %2").arg(PeerText::isolated(mRoomId), reason));
}

void GroupChatInviteWindowController::finishJoin() {
  // Stopped first, so the deadline can't report a failure for a room we are in.
  mDeadline.stop();
  mWaiting = false;
  // Only a room we are in is offered again.
  if (mServices.settings && !mInviteMode) RecentMultiChatRooms::rememberJoined(*mServices.settings, mJoiningName);
  // Sent only now, from inside the room, with the invitees and the message as they stand at this
  // point.
  sendInvitations();
  mStatus->clear();
  accept();
  close();
}

void GroupChatInviteWindowController::failJoin(const QString& message) {
  // A refusal, a failure report and the deadline may all come for one attempt; the first ends it
  // and the rest stop here.
  if (!mWaiting) return;
  mDeadline.stop();
  // Before setBusy(), whose button update does nothing while this is set.
  mWaiting = false;
  setBusy(false);
  // The window stays open with its entries, so the user can correct the name and confirm again.
  mStatus->setText(message);
  emit joinEnded(mRoomId, message);
}

}  // namespace velto
