#pragma once

namespace velto {

class AppController;
class AppMenus;
class LoginSession;
class MainWindowController;

// The application's menus over one login's main window: Log In Again and
// the call items (Hang Up, Record, Hold, Mute) reach the window's actions and
// its own validation, the tray's calls submenu holds the recent numbers
// (choosing one calls it on the primary account), and closing the window
// keeps the session in the tray when there is one, else quits through the
// quit sequence. Everything goes with the window. Main thread.
void wireMainWindowMenus(MainWindowController& window, AppController& controller, LoginSession& session,
                         AppMenus* menus);

}  // namespace velto
