#pragma once

#include "app/chat/TabbedChatWindowController.h"

namespace velto {

class SMSChatObject;

// An SMS chat as a tab of the chat window: named by its chat id, the
// window by the id's user part; the toolbar acts on its selected
// recipient, else on its only one; emoticons go at the end of its field;
// its transcript prints. Closing it says nothing to anyone.
HostedChat smsChatTab(SMSChatObject* chat);

}  // namespace velto
