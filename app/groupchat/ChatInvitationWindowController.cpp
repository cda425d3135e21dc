/*
 * Shows invitations to chat rooms as small windows that own themselves. showChatInvitation() is
 * the only way in: it looks through the open windows for the same room, then checks the limit, and
 * only then makes a new one. The windows register in a shared list in their constructor and leave
 * it in their destructor, and that list decides about duplicates, the limit, the position and the
 * alert. Accept hands the room to the openRoom callback; Decline merely closes.
 */
#include "app/groupchat/ChatInvitationWindowController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/services/CJabberID.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/services/PeerText.h"
#include "app/core/services/SettingKeys.h"

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcChatInvitation, "velto.chat.invitation")

QList<QPointer<ChatInvitationWindowController>>& invitationWindowList() {
  // Holds guarded pointers and owns nothing: a window deletes itself when it is closed.
  static QList<QPointer<ChatInvitationWindowController>> list;
  return list;
}

}  // namespace

QList<ChatInvitationWindowController*> ChatInvitationWindowController::openWindows() {
  QList<ChatInvitationWindowController*> open;
  for (const auto& w : invitationWindowList())
    if (w) open.append(w.data());
  return open;
}

ChatInvitationWindowController* ChatInvitationWindowController::showChatInvitation(const QString& userId,
                                                                                   const QString& reason,
                                                                                   const QString& mucId,
                                                                                   const Services& services) {
  // Taken before the new window exists, so below it counts only the others.
  const QList<ChatInvitationWindowController*> open = openWindows();
  for (ChatInvitationWindowController* w : open) {
    // Room addresses are compared without regard to case. The window found keeps its first inviter
    // and reason; the new ones are not shown.
    if (w->roomId().compare(mucId, Qt::CaseInsensitive) == 0) {
      w->raise();
      return w;
    }
  }
  if (open.size() >= kMaxOpen) {
    qCWarning(lcChatInvitation) << "invitation dropped: too many open";
    return nullptr;
  }
  auto* w = new ChatInvitationWindowController(userId, reason, mucId, services);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), w->sizeHint());
    frame.moveCenter(screen->availableGeometry().center());
    // Steps away from the centre by the number of others: the first window is centred, the third
    // sits 40 pixels right and down.
    w->move(frame.topLeft() + QPoint(20, 20) * int(open.size()));
  }
  w->show();
  w->raise();
  // Once per burst: the sound and the attention request until the user comes.
  if (open.isEmpty()) {
    if (services.sounds) services.sounds->playSoundWithPrefsKey(keys::kAlertSound);
    QApplication::alert(nullptr, 0);
  }
  return w;
}

ChatInvitationWindowController::ChatInvitationWindowController(const QString& invitedBy, const QString& reason,
                                                               const QString& mucId, const Services& services)
    : QDialog(nullptr), mServices(services), mRoomId(mucId) {
  const QString userId = GroupChatRoom::inviterOf(invitedBy, mucId);
  setAttribute(Qt::WA_DeleteOnClose);
  invitationWindowList().append(this);
  setWindowTitle(tr("Chat Invitation"));
  const QString domain = mServices.session.xmppDomain().value_or(QString());
  const CJabberID inviter = CJabberID::Make(userId);
  // An inviter that doesn't parse as an address is looked up and shown as it came.
  const QString address = inviter.IsValid() ? inviter.GetFullName() : userId;
  // The inviter's name and the room's are the peer's words inside our sentence.
  const QString name = mServices.contacts.displayName(address);
  mMessage = new QLabel(this);
  // Left to itself a label guesses the format and would render markup in the peer's text.
  mMessage->setTextFormat(Qt::PlainText);
  mMessage->setWordWrap(true);
  mMessage->setText(GroupChatRoom::invitationText(name.isEmpty() ? QString() : PeerText::isolated(name),
                                                  PeerText::isolated(GroupChatRoom::inviterShown(userId, mucId, domain)),
                                                  PeerText::isolated(GroupChatRoom::roomShown(mucId, domain))));
  mReason = new QLabel(this);
  mReason->setTextFormat(Qt::PlainText);
  mReason->setWordWrap(true);
  mReason->setText(PeerText::body(reason).trimmed());
  // No empty line in the layout when there is no reason, or only blanks.
  mReason->setVisible(!mReason->text().isEmpty());
  mAccept = new QPushButton(tr("Accept"), this);
  mAccept->setDefault(true);
  mDecline = new QPushButton(tr("Decline"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(mDecline);
  buttons->addWidget(mAccept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mMessage);
  layout->addWidget(mReason);
  if (!GroupChatRoom::isUsableRoomId(mucId)) {
    auto* bad = new QLabel(this);
    bad->setTextFormat(Qt::PlainText);
    bad->setWordWrap(true);
    bad->setText(tr("The chat room address \u201C%1\u201D cannot be joined.").arg(PeerText::isolated(mucId)));
    bad->setObjectName(QStringLiteral("badRoom"));
    layout->addWidget(bad);
    mAccept->setEnabled(false);
    // Enter must not land on the disabled button, so Decline takes over as the default.
    mAccept->setDefault(false);
    mDecline->setDefault(true);
  }
  // Added last so that the warning about a bad address stands above the buttons.
  layout->addLayout(buttons);
  setMinimumWidth(380);
  connect(mAccept, &QPushButton::clicked, this, [this] {
    // Before close(), which lets the window be deleted.
    if (mServices.openRoom) mServices.openRoom(mRoomId);
    close();
  });
  connect(mDecline, &QPushButton::clicked, this, &QDialog::close);
}

ChatInvitationWindowController::~ChatInvitationWindowController() {
  // The base classes' destructors haven't run yet, so the list's pointer still equals this one.
  // The second call sweeps out entries that have become null.
  invitationWindowList().removeAll(QPointer<ChatInvitationWindowController>(this));
  invitationWindowList().removeAll(QPointer<ChatInvitationWindowController>());
}

}  // namespace velto
