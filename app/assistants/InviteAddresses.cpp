#include "app/assistants/InviteAddresses.h"

#include <QSet>

#include <algorithm>

namespace velto::invite {

bool isEmailAddress(const QString& text) {
  const QString address = text.trimmed();
  if (address.size() < 5 || address.size() > 254) return false;
  for (const QChar c : address)
    if (c.isSpace() || c.category() == QChar::Other_Control) return false;
  const qsizetype at = address.indexOf(u'@');
  if (at <= 0 || address.indexOf(u'@', at + 1) >= 0) return false;
  const QString domain = address.mid(at + 1);
  const qsizetype dot = domain.indexOf(u'.');
  return dot > 0 && !domain.endsWith(u'.') && !domain.contains(QStringLiteral(".."));
}

void sortAddresses(QStringList& list) {
  std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
}

QStringList merged(const QStringList& list, const QStringList& more) {
  QStringList out;
  QSet<QString> seen;
  for (const QStringList* part : {&list, &more})
    for (const QString& item : *part) {
      const QString address = item.trimmed();
      if (address.isEmpty() || seen.contains(address.toLower())) continue;
      seen.insert(address.toLower());
      out << address;
    }
  sortAddresses(out);
  return out;
}

}  // namespace velto::invite
