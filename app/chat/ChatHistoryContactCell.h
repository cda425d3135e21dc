#pragma once

#include <QStyledItemDelegate>

namespace velto {

// Paints a row of the history window's chat list: the picture (the cog and
// the group chat's 12 points, a person's 16), then the name in the small
// system font, cut at the tail to the row, in the highlighted text colour
// on a selected row.
class ChatHistoryContactCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // What a row shows, under kKindRole.
  enum class Kind { All = 0, GroupChat = 1, Person = 2 };
  static constexpr int kKindRole = Qt::UserRole + 20;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where a row of `kind` in `row` puts its picture and its name.
  static QRect pictureRect(Kind kind, const QRect& row);
  static QRect textRect(const QRect& row, int textHeight);
};

}  // namespace velto
