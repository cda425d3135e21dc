#pragma once

#include <QLineEdit>
#include <QListView>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "app/core/ChatObject.h"
#include "app/core/GroupChatRoom.h"
#include "app/groupchat/MucParticipantsModel.h"

namespace velto {

// One room's tab: the transcript (plain text only: peers' words and names
// never become markup), the participants list on the right (kept between 90
// and 150 pixels wide) and the message field. Contacts dropped on the list
// are handed to `contactsDropped`.
class MucChatView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kListMinWidth = 90;
  static constexpr int kListMaxWidth = 150;

  MucChatView(const QString& roomId, MucParticipantsModel::NameFor nameFor, QWidget* parent = nullptr);

  GroupChatRoom& room() { return mRoom; }
  const GroupChatRoom& room() const { return mRoom; }
  MucParticipantsModel* model() const { return mModel; }
  QListView* participantsList() const { return mList; }
  QTextBrowser* transcript() const { return mTranscript; }
  QLineEdit* input() const { return mInput; }
  // The "+" beside the field: invite someone to this room.
  QToolButton* inviteButton() const { return mInvite; }
  QSplitter* splitter() const { return mSplitter; }
  bool joined() const { return mJoined; }
  // The user's own typing announcements to the room.
  ChatTypingState& typing() { return mTyping; }
  void setJoined(bool joined) { mJoined = joined; }

  // "<time> <name>: <text>" as plain text.
  void appendMessage(const QString& when, const QString& name, const QString& text);
  // A line of the room's own (joins, leaves, errors), in italics.
  void appendNotice(const QString& text);
  void clearTranscript() { mTranscript->clear(); }
  // The single selected participant's id, else empty.
  QString selectedParticipant() const;
  int selectedRows() const;
  void participantsChanged();

 signals:
  void sendRequested(const QString& text);
  void contactsDropped(const QStringList& chatIds);
  void inviteRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  GroupChatRoom mRoom;
  MucParticipantsModel* mModel;
  QSplitter* mSplitter;
  QTextBrowser* mTranscript;
  QListView* mList;
  QLineEdit* mInput;
  QToolButton* mInvite;
  bool mJoined = false;
  ChatTypingState mTyping;
};

}  // namespace velto
