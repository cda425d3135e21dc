#pragma once

#include <QSplitter>
#include <QSplitterHandle>

namespace velto {

// The history window's split between the day list and the shown day: a
// 10-point divider painted as a raised bar with a dimple in its middle; each
// pane keeps at least 112 points while the split view is tall enough.
class HistoryWindowSplitView : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kDividerThickness = 10;
  static constexpr int kMinimumPane = 112;

  explicit HistoryWindowSplitView(QWidget* parent = nullptr);

  // The divider's artwork over `rect`: the bar stretched, the dimple at its
  // own size centred (origin on whole pixels).
  static void paintDivider(QPainter& painter, const QRect& rect);
  static QSize dimpleSize() { return {7, 7}; }

 protected:
  QSplitterHandle* createHandle() override;
  void childEvent(QChildEvent* event) override;
};

class HistoryWindowDividerHandle : public QSplitterHandle {
  Q_OBJECT

 public:
  HistoryWindowDividerHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velto
