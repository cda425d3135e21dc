#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

namespace velto {

// The roster's hover card: the contact's 48-point avatar, best-guess name,
// location and a third line (the free-plan status when there is one), all
// plain text on one line each (PeerText), sized and placed by
// app/core/rules/RosterRules.h. A tool window
// shown without activation, transparent for the mouse. Main thread.
class RosterTooltipController : public QWidget {
  Q_OBJECT

 public:
  RosterTooltipController();

  // Fills the card and places it by the pointer (global); the same point
  // again does not move it.
  void showFor(const QString& chatId, const QString& name, const QString& location, const QString& note,
               const QImage& avatar, const QPoint& pointer);
  QString shownChatId() const { return mChatId; }
  QString nameText() const;
  QString locationText() const;
  QString noteText() const;

 private:
  QLabel* mAvatar = nullptr;
  QLabel* mName = nullptr;
  QLabel* mLocation = nullptr;
  QLabel* mNote = nullptr;
  QString mChatId;
  QPoint mPointer;
};

}  // namespace velto
