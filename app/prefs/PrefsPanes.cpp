#include "app/prefs/PrefsPanes.h"

#include <memory>

#include "app/prefs/AccountsPrefsPane.h"
#include "app/prefs/DialingPrefsPane.h"
#include "app/prefs/GeneralPrefsPane.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/StatusPrefsPane.h"
#include "app/prefs/TransfersPrefsPane.h"
#include "app/prefs/AdvancedPrefsPane.h"

namespace velto {

void installPreferencePanes(PreferencesWindowController& window, const PrefsContext& context) {
  window.installPane(std::make_unique<GeneralPrefsPane>(context));
  window.installPane(std::make_unique<AccountsPrefsPane>(context));
  window.installPane(std::make_unique<StatusPrefsPane>(context));
  window.installPane(std::make_unique<TransfersPrefsPane>(context));
  window.installPane(std::make_unique<AdvancedPrefsPane>(context));
  window.installPane(std::make_unique<DialingPrefsPane>(context));
}

}  // namespace velto
