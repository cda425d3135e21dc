#pragma once

#include <QString>
#include <QToolButton>

namespace velto {

class ChatInputField;
class EmoticonList;
class EmoticonWindowController;

// The emoticon button beside a chat's message field (one-to-one chats and
// rooms alike) and what it does.
namespace emoticonbutton {

// The button, with the "smile" picture, unconnected.
QToolButton* make(QWidget* parent);
// Opens the picker over `button`; a choice goes at the end of `field`.
EmoticonWindowController* openPicker(const EmoticonList& emoticons, QToolButton* button, ChatInputField* field);
// Puts an emoticon's code at the end of the field (after a space when the
// text does not end in one), wherever the insertion point was, and focuses it.
void insertAtEnd(ChatInputField* field, const QString& code);
// The same at the field's insertion point (after its selection): the
// toolbar's emoticon menu.
void insertAtCursor(ChatInputField* field, const QString& code);

}  // namespace emoticonbutton
}  // namespace velto
