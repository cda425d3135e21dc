#pragma once

#include <QComboBox>

// A pop-up button drawn like the rollover button: the selected item's title
// (and icon) with a small down-arrow, a grey pill with white text while the
// pointer is over it and it is enabled. The plain style shows a faint pill
// over the whole width with the arrow at the right end; the textured style
// (for textured window backgrounds) adds a text shadow, draws no background
// while the pointer is outside, and puts the arrow right after the title. With
// no selected item, or one without a title, nothing is drawn. The pop-up
// itself and keyboard use are QComboBox's. Main thread only.
class RolloverPopupButton : public QComboBox {
  Q_OBJECT
 public:
  explicit RolloverPopupButton(QWidget* parent = nullptr);

  bool mouseInside() const { return mMouseInside; }
  bool texturedAppearance() const { return mTexturedAppearance; }
  // Only stored; the next redraw uses it.
  void setTexturedAppearance(bool textured);

  // Where the parts go for the current item and size (empty rectangles when
  // nothing is drawn).
  struct Layout {
    QRectF pill;
    QRectF image;
    QRectF text;
    QRectF arrow;
  };
  Layout layout() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mMouseInside = false;
  bool mTexturedAppearance = false;
};
