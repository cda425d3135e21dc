#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "app/core/chat/GroupChatInvitees.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ProgramState.h"
#include "app/core/session/RoomRequests.h"
#include "app/core/session/SessionState.h"

namespace velto {

class Settings;

// The create/join/invite window. With a room: invite contacts to it. Without
// one: create or join a room by name (completed on our conference domain),
// then invite. The join waits for our own join event, a room error or its
// deadline; a failure is said in the window, which stays open with its
// invitees. One window per room (and one to create or join), cascaded.
// Main thread.
class GroupChatInviteWindowController : public QDialog {
  Q_OBJECT

 public:
  using Contact = GroupChatInvitee;
  // What the window reads and sends; all borrowed and must outlive it.
  struct Services {
    // The chat domain, the user name (the remembered rooms are kept under
    // it) and the own id.
    const SessionState& session;
    // The contacts that can be invited (invitableContacts).
    const ContactDirectory& contacts;
    // The open rooms and who is in them (those are not offered).
    const ProgramState& program;
    RoomRequests& requests;
    Settings* settings = nullptr;  // none: no rooms remembered
    int joinDeadlineMs = 30000;
  };

  // Brings the window for the room (or the create-or-join window) forward, or makes it.
  static GroupChatInviteWindowController* showWindowWithUsers(const QStringList& users, const QString& roomId, const Services& services);
  static QList<GroupChatInviteWindowController*> openWindows();

  GroupChatInviteWindowController(const QStringList& users, const QString& roomId, const Services& services,
                                  QWidget* parent = nullptr);
  ~GroupChatInviteWindowController() override;

  bool inviteMode() const { return mInviteMode; }
  const QString& roomId() const { return mRoomId; }
  bool waitingToJoin() const { return mWaiting; }
  QStringList invitees() const;
  void addInvitees(const QStringList& ids);

  // Room events the session passes on.
  void userJoined(const QString& userId, const QString& roomId);
  void joinFailed(const QString& roomId, const QString& reason);

  QComboBox* roomNameBox() const { return mRoomName; }
  QListWidget* contactsList() const { return mContacts; }
  QListWidget* inviteesList() const { return mInvitees; }
  QLineEdit* chatIdField() const { return mChatId; }
  QLineEdit* reasonField() const { return mReason; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* removeButton() const { return mRemove; }
  QPushButton* confirmButton() const { return mConfirm; }
  QLabel* statusLine() const { return mStatus; }
  QLabel* topLine() const { return mTop; }

  void add();
  void remove();
  void confirm();

 signals:
  // A join started: the room's tab opens.
  void joinStarted(const QString& roomId);
  // The engine refused the join request (its text).
  void joinRefused(const QString& roomId, const QString& error);
  // The wait ended without our join: the message the window shows.
  void joinEnded(const QString& roomId, const QString& message);
  // Invitations went out to these ids.
  void invited(const QString& roomId, const QStringList& ids);

 private:
  void buildContacts();
  void updateButtons();
  void setBusy(bool busy);
  void sendInvitations();
  void finishJoin();
  void failJoin(const QString& message);
  QString lastNameKey() const;
  QString chatDomain() const;  // the session's, empty while it has none

  Services mServices;
  QString mRoomId;
  QString mJoiningName;  // as typed, remembered once joined
  bool mInviteMode;
  bool mWaiting = false;
  QList<Contact> mInviteeEntries;
  QLabel* mTop;
  QComboBox* mRoomName;
  QListWidget* mContacts;
  QListWidget* mInvitees;
  QLineEdit* mChatId;
  QLineEdit* mReason;
  QPushButton* mAdd;
  QPushButton* mRemove;
  QPushButton* mConfirm;
  QLabel* mStatus;
  QTimer mDeadline;
};

}  // namespace velto
