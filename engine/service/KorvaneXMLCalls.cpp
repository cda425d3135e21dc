/*
 * Fetches and marks the account's call records and turns the replies into typed lists. A request
 * method hands runOperation an API id, a lambda that builds the ";name=value" parameters and a
 * lambda that parses the reply text. Parsing runs from the text overload to the data/length
 * overload and, through readReply, to the Tree overload, where the fields are read. Two record
 * shapes exist side by side: PhoneCallList, with read states, comes from call_list, and CallList,
 * grouped by type, comes from cdr. An Exception caught in a Tree parser is recorded in the
 * returned list by SetFailure. The freeze() methods write the lists back under the element names
 * the parsers look for.
 */
#include "engine/service/KorvaneXMLCalls.h"

#include <sstream>

// Stays above the include of Log.h, because a macro is visible only to text that comes after its
// definition.
#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {
namespace {

// Indexed by the KV_CallType value (DIALED 0, MISSED 1, RECEIVED 2, TOLL 3), so the order must
// follow the enum in both directions of the mapping.
constexpr const char* kCallTypeTexts[] = {"DIALED", "MISSED", "RECEIVED", "TOLL"};
// Indexed by the KV_ReadState value: UNREAD 0, READ 1, DELETED 2.
constexpr const char* kReadStateTexts[] = {"UNREAD", "READ", "DELETED"};

// The comparison is exact and case-sensitive: "MISSED" matches at index 1 and gives
// KV_CALL_MISSED, while "missed" or an empty text falls through to KV_CALL_DIALED. ParsePhoneCalls
// keeps the raw text beside the result, so the two cases can still be told apart.
KV_CallType callTypeOf(const std::string& text) {
  // The bound is the length of kCallTypeTexts; a new type needs it raised here and in
  // callTypeText.
  for (int i = 0; i < 4; ++i) {
    if (text == kCallTypeTexts[i]) return static_cast<KV_CallType>(i);
  }
  return KV_CALL_DIALED;
}

// Works like callTypeOf: a text that is not in the table, an empty one included, counts as unread.
KV_ReadState readStateOf(const std::string& text) {
  for (int i = 0; i < 3; ++i) {
    if (text == kReadStateTexts[i]) return static_cast<KV_ReadState>(i);
  }
  return KV_UNREAD;
}

// Gives the form the parsers test for: they take "1" as true and anything else as false.
const char* flag(bool b) { return b ? "1" : "0"; }

// The history sections in the order they are read and written.
struct Section {
  // Name of the child of cdr that holds the calls of this type.
  const char* element;
  KV_CallType type;
  // Copied into Call::type_string. It is lower case, unlike the texts in kCallTypeTexts, so
  // callTypeOf would not recognise it.
  const char* typeString;
};
// This is not the enum order: index 0 holds KV_CALL_RECEIVED, whose value is 2. Select a section
// by its type field, not by using the type as an index.
constexpr Section kSections[] = {
    {"receivedCalls", KV_CALL_RECEIVED, "received"},
    {"missedCalls", KV_CALL_MISSED, "missed"},
    {"dialedCalls", KV_CALL_DIALED, "dialed"},
    {"tollCalls", KV_CALL_TOLL, "toll"},
};

}  // namespace

// The range check comes before the table access, since an enum can carry other values: KV_CALL_ANY
// is -1 and gives an empty text. MarkAllPhoneCall relies on the empty result to reject a bad type.
std::string callTypeText(KV_CallType type) {
  return type >= 0 && type < 4 ? kCallTypeTexts[type] : "";
}

// A value outside 0 to 2 gives an empty text, which the mark methods turn into an Exception.
std::string readStateText(KV_ReadState state) {
  return state >= 0 && state < 3 ? kReadStateTexts[state] : "";
}

// --- per-call records ---

bool KorvaneXML::PhoneCall::SetLanguage(std::string language) {
  // The parameter is taken by value so that the default can replace an empty code without touching
  // the caller's string.
  if (language.empty()) language = DefaultLanguage();
  // The outer countryNames is the data member of the call, the inner one its map from language
  // code to name. ParsePhoneCalls leaves that map empty, so on a freshly parsed call the lookup
  // misses.
  auto it = countryNames.countryNames.find(language);
  if (it != countryNames.countryNames.end()) remote_country_name = it->second;
  return true;
}

// Stops at the first call that reports false. PhoneCall::SetLanguage returns true on each path, so
// the whole list is covered and an empty list gives true too.
bool KorvaneXML::PhoneCallList::SetLanguage(const std::string& language) {
  for (auto& call : mItems) {
    if (!call.SetLanguage(language)) return false;
  }
  return true;
}

KorvaneXML::PhoneCallCriteria KorvaneXML::PhoneCallCriteria::ForDialogId(const std::string& dialogId) {
  PhoneCallCriteria c;
  // The leading ";" lets DownloadPhoneCalls append this text directly to its fixed parameters.
  c.mText = ";dialog_id=" + SslOpsHelper::escape(dialogId);
  return c;
}

KorvaneXML::PhoneCallCriteria KorvaneXML::PhoneCallCriteria::AfterDate(const std::string& date, int limit) {
  PhoneCallCriteria c;
  c.mText = ";afterDate=" + SslOpsHelper::escape(date);
  // A limit of 50 adds ";limit=50" after the date.
  if (limit > 0) c.mText += ";limit=" + std::to_string(limit);
  return c;
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::ParsePhoneCalls(const char* data, size_t length) {
  // The name is overloaded, and the parameter type of readReply selects the function. It has to be
  // the Tree overload, because the other two lead back here.
  return readReply<PhoneCallList>(data, length, &ParsePhoneCalls);
}

// The returned pointer is set on success and on a caught Exception alike; the outcome is in the
// Response part of the list.
std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::ParsePhoneCalls(const Tree& root) {
  auto result = std::make_unique<PhoneCallList>();
  // Declared outside the try so that the handler can pass it to SetFailure. It is still null there
  // if the search for "data" itself threw.
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* list = FindXMLChild(dataElement, "call_list");
    for (Tree* node : FindXMLChildren(list, "call")) {
      PhoneCall c;
      c.dialog_id = FindXMLChildValue(node, "dialog_id");
      c.type_string = FindXMLChildValue(node, "type");
      // The raw text stays in type_string while type gets the mapped value, so an unknown text
      // shows up as KV_CALL_DIALED with its original wording next to it. The read state below is
      // handled the same way.
      c.type = callTypeOf(c.type_string);
      c.read_state_string = FindXMLChildValue(node, "read_state");
      c.read_state = readStateOf(c.read_state_string);
      c.callin = FindXMLChildValue(node, "callin") == "1";
      c.callout = FindXMLChildValue(node, "callout") == "1";
      c.subject = FindXMLChildValue(node, "subject");
      c.start_time = FindXMLChildValue(node, "start_time");
      // The one field stored as a number; the durations and the charge remain text exactly as
      // received.
      c.start_time_unix_timestamp = str2uint(FindXMLChildValue(node, "start_time_unix_timestamp"));
      c.start_time_local = FindXMLChildValue(node, "start_time_local");
      c.duration_secs = FindXMLChildValue(node, "duration_secs");
      c.duration_string = FindXMLChildValue(node, "duration_string");
      c.needs_refreshing = FindXMLChildValue(node, "needs_refreshing") == "1";
      c.sipmin_duration_secs = FindXMLChildValue(node, "sipmin_duration_secs");
      c.sipmin_duration_string = FindXMLChildValue(node, "sipmin_duration_string");
      c.sipmin_charge = FindXMLChildValue(node, "sipmin_charge");
      c.remote_call_address = FindXMLChildValue(node, "remote_call_address");
      c.remote_number = FindXMLChildValue(node, "remote_number");
      c.remote_domain = FindXMLChildValue(node, "remote_domain");
      c.remote_number_formatted = FindXMLChildValue(node, "remote_number_formatted");
      c.remote_velto = FindXMLChildValue(node, "remote_velto");
      c.remote_full_name = FindXMLChildValue(node, "remote_full_name");
      c.remote_country_code = FindXMLChildValue(node, "remote_country_code");
      c.remote_country_name = FindXMLChildValue(node, "remote_country_name");
      // Calls are added one by one, so an Exception at a later node reaches SetFailure with the
      // earlier calls already in the list.
      result->push_back(c);
    }
    // The status is taken from call_list, not from data, and only after all calls have been read.
    result->SetResponse(list);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::ParsePhoneCalls(const std::string& text) {
  return ParsePhoneCalls(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::DownloadPhoneCalls(const PhoneCallCriteria& criteria) {
  // The builder lambda captures criteria by reference, so the object must live until runOperation
  // returns. The temporary made in the dialog_id overload does, as it lasts to the end of that
  // full expression.
  return runOperation<PhoneCallList>(
      Api::CdrsGetPhoneCallList, false,
      [&](const std::string&, const std::string&) {
        // Default-built criteria have an empty text, which leaves just the two fixed parameters.
        return ";readState=UNDELETED;getCallerId=1" + criteria.text();
      },
      [](const std::string& reply) { return ParsePhoneCalls(reply); });
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::DownloadPhoneCalls(const std::string& dialog_id) {
  return DownloadPhoneCalls(PhoneCallCriteria::ForDialogId(dialog_id));
}

// Uses nothing but the call's dialog_id. The result is a new list and the given call is not
// changed.
std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::DownloadPhoneCalls(const PhoneCall& call) {
  return DownloadPhoneCalls(call.dialog_id);
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::DownloadPhoneCallsAfterDate(const std::string& date, int limit) {
  return DownloadPhoneCalls(PhoneCallCriteria::AfterDate(date, limit));
}

// The reply is parsed as a call list, in the same way as a download. Passing KV_DELETED sends
// "newState=DELETED".
std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::MarkPhoneCall(const std::string& dialog_id, KV_ReadState state) {
  return runOperation<PhoneCallList>(
      Api::CdrsMarkPhoneCall, false,
      [&](const std::string&, const std::string&) {
        const std::string stateText = readStateText(state);
        // An out-of-range state ends here, before a parameter text exists: the value 3 gives
        // "unknown read state 3". The check sits in the builder, so it runs when runOperation asks
        // for the parameters.
        if (stateText.empty()) throw Exception(kInvalidArgument, "unknown read state " + std::to_string(state));
        return ";getCallerId=1;dialog_id=" + quote(dialog_id) + ";newState=" + stateText;
      },
      [](const std::string& reply) { return ParsePhoneCalls(reply); });
}

std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::MarkPhoneCall(const PhoneCall& call, KV_ReadState state) {
  return MarkPhoneCall(call.dialog_id, state);
}

// Uses the same API id as MarkPhoneCall but selects by date, and optionally by type, in place of a
// dialog id.
std::unique_ptr<KorvaneXML::PhoneCallList> KorvaneXML::MarkAllPhoneCall(KV_ReadState state, std::string date,
                                                                        KV_CallType type) {
  return runOperation<PhoneCallList>(
      Api::CdrsMarkPhoneCall, false,
      [&](const std::string&, const std::string&) {
        const std::string stateText = readStateText(state);
        if (stateText.empty()) throw Exception(kInvalidArgument, "unknown read state " + std::to_string(state));
        std::string params = ";beforeEqualDate=" + quote(date) + ";newState=" + stateText;
        // KV_CALL_ANY has no text and would hit the throw below, so it is tested first and simply
        // sends no type. With KV_READ and KV_CALL_MISSED the parameters end in
        // ";newState=READ;type=MISSED".
        if (type != KV_CALL_ANY) {
          const std::string typeText = callTypeText(type);
          if (typeText.empty()) throw Exception(kInvalidArgument, "unknown call type " + std::to_string(type));
          params += ";type=" + typeText;
        }
        return params;
      },
      [](const std::string& reply) { return ParsePhoneCalls(reply); });
}

// The type and read state are written from the enum values, not from the raw strings. A call that
// arrived with an unknown type is therefore written as "DIALED".
std::string KorvaneXML::PhoneCallList::freeze() const {
  std::string calls;
  for (const auto& c : mItems) {
    std::string names;
    // Each language code becomes an element name with the country name as its content.
    // ParsePhoneCalls does not read these elements back.
    for (const auto& [language, name] : c.countryNames.countryNames) names += xmltagq(language, name);
    calls += xmltag(
        "call",
        xmltagq("dialog_id", c.dialog_id) + xmltagq("type", callTypeText(c.type)) + xmltagq("callin", flag(c.callin)) +
            xmltagq("callout", flag(c.callout)) + xmltagq("read_state", readStateText(c.read_state)) +
            xmltagq("subject", c.subject) + xmltagq("start_time", c.start_time) +
            xmltagq("start_time_unix_timestamp", uint2str(c.start_time_unix_timestamp)) +
            xmltagq("start_time_local", c.start_time_local) + xmltagq("duration_string", c.duration_string) +
            xmltagq("duration_secs", c.duration_secs) + xmltagq("needs_refreshing", flag(c.needs_refreshing)) +
            xmltagq("sipmin_duration_secs", c.sipmin_duration_secs) +
            xmltagq("sipmin_duration_string", c.sipmin_duration_string) + xmltagq("sipmin_charge", c.sipmin_charge) +
            xmltagq("remote_call_address", c.remote_call_address) + xmltagq("remote_number", c.remote_number) +
            xmltagq("remote_domain", c.remote_domain) + xmltagq("remote_number_formatted", c.remote_number_formatted) +
            xmltagq("remote_velto", c.remote_velto) + xmltagq("remote_full_name", c.remote_full_name) +
            xmltagq("remote_country_code", c.remote_country_code) +
            xmltagq("remote_country_name", c.remote_country_name) +
            (names.empty() ? std::string() : xmltag("remote_country_names", names)));
  }
  // The msg and err elements go inside call_list, the element that ParsePhoneCalls passes to
  // SetResponse.
  return xmltag("xml", xmltag("data", xmltag("call_list", calls + xmltagq("msg", message) + xmltagq("err", error_text))));
}

void KorvaneXML::PhoneCallList::print_err() const {
  std::ostringstream out;
  // Since this is a pointer, the list overload of operator<< is chosen; the text is collected
  // first and goes out in a single ErrLog call.
  out << this;
  ErrLog(<< out.str());
}

// The type and read_state fields print as numbers, because they are unscoped enums: a missed call
// shows "type=1" and "type_string=MISSED". The countryNames map is left out.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCall& c) {
  return out << "  Phone Call:\n"
             << "dialog_id=" << c.dialog_id << "\n"
             << "type=" << c.type << "\n"
             << "type_string=" << c.type_string << "\n"
             << "callin=" << flag(c.callin) << "\n"
             << "callout=" << flag(c.callout) << "\n"
             << "read_state=" << c.read_state << "\n"
             << "read_state_string=" << c.read_state_string << "\n"
             << "subject=" << c.subject << "\n"
             << "start_time=" << c.start_time << "\n"
             << "start_time_unix_timestamp=" << c.start_time_unix_timestamp << "\n"
             << "start_time_local=" << c.start_time_local << "\n"
             << "duration_string=" << c.duration_string << "\n"
             << "duration_secs=" << c.duration_secs << "\n"
             << "needs_refreshing=" << flag(c.needs_refreshing) << "\n"
             << "sipmin_duration_secs=" << c.sipmin_duration_secs << "\n"
             << "sipmin_duration_string=" << c.sipmin_duration_string << "\n"
             << "sipmin_charge=" << c.sipmin_charge << "\n"
             << "remote_call_address=" << c.remote_call_address << "\n"
             << "remote_number=" << c.remote_number << "\n"
             << "remote_domain=" << c.remote_domain << "\n"
             << "remote_number_formatted=" << c.remote_number_formatted << "\n"
             << "remote_velto=" << c.remote_velto << "\n"
             << "remote_full_name=" << c.remote_full_name << "\n"
             << "remote_country_code=" << c.remote_country_code << "\n"
             << "remote_country_name=" << c.remote_country_name << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCall* c) {
  if (!c) return out << "NULL\n";
  return out << *c;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::PhoneCallList* l) {
  if (!l) return out << "NULL\n";
  // The cast selects the Response printer; without it this operator would call itself without end.
  // The status is printed before the count is checked, so a failed or empty reply still shows it.
  out << static_cast<const KorvaneXML::Response*>(l);
  if (l->count() == 0) return out << "No Calls\n";
  for (const auto& c : *l) out << c;
  return out;
}

// --- histories by type ---

void KorvaneXML::CallList::AddCall(const Tree* node, KV_CallType type, const std::string& type_string) {
  // A null node adds no entry.
  if (!node) return;
  Call c;
  c.type = type;
  c.type_string = type_string;
  // One pass over the children replaces a lookup per field. An absent child leaves its field
  // empty, an unknown one is skipped, and of a repeated one the last wins.
  for (const auto& child : node->children) {
    const std::string& n = child->name;
    // Two names differ from their fields: dest_domain fills domain, and from_uri and to_uri both
    // fill uri, where the later of the two in the reply stays.
    if (n == "dest_domain") c.domain = child->text;
    else if (n == "name") c.name = child->text;
    else if (n == "time_of_call") c.time_of_call = child->text;
    else if (n == "index") c.index = child->text;
    else if (n == "timestamp") c.timestamp = child->text;
    else if (n == "length_of_call") c.length_of_call = child->text;
    else if (n == "number_formatted") c.number_formatted = child->text;
    else if (n == "subject") c.subject = child->text;
    else if (n == "from_uri" || n == "to_uri") c.uri = child->text;
  }
  push_back(c);
}

// The type comes from the caller, since AddCall reads none from the call node itself.
void KorvaneXML::CallList::GetCalls(const Tree* section, KV_CallType type, const std::string& type_string) {
  for (Tree* call : FindXMLChildren(section, "call")) AddCall(call, type, type_string);
}

std::unique_ptr<KorvaneXML::CallList> KorvaneXML::ParseCallHistory(const char* data, size_t length) {
  return readReply<CallList>(data, length, &ParseCallHistory);
}

std::unique_ptr<KorvaneXML::CallList> KorvaneXML::ParseCallHistory(const Tree& root) {
  auto result = std::make_unique<CallList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* cdr = FindXMLChild(dataElement, "cdr");
    // Read ahead of the sections, so the checksum is in place even when no section follows.
    result->md5checksum = FindXMLChildValue(cdr, "md5checksum");
    for (const auto& s : kSections) {
      // Each section has its own try, so the loop goes on after a missing one. A reply with just
      // receivedCalls and tollCalls yields the received calls first and then the toll calls.
      try {
        result->GetCalls(FindXMLChild(cdr, s.element), s.type, s.typeString);
      } catch (const Exception&) {
        // A missing section is no failure.
      }
    }
    result->SetResponse(cdr);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::CallList> KorvaneXML::ParseCallHistory(const std::string& text) {
  return ParseCallHistory(text.data(), text.size());
}

// Shared by the five history downloads, which differ only in the API id. The md5only text is
// quoted and sent even when it is empty.
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::downloadCallHistory(Api api, const std::string& md5only) {
  return runOperation<CallList>(
      api, false, [&](const std::string&, const std::string&) { return ";md5only=" + quote(md5only); },
      [](const std::string& reply) { return ParseCallHistory(reply); });
}

std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadAllCallList(std::string md5only) {
  return downloadCallHistory(Api::CdrsAllCallsHistory, md5only);
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadTollCallList(std::string md5only) {
  return downloadCallHistory(Api::CdrsTollCallsHistory, md5only);
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadDialedCallList(std::string md5only) {
  return downloadCallHistory(Api::CdrsDialedCallsHistory, md5only);
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadMissedCallList(std::string md5only) {
  return downloadCallHistory(Api::CdrsMissedCallsHistory, md5only);
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadReceivedCallList(std::string md5only) {
  return downloadCallHistory(Api::CdrsReceivedCallsHistory, md5only);
}
// The bool forms turn the flag into text with bool2str and pass it to the string form of the same
// name.
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadAllCallList(bool md5only) {
  return DownloadAllCallList(bool2str(md5only));
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadTollCallList(bool md5only) {
  return DownloadTollCallList(bool2str(md5only));
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadDialedCallList(bool md5only) {
  return DownloadDialedCallList(bool2str(md5only));
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadMissedCallList(bool md5only) {
  return DownloadMissedCallList(bool2str(md5only));
}
std::unique_ptr<KorvaneXML::CallList> KorvaneXML::DownloadReceivedCallList(bool md5only) {
  return DownloadReceivedCallList(bool2str(md5only));
}

std::string KorvaneXML::CallList::freeze() const {
  auto entry = [](const Call& c) {
    // The single uri is written under both names. AddCall fills uri from either, so reading the
    // entry back gives the same value.
    return xmltag("call", xmltagq("dest_domain", c.domain) + xmltagq("name", c.name) + xmltagq("from_uri", c.uri) +
                              xmltagq("to_uri", c.uri) + xmltagq("time_of_call", c.time_of_call) +
                              xmltagq("index", c.index) + xmltagq("timestamp", c.timestamp) +
                              xmltagq("length_of_call", c.length_of_call) + xmltagq("subject", c.subject) +
                              xmltagq("number_formatted", c.number_formatted));
  };
  std::string sections;
  // Regroups the entries by type, so the original list order survives only within a section. A
  // type without calls still gets its element, with no calls in it.
  for (const auto& s : kSections) {
    std::string calls;
    for (const auto& c : mItems) {
      if (c.type == s.type) calls += entry(c);
    }
    sections += xmltag(s.element, calls);
  }
  std::string other;
  for (const auto& c : mItems) {
    // Picks up entries that match no section, such as one whose type is KV_CALL_ANY (-1). They go
    // under otherCalls, a name that is not in kSections and so is not read by ParseCallHistory.
    if (c.type < 0 || c.type > 3) other += entry(c);
  }
  sections += xmltag("otherCalls", other);
  return xmltag("xml", xmltag("data", xmltag("cdr", sections + xmltagq("md5checksum", md5checksum) +
                                                         xmltagq("msg", message) + xmltagq("err", error_text))));
}

void KorvaneXML::CallList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Call& c) {
  return out << "  Phone Call:\n"
             << "type=" << c.type << "\n"
             << "type_string=" << c.type_string << "\n"
             << "index=" << c.index << "\n"
             << "domain=" << c.domain << "\n"
             << "name=" << c.name << "\n"
             << "uri=" << c.uri << "\n"
             << "number_formatted=" << c.number_formatted << "\n"
             << "time_of_call=" << c.time_of_call << "\n"
             << "timestamp=" << c.timestamp << "\n"
             << "length_of_call=" << c.length_of_call << "\n"
             << "subject=" << c.subject << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::Call* c) {
  if (!c) return out << "NULL\n";
  return out << *c;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::CallList* l) {
  if (!l) return out << "NULL\n";
  // As in the PhoneCallList printer, the cast avoids a call to this same operator. The checksum is
  // printed even when the list is empty.
  out << static_cast<const KorvaneXML::Response*>(l) << "  md5=" << l->md5checksum << "\n";
  if (l->count() == 0) return out << "No Calls\n";
  for (const auto& c : *l) out << c;
  return out;
}

}  // namespace korvane
