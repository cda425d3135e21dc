/*
 * Turns the directory's entries into row maps and serves them as a flat four-column table, with a
 * sort proxy to go on top. Setting new entries replaces the earlier rows in one model reset. The
 * cell text is put together from the row map on each request, and the whole map is available
 * through its own role. The proxy compares that same cell text, so what is shown is also what is
 * sorted.
 */
#include "app/core/rules/MemberSearchModel.h"

#include <QStringList>

#include "app/core/services/ContactNames.h"

namespace velto {

QVariantMap MemberSearchModel::rowForEntry(const QVariantMap& entry) {
  const QString jid = entry.value(QStringLiteral("jabber_id")).toString();
  // The empty map is the signal by which setEntries leaves the entry out.
  if (jid.isEmpty()) return {};
  QVariantMap row;
  row[QStringLiteral("jabber_id")] = jid;
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(jid);
  // An id that does not parse keeps its row, with an empty account name that accountNameCompare
  // puts last.
  row[QStringLiteral("account_name")] = parts ? parts->user : QString();
  row[QStringLiteral("first_name")] = entry.value(QStringLiteral("first_name")).toString();
  row[QStringLiteral("last_name")] = entry.value(QStringLiteral("last_name")).toString();
  const ProfileAddress address = ContactNames::addressForProfile(entry);
  row[QStringLiteral("city")] = address.city;
  row[QStringLiteral("state")] = address.state;
  row[QStringLiteral("country")] = address.country;
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(entry);
  // A number that is left out has no key in the row at all; data() reads a missing key as empty
  // text and skips it.
  for (const auto& [key, number] :
       {std::pair{"sip", numbers.sip}, std::pair{"home", numbers.home}, std::pair{"mobile", numbers.mobile}}) {
    // A SIP entry the directory built from an empty number ("@domain") is no number.
    if (number.isEmpty() || number.startsWith(QLatin1Char('@'))) continue;
    row[QLatin1String(key)] = number;
  }
  return row;
}

// Two empty names must compare equal: if each came after the other, the sort would have no
// consistent order. The proxy applies lessThan with its sides swapped for descending order, so
// there the empty names come first.
int MemberSearchModel::accountNameCompare(const QString& a, const QString& b) {
  if (a.isEmpty() && b.isEmpty()) return 0;
  if (a.isEmpty()) return 1;
  if (b.isEmpty()) return -1;
  return a.compare(b, Qt::CaseInsensitive);
}

void MemberSearchModel::clear() {
  beginResetModel();
  mRows.clear();
  endResetModel();
}

void MemberSearchModel::setEntries(const QVariantList& entries) {
  // mRows may change only between the begin and end calls; attached views and the proxy drop their
  // old indexes on the reset and read the rows again.
  beginResetModel();
  mRows.clear();
  for (const QVariant& e : entries) {
    const QVariantMap row = rowForEntry(e.toMap());
    if (!row.isEmpty()) mRows.append(row);
  }
  endResetModel();
}

// A table has no child rows, so a valid parent counts zero rows, and zero columns below.
int MemberSearchModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(mRows.size()); }
int MemberSearchModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant MemberSearchModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= mRows.size()) return {};
  const QVariantMap& row = mRows.at(index.row());
  // Answered before the column is looked at, so an index in any column of the row gives the whole
  // map.
  if (role == RowRole) return row;
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole) return {};
  // Empty parts are dropped before joining, so no separator is left hanging: city "Lyon", no state
  // and country "France" give "Lyon, France".
  const auto joined = [&row](std::initializer_list<const char*> keys, const QString& separator) {
    QStringList parts;
    for (const char* key : keys) {
      const QString value = row.value(QLatin1String(key)).toString();
      if (!value.isEmpty()) parts.append(value);
    }
    return parts.join(separator);
  };
  switch (index.column()) {
    case AccountColumn: return row.value(QStringLiteral("account_name"));
    case NameColumn: return joined({"first_name", "last_name"}, QStringLiteral(" "));
    case LocationColumn: return joined({"city", "state", "country"}, QStringLiteral(", "));
    case NumbersColumn: return joined({"sip", "home", "mobile"}, QStringLiteral(", "));
    default: return {};
  }
}

QVariant MemberSearchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case AccountColumn: return tr("Member");
    case NameColumn: return tr("Name");
    case LocationColumn: return tr("Location");
    case NumbersColumn: return tr("Numbers");
    default: return {};
  }
}

// Reads the default display role of both source indexes. The column numbers are those of
// MemberSearchModel, so the proxy needs that model as its direct source.
bool MemberSearchSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QString a = left.data().toString();
  const QString b = right.data().toString();
  if (left.column() == MemberSearchModel::AccountColumn) return MemberSearchModel::accountNameCompare(a, b) < 0;
  return a.compare(b, Qt::CaseInsensitive) < 0;
}

}  // namespace velto
