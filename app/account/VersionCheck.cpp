/*
 * Decides whether an update advisory applies by comparing dotted version numbers.
 * effectiveAdvisory() relies on isNewerVersion(), which parses both texts and treats one that does
 * not parse as no reason to update.
 */
#include "app/account/VersionCheck.h"

#include <QStringList>

#include <algorithm>

namespace velto {

std::optional<std::vector<unsigned long long>> parseVersion(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::vector<unsigned long long> parts;
  for (const QString& part : text.split(QLatin1Char('.'))) {
    // An empty part comes from texts such as "4..1" or "4.". At most 18 digits always fit in 64
    // bits, so the conversion below cannot overflow.
    if (part.isEmpty() || part.size() > 18) return std::nullopt;
    for (QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    parts.push_back(part.toULongLong());
  }
  return parts;
}

bool isNewerVersion(const QString& ours, const QString& servers) {
  const auto a = parseVersion(ours);
  const auto b = parseVersion(servers);
  if (!a || !b) return false;
  const std::size_t n = std::max(a->size(), b->size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned long long x = i < a->size() ? (*a)[i] : 0;
    const unsigned long long y = i < b->size() ? (*b)[i] : 0;
    if (x != y) return y > x;
  }
  return false;
}

int effectiveAdvisory(const QString& ours, const VersionAdvisory& advisory) {
  // Without a version there is nothing to compare, and the advisory stands as given.
  if (advisory.advisory == 0 || advisory.version.isEmpty()) return advisory.advisory;
  return isNewerVersion(ours, advisory.version) ? advisory.advisory : 0;
}

}  // namespace velto
