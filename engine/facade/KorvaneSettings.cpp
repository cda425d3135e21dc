// Account settings and account information: blocked callers, call hunting
// and forwarding, voicemail, alerts, rates, web links, call-in numbers, balance.

#include "engine/facade/Korvane.h"
#include "engine/facade/WebResult.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLAlerts.h"
#include "engine/service/KorvaneXMLBlocking.h"
#include "engine/service/KorvaneXMLSettings.h"

namespace korvane {

namespace {

using facade::webCall;

// Shared by the four blocked-caller operations, so each returns the full list in one shape. No
// record gives an empty Value, which differs from a record whose status reports a failure.
Value blockedCallers(const std::unique_ptr<KorvaneXML::BlockedCallerList>& r) {
  if (!r) return Value();
  Value list = Value::List();
  for (const auto& b : *r) {
    list.append(Value::Dict{{"sip_number", b.blocked_username},
                            {"sip_number_formatted", b.formatted_blocked_user},
                            {"velto_name", b.velto_name}});
  }
  Value out = facade::statusResult(*r);
  out.set("md5", r->md5checksum).set("call_blocking_on", r->call_blocking_on).set("list", std::move(list));
  return out;
}

// Works for call hunting and call forwarding, whose records have the same field names. Only the
// key of the on/off switch differs, and switchKey supplies it.
template <typename R>
Value alternativeNumber(const std::unique_ptr<R>& r, const char* switchKey) {
  if (!r) return Value();
  Value out = facade::statusResult(*r);
  out.set(switchKey, r->on)
      .set("alt_number", r->alt_number)
      .set("alt_number_formatted", r->alt_number_formatted)
      .set("alt_velto_name", r->alt_velto_name);
  return out;
}

// withTitle is false only for the reply to an update, so "title" is missing there and callers must
// not count on it.
Value voicemailFile(const KorvaneXML::VoicemailFile& f, bool withTitle) {
  Value d = Value::Dict{{"voicemail_file", f.audio_file},
                        {"description", f.description},
                        {"voicemail_file_sip", f.sip_uri},
                        {"record_sip", f.record_sip}};
  if (withTitle) d.set("title", f.title);
  return d;
}

Value voicemail(const KorvaneXML::Voicemail& v, bool withTitle) {
  Value out = facade::statusResult(v);
  out.set("voicemail_on", v.voicemail_on)
      .set("sms_on", v.sms_on)
      .set("email_address", v.email_address)
      .set("sms_address", v.sms_address)
      .set("file", voicemailFile(v.greeting, withTitle))
      .set("attach_vcard", v.attach_vcard)
      .set("attachment_format", static_cast<int32_t>(v.attachment_format))
      .set("email_format", static_cast<int32_t>(v.email_format));
  return out;
}

void takeFlag(const Value& d, const char* key, bool& field) {
  if (const Value* v = d.find(key); v && !v->isNull()) field = v->toBool();
}

// Stricter than takeFlag: only a real string is taken. A number under "email_address" is ignored,
// but an empty string is a string and replaces the stored address.
void takeText(const Value& d, const char* key, std::string& field) {
  if (const Value* v = d.find(key); v && v->isString()) field = v->toString();
}

}  // namespace

Value Korvane::downloadBlockedCallerList(const std::optional<std::string>& checksum) {
  return webCall(webClient(), [&](KorvaneXML& x) {
    // The argument's type picks the overload: a checksum uses the string one, and its absence uses
    // the bool one with false.
    return blockedCallers(checksum ? x.DownloadBlockedCallerList(*checksum) : x.DownloadBlockedCallerList(false));
  });
}

Value Korvane::addBlockedCaller(const std::string& name) {
  return webCall(webClient(), [&](KorvaneXML& x) { return blockedCallers(x.AddBlockedCaller(name)); });
}

Value Korvane::deleteBlockedCaller(const std::string& name) {
  return webCall(webClient(), [&](KorvaneXML& x) { return blockedCallers(x.DeleteBlockedCaller(name)); });
}

Value Korvane::setBlockedCallerListEnabled(bool enabled) {
  return webCall(webClient(), [&](KorvaneXML& x) { return blockedCallers(x.UpdateBlockedCallerList(enabled)); });
}

Value Korvane::downloadCallHuntingSettings() {
  return webCall(webClient(), [&](KorvaneXML& x) { return alternativeNumber(x.DownloadCallHunting(), "call_hunting_on"); });
}

Value Korvane::updateCallHuntingSettings(bool on, const std::string& number) {
  return webCall(webClient(),
                 [&](KorvaneXML& x) { return alternativeNumber(x.UpdateCallHunting(on, number), "call_hunting_on"); });
}

Value Korvane::downloadCallForwardingSettings() {
  return webCall(webClient(),
                 [&](KorvaneXML& x) { return alternativeNumber(x.DownloadCallForwarding(), "call_forwarding_on"); });
}

Value Korvane::updateCallForwardingSettings(bool on, const std::string& number) {
  return webCall(webClient(), [&](KorvaneXML& x) {
    return alternativeNumber(x.UpdateCallForwarding(on, number), "call_forwarding_on");
  });
}

// Returns a bare list with no status keys, unlike the other downloads here. No record gives an
// empty Value, and an empty record gives an empty list.
Value Korvane::downloadVoicemailFileList() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DownloadVoicemailFileList();
    if (!r) return Value();
    Value out = Value::List();
    for (const auto& f : *r) out.append(voicemailFile(f, true));
    return out;
  });
}

Value Korvane::downloadVoicemailSettings() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DownloadVoicemail();
    return r ? voicemail(*r, true) : Value();
  });
}

// Reads the present settings, lays the caller's keys over them and sends the whole record back.
// That makes two requests, and a change made elsewhere between them is overwritten by the older
// values.
Value Korvane::updateVoicemailSettings(const Value& settings) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    // Start from what the service holds, so that a key the caller left out
    // never switches a service off.
    auto current = x.DownloadVoicemail();
    // Stops before anything is sent if the present settings cannot be read. Going on would upload
    // defaults for every key the caller left out.
    if (!current || facade::statusCode(*current) != 0) return Value();
    // A fresh record filled field by field, so the status that came with the download is not
    // copied into the upload. A field added to Voicemail must be copied here too, or each update
    // would send its default.
    KorvaneXML::Voicemail record;
    record.voicemail_on = current->voicemail_on;
    record.sms_on = current->sms_on;
    record.email_address = current->email_address;
    record.sms_address = current->sms_address;
    record.greeting = current->greeting;
    record.attach_vcard = current->attach_vcard;
    record.attachment_format = current->attachment_format;
    record.email_format = current->email_format;
    // Merged key by key, so a "file" holding only a description keeps the stored audio file and
    // addresses. A title in it is not taken over; the stored greeting's own stays.
    if (const Value* file = settings.find("file"); file && file->isDict()) {
      takeText(*file, "voicemail_file", record.greeting.audio_file);
      takeText(*file, "description", record.greeting.description);
      takeText(*file, "voicemail_file_sip", record.greeting.sip_uri);
      takeText(*file, "record_sip", record.greeting.record_sip);
    }
    takeFlag(settings, "voicemail_on", record.voicemail_on);
    takeFlag(settings, "sms_on", record.sms_on);
    takeFlag(settings, "attach_vcard", record.attach_vcard);
    takeText(settings, "email_address", record.email_address);
    takeText(settings, "sms_address", record.sms_address);
    if (const Value* v = settings.find("attachment_format"); v && !v->isNull())
      record.attachment_format = static_cast<KV_AttachmentFormat>(v->toInt());
    if (const Value* v = settings.find("email_format"); v && !v->isNull())
      record.email_format = static_cast<KV_EmailFormat>(v->toInt());
    auto r = x.UpdateVoicemail(&record);
    // Built from the service's reply, not from the record that was sent, so the caller sees what
    // the service reports.
    return r ? voicemail(*r, false) : Value();
  });
}

Value Korvane::downloadAlerts(const std::optional<std::string>& status) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    // An absent status asks with "*" instead. A status that is given goes through unchanged, even
    // when empty.
    auto r = x.DownloadVeltoAlerts(status ? *status : std::string("*"));
    if (!r) return Value();
    Value alerts = Value::List();
    for (const auto& a : *r) {
      alerts.append(Value::Dict{{"message", a.message},
                                {"subject", a.subject},
                                {"md5", a.md5},
                                {"status", a.status},
                                {"priority", a.priority_str}});
    }
    Value out = facade::statusResult(*r);
    out.set("alerts", std::move(alerts));
    return out;
  });
}

Value Korvane::markAlertAsRead(const std::string& md5) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.MarkAlertAsRead(md5);
    return r ? facade::statusResult(*r) : Value();
  });
}

Value Korvane::deleteAlert(const std::string& md5) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DeleteAlert(md5);
    return r ? facade::statusResult(*r) : Value();
  });
}

// numbers is a list Value, turned into the string list that the service call takes.
Value Korvane::downloadCallOutRates(const Value& numbers) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.GetCallOutRate(createStringListFromArray(numbers));
    if (!r) return Value();
    Value entries = Value::List();
    // The rows are read only when the status is 0. "entries" is still set afterwards, so on a
    // failure the caller finds an empty list beside the status and need not test for the key.
    if (facade::statusCode(*r) == 0) {
      for (const auto& rate : *r) {
        entries.append(
            Value::Dict{{"number", rate.to}, {"country", rate.country}, {"cost_per_min", rate.cost_per_minute}});
      }
    }
    Value out = facade::statusResult(*r);
    out.set("entries", std::move(entries));
    return out;
  });
}

Value Korvane::downloadWebLinks() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DownloadWebLinks();
    if (!r) return Value();
    Value out = facade::statusResult(*r);
    // Adds the links one by one to the status result instead of replacing it, so the status keys
    // survive. The temporary Dict lives until the loop ends, which makes moving its values out
    // valid.
    for (auto& [key, value] : Value::Dict{{"buyCallInURL", r->web_buyCallIn_url},
                            {"buyCallOutURL", r->web_buyCallOut_url},
                            {"callListURL", r->web_callList_url},
                            {"inviteFriendURL", r->web_tellAFriend_url},
                            {"editProfileURL", r->web_editProfile_url},
                            {"learnAboutZtlURL", r->web_learnAboutZtl_url}}) {
      out.set(key, std::move(value));
    }
    return out;
  });
}

// Here the status does not decide whether rows are read: whatever the record holds is listed, and
// the caller has to look at the status itself.
Value Korvane::downloadCallInNumbers() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DownloadCallIn();
    if (!r) return Value();
    Value numbers = Value::List();
    for (const auto& c : *r) {
      // "number" carries the formatted text, meant for display, so do not expect bare digits.
      numbers.append(Value::Dict{{"number", c.formatted_number},
                                 {"country_code", c.country_code},
                                 {"location", c.location},
                                 {"expires", c.expires},
                                 {"renew_link", c.renew_link}});
    }
    Value out = facade::statusResult(*r);
    out.set("numbers", std::move(numbers));
    return out;
  });
}

Value Korvane::downloadBalance() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.DownloadBalance();
    if (!r) return Value();
    Value out = facade::statusResult(*r);
    out.set("balance_string", r->balance_string).set("pin", r->pin);
    return out;
  });
}

// Does not go through webCall, as there is no Value to return. With no web client it does nothing,
// and an exception is swallowed, so the caller cannot learn whether the language was set.
void Korvane::setLanguage(const std::string& language) {
  if (KorvaneXML* xml = webClient()) {
    try {
      xml->SetLanguage(language);
    } catch (...) {
    }
  }
}

}  // namespace korvane
