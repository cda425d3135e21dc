#pragma once

#include <QImage>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include <functional>

#include "app/core/rules/ContactRowAreas.h"

namespace velto {

// What a row shows, gathered by the contacts view from the session, the
// profile cache and the contact rules (the cell reads nothing itself).
struct ContactRowInfo {
  bool isGroup = false;
  bool selected = false;  // the view's selection (size hints carry no state)
  // Group rows.
  QString groupName;
  bool expanded = false;
  int visibleCount = 0;
  bool rowAboveIsContact = false;
  // Contact rows.
  QString chatId;
  QString name;
  contactrow::Presence presence;
  QImage avatar;
  QString homeNumber;
  QString mobileNumber;
  QString sipNumber;
  contactrow::Conditions conditions;
};

// Draws the rows of the contact tree (group band, contact row, the tall
// selected row with its avatar, numbers, plan line and seven buttons) and
// turns presses on the selected row's buttons into actions. A press on a
// row that is not selected only selects it; a release acts only after a
// press the cell took on the same row. Peer text is painted as text, never
// read as markup. Main thread.
class ContactListCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using RowInfoSource = std::function<ContactRowInfo(const QModelIndex& index)>;

  ContactListCell(RowInfoSource source, QObject* parent = nullptr);

  // The width of the longest contact name in the name font; the notes of
  // all rows start in one column after it.
  void setLongestName(const QString& name);
  static contactrow::Sizes sizes();

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // The row and area pressed now (for drawing and tests).
  int pressedRow() const { return mPressedRow; }
  contactrow::Area pressedArea() const { return mPressedArea; }

 signals:
  // A release on a button of the selected row; `rect` is the row's frame
  // in the view (menus open below it).
  void actionTriggered(contactrow::Action action, const QModelIndex& index, const QRect& rect);
  // A release on a group row.
  void groupToggled(const QModelIndex& index);

 private:
  void paintGroup(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool highlighted) const;
  void paintContact(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active, bool pressedRow) const;
  void paintSelected(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active, bool pressedRow) const;
  void paintNameAndNote(QPainter& p, const QRectF& r, const ContactRowInfo& info, bool active, bool pressedRow) const;
  void paintButton(QPainter& p, const QRectF& r, contactrow::Area area, const QString& normal, const QString& pressed,
                   bool enabled, bool pressedRow) const;

  RowInfoSource mSource;
  qreal mLongestNameWidth = 0;
  int mPressedRow = -1;
  QPersistentModelIndex mPressedIndex;
  contactrow::Area mPressedArea = contactrow::Area::None;
};

}  // namespace velto
