#pragma once

#include <QLabel>
#include <QWidget>

#include "app/core/ChatObject.h"

namespace velto {

class ChatInputField;
class TranscriptProfile;
class TranscriptView;

// What one tab shows: the transcript, the peer's typing line and the input
// field, over the conversation's record.
class ChatTabView : public QWidget {
  Q_OBJECT

 public:
  ChatTabView(ChatObject chat, TranscriptProfile& profile, QWidget* parent = nullptr);

  ChatObject& chat() { return mChat; }
  const ChatObject& chat() const { return mChat; }
  TranscriptView* transcript() const { return mTranscript; }
  ChatInputField* input() const { return mInput; }
  QLabel* typingLine() const { return mTyping; }
  // The peer's typing line for its state (composing, paused; else hidden).
  void showPeerState(const QString& name);

 private:
  ChatObject mChat;
  TranscriptView* mTranscript;
  QLabel* mTyping;
  ChatInputField* mInput;
};

}  // namespace velto
