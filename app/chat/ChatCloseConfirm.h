#pragma once

#include <QMessageBox>

#include "app/core/services/SettingKeys.h"

namespace velto {

// The questions asked before the chat window closes with its chats: one
// with unread messages ("Yes", "No"), one with several chats open
// ("Close", "Cancel" and a "Do not ask again" box). Window-modal message
// boxes, plain text, deleted when closed; none waits. Main thread.
class ChatCloseConfirm {
 public:
  static constexpr const char* kWarnOnManyTabsKey = keys::kWarnOnMultipleChatTabClose;

  static QMessageBox* askUnread(QWidget* window);
  static QMessageBox* askManyChats(QWidget* window, int chats);
  // The accepting button of a box made here ("Yes", "Close").
  static QAbstractButton* acceptButton(QMessageBox* box);
};

}  // namespace velto
