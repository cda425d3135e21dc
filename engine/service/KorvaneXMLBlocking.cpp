/*
 * Manages two separate block lists: callers whose calls are blocked, and users blocked from
 * presence. Call blocking sends both its queries and its changes through one operation, where the
 * parameters decide what happens and the reply is parsed as a list. Presence blocking uses
 * different operations to fetch, add and remove, and its changes return just an outcome. Both Tree
 * parsers fill their list first and record the outcome last, and each freeze() writes the layout
 * its parser reads.
 */
#include "engine/service/KorvaneXMLBlocking.h"

#include <sstream>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::ParseBlockedCallerList(const char* data, size_t length) {
  // The overload taking a Tree has to be the one selected here, since the string overload calls
  // back into this function.
  return readReply<BlockedCallerList>(data, length, &ParseBlockedCallerList);
}

std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::ParseBlockedCallerList(const Tree& root) {
  auto result = std::make_unique<BlockedCallerList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* blocking = FindXMLChild(dataElement, "callBlocking");
    // Only the exact text "1" switches the flag on; "0", "true" or an empty value all read as off.
    result->call_blocking_on = FindXMLChildValue(blocking, "call_blocking_on") == "1";
    result->md5checksum = FindXMLChildValue(blocking, "md5checksum");
    for (Tree* user : FindXMLChildren(blocking, "blocked_user")) {
      // A fresh entry for each user, added once its three values are read. If a lookup throws, the
      // half-filled entry is dropped, while earlier entries, the flag and the checksum stay in the
      // result.
      BlockedCaller b;
      b.blocked_username = FindXMLChildValue(user, "blocked_username");
      b.formatted_blocked_user = FindXMLChildValue(user, "formatted_blocked_user");
      b.velto_name = FindXMLChildValue(user, "velto_name");
      result->push_back(b);
    }
    result->SetResponse(blocking);
  } catch (const Exception& e) {
    // Turns the exception into a failed result, so the caller gets a list object with the error in
    // it. dataElement is null if the lookup of "data" threw.
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::ParseBlockedCallerList(const std::string& text) {
  return ParseBlockedCallerList(text.data(), text.size());
}

// Shared by all the call-blocking requests below. The operation is the same for reading and
// changing, so params must say which is meant; each field in it starts with a semicolon. The
// lambda holds params by reference and must not be kept beyond this call.
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::callBlocking(const std::string& params) {
  return runOperation<BlockedCallerList>(
      Api::SettingsGetCallBlocking, false, [&](const std::string&, const std::string&) { return params; },
      [](const std::string& reply) { return ParseBlockedCallerList(reply); });
}

// Pass a std::string, not a literal. A literal converts to bool more readily than to std::string,
// so DownloadBlockedCallerList("abc") would pick the bool overload and send "1".
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::DownloadBlockedCallerList(const std::string& checksum) {
  return callBlocking(";md5Only=" + quote(checksum));
}
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::DownloadBlockedCallerList(bool flag) {
  // The explicit std::string is needed: a bare "1" or "0" is a pointer, which converts to bool,
  // and the function would call itself forever.
  return DownloadBlockedCallerList(std::string(flag ? "1" : "0"));
}
// The result is the list parsed from the reply to the change. A list the caller already holds is
// not updated.
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::AddBlockedCaller(const std::string& user) {
  return callBlocking(";addToList=1;block_username=" + quote(user));
}
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::AddBlockedCaller(const BlockedCaller& entry) {
  // Only blocked_username is sent; the formatted number and velto_name of the entry play no part.
  return AddBlockedCaller(entry.blocked_username);
}
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::DeleteBlockedCaller(const std::string& user) {
  return callBlocking(";delFromList=1;block_username=" + quote(user));
}
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::DeleteBlockedCaller(const BlockedCaller& entry) {
  // The entry is identified by blocked_username alone, so a copy with just that field filled is
  // enough.
  return DeleteBlockedCaller(entry.blocked_username);
}
// Turns call blocking as a whole on or off without naming a user. On and off are two different
// fields, each sent with the value 1, rather than one field with 1 or 0.
std::unique_ptr<KorvaneXML::BlockedCallerList> KorvaneXML::UpdateBlockedCallerList(bool enable) {
  return callBlocking(enable ? ";callblock_add=1" : ";callblock_delete=1");
}

// An empty reply is an error record (2003), as for call blocking.
std::unique_ptr<KorvaneXML::PresenceBlockedList> KorvaneXML::ParsePresenceBlocked(const char* data, size_t length) {
  return readReply<PresenceBlockedList>(data, length, &ParsePresenceBlocked);
}

std::unique_ptr<KorvaneXML::PresenceBlockedList> KorvaneXML::ParsePresenceBlocked(const Tree& root) {
  auto result = std::make_unique<PresenceBlockedList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* blocked = FindXMLChild(dataElement, "presenceBlocked");
    // Despite the plural name, each "users" element describes one blocked user.
    for (Tree* user : FindXMLChildren(blocked, "users")) {
      PresenceBlocked p;
      p.blocked_username = FindXMLChildValue(user, "blocked_username");
      p.type = FindXMLChildValue(user, "type");
      result->push_back(p);
    }
    result->SetResponse(blocked);
  } catch (const Exception& e) {
    // Users read before the exception stay in the list, so check the outcome before relying on it
    // being complete.
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::PresenceBlockedList> KorvaneXML::ParsePresenceBlocked(const std::string& text) {
  return ParsePresenceBlocked(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::PresenceBlockedList> KorvaneXML::DownloadPresenceBlocked() {
  return runOperation<PresenceBlockedList>(
      Api::PhonebookGetPresenceBlocked, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParsePresenceBlocked(reply); });
}

// Common path for the presence changes. Unlike callBlocking, the caller also chooses the
// operation, and the result is a plain outcome without the list; call DownloadPresenceBlocked to
// see the new state.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::presenceBlockStatus(Api api, const std::string& params) {
  return runOperation<Response>(
      api, false, [&](const std::string&, const std::string&) { return params; },
      [](const std::string& reply) -> std::unique_ptr<Response> {
        // An empty reply is an error record here too, not no record.
        if (reply.empty()) throw Exception(kInvalidXml, "Invalid XML at line 1: no element found");
        // Reached only with a non-empty reply. The outcome is taken from the "presenceBlocked"
        // group, the same one the list parser reads.
        return ParseResponse(reply, "presenceBlocked");
      });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::AddPresenceBlocked(std::string user) {
  return presenceBlockStatus(Api::PhonebookAddPresenceBlocked, ";blocked_user=" + quote(user));
}
std::unique_ptr<KorvaneXML::Response> KorvaneXML::RemovePresenceBlocked(std::string user) {
  return presenceBlockStatus(Api::PhonebookRemovePresenceBlocked, ";blocked_user=" + quote(user));
}
// Uses the same operation as the removal of one user. The field remove_all_users in place of
// blocked_user is all that tells the two requests apart.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::RemoveAllPresenceBlocked() {
  return presenceBlockStatus(Api::PhonebookRemovePresenceBlocked, ";remove_all_users=1");
}

std::string KorvaneXML::BlockedCallerList::freeze() const {
  std::string users;
  for (const auto& b : mItems) {
    users += xmltag("blocked_user", xmltagq("blocked_username", b.blocked_username) +
                                        xmltagq("formatted_blocked_user", b.formatted_blocked_user) +
                                        xmltagq("velto_name", b.velto_name));
  }
  // The flag goes out as "1" or "0", which is the form the parser compares against, so on and off
  // both survive being written and read back.
  return xmltag("xml", xmltag("data", xmltag("callBlocking", users + xmltagq("call_blocking_on", call_blocking_on ? "1" : "0") +
                                                                 xmltagq("md5checksum", md5checksum) +
                                                                 xmltagq("err", error_text) + xmltagq("msg", message))));
}

std::string KorvaneXML::PresenceBlockedList::freeze() const {
  std::string users;
  for (const auto& p : mItems) {
    users += xmltag("users", xmltagq("blocked_username", p.blocked_username) + xmltagq("type", p.type));
  }
  // Here message and error_text belong to the list as a reply, not to a blocked user.
  return xmltag("xml", xmltag("data", xmltag("presenceBlocked", users + xmltagq("msg", message) +
                                                                    xmltagq("err", error_text))));
}

void KorvaneXML::BlockedCallerList::print_err() const {
  std::ostringstream out;
  // The list operator is chosen by the type of this, and also prints the outcome, the checksum and
  // the flag.
  out << this;
  ErrLog(<< out.str());
}

void KorvaneXML::PresenceBlockedList::print_err() const {
  std::ostringstream out;
  out << this;
  ErrLog(<< out.str());
}

// The printed labels differ from the field names: blocked_username appears as sip_number and
// formatted_blocked_user as sip_number_formatted. Search a log for the labels.
std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCaller& b) {
  return out << "sip_number=" << b.blocked_username << "\n"
             << "sip_number_formatted=" << b.formatted_blocked_user << "\n"
             << "velto_name=" << b.velto_name << "\n";
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCaller* b) {
  if (!b) return out << "NULL\n";
  return out << *b;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::BlockedCallerList* l) {
  if (!l) return out << "NULL\n";
  out << static_cast<const KorvaneXML::Response*>(l) << "Md5Sum:" << l->md5checksum << "\n"
      << "clocking blocking on:" << (l->call_blocking_on ? "1" : "0") << "\n"
      << "Blocked caller list:\n";
  // An empty list prints nothing after the heading, unlike the presence list, which says so in
  // words.
  for (const auto& b : *l) out << b;
  return out;
}

std::ostream& operator<<(std::ostream& out, const KorvaneXML::PresenceBlockedList* l) {
  if (!l) return out << "NULL\n";
  // The cast picks the operator for Response; passing l itself would call this function again
  // without end.
  out << static_cast<const KorvaneXML::Response*>(l);
  if (l->count() == 0) return out << "No Presence Blocked\n";
  for (const auto& p : *l) out << "  Blocked username: " << p.blocked_username << "\n  Blocked type: " << p.type << "\n";
  return out;
}

}  // namespace korvane
