/*
 * Presents the session's blocked callers as a list sorted by the text shown. The model reads the
 * session's own list and also sorts it in place when blockedCallerListChanged arrives. Row numbers
 * therefore hold only until the next change, and the session must outlive the model.
 */
#include "app/core/rules/BlockedCallersModel.h"

#include <algorithm>

#include "app/core/session/LoginSession.h"

namespace velto {

BlockedCallersModel::BlockedCallersModel(LoginSession& session, QObject* parent)
    : QAbstractListModel(parent), mSession(session) {
  connect(&mSession, &LoginSession::blockedCallerListChanged, this, &BlockedCallersModel::listChanged);
}

QString BlockedCallersModel::displayKey(const QVariantMap& entry) {
  const QString name = entry.value(QStringLiteral("velto_name")).toString();
  if (!name.isEmpty()) return name;
  const QString formatted = entry.value(QStringLiteral("sip_number_formatted")).toString();
  if (!formatted.isEmpty()) return formatted;
  return entry.value(QStringLiteral("sip_number")).toString();
}

QString BlockedCallersModel::removalKey(const QVariantMap& entry) {
  const QString name = entry.value(QStringLiteral("velto_name")).toString();
  // The formatted number is for display and is not used here: an entry without a name may show
  // "(555) 010-1234" while its key is "5550101234".
  return name.isEmpty() ? entry.value(QStringLiteral("sip_number")).toString() : name;
}

int BlockedCallersModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(mSession.blockedCallers().size());
}

QVariant BlockedCallersModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const QVariantMap& entry = mSession.blockedCallers().at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return displayKey(entry);
    case EntryRole: return entry;
    default: return {};
  }
}

bool BlockedCallersModel::removeEntry(int row) {
  if (row < 0 || row >= rowCount()) return false;
  beginRemoveRows(QModelIndex(), row, row);
  mSession.editableBlockedCallers().removeAt(row);
  // The removal must end before the save, since the announced change runs listChanged, which
  // starts a reset. Take removalKey from the entry before calling this.
  endRemoveRows();
  mSession.saveBlockedCallers();
  return true;
}

void BlockedCallersModel::listChanged() {
  beginResetModel();
  QList<QVariantMap>& list = mSession.editableBlockedCallers();
  // Sorting happens inside the reset because it moves rows under the views. Being stable, it keeps
  // entries with equal keys in their order.
  std::stable_sort(list.begin(), list.end(), [](const QVariantMap& a, const QVariantMap& b) {
    return displayKey(a).compare(displayKey(b), Qt::CaseInsensitive) < 0;
  });
  endResetModel();
}

}  // namespace velto
