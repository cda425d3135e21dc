#pragma once

#include <memory>

#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {

// The chat window the rooms' tabs go in, with nothing of a session behind it.
struct HostChatWindow {
  HostChatWindow() {
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    TabbedChatWindowController::Parts parts;
    parts.preferences = &prefs;
    parts.transcripts = profile.get();
    session.ownId = QStringLiteral("alice@velto.test");
    parts.session = &session;
    // Registered and logged in; files and video to people, not to SMS numbers.
    parts.toolbarFacts = [](const QString& person) {
      ChatToolbarFacts facts;
      facts.sipRegistered = facts.xmppRegistered = facts.loggedIn = true;
      facts.ownId = QStringLiteral("alice@velto.test");
      facts.supportsCalling = true;
      facts.supportsFileTransfer = facts.supportsVideo = !person.contains(QLatin1String("@sms."));
      return facts;
    };
    window = std::make_unique<TabbedChatWindowController>(std::move(parts));
  }
  platform::FakePreferences prefs;
  FakeSessionState session;
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<TabbedChatWindowController> window;
};

}  // namespace velto
