#pragma once

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>

// Text put into a line edit the ways a user puts it in, through the events Qt
// delivers for them: a paste with Ctrl+V, a middle-button paste of the X
// selection, a drop from another program. The field must be on screen.
namespace fieldinput {

inline void paste(QLineEdit* field, const QString& text) {
  QApplication::clipboard()->setText(text);
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
}

// False when the display has no selection to paste from.
inline bool pasteSelection(QLineEdit* field, const QString& text) {
  if (!QApplication::clipboard()->supportsSelection()) return false;
  QApplication::clipboard()->setText(text, QClipboard::Selection);
  // At the far right: the text goes after what the field holds.
  QTest::mouseClick(field, Qt::MiddleButton, Qt::NoModifier, QPoint(field->width() - 2, field->height() / 2));
  return true;
}

inline void drop(QLineEdit* field, const QString& text) {
  QMimeData data;
  data.setText(text);
  const QPoint end(field->width() - 2, field->height() / 2);
  QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  QDropEvent dropped(QPointF(end), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &dropped);
}

}  // namespace fieldinput
