#pragma once

#include <QAbstractButton>
#include <QMenu>
#include <QPainterPath>
#include <QPointer>


// A text label with a small down-arrow that pops up its menu when clicked (or
// when Space, Return or Down is pressed on it); while the pointer is over it a
// grey pill lies behind the text and the text turns white. A long text is cut
// where the arrow's room begins. Main thread only.
class RolloverButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit RolloverButton(const QString& text, QWidget* parent = nullptr);

  // The menu to pop up; borrowed, and it must outlive the button's use of it.
  void setMenu(QMenu* menu);
  QMenu* menu() const { return mMenu; }

  bool mouseInside() const { return mMouseInside; }
  // The hover pill while the pointer is inside, else an empty path.
  QPainterPath rolloverPath() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 public slots:
  void showMenu();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int textWidth() const;
  QPointer<QMenu> mMenu;
  bool mMouseInside = false;
};
