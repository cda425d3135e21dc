#pragma once

#include "app/core/bridge/EngineWebService.h"
#include "tests/app/core/FakeEngineRecorder.h"

namespace velto::test {

// A recording EngineWebService (the session's downloads, settings and
// changes): FakeEngineRecorder records each operation and answers what the
// script says. Alone it has a record of its own; in FakeEngineFacade every
// feature shares one.
// Threads: thread-safe.
class FakeEngineWebService : public virtual EngineWebService, public virtual FakeEngineRecorder {
 public:
  WebReply downloadBalance() override;
  WebReply downloadCallList(const std::optional<korvane::CalendarDate>& after) override;
  WebReply downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) override;
  WebReply downloadAlerts(const std::optional<QString>& status) override;
  WebReply downloadCallInNumbers() override;
  WebReply downloadWebLinks() override;
  WebReply downloadBlockedCallerList(const std::optional<QString>& checksum) override;
  WebReply downloadVoicemailSettings() override;
  WebReply downloadCallForwardingSettings() override;
  WebReply downloadCallHuntingSettings() override;
  WebReply downloadVoicemailFileList() override;
  WebReply updateVoicemailSettings(const korvane::Value& settings) override;
  WebReply updateCallForwardingSettings(bool on, const QString& number) override;
  WebReply updateCallHuntingSettings(bool on, const QString& number) override;
  WebReply downloadCallOutRates(const korvane::Value& numbers) override;
  WebReply getIsUserActive(const QString& userId) override;
  WebReply tzlNudge(const korvane::Value& users) override;
  void setLanguage(const QString& language) override;
  EngineReply deleteCallItem(const korvane::Value& item) override;
  WebReply deleteAlert(const QString& md5) override;
  WebReply markAlertAsRead(const QString& md5) override;
  WebReply addBlockedCaller(const QString& name) override;
  WebReply deleteBlockedCaller(const QString& name) override;
  WebReply setBlockedCallerListEnabled(bool enabled) override;
  WebReply downloadWhitePagesWithSearch(const QString& text, bool exactMatch) override;
  WebReply downloadWhitePagesWithEmailAddresses(const QStringList& addresses) override;
};

}  // namespace velto::test
