#pragma once

#include <QStyledItemDelegate>

namespace velto {

// Draws a row of the Calls list: the type's picture and three lines (the
// peer with the call-in or call-out mark; time, duration and charge; the
// quoted subject, or an SMS's cost), all from app/core/calls/CallListText.h.
// Peer text is painted as text. Main thread.
class CallListCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 48;

  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velto
