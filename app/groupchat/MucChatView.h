#pragma once

#include <QDate>
#include <QLabel>
#include <QListView>
#include <QSplitter>
#include <QToolButton>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/chat/ChatObject.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "app/groupchat/MucParticipantsModel.h"

namespace velto {

class ChatInputField;
class EmoticonList;
class EmoticonWindowController;
class TranscriptProfile;
class TranscriptView;

// One room's tab: the room's subject (plain text, elided, whole in its tool
// tip), the transcript (the chat window's message style: peers' words and
// names are only ever escaped text), the participants list on the right
// (kept between 90 and 150 pixels wide) and the growing message field with
// the emoticon button and the "+" that invites. Contacts dropped on the
// list are handed to `contactsDropped`; Return hands the text to
// `sendRequested` and leaves the field to the controller, which empties it
// only once the text is taken. The room's people are its conversation's
// (ChatSessions). The view keeps what its transcript showed (for a new
// style) and the state its next line depends on.
class MucChatView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kListMinWidth = 90;
  static constexpr int kListMaxWidth = 150;

  // `room`: the people of the room's conversation, shared with it.
  MucChatView(std::shared_ptr<GroupChatRoom> room, MucParticipantsModel::NameFor nameFor, TranscriptProfile& profile,
              const EmoticonList& emoticons, QWidget* parent = nullptr);

  GroupChatRoom& room() { return *mRoom; }
  const GroupChatRoom& room() const { return *mRoom; }
  MucParticipantsModel* model() const { return mModel; }
  QListView* participantsList() const { return mList; }
  TranscriptView* transcript() const { return mTranscript; }
  ChatInputField* input() const { return mInput; }
  QToolButton* emoticonButton() const { return mEmoticonButton; }
  // The "+" beside the field: invite someone to this room.
  QToolButton* inviteButton() const { return mInvite; }
  QLabel* subjectLine() const { return mSubject; }
  QSplitter* splitter() const { return mSplitter; }

  // The room's subject as the room set it last; empty hides the line.
  void setSubject(const QString& subject);
  const QString& subject() const { return mSubjectText; }

  EmoticonWindowController* openEmoticonPicker();
  // A choice of the toolbar's emoticon menu, at the field's insertion point.
  void insertEmoticon(const QString& code);

  // The transcript's state: the "next" grouping, the last day line, what it showed.
  TranscriptGrouping& grouping() { return mGrouping; }
  // True when `day` needs its day line (it differs from the last one shown); records it.
  bool takeDayLine(const QDate& day);
  void resetDayLine() { mLastDay.reset(); }
  void recordShown(ChatObject::ShownEntry entry);
  std::deque<ChatObject::ShownEntry> takeShown() { return std::exchange(mShown, {}); }
  const std::deque<ChatObject::ShownEntry>& shown() const { return mShown; }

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
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elideSubject();

  std::shared_ptr<GroupChatRoom> mRoom;
  const EmoticonList& mEmoticons;
  MucParticipantsModel* mModel;
  QLabel* mSubject;
  QSplitter* mSplitter;
  TranscriptView* mTranscript;
  QListView* mList;
  ChatInputField* mInput;
  QToolButton* mEmoticonButton;
  QToolButton* mInvite;
  QString mSubjectText;
  TranscriptGrouping mGrouping;
  std::optional<QDate> mLastDay;
  std::deque<ChatObject::ShownEntry> mShown;
};

}  // namespace velto
