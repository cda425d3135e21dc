#pragma once

#include <QSplitter>
#include <QSplitterHandle>
#include <QWidget>

namespace velto {

// The history window's split between the chat list and the rest: a 1-point
// grey divider; the chat list keeps 90 to 300 points and a wider window
// widens the right pane only. The grip under the chat list drags the split.
class HistoryWindowVerticalSplitView : public QSplitter {
  Q_OBJECT

 public:
  static constexpr int kMinimumLeft = 90;
  static constexpr int kMaximumLeft = 300;

  explicit HistoryWindowVerticalSplitView(QWidget* parent = nullptr);

  // Gives the left pane `width`, held to 90..300 points.
  void setLeftWidth(int width);
  int leftWidth() const;
  // Whether a drag of the grip is under way.
  bool inResizeMode() const { return mInResizeMode; }

 protected:
  QSplitterHandle* createHandle() override;

 private:
  friend class SplitViewResizeImage;
  void beginGripDrag(int mouseX, int gripRight);
  void dragGrip(int mouseX);
  void endGripDrag() { mInResizeMode = false; }

  bool mInResizeMode = false;
  int mMouseLocationOffset = 0;
};

class HistoryWindowVerticalDivider : public QSplitterHandle {
  Q_OBJECT

 public:
  HistoryWindowVerticalDivider(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The painted grip at the bottom right of the chat list: shows the
// left-right resize cursor and drags the split view it sits in.
class SplitViewResizeImage : public QWidget {
  Q_OBJECT

 public:
  explicit SplitViewResizeImage(HistoryWindowVerticalSplitView* split, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {15, 15}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  HistoryWindowVerticalSplitView* mSplit;
};

}  // namespace velto
