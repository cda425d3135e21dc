#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QWidget>

#include "app/chat/EmoticonList.h"

namespace velto {

// The emoticon picker: a popup grid of the list's pictures, sized to the
// list (4 columns, as many rows as it takes), with the name of the one under
// the pointer. Every click chooses (the same emoticon twice inserts twice)
// and the popup fades out; a fade already running is not started again.
class EmoticonWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 4;
  static constexpr int kSlot = 26;

  explicit EmoticonWindowController(const QList<EmoticonObject>& entries, QWidget* parent = nullptr);

  // Shows the popup with its bottom-right corner at `point` (global: above
  // and left of the button that opened it), kept inside the screen's
  // available area.
  void showAt(const QPoint& point);
  // Where the popup goes for `point` on a screen area.
  static QPoint placeFor(const QPoint& point, const QSize& size, const QRect& available);
  int columns() const { return mColumns; }
  int rows() const { return mRows; }
  QToolButton* slot(int index) const { return index >= 0 && index < mButtons.size() ? mButtons[index] : nullptr; }
  QLabel* nameLabel() const { return mName; }
  bool isFading() const { return mFade && mFade->state() == QAbstractAnimation::Running; }

 signals:
  void chosen(const QString& code);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void fadeOutAndClose();

  QList<EmoticonObject> mEntries;
  QList<QToolButton*> mButtons;
  QLabel* mName;
  QPointer<QPropertyAnimation> mFade;
  int mColumns = kColumns;
  int mRows = 0;
};

}  // namespace velto
