/*
 * Reads, changes and writes back the voicemail, call forwarding and call hunting settings. The
 * text forms go through readReply to the form taking a Tree, which fills a record and, when a
 * required element is missing, lets SetFailure set its status. Download and Update functions hand
 * runOperation two callbacks, one that builds the request's parameters and one that reads the
 * reply. An update uses the same Api entry as its download, so the parameters alone make it a
 * change. Forwarding and hunting share three templates driven by a RoutingNames table.
 */
#include "engine/service/KorvaneXMLSettings.h"

#include <sstream>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {
namespace {

const char* flag(bool b) { return b ? "1" : "0"; }

// The names that tell the routing twins apart.
struct RoutingNames {
  const char* container;
  const char* found;
  const char* record;
  // Appended to the request to switch the setting off.
  const char* off;
  const char* label;
};
// Values are matched to fields by position and all have the same type, so a swapped pair would
// still compile and then read or write the wrong element.
constexpr RoutingNames kForwarding{"callForwarding", "cf_record_found", "cf_record", ";cf_delete=1",
                                   "  call_forwarding_on="};
constexpr RoutingNames kHunting{"callHunting", "ch_record_found", "ch_record", ";ch_delete=1", "  call_hunting_on="};

template <typename R>
std::unique_ptr<R> parseRouting(const KorvaneXML::Tree& root, const RoutingNames& names) {
  auto result = std::make_unique<R>();
  // Kept outside the try so the handler can look for the service's own err directly under data.
  // With data holding err "7" but no container, FindXMLChild throws and the status becomes 7.
  KorvaneXML::Tree* dataElement = nullptr;
  try {
    dataElement = KorvaneXML::FindXMLChild(&root, "data");
    KorvaneXML::Tree* container = KorvaneXML::FindXMLChild(dataElement, names.container);
    result->on = KorvaneXML::FindXMLChildValue(container, names.found) == "1";
    // The record is required only when the setting is on; a reply for one that is off may leave it
    // out without counting as a failure.
    if (result->on) {
      KorvaneXML::Tree* record = KorvaneXML::FindXMLChild(container, names.record);
      result->alt_velto_name = KorvaneXML::FindXMLChildValue(record, "alt_velto_name");
      result->alt_number = KorvaneXML::FindXMLChildValue(record, "alt_number");
      result->alt_number_formatted = KorvaneXML::FindXMLChildValue(record, "alt_number_formatted");
    }
    // On success err and msg are read from inside the container, while the failure path looks for
    // them directly under data.
    result->SetResponse(container);
  } catch (const KorvaneXML::Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

template <typename R>
std::string freezeRouting(const R& r, const RoutingNames& names) {
  using X = KorvaneXML;
  // Mirrors the layout parseRouting reads, with err and msg inside the container. The record is
  // written even when the setting is off, but the reader skips it then, so its three values don't
  // survive a round trip in that state.
  return X::xmltag(
      "xml", X::xmltag("data", X::xmltag(names.container,
                                         X::xmltagq("err", r.error_text) + X::xmltagq("msg", r.message) +
                                             X::xmltagq(names.found, flag(r.on)) +
                                             X::xmltag(names.record, X::xmltagq("alt_velto_name", r.alt_velto_name) +
                                                                         X::xmltagq("alt_number", r.alt_number) +
                                                                         X::xmltagq("alt_number_formatted",
                                                                                    r.alt_number_formatted)))));
}

template <typename R>
std::ostream& printRouting(std::ostream& out, const R* r, const RoutingNames& names) {
  if (!r) return out << "NULL\n";
  // The cast picks the status printer of the base. Without it the pointer's own type would choose
  // the printer that called this template, and the two would call each other without end.
  out << static_cast<const KorvaneXML::Response*>(r);
  return out << names.label << flag(r->on) << "\n"
             << "  alt_number=" << r->alt_number << "\n"
             << "  alt_number_formatted=" << r->alt_number_formatted << "\n"
             << "  alt_velto_name=" << r->alt_velto_name << "\n";
}

// Serves both a file element and the voicemail options, since each holds these children directly.
// Absent ones become empty strings.
KorvaneXML::VoicemailFile readFile(const KorvaneXML::Tree* node) {
  KorvaneXML::VoicemailFile f;
  f.audio_file = KorvaneXML::FindXMLChildValue(node, "audio_file");
  f.sip_uri = KorvaneXML::FindXMLChildValue(node, "sip_uri");
  f.title = KorvaneXML::FindXMLChildValue(node, "title");
  f.description = KorvaneXML::FindXMLChildValue(node, "description");
  f.record_sip = KorvaneXML::FindXMLChildValue(node, "record_sip");
  return f;
}

}  // namespace

// An unknown value gives an empty text, which UpdateVoicemail takes as the sign to refuse the
// request.
std::string attachmentFormatText(KV_AttachmentFormat format) { return format == KV_ATTACHMENT_WAV ? "wav" : ""; }

std::string emailFormatText(KV_EmailFormat format) {
  return format == KV_EMAIL_TXT ? "txt" : format == KV_EMAIL_HTML ? "html" : "";
}

// --- voicemail ---

std::unique_ptr<KorvaneXML::Voicemail> KorvaneXML::ParseVoicemail(const char* data, size_t length) {
  // readReply wants a function taking a Tree, and that type selects the right one among the
  // ParseVoicemail overloads. A null pointer gives null; text that is no XML gives a Voicemail
  // carrying the failure.
  return readReply<Voicemail>(data, length, &ParseVoicemail);
}

std::unique_ptr<KorvaneXML::Voicemail> KorvaneXML::ParseVoicemail(const Tree& root) {
  auto result = std::make_unique<Voicemail>();
  Tree* dataElement = nullptr;
  try {
    // The three required elements are looked up before any setting is stored, so when one is
    // missing the record keeps its initial settings and gets just a status.
    dataElement = FindXMLChild(&root, "data");
    Tree* voicemail = FindXMLChild(dataElement, "voicemail");
    Tree* options = FindXMLChild(voicemail, "options");
    result->greeting = readFile(options);
    result->voicemail_on = FindXMLChildValue(options, "vm_record_found") == "1";
    result->sms_on = FindXMLChildValue(options, "vm2sms_record_found") == "1";
    result->email_address = FindXMLChildValue(options, "email_address");
    result->sms_address = FindXMLChildValue(options, "sms_address");
    result->attach_vcard = FindXMLChildValue(options, "attach_vcard") == "YES";
    result->attachment_format = KV_ATTACHMENT_WAV;  // the table's only entry; anything else reads as 0 too
    // Anything but "html", a missing element included, reads as KV_EMAIL_TXT.
    result->email_format = FindXMLChildValue(options, "email_format") == "html" ? KV_EMAIL_HTML : KV_EMAIL_TXT;
    result->SetResponse(voicemail);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::Voicemail> KorvaneXML::ParseVoicemail(const std::string& text) {
  return ParseVoicemail(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::Voicemail> KorvaneXML::DownloadVoicemail() {
  // The lambda around ParseVoicemail is needed because an overloaded name alone can't be passed to
  // a template. Callers must expect null: runOperation turns an Exception into the record's
  // status, but other failures into null.
  return runOperation<Voicemail>(
      Api::SettingsGetVoicemail, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseVoicemail(reply); });
}

std::unique_ptr<KorvaneXML::Voicemail> KorvaneXML::UpdateVoicemail(const Voicemail* settings) {
  // The parameters are built inside runOperation's try, so the throws below end as the status of a
  // returned Voicemail and no request goes out. Capturing by reference holds because runOperation
  // calls the callbacks before it returns.
  return runOperation<Voicemail>(
      Api::SettingsGetVoicemail, false,
      [&](const std::string&, const std::string&) {
        if (!settings) throw Exception(kInvalidArgument, "no voicemail settings given");
        const std::string attachment = attachmentFormatText(settings->attachment_format);
        const std::string email = emailFormatText(settings->email_format);
        if (attachment.empty() || email.empty()) throw Exception(kInvalidArgument, "unknown voicemail format");
        // Voicemail on, no email address, SMS off, no audio file, no vCard, WAV and TXT give
        // ";vm_on=1;sms_off=1;attach_vcard=NO;attachment_format=wav;email_format=txt".
        std::string p = settings->voicemail_on ? ";vm_on=1" : ";vm_off=1";
        if (!settings->email_address.empty()) p += ";email_address=" + quote(settings->email_address);
        p += settings->sms_on ? ";sms_on=1;sms_address=" + quote(settings->sms_address) : std::string(";sms_off=1");
        if (!settings->greeting.audio_file.empty()) p += ";voicemail_file=" + quote(settings->greeting.audio_file);
        p += settings->attach_vcard ? ";attach_vcard=YES" : ";attach_vcard=NO";
        p += ";attachment_format=" + attachment + ";email_format=" + email;
        return p;
      },
      [](const std::string& reply) { return ParseVoicemail(reply); });
}

std::unique_ptr<KorvaneXML::VoicemailFileList> KorvaneXML::ParseVoicemailFileList(const char* data, size_t length) {
  return readReply<VoicemailFileList>(data, length, &ParseVoicemailFileList);
}

std::unique_ptr<KorvaneXML::VoicemailFileList> KorvaneXML::ParseVoicemailFileList(const Tree& root) {
  auto result = std::make_unique<VoicemailFileList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* files = FindXMLChild(dataElement, "voicemail_files");
    // The Tree pointers are borrowed from root, but readFile copies the texts out, so the list may
    // outlive the tree. A voicemail_files element without file children gives an empty list, not a
    // failure.
    for (Tree* file : FindXMLChildren(files, "file")) result->push_back(readFile(file));
    // Here err and msg stand beside voicemail_files under data; for a single Voicemail they sit
    // one level deeper.
    result->SetResponse(dataElement);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::VoicemailFileList> KorvaneXML::ParseVoicemailFileList(const std::string& text) {
  return ParseVoicemailFileList(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::VoicemailFileList> KorvaneXML::DownloadVoicemailFileList() {
  return runOperation<VoicemailFileList>(
      Api::SettingsGetVoicemailFileList, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseVoicemailFileList(reply); });
}

std::string KorvaneXML::Voicemail::freeze() const {
  const std::string options =
      xmltagq("vm_record_found", flag(voicemail_on)) + xmltagq("vm2sms_record_found", flag(sms_on)) +
      xmltagq("audio_file", greeting.audio_file) + xmltagq("title", greeting.title) +
      xmltagq("description", greeting.description) + xmltagq("record_sip", greeting.record_sip) +
      xmltagq("sip_uri", greeting.sip_uri) + xmltagq("email_address", email_address) +
      xmltagq("sms_address", sms_address) + xmltagq("attach_vcard", flag(attach_vcard)) +
      xmltagq("attachment_format", attachmentFormatText(attachment_format)) +
      xmltagq("email_format", emailFormatText(email_format));
  // err and msg go beside options, not inside, because ParseVoicemail takes the status from the
  // voicemail element.
  return xmltag("xml", xmltag("data", xmltag("voicemail", xmltag("options", options) + xmltagq("err", error_text) +
                                                                xmltagq("msg", message))));
}

std::string KorvaneXML::VoicemailFileList::freeze() const {
  std::string files;
  for (const auto& f : mItems) {
    files += xmltag("file", xmltagq("audio_file", f.audio_file) + xmltagq("sip_uri", f.sip_uri) +
                                xmltagq("title", f.title) + xmltagq("description", f.description) +
                                xmltagq("record_sip", f.record_sip));
  }
  return xmltag("xml", xmltag("data", xmltag("voicemail_files", files) + xmltagq("err", error_text) +
                                          xmltagq("msg", message)));
}

void KorvaneXML::Voicemail::print_err() const {
  std::ostringstream out;
  // The static type of this picks the printer, which is why the record has its own print_err. The
  // one in Response isn't virtual, so a call through a Response pointer logs just the status
  // lines.
  out << this;
  ErrLog(<< out.str());
}

void KorvaneXML::VoicemailFileList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Voicemail* v) {
  if (!v) return out << "NULL\n";
  // As in printRouting, the cast keeps this printer from calling itself.
  out << static_cast<const KorvaneXML::Response*>(v);
  return out << "Voicemail on=" << flag(v->voicemail_on) << "\n"
             << "Voicemail file=" << v->greeting.audio_file << "\n"
             << "Voicemail title=" << v->greeting.title << "\n"
             << "Voicemail file sip uri=" << v->greeting.sip_uri << "\n"
             << "Voicemail record sip uri=" << v->greeting.record_sip << "\n"
             << "VM email: " << v->email_address << "\n"
             << "SMS on: " << flag(v->sms_on) << "\n"
             << "SMS email: " << v->sms_address << "\n"
             << "Attachment format: " << v->attachment_format << " ("
             << attachmentFormatText(v->attachment_format) << ")\n"
             << "Email Format: " << v->email_format << " (" << emailFormatText(v->email_format) << ")\n"
             << "Attach VCard: " << flag(v->attach_vcard) << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::VoicemailFile& f) {
  return out << "voicemail file=" << f.audio_file << "\n"
             << "voicemail file sip uri =" << f.sip_uri << "\n"
             << "title=" << f.title << "\n"
             << "description=" << f.description << "\n"
             << "record_sip=" << f.record_sip << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::VoicemailFileList* l) {
  if (!l) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(l) << "Voicemail File List:\n";
  for (const auto& f : *l) out << f;
  return out;
}

// --- forwarding and hunting ---

std::unique_ptr<KorvaneXML::CallForwarding> KorvaneXML::ParseCallForwarding(const char* data, size_t length) {
  return readReply<CallForwarding>(data, length, &ParseCallForwarding);
}
std::unique_ptr<KorvaneXML::CallForwarding> KorvaneXML::ParseCallForwarding(const Tree& root) {
  // The twin readers differ only in record type and name table, so a change made in parseRouting
  // reaches both.
  return parseRouting<CallForwarding>(root, kForwarding);
}
std::unique_ptr<KorvaneXML::CallForwarding> KorvaneXML::ParseCallForwarding(const std::string& text) {
  return ParseCallForwarding(text.data(), text.size());
}
std::unique_ptr<KorvaneXML::CallHunting> KorvaneXML::ParseCallHunting(const char* data, size_t length) {
  return readReply<CallHunting>(data, length, &ParseCallHunting);
}
std::unique_ptr<KorvaneXML::CallHunting> KorvaneXML::ParseCallHunting(const Tree& root) {
  return parseRouting<CallHunting>(root, kHunting);
}
std::unique_ptr<KorvaneXML::CallHunting> KorvaneXML::ParseCallHunting(const std::string& text) {
  return ParseCallHunting(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::CallForwarding> KorvaneXML::DownloadCallForwarding() {
  return runOperation<CallForwarding>(
      Api::SettingsGetCallForwarding, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseCallForwarding(reply); });
}

std::unique_ptr<KorvaneXML::CallForwarding> KorvaneXML::UpdateCallForwarding(bool on, const std::string& number) {
  return runOperation<CallForwarding>(
      Api::SettingsGetCallForwarding, false,
      [&](const std::string&, const std::string&) {
        // When on is false, number is ignored and ";cf_delete=1" is all that is added. The reply
        // is read like a download's, so the result shows what the service reports, not the
        // arguments.
        return on ? ";add=1;alt_number=" + quote(number) : std::string(kForwarding.off);
      },
      [](const std::string& reply) { return ParseCallForwarding(reply); });
}

std::unique_ptr<KorvaneXML::CallHunting> KorvaneXML::DownloadCallHunting() {
  return runOperation<CallHunting>(
      Api::SettingsGetCallHunting, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseCallHunting(reply); });
}

std::unique_ptr<KorvaneXML::CallHunting> KorvaneXML::UpdateCallHunting(bool on, const std::string& number) {
  return runOperation<CallHunting>(
      Api::SettingsGetCallHunting, false,
      [&](const std::string&, const std::string&) {
        // Switching on sends the same text as for forwarding; the Api entry tells the two apart.
        // Switching off sends ";ch_delete=1".
        return on ? ";add=1;alt_number=" + quote(number) : std::string(kHunting.off);
      },
      [](const std::string& reply) { return ParseCallHunting(reply); });
}

std::string KorvaneXML::CallForwarding::freeze() const { return freezeRouting(*this, kForwarding); }
std::string KorvaneXML::CallHunting::freeze() const { return freezeRouting(*this, kHunting); }

std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallForwarding* f) {
  return printRouting(out, f, kForwarding);
}
// A null pointer is fine here, since printRouting tests it before reading and prints NULL.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallHunting* h) { return printRouting(out, h, kHunting); }

}  // namespace korvane
