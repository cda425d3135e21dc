#pragma once

// The windows reach the engine through the request runner and the core's
// requests interfaces, never through the facade (nor block on its locks).
#ifdef VELTO_WINDOW_LIBRARY
#error "a window library does not include EngineWebService.h: ask the core's requests"
#endif

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/bridge/EngineReplies.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/Value.h"

namespace velto {

// The web service of the session: its downloads, the settings it keeps, the
// history, alerts and blocked callers, the directory search.
// Threads and conventions: as EngineFacade.
class EngineWebService {
 public:
  virtual ~EngineWebService() = default;

  // --- downloads and settings ---

  virtual WebReply downloadBalance() = 0;
  virtual WebReply downloadCallList(const std::optional<korvane::CalendarDate>& after) = 0;
  virtual WebReply downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) = 0;
  virtual WebReply downloadAlerts(const std::optional<QString>& status) = 0;
  virtual WebReply downloadCallInNumbers() = 0;
  virtual WebReply downloadWebLinks() = 0;
  virtual WebReply downloadBlockedCallerList(const std::optional<QString>& checksum) = 0;
  virtual WebReply downloadVoicemailSettings() = 0;
  virtual WebReply downloadCallForwardingSettings() = 0;
  virtual WebReply downloadCallHuntingSettings() = 0;
  // The settings' updates: the dictionary with "response_err" (updateVoicemailSettings
  // changes only the keys given, and gives nothing when its read of the current
  // settings fails). The greeting list: {"files": [greetings]}.
  virtual WebReply downloadVoicemailFileList() = 0;
  virtual WebReply updateVoicemailSettings(const korvane::Value& settings) = 0;
  virtual WebReply updateCallForwardingSettings(bool on, const QString& number) = 0;
  virtual WebReply updateCallHuntingSettings(bool on, const QString& number) = 0;
  virtual WebReply downloadCallOutRates(const korvane::Value& numbers) = 0;
  virtual WebReply getIsUserActive(const QString& userId) = 0;
  // The free-plan invitation to each of `users` (names or numbers).
  virtual WebReply tzlNudge(const korvane::Value& users) = 0;
  virtual void setLanguage(const QString& language) = 0;

  // --- the session's changes and searches ---

  virtual EngineReply deleteCallItem(const korvane::Value& item) = 0;
  virtual WebReply deleteAlert(const QString& md5) = 0;
  virtual WebReply markAlertAsRead(const QString& md5) = 0;
  virtual WebReply addBlockedCaller(const QString& name) = 0;
  virtual WebReply deleteBlockedCaller(const QString& name) = 0;
  virtual WebReply setBlockedCallerListEnabled(bool enabled) = 0;
  virtual WebReply downloadWhitePagesWithSearch(const QString& text, bool exactMatch) = 0;
  // The members with these e-mail addresses: "entries" of profiles.
  virtual WebReply downloadWhitePagesWithEmailAddresses(const QStringList& addresses) = 0;
};

}  // namespace velto
