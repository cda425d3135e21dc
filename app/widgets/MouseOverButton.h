#pragma once

#include <QAbstractButton>
#include <QIcon>

namespace velto {

// An image button without a title: its image, its hover image while the
// mouse is over it (only while enabled), and its pressed image while
// pressed. Icon-only, so its owner gives it an accessible name. Main thread.
class MouseOverButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit MouseOverButton(QWidget* parent = nullptr);

  void setHoverIcon(const QIcon& icon);
  void setPressedIcon(const QIcon& icon);
  bool isHovered() const { return mHovered; }
  // The image drawn now.
  QIcon shownIcon() const;

  QSize sizeHint() const override { return iconSize(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QIcon mHover;
  QIcon mPressed;
  bool mHovered = false;
};

}  // namespace velto
