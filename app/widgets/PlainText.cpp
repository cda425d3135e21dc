#include "app/widgets/PlainText.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTextDocument>

namespace widgets {

QString escapeMnemonics(const QString& text) {
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  return escaped;
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return text;
  // <qt> makes Qt take it as rich text even when nothing else looks like markup.
  return QStringLiteral("<qt>") + Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) + QStringLiteral("</qt>");
}

void setPlainText(QLabel* label, const QString& text) {
  if (!label) return;
  label->setTextFormat(Qt::PlainText);
  // A label with a buddy takes "&" as its shortcut mark even in plain text.
  label->setText(label->buddy() ? escapeMnemonics(text) : text);
}

void setPlainText(QMessageBox* box, const QString& text) {
  if (!box) return;
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
}

void setPlainText(QAbstractButton* button, const QString& text) {
  if (button) button->setText(escapeMnemonics(text));
}

void setPlainText(QAction* action, const QString& text) {
  if (!action) return;
  action->setText(escapeMnemonics(text));
  // The automatic tooltip of an action is its text less the "&"s; keep it literal.
  action->setToolTip(plainToolTip(text));
}

void setPlainText(QMenu* menu, const QString& title) {
  if (menu) menu->setTitle(escapeMnemonics(title));
}

void setPlainToolTip(QWidget* widget, const QString& text) {
  if (widget) widget->setToolTip(plainToolTip(text));
}

}  // namespace widgets
