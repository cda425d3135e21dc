#pragma once

#include <functional>
#include <memory>

#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {

// The chat window the rooms' tabs go in, with nothing of a session behind it
// (its conversations store in `history`, when given). A room's messages,
// typing states and lines are its conversations': a test that looks at
// them hands in the session, requests, directory and clock the room window
// uses too (HostChatShared).
struct HostChatShared {
  const SessionState* session = nullptr;
  ChatRequests* requests = nullptr;
  const ContactDirectory* contacts = nullptr;
  std::function<qint64()> nowMs;
};

struct HostChatWindow {
  using Shared = HostChatShared;
  explicit HostChatWindow(HistoryStore* history = nullptr) : HostChatWindow(history, Shared()) {}
  HostChatWindow(HistoryStore* history, Shared shared) {
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    const SessionState& sessionUsed = shared.session ? *shared.session : session;
    const ContactDirectory& contactsUsed = shared.contacts ? *shared.contacts : contacts;
    ChatRequests& requestsUsed = shared.requests ? *shared.requests : requests;
    TabbedChatWindowController::Parts parts{.settings = settings, .transcripts = *profile,
                                            .session = sessionUsed, .contacts = contactsUsed,
                                            .requests = requestsUsed, .opener = opener};
    parts.history = history;
    // Registered and logged in on velto.test: files and video to its people,
    // not to SMS numbers; nobody's profile is known, so anyone may be called.
    session.ownId = QStringLiteral("alice@velto.test");
    session.sipRegistered = session.xmppRegistered = true;
    parts.nowMs = shared.nowMs;
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
  }
  platform::FakePreferences prefs;
  Settings settings{prefs};
  FakeSessionState session;
  FakeContactDirectory contacts;
  FakeChatRequests requests;
  FakeSafeOpener opener;
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<TabbedChatWindowController> window;
};

}  // namespace velto
