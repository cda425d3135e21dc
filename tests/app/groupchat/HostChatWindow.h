#pragma once

#include <memory>

#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "platform/FakePreferences.h"

namespace velto {

// The chat window the rooms' tabs go in, with nothing of a session behind it.
struct HostChatWindow {
  HostChatWindow() {
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    TabbedChatWindowController::Parts parts;
    parts.preferences = &prefs;
    parts.transcripts = profile.get();
    parts.ownId = [] { return std::optional<QString>(QStringLiteral("alice@velto.test")); };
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
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<TabbedChatWindowController> window;
};

}  // namespace velto
