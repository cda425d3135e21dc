#pragma once

#include <QList>
#include <QString>

#include <functional>

#include "app/core/calls/CallListItem.h"

class QMenu;

namespace velto {

// The dial field's menu of recent numbers: the dialled calls under "Recent
// Dialed Calls", then the missed ones under "Recent Missed Calls", at most
// kMaxPerList items from each list, no title twice; "No Recent Calls or
// Favorites" when there is nothing. Choosing an item hands its address on
// (the dial field takes it). Peer names are text: a "&" shows as itself.
// Main thread.
class RecentNumbersMenu {
 public:
  static constexpr int kMaxPerList = 10;
  struct Item {
    QString title;
    QString address;  // empty for a heading or the empty mark
    bool heading = false;
    bool operator==(const Item&) const = default;
  };

  // The menu's items, in order, from the lists newest first.
  static QList<Item> items(const QList<CallListItem>& dialed, const QList<CallListItem>& missed);
  // Replaces the menu's actions by the items; `chosen` gets an item's address.
  static void fill(QMenu& menu, const QList<Item>& items, std::function<void(const QString& address)> chosen);
};

}  // namespace velto
