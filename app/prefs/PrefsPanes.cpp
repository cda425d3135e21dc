/*
 * Creates the preference panes one after another and hands each to the window, which takes
 * ownership through installPane(). Where a pane's change matters outside it (accounts, custom
 * status, sound emoticons), its signal is passed on to the window.
 */
#include "app/prefs/PrefsPanes.h"

#include <memory>

#include "app/prefs/AccountsPrefsPane.h"
#include "app/prefs/AudioPrefsPane.h"
#include "app/prefs/DialingPrefsPane.h"
#include "app/prefs/GeneralPrefsPane.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/prefs/SoundsPrefsPane.h"
#include "app/prefs/StatusPrefsPane.h"
#include "app/desktop/DesktopSounds.h"
#include "app/prefs/TransfersPrefsPane.h"
#include "app/prefs/AdvancedPrefsPane.h"
#include "app/prefs/CallsPrefsViewController.h"
#include "app/prefs/VideoPrefsPane.h"

namespace velto {

void installPreferencePanes(PreferencesWindowController& window, const PrefsContext& context) {
  window.installPane(std::make_unique<GeneralPrefsPane>(context));
  // The signal is connected before the move: after std::move the pointer here is null and
  // connect() would have no sender. The status and sounds panes below follow the same order.
  auto accounts = std::make_unique<AccountsPrefsPane>(context);
  QObject::connect(accounts.get(), &AccountsPrefsPane::accountsChanged, &window,
                   &PreferencesWindowController::accountsChangedNotification);
  window.installPane(std::move(accounts));
  auto status = std::make_unique<StatusPrefsPane>(context);
  QObject::connect(status.get(), &StatusPrefsPane::customStatusChanged, &window,
                   &PreferencesWindowController::customStatusChangedNotification);
  window.installPane(std::move(status));
  window.installPane(std::make_unique<TransfersPrefsPane>(context));
  window.installPane(std::make_unique<AdvancedPrefsPane>(context));
  window.installPane(std::make_unique<DialingPrefsPane>(context));
  window.installPane(std::make_unique<AudioPrefsPane>(context));
  // The folder is looked up once, here; the pane keeps the path for its lifetime.
  auto sounds = std::make_unique<SoundsPrefsPane>(context, soundFolder());
  QObject::connect(sounds.get(), &SoundsPrefsPane::soundEmoticonsChanged, &window,
                   &PreferencesWindowController::soundEmoticonsChangedNotification);
  window.installPane(std::move(sounds));
  // Unlike its neighbours, this function is given the window and does the installing itself.
  installCallsPrefsPane(window, context);
  window.installPane(std::make_unique<VideoPrefsPane>(context));
}

}  // namespace velto
