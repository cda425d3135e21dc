#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include "app/core/GroupChatInvitees.h"
#include "app/core/SessionState.h"

namespace platform {
class Preferences;
}

namespace velto {

// The create/join/invite window. With a room: invite contacts to it. Without
// one: create or join a room by name (completed on our conference domain),
// then invite. The join waits for our own join event, a room error or its
// deadline; a failure is said in the window, which stays open with its
// invitees. One window per room (and one to create or join), cascaded.
// Main thread.
class GroupChatInviteWindowController : public QDialog {
  Q_OBJECT

 public:
  using Done = std::function<void(bool success, const QString& error)>;
  using Contact = GroupChatInvitee;
  struct Hooks {
    platform::Preferences* preferences = nullptr;
    // The contacts that can be invited (invitableContacts over the session's list).
    std::function<QList<Contact>()> contacts;
    // The chat domain, the user name (the remembered rooms are kept under
    // it) and the own id; required, outlives the window.
    const SessionState* session = nullptr;
    std::function<QStringList(const QString& roomId)> participants;
    // Joins (creating when new) and opens the room's tab.
    std::function<void(const QString& roomId, Done done)> join;
    std::function<void(const QString& roomId, const QStringList& ids, const QString& reason)> invite;
    // The wait ended without our join: the message the window shows.
    std::function<void(const QString& roomId, const QString& message)> joinEnded;
    int joinDeadlineMs = 30000;
  };

  // Brings the window for the room (or the create-or-join window) forward, or makes it.
  static GroupChatInviteWindowController* showWindowWithUsers(const QStringList& users, const QString& roomId, Hooks hooks);
  static QList<GroupChatInviteWindowController*> openWindows();

  GroupChatInviteWindowController(const QStringList& users, const QString& roomId, Hooks hooks, QWidget* parent = nullptr);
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

 private:
  void buildContacts();
  void updateButtons();
  void setBusy(bool busy);
  void sendInvitations();
  void finishJoin();
  void failJoin(const QString& message);
  QString lastNameKey() const;
  QString chatDomain() const;  // the session's, empty while it has none

  Hooks mHooks;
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
