#pragma once

#include <QSplitter>
#include <QSplitterHandle>

namespace velto {

// A splitter whose dividers are our own artwork: a bar shaded across its
// thickness with a grip of three dots in its middle, painted at the
// device's resolution. Main thread only.
class VeltoSplitView : public QSplitter {
  Q_OBJECT

 public:
  explicit VeltoSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

  static constexpr int kDividerThickness = 9;

 protected:
  QSplitterHandle* createHandle() override;
};

class VeltoSplitHandle : public QSplitterHandle {
  Q_OBJECT

 public:
  VeltoSplitHandle(Qt::Orientation orientation, QSplitter* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velto
