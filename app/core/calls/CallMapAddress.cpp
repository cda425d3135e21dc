/*
 * Builds the address of the call map page and decides what the map view does with each navigation.
 * Both functions rest on the same https test, so a page loaded in the view meets the same
 * conditions as the map address itself.
 */
#include "app/core/calls/CallMapAddress.h"


namespace velto {
namespace {

bool isHttpsWithHost(const QUrl& url) {
  // A user name or password before the host also disqualifies an address.
  return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty() && url.userInfo().isEmpty();
}

}  // namespace

std::optional<QUrl> callMapAddress(const QString& callMapBase, const QString& fromToMap,
                                   const CallMapParties& parties) {
  if (!callMapBase.isEmpty()) {
    QUrl url(callMapBase, QUrl::StrictMode);
    // A base that is present but unusable gives nothing; fromToMap is read only when the base is
    // empty.
    if (!isHttpsWithHost(url)) return std::nullopt;
    const QString own = parties.ownFullName.isEmpty() ? parties.ownNetworkName : parties.ownFullName;
    QString other = parties.callNumber;
    if (parties.callUserAgent == 0 && !parties.contactDisplayName.isEmpty()) other = parties.contactDisplayName;
    // Each name escaped whole from UTF-8 (every byte but the unreserved
    // ones), so an "&" or "=" in a name can never add a parameter.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    // Parameters already in the base are kept: "z=5" and the name "A&B" give
    // "z=5&name1=A%26B&name2=...".
    if (!query.isEmpty()) query += '&';
    query += "name1=" + QUrl::toPercentEncoding(other) + "&name2=" + QUrl::toPercentEncoding(own);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
  }
  QUrl url(fromToMap, QUrl::StrictMode);
  if (!isHttpsWithHost(url)) return std::nullopt;
  return url;
}

CallMapNavigation callMapNavigation(const QUrl& target, const QUrl& mapAddress, bool userInitiated) {
  // Comes first, so even a followed link to the map's own host leaves the view.
  if (userInitiated) return CallMapNavigation::OpenInBrowser;
  // The default of 443 makes an address without a port equal to one that names 443.
  if (isHttpsWithHost(target) && target.host().compare(mapAddress.host(), Qt::CaseInsensitive) == 0 &&
      target.port(443) == mapAddress.port(443)) {
    return CallMapNavigation::LoadInView;
  }
  return CallMapNavigation::Ignore;
}

}  // namespace velto
