#pragma once

#include <QImage>
#include <QPixmap>
#include <QTreeView>

#include <functional>

namespace velto {

// The contact tree: a QTreeView whose drags show the contact's picture (its
// avatar and name on a pale rounded plate) instead of the row. Main thread.
class ContactListTableView : public QTreeView {
  Q_OBJECT

 public:
  // The name and avatar (null for the default one) of a contact row.
  using RowFace = std::function<bool(const QModelIndex& index, QString* name, QImage* avatar)>;

  explicit ContactListTableView(RowFace face, QWidget* parent = nullptr);

  // The picture of a dragged contact: (name width + 52) x 36, a rounded
  // plate of white at 0.7 under the avatar at (4, 2, 32, 32) and 0.7
  // opacity, the name at (40, 10) in the small font, nearly black.
  static QPixmap dragPicture(const QString& name, const QImage& avatar, const QFont& font, qreal devicePixelRatio = 1);
  // The picture for a row; null for a group or no contact.
  QPixmap dragPictureFor(const QModelIndex& index) const;

 protected:
  void startDrag(Qt::DropActions supportedActions) override;
  // Files dropped from outside are taken as a copy, never a move.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  RowFace mFace;
};

}  // namespace velto
