#pragma once

namespace platform {
class Preferences;
}

namespace velto {

class EngineNotificationHandlers;
class LoginSession;
class ProfileCache;
class SafeOpener;
class WindowRegistry;
class MainWindowController;
class SessionRequests;

// Connects the main window's contact actions to the session's requests and
// the engine handlers' roster errors: re-subscribe, remove and add contact
// (failures shown on the window). Connections end with the window. Main
// thread.
void wireContactActions(MainWindowController& window, SessionRequests& requests,
                        EngineNotificationHandlers& handlers);

// The profile windows of the login: one per chat id, opened by the main
// window's viewProfileRequested, refilled when the profile cache stores
// their profile, gone with the main window (the session's end).
WindowRegistry* wireProfileWindows(MainWindowController& window, LoginSession& session, ProfileCache& profiles,
                                   SafeOpener& opener, platform::Preferences& preferences);

}  // namespace velto
