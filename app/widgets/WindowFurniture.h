#pragma once

#include <QWidget>

// Plain window furniture. Main thread only.

// The footer strip of the chat windows: the window background with a
// light-grey and a white line along its top edge.
class UnifiedWindowFooterView : public QWidget {
  Q_OBJECT
 public:
  explicit UnifiedWindowFooterView(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A transparent container: draws nothing.
class NavigationBackgroundView : public QWidget {
  Q_OBJECT
 public:
  explicit NavigationBackgroundView(QWidget* parent = nullptr) : QWidget(parent) {}
};

// A plain white background.
class WhiteView : public QWidget {
  Q_OBJECT
 public:
  explicit WhiteView(QWidget* parent = nullptr) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};
