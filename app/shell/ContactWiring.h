#pragma once

namespace velto {

class EngineNotificationHandlers;
class MainWindowController;
class SessionRequests;

// Connects the main window's contact actions to the session's requests and
// the engine handlers' roster errors: re-subscribe, remove and add contact
// (failures shown on the window). Connections end with the window. Main
// thread.
void wireContactActions(MainWindowController& window, SessionRequests& requests,
                        EngineNotificationHandlers& handlers);

}  // namespace velto
