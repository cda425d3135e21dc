#pragma once

#include "app/chat/TabbedChatWindowController.h"

namespace velto {

class MainWindowController;

// Where the chat window's commands go: calls, profile and file offers
// through the main window's signals, as the main window's own actions do
// (the shell connects the history and group-chat requests itself).
// Main thread.
namespace ChatWindowWiring {

void connectCommands(TabbedChatWindowController& window, MainWindowController* mainWindow);

}  // namespace ChatWindowWiring

}  // namespace velto
