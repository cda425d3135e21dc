#pragma once

#include <QWidget>

namespace velto {

// A plain view that paints a fixed figure: a black frame and, 5 points
// inside it, a jagged pill filled with a red gradient at -45 degrees.
// Kept as a canvas to check the jagged path and gradient drawing by eye.
class OrsensCanvasView : public QWidget {
  Q_OBJECT

 public:
  explicit OrsensCanvasView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velto
