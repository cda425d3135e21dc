#pragma once

namespace velto {

class ContactDirectory;

class EngineNotificationHandlers;
class LoginSession;
class ProfileCache;
class SafeOpener;
class AppController;
class BuddyNotifyWindowController;
class LoginDataRetrieval;
class WindowRegistry;
class MainWindowController;
class SessionRequests;
class Settings;
class SpellChecking;

// Connects the main window's contact actions to the session's requests and
// the engine handlers' roster errors: re-subscribe, remove and add contact
// (failures shown on the window). Connections end with the window. Main
// thread.
void wireContactActions(MainWindowController& window, SessionRequests& requests,
                        EngineNotificationHandlers& handlers);

// The profile windows of the login: one per chat id, opened by the main
// window's viewProfileRequested, refilled when the profile cache stores
// their profile, their numbers called through the main window, gone with the
// main window (the session's end).
WindowRegistry* wireProfileWindows(MainWindowController& window, LoginSession& session, ProfileCache& profiles,
                                   SafeOpener& opener, Settings& settings);

// The add-contact prompt of the login: subscription requests from the
// engine handlers queue it, the end of the login downloads works the queue
// off; accept adds the contact (in answer to the request), decline refuses
// the request, View Profile opens the profile window; gone with the main
// window.
BuddyNotifyWindowController* wireContactPrompts(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                      EngineNotificationHandlers& handlers, LoginDataRetrieval& retrieval,
                                      ProfileCache& profiles, Settings& settings);

// The address-book import of the login: the menu's "Import from Address
// Book…" opens it over the main window; contacts and their notes go
// through the session's requests.
void wireImportWindow(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                      AppController* appController, Settings& settings);

// The edit-contact windows of the login, one per chat id, opened by the
// main window's editContactRequested; a save sends the notes and the group
// and answers the window once both are answered (the first refusal wins).
WindowRegistry* wireEditContactWindows(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                       const ContactDirectory& contacts, Settings& settings,
                                       SpellChecking* spelling);

}  // namespace velto
