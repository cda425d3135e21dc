/*
 * Filters links by scheme before the desktop sees them: a text link is parsed into a URL, and both
 * `open` overloads end in one check that `openAllowed` runs behind.
 */
#include "app/core/services/SafeOpener.h"

#include <QDesktopServices>

#include "app/core/services/CLogger.h"

namespace velto {

bool SafeOpener::isAllowed(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  // A mailto link keeps its address in the path and has no host.
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return false;
}

bool SafeOpener::open(const QString& link) {
  if (link.trimmed().isEmpty()) return false;
  // Strict mode makes malformed text an invalid URL instead of repairing it, so `isAllowed`
  // refuses it.
  return open(QUrl(link.trimmed(), QUrl::StrictMode));
}

bool SafeOpener::open(const QUrl& url) {
  if (!isAllowed(url)) {
    // The scheme tells what was refused; the link itself may carry secrets.
    const QString scheme = url.isValid() ? url.scheme().left(32) : QString();
    CLogger::Log(QStringLiteral("SafeOpener: refused a link with scheme \"%1\"").arg(scheme));
    return false;
  }
  if (!openAllowed(url)) {
    CLogger::Log(QStringLiteral("NSWorkspace_SafeGotoURL: Exception caught: %1")
                     .arg(QStringLiteral("the desktop could not open the link")));
    return false;
  }
  return true;
}

bool DesktopSafeOpener::openAllowed(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace velto
