#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

// Text widgets with an engraved or badge look. Their text is plain text
// (Qt::PlainText). Main thread only.

// Black text with a light copy 1 point below it.
class EtchedTextField : public QLabel {
  Q_OBJECT
 public:
  explicit EtchedTextField(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Text with a soft shadow 1 point below it, in a colour its owner sets (no
// shadow until one is set).
class EtchedTextCell : public QLabel {
  Q_OBJECT
 public:
  explicit EtchedTextCell(const QString& text, QWidget* parent = nullptr);
  QColor shadowColor() const { return mShadowColor; }
  void setShadowColor(const QColor& color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor mShadowColor;
};

// A horizontal two-tone separator: a dark line over a light one at the
// bottom of the view.
class EtchedLineView : public QWidget {
  Q_OBJECT
 public:
  explicit EtchedLineView(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(40, 2); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// White text on a grey pill (corner radius half the height).
class OvalTextField : public QLabel {
  Q_OBJECT
 public:
  explicit OvalTextField(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
