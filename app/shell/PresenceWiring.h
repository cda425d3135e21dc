#pragma once

namespace velto {

class Settings;

class AppMenus;
class LoginWindowController;
class LoginSession;
class MainWindowController;
class MusicPlayer;
class PresenceRequests;
class StatusMenuController;

// Makes the main window's status menus for a login: the X server's idle
// time, presence and do-not-disturb through the session's requests (presence
// on a serial lane, so changes arrive in the order chosen), the tray's status
// submenu, the user's own entries ("customStatus"), the music player's
// track; then restores the saved status. Main thread.
StatusMenuController* wirePresence(MainWindowController& window, LoginSession& session, PresenceRequests& requests,
                                   Settings& settings, MusicPlayer* music, AppMenus* menus);

// The Status pane stored the user's own entries anew: the window's pop-up
// and the tray's submenu read "customStatus" again.
void customStatusChanged(StatusMenuController& status, Settings& settings);

// The account pop-up over the saved accounts ("accounts"): a choice asks the
// login window to log in with it. "Add Account…" is left to the
// settings window. The shell calls buildAccountsMenu() again whenever
// the login window or the Accounts pane stores a new list.
void wireAccountMenu(StatusMenuController& status, Settings& settings, LoginWindowController& login);

}  // namespace velto
