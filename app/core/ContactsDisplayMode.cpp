/*
 * Keeps the display mode under one preference key; load() leaves mValue alone when value() finds
 * nothing under it.
 */
#include "app/core/ContactsDisplayMode.h"

#include "platform/Preferences.h"

namespace velto {

void ContactsDisplayMode::load(const platform::Preferences& preferences) {
  if (preferences.value(kPreferenceKey)) mValue = preferences.integerValue(kPreferenceKey);
}

void ContactsDisplayMode::save(platform::Preferences& preferences) const {
  preferences.setInteger(kPreferenceKey, mValue);
}

}  // namespace velto
