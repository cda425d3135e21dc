/*
 * Creates the button that opens the emoticon picker and puts chosen codes into a message field.
 * openPicker() links the picker's choice to insertAtEnd(), while insertAtCursor() serves callers
 * that want the code where the user is typing. Both insertions add a space only when the preceding
 * text needs one.
 */
#include "app/chat/EmoticonButton.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QTextCursor>

#include "app/chat/ChatInputField.h"
#include "app/chat/EmoticonList.h"
#include "app/chat/EmoticonWindowController.h"

namespace velto::emoticonbutton {

QToolButton* make(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("chatEmoticonButton"));
  button->setAccessibleName(QCoreApplication::translate("ChatTabView", "Emoticons"));
  button->setToolTip(QCoreApplication::translate("ChatTabView", "Emoticons"));
  button->setAutoRaise(true);
  button->setIconSize(QSize(EmoticonList::kPictureSize, EmoticonList::kPictureSize));
  button->setIcon(QPixmap::fromImage(
      EmoticonList::picture(QStringLiteral("smile"), EmoticonList::kPictureSize, button->devicePixelRatioF())));
  return button;
}

// The button owns the picker, and `field` is the connection's context, so the link ends if the
// field is destroyed first. The picker deletes itself on closing, so the returned pointer is good
// only until then.
EmoticonWindowController* openPicker(const EmoticonList& emoticons, QToolButton* button, ChatInputField* field) {
  auto* picker = new EmoticonWindowController(emoticons.pickerEntries(), button);
  QObject::connect(picker, &EmoticonWindowController::chosen, field, [field](const QString& code) { insertAtEnd(field, code); });
  picker->showAt(button->mapToGlobal(QPoint(button->width(), 0)));
  return picker;
}

// "hi" and ":)" give "hi :)"; an empty field or one ending in white space gets the code alone.
void insertAtEnd(ChatInputField* field, const QString& code) {
  QTextCursor cursor = field->textCursor();
  cursor.movePosition(QTextCursor::End);
  const QString text = field->toPlainText();
  const bool needsSpace = !text.isEmpty() && !text.back().isSpace();
  cursor.insertText(needsSpace ? QStringLiteral(" ") + code : code);
  field->setTextCursor(cursor);
  field->setFocus();
}

void insertAtCursor(ChatInputField* field, const QString& code) {
  QTextCursor cursor = field->textCursor();
  // Moving to the selection's end drops the selection, so insertText() does not replace it: "see"
  // selected in "see you" becomes "see :) you".
  if (cursor.hasSelection()) cursor.setPosition(cursor.selectionEnd());
  const QString before = field->toPlainText().left(cursor.position());
  const bool space = !before.isEmpty() && !before.back().isSpace();
  cursor.insertText(space ? QLatin1Char(' ') + code : code);
  field->setTextCursor(cursor);
  field->setFocus();
}

}  // namespace velto::emoticonbutton
