#pragma once

#include <QImage>
#include <QPixmap>

#include <functional>

#include "app/mainwindow/FileDropTreeView.h"

namespace velto {

// The contact tree: a tree whose drags show the contact's picture (its
// avatar and name on a pale rounded plate) instead of the row, and which
// takes dropped files as a copy (FileDropTreeView). Main thread.
class ContactListTableView : public FileDropTreeView {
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

 private:
  RowFace mFace;
};

}  // namespace velto
