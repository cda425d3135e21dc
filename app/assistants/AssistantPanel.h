#pragma once

#include <QRectF>
#include <QWidget>

namespace velto {

// The light panel under an assistant's pages: white at 0.6 alpha, outlined
// in dark grey, on the half-pixel so the line is crisp.
class AssistantPanel : public QWidget {
  Q_OBJECT

 public:
  explicit AssistantPanel(QWidget* parent = nullptr);
  // The panel's rectangle inside `bounds`.
  static QRectF panelRect(const QRectF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velto
