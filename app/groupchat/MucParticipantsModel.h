#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>

#include "app/core/chat/GroupChatRoom.h"

namespace velto {

// The participants of one room for the list beside the transcript: the
// display name (plain text), pending and typing state as roles.
class MucParticipantsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { UserIdRole = Qt::UserRole + 1, PendingRole, TypingRole };
  using NameFor = std::function<QString(const QString& userId)>;

  MucParticipantsModel(const GroupChatRoom& room, NameFor nameFor, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The room changed: the rows are read again.
  void reload();

 private:
  const GroupChatRoom& mRoom;
  NameFor mNameFor;
};

// One participant row, 20 pixels: a painted avatar (half transparent while
// pending), the name cut at the tail, and the typing mark.
class MucContactCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace velto
