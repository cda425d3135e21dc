#include "app/chat/ChatInputField.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>

#include <cmath>

namespace velto {

ChatInputField::ChatInputField(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("chatInputField"));
  setAccessibleName(tr("Message"));
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The field asks its layout for the height of its text; the window's
  // layout gives it to the field, the frame stays where it is.
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    const int wanted = heightForLines(lineCount());
    if (wanted != height()) updateGeometry();
  });
}

int ChatInputField::lineCount() const {
  int lines = 0;
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
  }
  return std::clamp(lines, 1, kMaxLines);
}

int ChatInputField::heightForLines(int lines) const {
  const int line = fontMetrics().lineSpacing();
  const QMargins m = contentsMargins();
  return std::clamp(lines, 1, kMaxLines) * line + m.top() + m.bottom() + 2 * frameWidth() +
         2 * static_cast<int>(std::ceil(document()->documentMargin())) + 2;
}

QSize ChatInputField::sizeHint() const { return {200, heightForLines(lineCount())}; }
QSize ChatInputField::minimumSizeHint() const { return {60, heightForLines(1)}; }

void ChatInputField::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
    // The window empties the field once it takes the text: a send it
    // refuses (logged out) keeps what was typed.
    const QString text = toPlainText();
    if (!text.isEmpty()) emit submitted(text);
    event->accept();
    return;
  }
  if (enter) {
    insertPlainText(QStringLiteral("\n"));
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

bool ChatInputField::canInsertFromMimeData(const QMimeData* source) const { return source && source->hasText(); }

void ChatInputField::insertFromMimeData(const QMimeData* source) {
  if (source && source->hasText()) insertPlainText(source->text());
}

}  // namespace velto
