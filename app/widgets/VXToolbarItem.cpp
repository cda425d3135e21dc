/*
 * Enables or disables toolbar items by asking a callback held by each.
 */
#include "app/widgets/VXToolbarItem.h"

#include <QToolBar>

namespace velto {

VXToolbarItem::VXToolbarItem(QObject* parent) : QWidgetAction(parent) {}

// Testing mCheck first avoids calling an empty std::function, which would throw.
void VXToolbarItem::validate() { setEnabled(mCheck && mCheck(*this)); }

void VXToolbarItem::validateToolbar(QToolBar& toolbar) {
  for (QAction* action : toolbar.actions()) {
    // Separators and ordinary actions fail the cast and are skipped.
    if (auto* item = qobject_cast<VXToolbarItem*>(action)) item->validate();
  }
}

}  // namespace velto
