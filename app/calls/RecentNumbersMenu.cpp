/*
 * Turns the dialled and missed call lists into menu items and puts them into a menu. items() is a
 * plain computation that applies the limits, titles and duplicate rule, while fill() makes the
 * actions and connects them to the caller's callback. Headings travel as items with a flag, so the
 * order of the list is the order of the menu.
 */
#include "app/calls/RecentNumbersMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <algorithm>

namespace velto {

namespace {

// Names the translation context explicitly, since these are free functions without a tr() of their
// own.
QString recentNumbersTr(const char* text) { return QCoreApplication::translate("RecentNumbersMenu", text); }

// One list's items under its heading; `missed` needs a name and never
// falls back to the bare address.
void addRecentList(QList<RecentNumbersMenu::Item>& out, const QList<CallListItem>& calls, const QString& heading,
                   bool missed) {
  if (calls.isEmpty()) return;
  out.append({heading, QString(), true});
  int added = 0;
  for (const CallListItem& call : calls) {
    // Counts items added, not calls looked at, so skipped calls use up none of the ten places.
    if (added >= RecentNumbersMenu::kMaxPerList) break;
    const QString name = call.toRecord().value(QStringLiteral("remote_full_name")).toString();
    const QString address = call.remoteCallAddress;
    // Nothing to dial: no item.
    if (address.isEmpty()) continue;
    if (missed && name.isEmpty()) continue;
    // Both parts need two characters and must differ: "Ann" with "5551234" gives "Ann (5551234)",
    // while a name equal to the address is shown once.
    const bool both = name.size() >= 2 && address.size() >= 2 && name != address;
    QString title;
    if (both) title = QStringLiteral("%1 (%2)").arg(name, address);
    else if (!missed && name.size() < 2) title = address;
    else title = name;
    if (!missed && title.size() < 2) continue;
    if (title.isEmpty()) continue;
    // Searches the whole output, so a missed call whose title already stands under the dialled
    // calls is left out. The earlier entry stays, along with its address.
    const bool seen = std::any_of(out.begin(), out.end(),
                                  [&](const RecentNumbersMenu::Item& i) { return !i.heading && i.title == title; });
    if (seen) continue;
    out.append({title, address, false});
    ++added;
  }
}

}  // namespace

QList<RecentNumbersMenu::Item> RecentNumbersMenu::items(const QList<CallListItem>& dialed,
                                                        const QList<CallListItem>& missed) {
  QList<Item> out;
  addRecentList(out, dialed, recentNumbersTr("Recent Dialed Calls"), false);
  addRecentList(out, missed, recentNumbersTr("Recent Missed Calls"), true);
  // Reached only when both lists are empty, since a list with calls adds at least its heading.
  if (out.isEmpty()) out.append({recentNumbersTr("No Recent Calls or Favorites"), QString(), true});
  return out;
}

void RecentNumbersMenu::fill(QMenu& menu, const QList<Item>& items, std::function<void(const QString&)> chosen) {
  menu.clear();
  for (const Item& item : items) {
    QString text = item.title;
    // Menus read "&" as a shortcut mark.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (!item.heading) text.prepend(QStringLiteral("    "));
    QAction* action = menu.addAction(text);
    action->setEnabled(!item.heading);
    if (item.heading) continue;
    action->setData(item.address);
    QObject::connect(action, &QAction::triggered, &menu,
                     [chosen, address = item.address] { if (chosen) chosen(address); });
  }
}

}  // namespace velto
