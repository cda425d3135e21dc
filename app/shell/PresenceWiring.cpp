/*
 * Connects a login's status menus to what drives them: idle time, session changes, the music
 * player and the entries kept in the settings. wirePresence comes first, because the other two
 * functions work on the controller it returns. Custom entries and accounts are read from the
 * settings again each time they are needed here, so a change must be stored before these functions
 * are called.
 */
#include "app/shell/PresenceWiring.h"

#include <QPointer>

#include "app/account/LoginWindowController.h"
#include "app/account/SavedAccounts.h"
#include "app/core/presence/IdleClock.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/desktop/MusicPlayer.h"
#include "app/desktop/ScreenSaverIdle.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/StatusMenuController.h"
#include "app/shell/AppMenus.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// The X server's idle time as the status machine reads it; lives with the window.
class ScreenSaverIdleClock : public QObject, public IdleClock {
 public:
  // Looks up the clock's own onIdleFellBelow when the event comes, not now, so the callback may be
  // set after construction or left empty.
  explicit ScreenSaverIdleClock(QObject* parent) : QObject(parent) {
    mIdle.onIdleFellBelow = [this] {
      if (onIdleFellBelow) onIdleFellBelow();
    };
  }
  std::optional<qint64> idleSeconds() override { return mIdle.idleSeconds(); }
  bool watchIdleBelow(qint64 seconds) override { return mIdle.watchIdleBelow(seconds); }

 private:
  ScreenSaverIdle mIdle;
};

}  // namespace

StatusMenuController* wirePresence(MainWindowController& window, LoginSession& session, PresenceRequests& requests,
                                   Settings& settings, MusicPlayer* music, AppMenus* menus) {
  // The window is the parent and deletes the clock; Parts only points to it.
  auto* idle = new ScreenSaverIdleClock(&window);
  StatusMachine::Parts parts;
  parts.settings = &settings;
  parts.idle = idle;
  parts.session = &session;
  parts.music = music;
  parts.requests = &requests;
  auto* status = new StatusMenuController(window, std::move(parts));
  // Session changes such as a call beginning or ending lead to planCheck on the status controller.
  // As the receiver, it takes the connections with it when it is deleted.
  QObject::connect(&session, &LoginSession::clientStatusChanged, status, &StatusMenuController::planCheck);
  QObject::connect(&session, &LoginSession::callActiveChanged, status, &StatusMenuController::planCheck);
  status->machine().rebuild(
      status::customStatusFromText(settings.stringValue(keys::kCustomStatus)));
  if (menus) status->attachMenu(menus->systemStatusMenu());
  if (music) {
    QObject::connect(music, &MusicPlayer::nowPlayingChanged, status, [status] { status->machine().updateStatusForMusic(); });
  }
  // Comes last, when the custom entries are loaded and the tray's submenu and the music signal are
  // attached, so the restored status meets a complete setup.
  status->machine().restoreSavedStatus();
  return status;
}

void customStatusChanged(StatusMenuController& status, Settings& settings) {
  status.machine().customStatusChanged(
      status::customStatusFromText(settings.stringValue(keys::kCustomStatus)));
}

// Both lambdas keep a reference to the settings, which must outlive the status controller. The
// login window is held by a QPointer instead, as it may go earlier.
void wireAccountMenu(StatusMenuController& status, Settings& settings, LoginWindowController& login) {
  status.setAccountSource([&settings] {
    QList<StatusMenuController::AccountItem> items;
    const std::vector<SavedAccount> accounts = loadSavedAccounts(settings);
    for (size_t i = 0; i < accounts.size(); ++i) {
      if (accounts[i].name.isEmpty() || accounts[i].description.isEmpty()) continue;
      // Keeps the place in the full list, not in the menu. If the second of three accounts has no
      // description, the menu gets two items with indexes 0 and 2.
      items.append({accounts[i].description, int(i)});
    }
    return items;
  });
  QPointer<LoginWindowController> window = &login;
  QObject::connect(&status, &StatusMenuController::accountChosen, &status, [&settings, window](int index) {
    const std::vector<SavedAccount> accounts = loadSavedAccounts(settings);
    // The list is loaded anew and may have shrunk since the menu was built: index 2 with two
    // accounts left does nothing.
    if (!window || index < 0 || size_t(index) >= accounts.size()) return;
    const SavedAccount& a = accounts[size_t(index)];
    window->showWindowAndLogin(a.name, a.secondaryAccountEnabled, a.secondaryServer, a.secondaryName);
  });
  status.buildAccountsMenu();
}

}  // namespace velto
