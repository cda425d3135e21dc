/*
 * Moves the filter's bit set to and from one settings key; loading without a stored value keeps
 * the current one.
 */
#include "app/core/session/ContactsDisplayMode.h"

#include "app/core/services/Settings.h"

namespace velto {

void ContactsDisplayMode::load(const Settings& settings) {
  if (settings.has(kPreferenceKey)) mValue = settings.intValue(kPreferenceKey);
}

void ContactsDisplayMode::save(Settings& settings) const {
  settings.setInt(kPreferenceKey, mValue);
}

}  // namespace velto
