#pragma once

#include "app/widgets/NSButtonWithHand.h"

// A text button drawn as a link: its title in the link colour, in the active
// link colour while pressed, in the system font of `fontSize` (bold when
// `isBold`). A button without a title draws as a plain button. The title
// follows Qt's button rules ("&" marks the shortcut; widgets::setPlainText
// sets text from outside). Main thread only.
class VeltoLinkButton : public NSButtonWithHand {
  Q_OBJECT
 public:
  explicit VeltoLinkButton(QWidget* parent = nullptr);
  explicit VeltoLinkButton(const QString& title, QWidget* parent = nullptr);

  qreal fontSize() const { return mFontSize; }
  void setFontSize(qreal size);
  bool isBold() const { return mIsBold; }
  void setIsBold(bool bold);

  // The look the title is drawn with now: false while the title is empty.
  bool hasLinkLook() const { return !text().isEmpty(); }
  QFont linkFont() const;
  // The title's colour in the current state (pressed or not).
  QColor titleColor() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal mFontSize;
  bool mIsBold = false;
};
