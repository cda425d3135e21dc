#pragma once

#include <QImage>
#include <QWidget>

// Image views. Main thread only.

// An image on white, scaled into the rectangle inset 4 points, inside a grey
// frame (the hover card's picture).
class FramedImageView : public QWidget {
  Q_OBJECT
 public:
  explicit FramedImageView(QWidget* parent = nullptr);

  QImage image() const { return mImage; }
  void setImage(const QImage& image);
  // Where the image is drawn: the bounds inset by 4 on every side.
  QRect imageRect() const { return rect().adjusted(4, 4, -4, -4); }

  QSize sizeHint() const override { return QSize(64, 64); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage mImage;
};

// An image view that takes a picture dropped on it (image data or a local
// picture file, decoded under the picture limits) and shows it fitted into
// its bounds. A drop that is not a readable picture is refused and changes
// nothing.
class DragDropImageView : public QWidget {
  Q_OBJECT
 public:
  explicit DragDropImageView(QWidget* parent = nullptr);

  QImage image() const { return mImage; }
  void setImage(const QImage& image);

  QSize sizeHint() const override { return QSize(64, 64); }

 signals:
  void imageDropped(const QImage& image);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage mImage;
};
