#pragma once

#include "app/core/bridge/EngineAccounts.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineAccounts (login, user agents, account creation,
// properties, launch settings): FakeEngineRecorder records each operation and
// answers what the script says. Alone it has a record of its own; in
// FakeEngineFacade every feature shares one.
// Threads: thread-safe.
class FakeEngineAccounts : public virtual EngineAccounts, public virtual FakeEngineRecorder {
 public:
  EngineReply userLogin(const QString& user, const QString& password, const korvane::Value& auxiliaryData,
                        korvane::Value* response) override;
  EngineReply startSipUserAgent(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                unsigned userAgentId) override;
  EngineReply startSipUserAgentWithAccount(quint16 sipPort, quint16 rtpAudioPort, quint16 rtpVideoPort,
                                           unsigned userAgentId, const std::optional<QString>& name,
                                           const std::optional<QString>& password,
                                           const std::optional<QString>& realm) override;
  EngineReply shutdownSipUserAgent(unsigned userAgentId) override;
  EngineReply startXmppUserAgent(int state, const std::optional<QString>& note) override;
  EngineReply shutdownXmppUserAgent() override;
  EngineReply changePassword(const QString& newPassword) override;
  QString getUniqueNonJabberId() override;
  // The reply's "response" goes to `response` (default {"Success": "1"}).
  EngineReply accountCreate(const QString& sessionId, const QString& securityCode, const QString& user,
                            const QString& password, const QString& email, bool hasAgreedToEula,
                            korvane::Value* response) override;
  EngineReply getSecurityImageUrl(korvane::Value* response) override;
  EngineReply setPropertyValue(const QString& key, const QString& value) override;
  // The reply's "value" (default "").
  EngineReply getPropertyValue(const QString& key, QString& value) override;
  // The reply's "code", "version", "download" and "notes".
  EngineReply getUpdateAdvisory(const QString& version, EngineUpdateAdvisory& advisory) override;
  EngineReply setForceUseZavZur(bool force, unsigned userAgentId) override;
  EngineReply setForceSymmNatType(bool force, unsigned userAgentId) override;
};

}  // namespace velto::test
