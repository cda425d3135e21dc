#include "app/chat/ChatTabView.h"

#include <QVBoxLayout>

#include "app/chat/ChatInputField.h"
#include "app/chat/TranscriptView.h"

namespace velto {

ChatTabView::ChatTabView(ChatObject chat, TranscriptProfile& profile, QWidget* parent)
    : QWidget(parent),
      mChat(std::move(chat)),
      mTranscript(new TranscriptView(profile, this)),
      mTyping(new QLabel(this)),
      mInput(new ChatInputField(this)) {
  setObjectName(QStringLiteral("chatTabView"));
  mTranscript->setObjectName(QStringLiteral("chatTranscript"));
  mTranscript->setAccessibleName(tr("Transcript"));
  mTranscript->setMinimumSize(200, 120);
  mTyping->setObjectName(QStringLiteral("chatTypingLine"));
  mTyping->setTextFormat(Qt::PlainText);
  mTyping->setContentsMargins(8, 0, 8, 0);
  QFont small = mTyping->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  mTyping->setFont(small);
  mTyping->setForegroundRole(QPalette::PlaceholderText);
  mTyping->setMinimumHeight(mTyping->fontMetrics().height());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(mTranscript, 1);
  layout->addWidget(mTyping);
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(10, 2, 10, 8);
  footer->addWidget(mInput);
  layout->addLayout(footer);
}

void ChatTabView::showPeerState(const QString& name) {
  switch (mChat.peerChatState()) {
    case 1: mTyping->setText(tr("%1 is typing\u2026").arg(name)); break;
    case 2: mTyping->setText(tr("%1 has entered text").arg(name)); break;
    default: mTyping->clear(); break;
  }
}

}  // namespace velto
