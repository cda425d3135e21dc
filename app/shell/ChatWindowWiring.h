#pragma once

#include <functional>

#include "app/chat/TabbedChatWindowController.h"

namespace velto {

class MainWindowController;

// Where the chat window's commands go: calls, profile and file offers
// through the main window's signals, as the main window's own actions do;
// the history browser and the group-chat window through the given openers.
// Main thread.
namespace ChatWindowWiring {

struct Openers {
  std::function<void(const QString& uid)> history;  // empty uid: the whole history
  std::function<void()> groupChat;
};

void connectCommands(TabbedChatWindowController& window, MainWindowController* mainWindow, Openers openers);

}  // namespace ChatWindowWiring

}  // namespace velto
