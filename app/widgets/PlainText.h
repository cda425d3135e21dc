#pragma once

#include <QString>

class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QMessageBox;
class QWidget;

// Text from outside (peers, the service, the engine) shown as it stands: Qt
// would otherwise guess rich text in labels, tooltips and message boxes, and
// take an "&" in a menu or button title for a shortcut mark. Every place that
// shows such text goes through one of these overloads. Main thread only.
namespace widgets {

// The text with each "&" doubled, for menu, action and button titles.
QString escapeMnemonics(const QString& text);
// The text as a rich-text tooltip that shows it literally (Qt has no
// plain-text tooltips).
QString plainToolTip(const QString& text);

void setPlainText(QLabel* label, const QString& text);
void setPlainText(QMessageBox* box, const QString& text);
void setPlainText(QAbstractButton* button, const QString& text);
void setPlainText(QAction* action, const QString& text);
void setPlainText(QMenu* menu, const QString& title);
void setPlainToolTip(QWidget* widget, const QString& text);

}  // namespace widgets
