#pragma once

#include <QIdentityProxyModel>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

class LoginSession;

// The contact tree's model: the session's display list with drag and drop.
// One contact drags out as its chat id (app/core/rules/ContactDrop.h); a contact
// dropped on a group moves there keeping its nickname and its other groups;
// one regular readable file dropped on a contact is sent to it. Everything
// else is refused, with a reason for the files. Main thread.
class ContactsDataSource : public QIdentityProxyModel {
  Q_OBJECT

 public:
  ContactsDataSource(LoginSession& session, QObject* parent = nullptr);

  // What a row shows, given by the view: the tree's type-ahead and the
  // accessibility of its rows read it instead of the peer's raw name.
  void setShownText(std::function<QString(const QModelIndex&)> shown) { mShown = std::move(shown); }
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // The chat id of the contact the last drag carried (for drop targets
  // elsewhere in the application).
  std::optional<QString> draggedContact() const { return mDragged; }

 signals:
  void contactMoveRequested(const QString& chatId, const std::optional<QString>& nickName, const QStringList& groups);
  void fileSendRequested(const QString& path, const QString& chatId);
  // A file drop that was refused, with the reason to show.
  void dropRefused(const QString& reason);

 private:
  // The drop's target row: a drop on an item, else nothing.
  QModelIndex target(int row, const QModelIndex& parent) const;
  std::optional<QStringList> movedGroups(const QMimeData* data, const QModelIndex& target, QString* chatId) const;

  LoginSession& mSession;
  mutable std::optional<QString> mDragged;
  std::function<QString(const QModelIndex&)> mShown;
};

}  // namespace velto
