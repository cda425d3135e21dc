// The web service's family readers: reply bytes in, records out. Nothing may
// crash; every record prints and freezes; a call or SMS list read back from its
// own document form keeps its entries and its status.
//
// The reply is parsed once and every reader reads the tree, as a caller with one
// reply for several readers does; one reader, chosen by the input's length, also
// reads the text, and must give the same record (for a text that is no XML, the
// parser's failure).
#include <cstdint>
#include <memory>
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
using Tree = KorvaneXML::Tree;
using webservice_fuzz::failWith;
using webservice_fuzz::NullBuffer;

// A carriage return is written raw and read back as a line feed (XML's line-end
// rule); such texts cannot round-trip, so those records are not compared.
bool hasCr(const std::string& s) { return s.find('\r') != std::string::npos; }

// Compares the two status texts but not error_code. The caller must already have shown that the
// read-back record exists, since both arrive as references; doc serves only as the failure's
// detail.
void checkStatus(const KorvaneXML::Response& a, const KorvaneXML::Response& b, const std::string& doc) {
  // Only a is searched, as it holds the texts from before printing; in b a carriage return would
  // already have become a line feed. One in either text skips the comparison of both.
  if (hasCr(a.error_text) || hasCr(a.message)) return;
  if (a.error_text != b.error_text || a.message != b.message) failWith("status reads back differently", doc);
}

// Every reader over the reply's tree.
void readAll(std::ostream& sink, const Tree& root) {
  // A reader that gives null for this tree is passed over, here and in the blocks below, so one
  // reply can exercise any number of readers.
  if (auto calls = KorvaneXML::ParsePhoneCalls(root)) {
    sink << calls.get();
    // Set before freeze, so the document read back below comes from a list whose language has been
    // changed; count, ids and status must hold all the same.
    calls->SetLanguage("de");
    const std::string doc = calls->freeze();
    auto again = KorvaneXML::ParsePhoneCalls(doc);
    // This has to come before the loop: failWith does not return, so from here on again is
    // non-null and every index valid for calls is valid for it too.
    if (!again || again->count() != calls->count()) failWith("call list reads back with another count", doc);
    for (int i = 0; i < calls->count(); ++i) {
      // The carriage-return exception is made entry by entry, so one such id does not keep the
      // other calls from being compared.
      if (!hasCr((*calls)[i].dialog_id) && (*again)[i].dialog_id != (*calls)[i].dialog_id) {
        failWith("call reads back with another id", doc);
      }
    }
    checkStatus(*calls, *again, doc);
  }
  // Only an upper bound is checked here: a history of 3 entries may read back as 2, but 4 would
  // fail.
  if (auto history = KorvaneXML::ParseCallHistory(root)) {
    sink << history.get();
    const std::string doc = history->freeze();
    auto again = KorvaneXML::ParseCallHistory(doc);
    if (!again || again->count() > history->count()) failWith("call history reads back with more entries", doc);
  }
  // Entries are compared by count alone, and the two status texts through checkStatus; the text of
  // single messages is not looked at.
  if (auto sms = KorvaneXML::ParseSmsHistory(root)) {
    const std::string doc = sms->freeze();
    auto again = KorvaneXML::ParseSmsHistory(doc);
    if (!again || again->count() != sms->count()) failWith("SMS list reads back with another count", doc);
    checkStatus(*sms, *again, doc);
  }
  if (auto send = KorvaneXML::ParseSendSms(root)) {
    // The result is dropped on purpose: the call is there to run the printing code on whatever was
    // parsed, as with the other bare freeze calls below.
    send->freeze();
    // The rule runs one way: Sent() being true requires error_code 0, while a zero code with
    // Sent() false passes.
    if (send->Sent() && send->error_code != 0) failWith("a refused send counts as sent", send->error_text);
  }
  if (auto vm = KorvaneXML::ParseVoicemail(root)) sink << vm.get() << vm->freeze();
  if (auto files = KorvaneXML::ParseVoicemailFileList(root)) {
    sink << files.get();
    auto again = KorvaneXML::ParseVoicemailFileList(files->freeze());
    if (!again || again->count() != files->count()) failWith("greeting list reads back with another count", "");
  }
  if (auto f = KorvaneXML::ParseCallForwarding(root)) {
    sink << f.get();
    auto again = KorvaneXML::ParseCallForwarding(f->freeze());
    // Only the on switch must survive the round trip; the other forwarding fields are not
    // compared.
    if (!again || again->on != f->on) failWith("forwarding reads back switched", f->freeze());
  }
  if (auto h = KorvaneXML::ParseCallHunting(root)) sink << h.get() << h->freeze();
  if (auto blocked = KorvaneXML::ParseBlockedCallerList(root)) {
    sink << blocked.get();
    auto again = KorvaneXML::ParseBlockedCallerList(blocked->freeze());
    // Both the number of entries and the blocking switch must survive; the null test stands first
    // because the other two read through again.
    if (!again || again->count() != blocked->count() || again->call_blocking_on != blocked->call_blocking_on) {
      failWith("blocking list reads back differently", blocked->freeze());
    }
  }
  if (auto presence = KorvaneXML::ParsePresenceBlocked(root)) sink << presence.get() << presence->freeze();
  if (auto alerts = KorvaneXML::ParseVeltoAlerts(root)) {
    sink << alerts.get();
    auto again = KorvaneXML::ParseVeltoAlerts(alerts->freeze());
    if (!again || again->count() != alerts->count()) failWith("alert list reads back with another count", "");
    for (int i = 0; i < alerts->count(); ++i) {
      // Entries are matched by position, so a change of order between different priorities fails
      // as well as a changed value.
      if ((*again)[i].priority != (*alerts)[i].priority) failWith("alert reads back with another priority", "");
    }
  }
  if (auto activity = KorvaneXML::ParseActivity(root)) {
    sink << activity.get();
    auto again = KorvaneXML::ParseActivity(activity->freeze());
    if (!again || again->count() != activity->count()) failWith("activity reads back with another count", "");
  }
  if (auto callIns = KorvaneXML::ParseCallIn(root)) {
    sink << callIns.get();
    auto again = KorvaneXML::ParseCallIn(callIns->freeze());
    if (!again || again->count() != callIns->count()) failWith("call-in list reads back with another count", "");
  }
  if (auto rates = KorvaneXML::ParseCallOutRateList(root)) rates->freeze();
  if (auto rate = KorvaneXML::ParseCallOutRate(root)) rate->freeze();
  if (auto names = KorvaneXML::ParseVeltoNameList(root)) {
    sink << names.get();
    auto again = KorvaneXML::ParseVeltoNameList(names->freeze());
    if (!again || again->count() != names->count()) failWith("name list reads back with another count", "");
    for (int i = 0; i < names->count(); ++i) {
      // The entries are plain strings, so the whole name is compared and also serves as the
      // failure's detail.
      if (!hasCr((*names)[i]) && (*again)[i] != (*names)[i]) failWith("suggested name reads back changed", (*names)[i]);
    }
  }
  // This reader reports a bad reply by throwing. Catching it here lets the readers after it still
  // run on the same tree.
  try {
    if (auto offline = KorvaneXML::ParseOfflineAvailability(root)) offline->freeze();
  } catch (const KorvaneXML::Exception& e) {
    // Two codes are accepted, for text that is no XML and for missing data; any other ends the
    // run.
    if (e.code() != KorvaneXML::kInvalidXml && e.code() != KorvaneXML::kMissingData) failWith("offline: code", e.text());
  }
  if (auto accounts = KorvaneXML::ParseMetaImAccounts(root)) accounts->freeze();
  if (auto networks = KorvaneXML::ParseMetaImNetworks(root)) {
    for (const auto& n : *networks) {
      const std::string server = n.gatewayServer("velto.test");
      // An empty name is allowed and means no check. Otherwise the name must hold no blank and
      // none of the characters that split a URL around its host: a.b passes, while a/b or a:1
      // fails.
      if (!server.empty() && server.find_first_of("/@:?# \t\r\n") != std::string::npos) {
        failWith("gateway name holds a separator", server);
      }
    }
  }
  if (auto rooms = KorvaneXML::ParseConferenceRoomList(root)) rooms->freeze();
  if (auto people = KorvaneXML::ParseConferenceParticipantList(root)) people->freeze();
  if (auto room = KorvaneXML::ParseConferenceRoom(root)) {
    // Here error is a string, so the comparison is with "0" and not a number: a room with an empty
    // error must also report is_err. The reverse, is_err with error "0", is not tested.
    if (!room->is_err() && room->error != "0") failWith("room error without is_err", room->error);
    room->print_err();
  }
  if (auto p = KorvaneXML::ParseConferenceParticipant(root)) p->freeze();
  if (auto join = KorvaneXML::ParseCanJoin(root)) join->freeze();
  if (auto found = KorvaneXML::ParseFindFriends(root)) {
    for (const auto& f : *found) {
      // Writing the count makes the check visit the jids of every connection of every friend
      // found.
      for (const auto& c : f.connections) sink << c.jids.count();
    }
    found->freeze();
  }
  if (auto members = KorvaneXML::ParseWhitePages(root)) {
    for (const auto& p : *members) {
      // The limits are three telephones, one e-mail and one address for each member; a fourth
      // telephone or a second e-mail fails.
      if (p.telephones.count() > 3 || p.emails.count() > 1 || p.addresses.count() > 1) {
        failWith("a member record gave more entries than it has fields", "");
      }
    }
  }
}

// One reader's text form: the record its tree form gives, or the parser's
// failure for a text that is no XML.
template <typename R>
void textForm(std::unique_ptr<R> (*fromText)(const char*, size_t), std::unique_ptr<R> (*fromTree)(const Tree&),
              const char* bytes, size_t size, const Tree* root) {
  // The text reader runs first, whether or not a tree exists. If it throws, the tree reader is not
  // called and the exception passes to the caller.
  auto text = fromText(bytes, size);
  if (root) {
    auto tree = fromTree(*root);
    // Records are compared through their document form, so a difference in a field that freeze
    // does not write goes unnoticed. Null from either reader is a failure once a tree exists.
    if (!text || !tree || text->freeze() != tree->freeze()) failWith("text and tree give other records", "");
  } else if (text || size != 0) {  // some readers give null for an empty text
    // Null reaches this line only when size is not 0, and then it fails. A record returned for an
    // empty text is held to the same kInvalidXml status.
    if (!text || text->error_code != KorvaneXML::kInvalidXml) failWith("no XML gives another status", "");
  }
}

// Each reader's name is overloaded for text and for tree; the parameter types of textForm pick the
// right one of each pair and deduce the record type from it.
void checkTextForm(size_t which, const char* bytes, size_t size, const Tree* root) {
  using X = KorvaneXML;
  // The remainder picks the reader: a reply of 28 bytes gives 2, the SMS history. The divisor must
  // grow with the list, or a new case is never reached.
  switch (which % 26) {
    case 0:
      return textForm(&X::ParsePhoneCalls, &X::ParsePhoneCalls, bytes, size, root);
    case 1:
      return textForm(&X::ParseCallHistory, &X::ParseCallHistory, bytes, size, root);
    case 2:
      return textForm(&X::ParseSmsHistory, &X::ParseSmsHistory, bytes, size, root);
    case 3:
      return textForm(&X::ParseSendSms, &X::ParseSendSms, bytes, size, root);
    case 4:
      return textForm(&X::ParseVoicemail, &X::ParseVoicemail, bytes, size, root);
    case 5:
      return textForm(&X::ParseVoicemailFileList, &X::ParseVoicemailFileList, bytes, size, root);
    case 6:
      return textForm(&X::ParseCallForwarding, &X::ParseCallForwarding, bytes, size, root);
    case 7:
      return textForm(&X::ParseCallHunting, &X::ParseCallHunting, bytes, size, root);
    case 8:
      return textForm(&X::ParseBlockedCallerList, &X::ParseBlockedCallerList, bytes, size, root);
    case 9:
      return textForm(&X::ParsePresenceBlocked, &X::ParsePresenceBlocked, bytes, size, root);
    case 10:
      return textForm(&X::ParseVeltoAlerts, &X::ParseVeltoAlerts, bytes, size, root);
    case 11:
      return textForm(&X::ParseActivity, &X::ParseActivity, bytes, size, root);
    case 12:
      return textForm(&X::ParseCallIn, &X::ParseCallIn, bytes, size, root);
    case 13:
      return textForm(&X::ParseCallOutRateList, &X::ParseCallOutRateList, bytes, size, root);
    case 14:
      return textForm(&X::ParseCallOutRate, &X::ParseCallOutRate, bytes, size, root);
    case 15:
      return textForm(&X::ParseVeltoNameList, &X::ParseVeltoNameList, bytes, size, root);
    case 16:
      return textForm(&X::ParseMetaImAccounts, &X::ParseMetaImAccounts, bytes, size, root);
    case 17:
      return textForm(&X::ParseMetaImNetworks, &X::ParseMetaImNetworks, bytes, size, root);
    case 18:
      return textForm(&X::ParseConferenceRoomList, &X::ParseConferenceRoomList, bytes, size, root);
    case 19:
      return textForm(&X::ParseConferenceParticipantList, &X::ParseConferenceParticipantList, bytes, size, root);
    case 20:
      return textForm(&X::ParseConferenceRoom, &X::ParseConferenceRoom, bytes, size, root);
    case 21:
      return textForm(&X::ParseConferenceParticipant, &X::ParseConferenceParticipant, bytes, size, root);
    case 22:
      return textForm(&X::ParseCanJoin, &X::ParseCanJoin, bytes, size, root);
    case 23:
      return textForm(&X::ParseFindFriends, &X::ParseFindFriends, bytes, size, root);
    case 24:
      return textForm(&X::ParseWhitePages, &X::ParseWhitePages, bytes, size, root);
    // Remainder 25 lands here, the one value without a case of its own. A case 25 added above
    // would take this reader's only turn.
    default:
      return textForm(&X::ParseOfflineAvailability, &X::ParseOfflineAvailability, bytes, size, root);
  }
}

}  // namespace

// Takes the input through the tree readers first and then through one text reader, which runs even
// when no tree could be built.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // Declared before sink, which keeps a pointer to it, so it is also destroyed after the stream.
  NullBuffer nothing;
  std::ostream sink(&nothing);

  // Declared outside the try block because both later passes need it; it stays null when the
  // parser throws.
  std::unique_ptr<Tree> root;
  try {
    root = KorvaneXML::ParseGeneric(bytes, size);
  } catch (const KorvaneXML::Exception& e) {
    // Text that is no XML is an expected outcome and the run goes on with a null root; another
    // code is a failure.
    if (e.code() != KorvaneXML::kInvalidXml) failWith("reader threw another code", e.text());
  }
  // Called outside any try block, so an exception that readAll does not handle itself ends the run
  // instead of being swallowed.
  if (root) readAll(sink, *root);
  try {
    // The size goes in twice, as the reader's selector and as the length of the text. A null root
    // tells textForm to expect the parser's failure.
    checkTextForm(size, bytes, size, root.get());
  } catch (const KorvaneXML::Exception&) {
    // Only the offline-availability reader throws; readAll checks what.
  }
  return 0;
}
