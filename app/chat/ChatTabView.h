#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "app/core/chat/ChatObject.h"

namespace velto {

class ChatInputField;
class EmoticonList;
class TranscriptProfile;
class TranscriptView;
class EmoticonWindowController;

// What one tab shows: the transcript, the peer's typing line and the input
// field, over the conversation's record (the chat window's ChatSessions own
// it; it outlives the view).
class ChatTabView : public QWidget {
  Q_OBJECT

 public:
  ChatTabView(ChatObject& chat, TranscriptProfile& profile, const EmoticonList& emoticons, QWidget* parent = nullptr);

  ChatObject& chat() { return mChat; }
  const ChatObject& chat() const { return mChat; }
  TranscriptView* transcript() const { return mTranscript; }
  ChatInputField* input() const { return mInput; }
  QLabel* typingLine() const { return mTyping; }
  QToolButton* emoticonButton() const { return mEmoticonButton; }
  // Opens the emoticon picker over the button; a choice goes at the end of the field.
  EmoticonWindowController* openEmoticonPicker();
  // Puts an emoticon's code at the end of the field and focuses it.
  void insertEmoticon(const QString& code);
  // The peer's typing line for its state (composing, paused; else hidden).
  void showPeerState(const QString& name);

 private:
  ChatObject& mChat;
  TranscriptView* mTranscript;
  QLabel* mTyping;
  ChatInputField* mInput;
  QToolButton* mEmoticonButton;
  const EmoticonList& mEmoticons;
};

}  // namespace velto
