#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace velto {

// The parties of the current call as the call map names them, collected on
// the main thread from the session before the engine is asked.
struct CallMapParties {
  QString ownFullName;         // the own profile's full name ("" when none)
  QString ownNetworkName;      // the user's network name
  QString callNumber;          // the number the call runs to or from
  unsigned callUserAgent = 0;  // account slot of the call
  QString contactDisplayName;  // the call's contact's display name ("" when none)
};

// The map page's address from the location service's two values: the base
// of "memory:string:googleCallMap" with name1 (the other party: the
// contact's display name on slot 0 when there is one, else the number) and
// name2 (the own full name, else the network name) as query items, escaped
// from UTF-8; otherwise the whole address of "memory:string:callFromToMap".
// Only an https address with a host is taken; nothing otherwise.
std::optional<QUrl> callMapAddress(const QString& callMapBase, const QString& fromToMap, const CallMapParties& parties);

// What the map view does with a navigation.
enum class CallMapNavigation {
  LoadInView,     // an https page on the map's own host
  OpenInBrowser,  // a link the user followed: to the safe opener, not in the view
  Ignore,         // anything else (a script jump or redirect elsewhere, another scheme)
};

// `userInitiated`: the user clicked a link or sent a form (the design's other
// navigation types); false for the view's own loads, redirects and script jumps.
CallMapNavigation callMapNavigation(const QUrl& target, const QUrl& mapAddress, bool userInitiated);

}  // namespace velto
