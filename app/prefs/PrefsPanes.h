#pragma once

#include "app/prefs/PrefsContext.h"

namespace velto {

class PreferencesWindowController;

// Installs the panes this build has, each made fresh, in the window's
// order: General, Accounts, Status, Transfers, Advanced, Dialing. Main thread.
void installPreferencePanes(PreferencesWindowController& window, const PrefsContext& context);

}  // namespace velto
