// Call and SMS history, SMS sending and pricing.

#include <ctime>

// Defined ahead of base/Log.h so that the macro already exists when the header is read.
#define VELTO_SUBSYSTEM "GENERAL"

#include "base/Log.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/WebResult.h"
#include "engine/service/KorvaneXMLCalls.h"
#include "engine/service/KorvaneXMLSms.h"

namespace korvane {

namespace {

// The call type goes out both as number and as text, the read state as text only. dialog_id is the
// key by which MarkCallItem later finds the call again.
Value callRecord(const KorvaneXML::PhoneCall& c) {
  return Value::Dict{{"dialog_id", c.dialog_id},
                     {"type", static_cast<int32_t>(c.type)},
                     {"type_string", c.type_string},
                     {"read_state_string", c.read_state_string},
                     {"callin", c.callin},
                     {"callout", c.callout},
                     {"needs_refreshing", c.needs_refreshing},
                     {"subject", c.subject},
                     {"start_time", c.start_time},
                     {"duration_secs", c.duration_secs},
                     {"duration_string", c.duration_string},
                     {"sipmin_duration_secs", c.sipmin_duration_secs},
                     {"sipmin_duration_string", c.sipmin_duration_string},
                     {"sipmin_charge", c.sipmin_charge},
                     {"remote_number", c.remote_number},
                     {"remote_number_formatted", c.remote_number_formatted},
                     {"remote_velto", c.remote_velto},
                     {"remote_full_name", c.remote_full_name},
                     {"remote_call_address", c.remote_call_address},
                     {"remote_domain", c.remote_domain},
                     {"remote_country_code", c.remote_country_code},
                     {"remote_country_name", c.remote_country_name}};
}

// sms_id must keep its name: MarkCallItem takes an item with a non-empty sms_id for a message.
Value smsRecord(const KorvaneXML::SmsMsg& s) {
  return Value::Dict{{"sms_id", s.message_id},
                     {"sms_sendtime_utc", s.timestamp_utc},
                     {"sms_sendtime_local", s.timestamp},
                     {"sms_to_number", s.to_number},
                     {"sms_to_jid", s.to_jid},
                     {"sms_username", s.username},
                     {"sms_domain", s.domain},
                     {"sms_length", s.length},
                     {"sms_cost", static_cast<double>(s.balance_deducted)},
                     {"sms_state", static_cast<int32_t>(s.read_state)},
                     {"sms_state_string", s.read_state_string}};
}

}  // namespace

// Writes the instant in UTC, without a zone mark in the text: 14:30 at two hours ahead of UTC
// comes out as 12:30:00.
std::string Korvane::serviceDateText(const CalendarDate& date) {
  // The instant itself, whatever zone the caller wrote it in.
  const std::time_t t = std::chrono::system_clock::to_time_t(date.time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The format gives 19 characters for a four-digit year, so 32 bytes leave room for the NUL.
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A date selects the calls after it; without one, default criteria are used. An empty Value stands
// for no client, no reply or an exception alike, while a status from the service is passed on in
// the result.
Value Korvane::downloadCallList(const std::optional<CalendarDate>& after) {
  try {
    KorvaneXML* xml = webClient();
    if (!xml) return Value();
    auto list = after ? xml->DownloadPhoneCallsAfterDate(serviceDateText(*after), -1)
                      : xml->DownloadPhoneCalls(KorvaneXML::PhoneCallCriteria());
    if (!list) return Value();
    Value calls = Value::List();
    for (const auto& c : *list) calls.append(callRecord(c));
    Value out = facade::statusResult(*list);
    out.set("calls", std::move(calls));
    return out;
  } catch (...) {
    return Value();
  }
}

// Follows downloadCallList step by step, but puts its records under "sms_list".
Value Korvane::Download_SMS_Histrory(const std::optional<CalendarDate>& after) {
  try {
    KorvaneXML* xml = webClient();
    if (!xml) return Value();
    auto list = after ? xml->DownloadSmsHistoryAfterDate(serviceDateText(*after), -1)
                      : xml->DownloadSmsHistory(KorvaneXML::SmsMsgCriteria());
    if (!list) return Value();
    Value messages = Value::List();
    for (const auto& s : *list) messages.append(smsRecord(s));
    Value out = facade::statusResult(*list);
    out.set("sms_list", std::move(messages));
    return out;
  } catch (...) {
    return Value();
  }
}

// Accepts the records made by both history downloads. The same state number is read as an SMS
// state or a call's read state, depending on the item, so it must be chosen for that kind.
bool Korvane::MarkCallItem(const Value& item, int state) {
  try {
    KorvaneXML* xml = webClient();
    if (!xml) return false;
    const std::string& smsId = item["sms_id"].toString();
    // The message id is tried first: an item holding both ids is marked as a message.
    if (!smsId.empty()) {
      auto r = xml->MarkSmsMsg(smsId, static_cast<KV_SmsState>(state));
      return r && facade::statusCode(*r) == 0;
    }
    // An item with no textual dialog_id is refused without a request.
    const Value* dialogId = item.find("dialog_id");
    if (!dialogId || !dialogId->isString()) return false;
    auto r = xml->MarkPhoneCall(dialogId->toString(), static_cast<KV_ReadState>(state));
    return r && facade::statusCode(*r) == 0;
  } catch (...) {
    return false;
  }
}

bool Korvane::SendSMS(const std::string& fromName, const std::string& toNumber, const std::string& message,
                      const std::string& toJid) {
  try {
    KorvaneXML* xml = webClient();
    if (!xml) {
      ErrLog(<< "SendSMS failed");
      return false;
    }
    auto r = xml->SendSms(fromName, toNumber, message, toJid);
    // Success needs both the service's status and the reply's own error field to be 0. A refusal
    // by the service returns false without a log line, unlike a missing client or an exception.
    return r && facade::statusCode(*r) == 0 && r->error == 0;
  } catch (...) {
    ErrLog(<< "SendSMS failed");
    return false;
  }
}

// The dictionary is both input and output: sms_number is read from it and the answer is added.
// With status 7, sms_error becomes 7, the price keys stay as they were and the result is false.
// Without a client or a reply nothing is written.
bool Korvane::RetrieveSMSPrice(Value& priceDict) {
  try {
    KorvaneXML* xml = webClient();
    if (!xml) {
      ErrLog(<< "RetrieveSMSPrice failed");
      return false;
    }
    // A separate copy, not a reference, so the changes made to the dictionary below cannot affect
    // it.
    const Value number = priceDict["sms_number"];
    auto r = xml->GetSmsPrice(number.toString());
    if (!r) return false;
    const int32_t code = facade::statusCode(*r);
    if (code == 0) {
      // When the service sends no formatted number, the caller's own stands in, so the key is
      // present after a success.
      priceDict.set("sms_formatted_number", r->mobile.empty() ? number : Value(r->mobile));
      priceDict.set("country_iso_code", r->iso_code);
      priceDict.set("sms_price", static_cast<double>(r->smsPrice));
    }
    priceDict.set("sms_error", code);
    return code == 0;
  } catch (...) {
    ErrLog(<< "RetrieveSMSPrice failed");
    return false;
  }
}

}  // namespace korvane
