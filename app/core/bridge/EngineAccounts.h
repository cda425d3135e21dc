#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineAccounts.h: ask the core's requests"
#endif

#include <QString>

#include <optional>

#include "app/core/bridge/EngineReplies.h"
#include "engine/facade/Value.h"

namespace velto {

// The update check's answer: the engine's verdict (a code) with the newest
// version and its addresses, as the service gave them ("" when it gave none).
struct EngineUpdateAdvisory {
  int code = 0;
  QString availableVersion;
  QString downloadUrl;
  QString releaseNotesUrl;
};

// The engine's account: login, the user agents of its slots, account
// creation, engine properties, the update check and the launch settings.
// Threads and conventions: as EngineFacade.
class EngineAccounts {
 public:
  virtual ~EngineAccounts() = default;

  // --- login and user agents ---

  // `response` receives the provisioning reply (without passwords) also when
  // the service refused the login.
  virtual EngineReply userLogin(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                                korvane::Value* response) = 0;
  virtual EngineReply startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                        unsigned userAgentId) = 0;
  // A SIP user agent on its own account (slot 1: the secondary account).
  virtual EngineReply startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                                   unsigned userAgentId, const std::optional<QString>& name,
                                                   const std::optional<QString>& password,
                                                   const std::optional<QString>& realm) = 0;
  virtual EngineReply shutdownSipUserAgent(unsigned userAgentId) = 0;
  virtual EngineReply startXmppUserAgent(int state, const std::optional<QString>& note) = 0;
  virtual EngineReply shutdownXmppUserAgent() = 0;
  virtual EngineReply changePassword(const QString& newPassword) = 0;
  // "" without an engine.
  virtual QString getUniqueNonJabberId() = 0;

  // --- account creation ---

  // `response` receives the provisioning reply (without passwords) also when
  // the service refused the account.
  virtual EngineReply accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                                    const QString& password, const QString& email, bool hasAgreedToEula,
                                    korvane::Value* response) = 0;
  // The security image's address and its session identifier, in the
  // provisioning reply that `response` receives.
  virtual EngineReply getSecurityImageUrl(korvane::Value* response) = 0;

  // --- engine properties, the update check, launch settings (the shell's) ---

  virtual EngineReply setPropertyValue(const QString& key, const QString& value) = 0;
  // A quick read: the property's text in `value` ("" when none was read).
  virtual EngineReply getPropertyValue(const QString& key, QString& value) = 0;
  // Success means the service answered; `advisory` then holds its verdict.
  virtual EngineReply getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) = 0;
  // Quick settings made once at launch (process-wide in the engine).
  virtual EngineReply setForceUseZavZur(bool force, unsigned userAgentId) = 0;
  virtual EngineReply setForceSymmNatType(bool force, unsigned userAgentId) = 0;
};

}  // namespace velto
