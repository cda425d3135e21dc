#include "app/chat/ChatTabView.h"

#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/chat/ChatInputField.h"
#include "app/chat/EmoticonList.h"
#include "app/chat/EmoticonPicker.h"
#include "app/chat/TranscriptView.h"

namespace velto {

ChatTabView::ChatTabView(ChatObject chat, TranscriptProfile& profile, const EmoticonList& emoticons, QWidget* parent)
    : QWidget(parent),
      mChat(std::move(chat)),
      mTranscript(new TranscriptView(profile, this)),
      mTyping(new QLabel(this)),
      mInput(new ChatInputField(this)),
      mEmoticonButton(new QToolButton(this)),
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
  mTyping->setMinimumHeight(mTyping->fontMetrics().height());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(mTranscript, 1);
  layout->addWidget(mTyping);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(10, 2, 6, 8);
  footer->setSpacing(4);
  footer->addWidget(mInput, 1);
  mEmoticonButton->setObjectName(QStringLiteral("chatEmoticonButton"));
  mEmoticonButton->setAccessibleName(tr("Emoticons"));
  mEmoticonButton->setToolTip(tr("Emoticons"));
  mEmoticonButton->setAutoRaise(true);
  mEmoticonButton->setIconSize(QSize(EmoticonList::kPictureSize, EmoticonList::kPictureSize));
  mEmoticonButton->setIcon(QPixmap::fromImage(
      EmoticonList::picture(QStringLiteral("smile"), EmoticonList::kPictureSize, devicePixelRatioF())));
  footer->addWidget(mEmoticonButton, 0, Qt::AlignBottom);
  connect(mEmoticonButton, &QToolButton::clicked, this, [this] { openEmoticonPicker(); });
  layout->addLayout(footer);
}

void ChatTabView::showPeerState(const QString& name) {
  switch (mChat.peerChatState()) {
    case 1: mTyping->setText(tr("%1 is typing\u2026").arg(name)); break;
    case 2: mTyping->setText(tr("%1 has entered text").arg(name)); break;
    default: mTyping->clear(); break;
  }
}

EmoticonPicker* ChatTabView::openEmoticonPicker() {
  auto* picker = new EmoticonPicker(mEmoticons.pickerEntries(), this);
  connect(picker, &EmoticonPicker::chosen, this, &ChatTabView::insertEmoticon);
  picker->showAt(mEmoticonButton->mapToGlobal(QPoint(mEmoticonButton->width(), 0)));
  return picker;
}

void ChatTabView::insertEmoticon(const QString& code) {
  // At the end of the text, wherever the insertion point was.
  QTextCursor cursor = mInput->textCursor();
  cursor.movePosition(QTextCursor::End);
  const QString text = mInput->toPlainText();
  const bool needsSpace = !text.isEmpty() && !text.back().isSpace();
  cursor.insertText(needsSpace ? QStringLiteral(" ") + code : code);
  mInput->setTextCursor(cursor);
  mInput->setFocus();
}

}  // namespace velto
