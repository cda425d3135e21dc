#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "app/core/calls/CallListItem.h"

namespace velto {

// What one box of the main window's Home view shows, from the session's
// account data: its picture, whether its button and link act, its text and
// its link's title. Pure rules; the Home view draws them.
struct HomeBox {
  QString picture;
  bool enabled = false;
  QString text;
  QString link;
  bool linkShown = false;
  int lines = 1;  // of the link

  bool operator==(const HomeBox&) const = default;
};

namespace homeboxes {

// The status bar's amount ("$12.50", "n/a") and the box.
struct Balance {
  QString statusBarTitle;
  HomeBox box;
};
// No balance or an empty one: "n/a" and a grey box.
Balance balance(const std::optional<QString>& balance);
// No list (no account data yet), an empty list, or numbers with their
// expiry; one line per number and one for "Add Number".
HomeBox callInNumbers(const std::optional<QVariantList>& numbers);
// Unread alerts ("status" "UNREAD"): red with a critical one.
HomeBox alerts(const QList<QVariantMap>& alerts);
// Missed calls newer than the last look at the Calls view and at most 7
// days old; each name once.
HomeBox missedCalls(const QList<CallListItem>& missed, const std::optional<QDateTime>& lastSeen, const QDateTime& now);
HomeBox planStatus(bool active);
// "Full Name (user)" when the full name has two or more characters, else
// the user name.
QString ownName(const QString& userName, const std::optional<QString>& fullName);
// "yyyy-MM-dd hh:mm:ss +0000" as the Calls view stores it; nothing otherwise.
std::optional<QDateTime> readLastSeen(const QString& text);

}  // namespace homeboxes
}  // namespace velto
