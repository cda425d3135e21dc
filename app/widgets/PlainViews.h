#pragma once

#include <QColor>
#include <QWidget>

// Backgrounds and frames the windows place behind their controls. Main
// thread only.

// A box filled and framed in colours its window sets; square corners while
// the radius is 0. An invalid colour leaves out the fill or the frame.
class ColorBoxView : public QWidget {
  Q_OBJECT
 public:
  explicit ColorBoxView(QWidget* parent = nullptr);

  QColor fillColor() const { return mFillColor; }
  void setFillColor(const QColor& color);
  QColor frameColor() const { return mFrameColor; }
  void setFrameColor(const QColor& color);
  qreal radius() const { return mRadius; }
  void setRadius(qreal radius);

  // The outline filled and framed.
  QPainterPath outline() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor mFillColor;
  QColor mFrameColor;
  qreal mRadius = 0;
};

// The content background of the application's windows. The design's
// systems draw nothing of their own here, so the window's background shows;
// it redraws when its window becomes or stops being the active one.
class VeltoContentView : public QWidget {
  Q_OBJECT
 public:
  explicit VeltoContentView(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void changeEvent(QEvent* event) override;
};

// The background of a drawer: three white panels with grey edges (top,
// middle, bottom); the bottom one is 160 points high, 24 when collapsed.
class VeltoDrawerContentView : public QWidget {
  Q_OBJECT
 public:
  explicit VeltoDrawerContentView(QWidget* parent = nullptr) : QWidget(parent) {}

  bool bottomViewCollapsed() const { return mBottomViewCollapsed; }
  void setBottomViewCollapsed(bool collapsed);

  struct Panels {
    QRect top;
    QRect middle;
    QRect bottom;
  };
  Panels panels() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool mBottomViewCollapsed = false;
};

// A white panel with rounded corners and a grey border.
class WhiteBorderedBox : public QWidget {
  Q_OBJECT
 public:
  explicit WhiteBorderedBox(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};
