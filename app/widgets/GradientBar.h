#pragma once

#include <QColor>
#include <QPushButton>
#include <QWidget>

// The colours of a gradient bar, one set for an active window (the "Key"
// ones) and one for other windows; both start out equal.
struct GradientBarColors {
  QColor gradientStart;
  QColor gradientEnd;
  QColor gradientKeyStart;
  QColor gradientKeyEnd;
  QColor fillColor;
  QColor fillColorKey;
  QColor lineColor;
  QColor highlightColor;
  static GradientBarColors standard();
};

// A light-grey bar with a white gradient in its upper half, a top line and
// light edges; redraws when its window becomes or stops being active. Main
// thread only.
class GradientBarView : public QWidget {
  Q_OBJECT
 public:
  explicit GradientBarView(QWidget* parent = nullptr);

  const GradientBarColors& colors() const { return mColors; }
  void setColors(const GradientBarColors& colors);
  // The rectangle the gradient covers.
  QRect gradientRect() const;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  GradientBarColors mColors = GradientBarColors::standard();
};

// A button in the gradient bar's look, darkened while pressed; its icon (or
// else its title) centred. An icon-only one is made with the accessible name
// that says what it does. Main thread only.
class GradientBarButton : public QPushButton {
  Q_OBJECT
 public:
  explicit GradientBarButton(const QString& title, QWidget* parent = nullptr);
  GradientBarButton(const QIcon& icon, const QString& accessibleName, QWidget* parent = nullptr);

  const GradientBarColors& colors() const { return mColors; }
  void setColors(const GradientBarColors& colors);

  QSize sizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  GradientBarColors mColors = GradientBarColors::standard();
};
