/*
 * Draws the small plate that stands in for a dragged contact row and runs the drag itself. A drag
 * starts with the single selected row: the model packs its mime data, the face callback supplies
 * name and avatar, and the picture painted from them is hung on the drag. If the model gives no
 * data there is no drag; if the callback gives no face the drag still runs, without this picture.
 */
#include "app/mainwindow/ContactListTableView.h"

#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/Artwork.h"

namespace velto {

ContactListTableView::ContactListTableView(RowFace face, QWidget* parent)
    : FileDropTreeView(parent), mFace(std::move(face)) {}

QPixmap ContactListTableView::dragPicture(const QString& name, const QImage& avatar, const QFont& font,
                                          qreal devicePixelRatio) {
  QFont small = font;
  small.setPointSizeF(font.pointSizeF() * 0.85);
  const int nameWidth = QFontMetrics(small).horizontalAdvance(name);
  // The size is in device pixels while painting stays in logical ones: a name 80 wide at ratio 2
  // gives a 264 x 72 pixmap, painted as 132 x 36.
  QPixmap picture(QSize(nameWidth + 52, 36) * devicePixelRatio);
  picture.setDevicePixelRatio(devicePixelRatio);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(0, 0, nameWidth + 50, 36), 5, 5);
  p.fillPath(plate, QColor::fromRgbF(1, 1, 1, 0.7));
  p.setOpacity(0.7);
  const QRectF face(4, 2, 32, 32);
  if (!avatar.isNull()) p.drawImage(face, avatar);
  else Artwork::shared().draw(p, QStringLiteral("DefaultAvatar"), face);
  p.setOpacity(1);
  p.setFont(small);
  p.setPen(QColor::fromRgbF(0, 0, 0, 0.9));
  // The name's top at y 10, as text (never markup).
  p.drawText(QRectF(40, 10, nameWidth + 1, 36 - 10), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);
  return picture;
}

QPixmap ContactListTableView::dragPictureFor(const QModelIndex& index) const {
  QString name;
  QImage avatar;
  if (!mFace || !mFace(index, &name, &avatar)) return {};
  return dragPicture(name, avatar, font(), devicePixelRatioF());
}

void ContactListTableView::startDrag(Qt::DropActions supportedActions) {
  const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  if (rows.size() != 1 || !model()) return;
  QMimeData* data = model()->mimeData(rows);
  if (!data) return;  // a group does not travel
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  const QPixmap picture = dragPictureFor(rows.first());
  if (!picture.isNull()) {
    drag->setPixmap(picture);
    // The centre of the avatar square: 4 + 32 / 2 = 20 and 2 + 32 / 2 = 18.
    drag->setHotSpot(QPoint(20, 18));
  }
  // The result is not used, so a finished move removes no row here.
  drag->exec(supportedActions, defaultDropAction());
}

}  // namespace velto
