/*
 * Stacks one chat's transcript, a typing line and a footer with the message field and emoticon
 * button. The constructor creates the child widgets and lays them out; showPeerState then turns
 * the chat's peer state into the typing line. Picking and inserting emoticons goes through the
 * emoticonbutton helpers, which are given this view's field and button to work on.
 */
#include "app/chat/ChatTabView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/chat/ChatInputField.h"
#include "app/chat/EmoticonButton.h"
#include "app/chat/EmoticonList.h"
#include "app/chat/TranscriptView.h"
#include "app/widgets/WindowFurniture.h"

namespace velto {

ChatTabView::ChatTabView(ChatObject& chat, TranscriptProfile& profile, const EmoticonList& emoticons, QWidget* parent)
    : QWidget(parent),
      mChat(chat),
      mTranscript(new TranscriptView(profile, this)),
      mTyping(new QLabel(this)),
      mInput(new ChatInputField(this)),
      mEmoticonButton(emoticonbutton::make(this)),
      mEmoticons(emoticons) {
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
  // Holds one line of height even without text, so the transcript does not jump when typing starts
  // or stops. It is measured after the smaller font is set.
  mTyping->setMinimumHeight(mTyping->fontMetrics().height());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(mTranscript, 1);
  layout->addWidget(mTyping);
  // The field and its button sit on the window's footer strip.
  auto* footer = new UnifiedWindowFooterView(this);
  footer->setObjectName(QStringLiteral("chatFooter"));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(10, 4, 6, 8);
  row->setSpacing(4);
  mInput->setParent(footer);
  mEmoticonButton->setParent(footer);
  row->addWidget(mInput, 1);
  // Bottom alignment keeps the button by the last line as the field grows.
  row->addWidget(mEmoticonButton, 0, Qt::AlignBottom);
  connect(mEmoticonButton, &QToolButton::clicked, this, [this] { openEmoticonPicker(); });
  layout->addWidget(footer);
}

void ChatTabView::showPeerState(const QString& name) {
  QString text;
  // A state other than composing or paused leaves the text empty, which clears the line while its
  // height stays.
  switch (mChat.peerChatState()) {
    case korvane::KORVCS_COMPOSING: text = tr("%1 is typing\u2026").arg(name); break;
    case korvane::KORVCS_PAUSED: text = tr("%1 has entered text").arg(name); break;
    default: break;
  }
  // Called for every message: a label set anew redraws the whole window,
  // the transcript's web view included.
  if (mTyping->text() != text) mTyping->setText(text);
}

EmoticonWindowController* ChatTabView::openEmoticonPicker() { return emoticonbutton::openPicker(mEmoticons, mEmoticonButton, mInput); }

void ChatTabView::insertEmoticon(const QString& code) { emoticonbutton::insertAtEnd(mInput, code); }

}  // namespace velto
