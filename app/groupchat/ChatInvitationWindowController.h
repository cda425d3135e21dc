#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/Notifier.h"
#include "app/core/session/SessionState.h"

namespace velto {

// An invitation to a group chat: the inviter and the room as plain text,
// Accept (joins and opens the room) and Decline (nothing is sent). One
// window per room: another invitation to it brings that window forward.
// At most kMaxOpen are open; more are logged and dropped. The alert sound
// and the attention request come only when no other invitation is open
// (one per burst). A room address that cannot be joined is named and
// Accept stays off. Main thread.
class ChatInvitationWindowController : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxOpen = 10;
  // What the window reads and opens; borrowed, they must outlive it.
  struct Services {
    const SessionState& session;     // its chat domain
    const ContactDirectory& contacts;  // the inviter's name
    // The alert sound (kAlertSound) that comes with the attention request; none: silent.
    SoundPlayer* sounds = nullptr;
    // Accept: joins the room and opens its tab.
    std::function<void(const QString& roomId)> openRoom;
  };

  // The window for the room: new, or the open one brought forward; null when too many are open.
  static ChatInvitationWindowController* showChatInvitation(const QString& userId, const QString& reason,
                                                            const QString& mucId, const Services& services);
  static QList<ChatInvitationWindowController*> openWindows();
  ~ChatInvitationWindowController() override;

  const QString& roomId() const { return mRoomId; }
  QLabel* messageLabel() const { return mMessage; }
  QLabel* reasonLabel() const { return mReason; }
  QPushButton* acceptButton() const { return mAccept; }
  QPushButton* declineButton() const { return mDecline; }

 private:
  ChatInvitationWindowController(const QString& userId, const QString& reason, const QString& mucId,
                                 const Services& services);

  Services mServices;
  QString mRoomId;
  QLabel* mMessage;
  QLabel* mReason;
  QPushButton* mAccept;
  QPushButton* mDecline;
};

}  // namespace velto
