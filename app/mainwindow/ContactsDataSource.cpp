/*
 * Puts drag and drop on top of the session's display list without changing that list itself. A
 * contact leaves as mime data holding its chat id and the group of the dragged row. On the way
 * back the hover check and the drop resolve the same target row and, for a contact, compute the
 * new groups through the same helper, so they agree on what is taken. An accepted drop ends in a
 * signal asking for the move or the file transfer, and a file drop the rules turn down ends in one
 * carrying the reason.
 */
#include "app/mainwindow/ContactsDataSource.h"

#include <QMimeData>

#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"

namespace velto {

ContactsDataSource::ContactsDataSource(LoginSession& session, QObject* parent)
    : QIdentityProxyModel(parent), mSession(session) {
  setSourceModel(&session.displayModel());
}

QVariant ContactsDataSource::data(const QModelIndex& index, int role) const {
  // The callback must not read these two roles through the same index, as that would come back
  // here without end. Other roles pass through unchanged.
  if (mShown && index.isValid() && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)) return mShown(index);
  return QIdentityProxyModel::data(index, role);
}

Qt::ItemFlags ContactsDataSource::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QIdentityProxyModel::flags(index);
  if (!index.isValid()) return f;
  // Groups and contacts both accept drops at this level, since groups take contacts and contacts
  // take files; canDropMimeData sorts out which fits. An invalid index has already returned with
  // the base flags.
  f |= Qt::ItemIsDropEnabled;
  if (!index.data(ContactListModel::IsGroupRole).toBool()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList ContactsDataSource::mimeTypes() const {
  return {QString::fromLatin1(contactdrop::kContactMimeType), QStringLiteral("text/uri-list")};
}

Qt::DropActions ContactsDataSource::supportedDragActions() const { return Qt::CopyAction | Qt::MoveAction; }
Qt::DropActions ContactsDataSource::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }

QMimeData* ContactsDataSource::mimeData(const QModelIndexList& indexes) const {
  QModelIndexList rows;
  for (const QModelIndex& index : indexes) {
    // A selection can hold one index per column, so only column 0 counts as a row.
    if (index.column() == 0) rows.append(index);
  }
  // One contact at a time; a group does not travel.
  if (rows.size() != 1 || rows.first().data(ContactListModel::IsGroupRole).toBool()) return nullptr;
  const QString chatId = rows.first().data(ContactListModel::ChatIdRole).toString();
  if (chatId.isEmpty()) return nullptr;
  // Kept after the drag ends, until another contact is dragged.
  mDragged = chatId;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(contactdrop::kContactMimeType), contactdrop::encodeContact(chatId));
  // A contact can have a row in several groups, so the group of the dragged row travels along as
  // the one the move starts from.
  data->setData(QString::fromLatin1(contactdrop::kContactGroupMimeType),
                rows.first().data(ContactListModel::GroupNameRole).toString().toUtf8());
  return data;
}

QModelIndex ContactsDataSource::target(int row, const QModelIndex& parent) const {
  // Only drops onto a row: between rows (row >= 0) there is no target.
  if (row >= 0 || !parent.isValid()) return {};
  return parent;
}

std::optional<QStringList> ContactsDataSource::movedGroups(const QMimeData* data, const QModelIndex& at,
                                                           QString* chatId) const {
  if (!at.isValid() || !at.data(ContactListModel::IsGroupRole).toBool()) return std::nullopt;
  const std::optional<QString> id =
      contactdrop::decodeContact(data->data(QString::fromLatin1(contactdrop::kContactMimeType)));
  if (!id) return std::nullopt;
  // The groups come from the session's current entry, not from the drag, so an id that is no
  // longer listed is refused.
  const ContactEntry* entry = mSession.contactModel().findContact(*id);
  if (!entry) return std::nullopt;
  if (chatId) *chatId = *id;
  const QString from = QString::fromUtf8(data->data(QString::fromLatin1(contactdrop::kContactGroupMimeType)));
  return contactdrop::groupsAfterMove(entry->groups, at.data(ContactListModel::GroupNameRole).toString(),
                                      ContactListModel::defaultGroupName(), from);
}

bool ContactsDataSource::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                         const QModelIndex& parent) const {
  if (!data) return false;
  const QModelIndex at = target(row, parent);
  // The contact format is tested first, so data carrying both a contact and URLs counts as a
  // contact.
  if (data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType)))
    return movedGroups(data, at, nullptr).has_value();
  if (data->hasUrls() && at.isValid()) {
    // Hovering weighs only the action and the kind of row. The files themselves are checked at the
    // drop, so a drop allowed here can still be refused there.
    return contactdrop::takesUrlDrag(action, !at.data(ContactListModel::IsGroupRole).toBool());
  }
  return false;
}

bool ContactsDataSource::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                      const QModelIndex& parent) {
  if (!data) return false;
  const QModelIndex at = target(row, parent);
  if (data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType))) {
    QString chatId;
    const std::optional<QStringList> groups = movedGroups(data, at, &chatId);
    if (!groups) return false;
    const ContactEntry* entry = mSession.contactModel().findContact(chatId);
    std::optional<QString> nick;
    // An empty nickname is passed on as no value rather than as an empty string.
    if (entry && !entry->nickName.isEmpty()) nick = entry->nickName;
    emit contactMoveRequested(chatId, nick, *groups);
    return true;
  }
  if (data->hasUrls()) {
    if (action != Qt::CopyAction) return false;
    const bool onGroup = at.isValid() && at.data(ContactListModel::IsGroupRole).toBool();
    const contactdrop::FileVerdict verdict =
        at.isValid() ? contactdrop::checkFileDrop(data->urls(), onGroup) : contactdrop::FileVerdict::OnGroup;
    if (verdict != contactdrop::FileVerdict::Accept) {
      emit dropRefused(contactdrop::fileVerdictText(verdict));
      return false;
    }
    const QString chatId = at.data(ContactListModel::ChatIdRole).toString();
    if (chatId.isEmpty()) return false;
    emit fileSendRequested(data->urls().first().toLocalFile(), chatId);
    return true;
  }
  return false;
}

}  // namespace velto
