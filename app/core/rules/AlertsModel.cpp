/*
 * Shows the session's alerts as a two-column table without keeping a copy. Reads go straight to
 * the session's list, and its alertsChanged signal resets the model. markRead and removeAlert edit
 * that same list, tell the views, and then have the session save it. The session is held by
 * reference and must outlive the model.
 */
#include "app/core/rules/AlertsModel.h"

#include "app/core/session/LoginSession.h"

namespace velto {

namespace {
const QString kAlertUnreadStatus = QStringLiteral("UNREAD");

// The match is exact, and a missing status reads as an empty string, so such an alert counts as
// read.
bool alertIsUnread(const QVariantMap& alert) { return alert.value(QStringLiteral("status")).toString() == kAlertUnreadStatus; }
bool alertIsCritical(const QVariantMap& alert) {
  return alert.value(QStringLiteral("priority")).toString() == QStringLiteral("CRITICAL");
}
}  // namespace

AlertsModel::AlertsModel(LoginSession& session, QObject* parent) : QAbstractTableModel(parent), mSession(session) {
  // The list has already changed when the signal arrives, so nothing needs doing between the two
  // calls; views drop their indexes and read again.
  connect(&mSession, &LoginSession::alertsChanged, this, [this] {
    beginResetModel();
    endResetModel();
  });
}

QString AlertsModel::flagImageName(const QVariantMap& alert) {
  if (!alertIsUnread(alert)) return QStringLiteral("alert-flag-grey.png");
  return alertIsCritical(alert) ? QStringLiteral("alert-flag-red.png") : QStringLiteral("alert-flag-blue.png");
}

QString AlertsModel::flagDescription(const QVariantMap& alert) {
  if (!alertIsUnread(alert)) return tr("Read");
  return alertIsCritical(alert) ? tr("Unread, critical") : tr("Unread");
}

int AlertsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(mSession.alerts().size());
}

int AlertsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant AlertsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const QVariantMap& alert = mSession.alerts().at(index.row());
  switch (role) {
    // These roles are answered before the column is looked at, so they work from either column of
    // a row.
    case FlagImageRole: return flagImageName(alert);
    case Md5Role: return alert.value(QStringLiteral("md5"));
    case MessageRole: return alert.value(QStringLiteral("message"));
    default: break;
  }
  if (index.column() == FlagColumn) {
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) return flagDescription(alert);
    return {};
  }
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    const QString subject = alert.value(QStringLiteral("subject")).toString();
    return subject.isEmpty() ? alert.value(QStringLiteral("message")).toString() : subject;
  }
  return {};
}

int AlertsModel::rowOfMd5(const QString& md5) const {
  const QList<QVariantMap>& alerts = mSession.alerts();
  for (int row = 0; row < alerts.size(); ++row) {
    if (alerts.at(row).value(QStringLiteral("md5")).toString() == md5) return row;
  }
  return -1;
}

bool AlertsModel::markRead(int row) {
  if (row < 0 || row >= rowCount()) return false;
  QVariantMap& alert = mSession.editableAlerts()[row];
  if (!alertIsUnread(alert)) return false;
  // Anything other than "UNREAD" means read, so clearing the status is enough. A second call for
  // the row then returns false.
  alert[QStringLiteral("status")] = QString();
  // Both columns are announced because the roles and the flag belong to the whole row.
  emit dataChanged(index(row, FlagColumn), index(row, SubjectColumn));
  mSession.saveAlerts();
  return true;
}

bool AlertsModel::removeAlert(int row) {
  if (row < 0 || row >= rowCount()) return false;
  beginRemoveRows(QModelIndex(), row, row);
  mSession.editableAlerts().removeAt(row);
  // The removal is closed before saving, so a reset set off by alertsChanged could not begin
  // inside an open row removal.
  endRemoveRows();
  mSession.saveAlerts();
  return true;
}

}  // namespace velto
