#include "tests/app/core/FakeEngineWebService.h"

namespace velto::test {

using korvane::Value;

WebReply FakeEngineWebService::downloadBalance() { return web("downloadBalance", Value::Dict()); }
WebReply FakeEngineWebService::downloadCallList(const std::optional<korvane::CalendarDate>& after) {
  return web("downloadCallList",
             Value::Dict{{"after", after ? Value(after->time.time_since_epoch().count()) : Value()}});
}
WebReply FakeEngineWebService::downloadSmsHistory(const std::optional<korvane::CalendarDate>& after) {
  return web("downloadSmsHistory",
             Value::Dict{{"after", after ? Value(after->time.time_since_epoch().count()) : Value()}});
}
WebReply FakeEngineWebService::downloadAlerts(const std::optional<QString>& status) {
  return web("downloadAlerts", Value::Dict{{"status", text(status)}});
}
WebReply FakeEngineWebService::downloadCallInNumbers() { return web("downloadCallInNumbers", Value::Dict()); }
WebReply FakeEngineWebService::downloadWebLinks() { return web("downloadWebLinks", Value::Dict()); }
WebReply FakeEngineWebService::downloadBlockedCallerList(const std::optional<QString>& checksum) {
  return web("downloadBlockedCallerList", Value::Dict{{"checksum", text(checksum)}});
}
WebReply FakeEngineWebService::downloadVoicemailSettings() { return web("downloadVoicemailSettings", Value::Dict()); }
WebReply FakeEngineWebService::downloadCallForwardingSettings() {
  return web("downloadCallForwardingSettings", Value::Dict());
}
WebReply FakeEngineWebService::downloadCallHuntingSettings() {
  return web("downloadCallHuntingSettings", Value::Dict());
}
WebReply FakeEngineWebService::downloadVoicemailFileList() { return web("downloadVoicemailFileList", Value::Dict()); }
WebReply FakeEngineWebService::updateVoicemailSettings(const Value& settings) {
  return web("updateVoicemailSettings", Value::Dict{{"settings", settings}});
}
WebReply FakeEngineWebService::updateCallForwardingSettings(bool on, const QString& number) {
  return web("updateCallForwardingSettings", Value::Dict{{"on", on}, {"number", number.toStdString()}});
}
WebReply FakeEngineWebService::updateCallHuntingSettings(bool on, const QString& number) {
  return web("updateCallHuntingSettings", Value::Dict{{"on", on}, {"number", number.toStdString()}});
}
WebReply FakeEngineWebService::downloadCallOutRates(const Value& numbers) {
  return web("downloadCallOutRates", Value::Dict{{"numbers", numbers}});
}
WebReply FakeEngineWebService::getIsUserActive(const QString& userId) {
  return web("getIsUserActive", Value::Dict{{"userId", text(userId)}});
}
WebReply FakeEngineWebService::tzlNudge(const Value& users) { return web("tzlNudge", Value::Dict{{"users", users}}); }
void FakeEngineWebService::setLanguage(const QString& language) {
  invoke("setLanguage", Value::Dict{{"language", text(language)}}, Value());
}
EngineReply FakeEngineWebService::deleteCallItem(const Value& item) {
  return command("deleteCallItem", Value::Dict{{"item", item}});
}
WebReply FakeEngineWebService::deleteAlert(const QString& md5) {
  return web("deleteAlert", Value::Dict{{"md5", text(md5)}});
}
WebReply FakeEngineWebService::markAlertAsRead(const QString& md5) {
  return web("markAlertAsRead", Value::Dict{{"md5", text(md5)}});
}
WebReply FakeEngineWebService::addBlockedCaller(const QString& name) {
  return web("addBlockedCaller", Value::Dict{{"name", text(name)}});
}
WebReply FakeEngineWebService::deleteBlockedCaller(const QString& name) {
  return web("deleteBlockedCaller", Value::Dict{{"name", text(name)}});
}
WebReply FakeEngineWebService::setBlockedCallerListEnabled(bool enabled) {
  return web("setBlockedCallerListEnabled", Value::Dict{{"enabled", enabled}});
}
WebReply FakeEngineWebService::downloadWhitePagesWithSearch(const QString& search, bool exactMatch) {
  return web("downloadWhitePagesWithSearch", Value::Dict{{"search", text(search)}, {"exactMatch", exactMatch}});
}
WebReply FakeEngineWebService::downloadWhitePagesWithEmailAddresses(const QStringList& addresses) {
  Value list = Value::List();
  for (const QString& address : addresses) list.append(text(address));
  return web("downloadWhitePagesWithEmailAddresses", Value::Dict{{"addresses", list}});
}

}  // namespace velto::test
