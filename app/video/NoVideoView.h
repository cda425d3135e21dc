#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QToolButton;

// The remote-video prompt's panel: black, with a 64 x 64 image button
// centred at the top (shown only when the view has an image) and the
// question "Receive incoming video?" along the bottom in white. Main thread only.
class NoVideoView : public QWidget {
  Q_OBJECT

 public:
  explicit NoVideoView(QWidget* parent = nullptr);

  QImage image() const { return mImage; }
  void setImage(const QImage& image);
  QString stringValue() const { return mText; }
  void setStringValue(const QString& text);
  QToolButton* button() const { return mButton; }

  QSize sizeHint() const override { return {320, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* mButton;
  QImage mImage;
  QString mText;
};
