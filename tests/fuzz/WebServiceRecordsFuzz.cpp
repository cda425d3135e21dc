// The web service's family readers: reply bytes in, records out. Nothing may
// crash; every record prints and freezes; a call or SMS list read back from its
// own document form keeps its entries and its status.
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/service/KorvaneXML.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLAlerts.h"
#include "engine/service/KorvaneXMLBlocking.h"
#include "engine/service/KorvaneXMLCalls.h"
#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLFriends.h"
#include "engine/service/KorvaneXMLMetaIm.h"
#include "engine/service/KorvaneXMLResponse.h"
#include "engine/service/KorvaneXMLSettings.h"
#include "engine/service/KorvaneXMLSms.h"
#include "tests/fuzz/WebServiceFuzzSupport.h"

namespace {

using korvane::KorvaneXML;
using webservice_fuzz::failWith;
using webservice_fuzz::NullBuffer;

// A carriage return is written raw and read back as a line feed (XML's line-end
// rule); such texts cannot round-trip, so those records are not compared.
bool hasCr(const std::string& s) { return s.find('\r') != std::string::npos; }

void checkStatus(const KorvaneXML::Response& a, const KorvaneXML::Response& b, const std::string& doc) {
  if (hasCr(a.error_text) || hasCr(a.message)) return;
  if (a.error_text != b.error_text || a.message != b.message) failWith("status reads back differently", doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  NullBuffer nothing;
  std::ostream sink(&nothing);

  if (auto calls = KorvaneXML::ParsePhoneCalls(bytes, size)) {
    sink << calls.get();
    calls->SetLanguage("de");
    const std::string doc = calls->freeze();
    auto again = KorvaneXML::ParsePhoneCalls(doc);
    if (!again || again->count() != calls->count()) failWith("call list reads back with another count", doc);
    for (int i = 0; i < calls->count(); ++i) {
      if (!hasCr((*calls)[i].dialog_id) && (*again)[i].dialog_id != (*calls)[i].dialog_id) {
        failWith("call reads back with another id", doc);
      }
    }
    checkStatus(*calls, *again, doc);
  }
  if (auto history = KorvaneXML::ParseCallHistory(bytes, size)) {
    sink << history.get();
    const std::string doc = history->freeze();
    auto again = KorvaneXML::ParseCallHistory(doc);
    if (!again || again->count() > history->count()) failWith("call history reads back with more entries", doc);
  }
  if (auto sms = KorvaneXML::ParseSmsHistory(bytes, size)) {
    const std::string doc = sms->freeze();
    auto again = KorvaneXML::ParseSmsHistory(doc);
    if (!again || again->count() != sms->count()) failWith("SMS list reads back with another count", doc);
    checkStatus(*sms, *again, doc);
  }
  if (auto send = KorvaneXML::ParseSendSms(bytes, size)) {
    send->freeze();
    if (send->Sent() && send->error_code != 0) failWith("a refused send counts as sent", send->error_text);
  }
  if (auto vm = KorvaneXML::ParseVoicemail(bytes, size)) sink << vm.get() << vm->freeze();
  if (auto files = KorvaneXML::ParseVoicemailFileList(bytes, size)) {
    sink << files.get();
    auto again = KorvaneXML::ParseVoicemailFileList(files->freeze());
    if (!again || again->count() != files->count()) failWith("greeting list reads back with another count", "");
  }
  if (auto f = KorvaneXML::ParseCallForwarding(bytes, size)) {
    sink << f.get();
    auto again = KorvaneXML::ParseCallForwarding(f->freeze());
    if (!again || again->on != f->on) failWith("forwarding reads back switched", f->freeze());
  }
  if (auto h = KorvaneXML::ParseCallHunting(bytes, size)) sink << h.get() << h->freeze();
  if (auto blocked = KorvaneXML::ParseBlockedCallerList(bytes, size)) {
    sink << blocked.get();
    auto again = KorvaneXML::ParseBlockedCallerList(blocked->freeze());
    if (!again || again->count() != blocked->count() || again->call_blocking_on != blocked->call_blocking_on) {
      failWith("blocking list reads back differently", blocked->freeze());
    }
  }
  if (auto presence = KorvaneXML::ParsePresenceBlocked(bytes, size)) sink << presence.get() << presence->freeze();
  if (auto alerts = KorvaneXML::ParseVeltoAlerts(bytes, size)) {
    sink << alerts.get();
    auto again = KorvaneXML::ParseVeltoAlerts(alerts->freeze());
    if (!again || again->count() != alerts->count()) failWith("alert list reads back with another count", "");
    for (int i = 0; i < alerts->count(); ++i) {
      if ((*again)[i].priority != (*alerts)[i].priority) failWith("alert reads back with another priority", "");
    }
  }
  if (auto activity = KorvaneXML::ParseActivity(bytes, size)) {
    sink << activity.get();
    auto again = KorvaneXML::ParseActivity(activity->freeze());
    if (!again || again->count() != activity->count()) failWith("activity reads back with another count", "");
  }
  if (auto callIns = KorvaneXML::ParseCallIn(bytes, size)) {
    sink << callIns.get();
    auto again = KorvaneXML::ParseCallIn(callIns->freeze());
    if (!again || again->count() != callIns->count()) failWith("call-in list reads back with another count", "");
  }
  if (auto rates = KorvaneXML::ParseCallOutRateList(bytes, size)) rates->freeze();
  if (auto rate = KorvaneXML::ParseCallOutRate(bytes, size)) rate->freeze();
  if (auto names = KorvaneXML::ParseVeltoNameList(bytes, size)) {
    sink << names.get();
    auto again = KorvaneXML::ParseVeltoNameList(names->freeze());
    if (!again || again->count() != names->count()) failWith("name list reads back with another count", "");
    for (int i = 0; i < names->count(); ++i) {
      if (!hasCr((*names)[i]) && (*again)[i] != (*names)[i]) failWith("suggested name reads back changed", (*names)[i]);
    }
  }
  try {
    if (auto offline = KorvaneXML::ParseOfflineAvailability(bytes, size)) offline->freeze();
  } catch (const KorvaneXML::Exception& e) {
    if (e.code() != KorvaneXML::kInvalidXml && e.code() != KorvaneXML::kMissingData) failWith("offline: code", e.text());
  }
  if (auto accounts = KorvaneXML::ParseMetaImAccounts(bytes, size)) accounts->freeze();
  if (auto networks = KorvaneXML::ParseMetaImNetworks(bytes, size)) {
    for (const auto& n : *networks) {
      const std::string server = n.gatewayServer("velto.test");
      if (!server.empty() && server.find_first_of("/@:?# \t\r\n") != std::string::npos) {
        failWith("gateway name holds a separator", server);
      }
    }
  }
  if (auto rooms = KorvaneXML::ParseConferenceRoomList(bytes, size)) rooms->freeze();
  if (auto people = KorvaneXML::ParseConferenceParticipantList(bytes, size)) people->freeze();
  if (auto room = KorvaneXML::ParseConferenceRoom(bytes, size)) {
    if (!room->is_err() && room->error != "0") failWith("room error without is_err", room->error);
    room->print_err();
  }
  if (auto p = KorvaneXML::ParseConferenceParticipant(bytes, size)) p->freeze();
  if (auto join = KorvaneXML::ParseCanJoin(bytes, size)) join->freeze();
  if (auto found = KorvaneXML::ParseFindFriends(bytes, size)) {
    for (const auto& f : *found) {
      for (const auto& c : f.connections) sink << c.jids.count();
    }
    found->freeze();
  }
  if (auto members = KorvaneXML::ParseWhitePages(bytes, size)) {
    for (const auto& p : *members) {
      if (p.telephones.count() > 3 || p.emails.count() > 1 || p.addresses.count() > 1) {
        failWith("a member record gave more entries than it has fields", "");
      }
    }
  }
  return 0;
}
