// The simulator's friend finding, invitations, free-calling nudges and the
// member search (white pages).
#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {
namespace {

using simxml::status;
using simxml::tag;
using simxml::wrap;

// Collects the values of a key that may be repeated, such as "invite" or "email", in the order
// r.params holds them. Duplicates are kept, and a key that is not there gives an empty list.
std::vector<std::string> all(const LoggedRequest& r, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.params) {
    if (k == key) out.push_back(v);
  }
  return out;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Builds one hit of the member search. tag() escapes its text while wrap() does not, so wrap() may
// only be given XML that is already built. The time zone, description and home page go out empty
// because Member has no such fields.
std::string resultElement(const SimulatorData::Member& m) {
  return wrap("result", tag("first_name", m.first) + tag("last_name", m.last) + tag("email_address", m.email) +
                            tag("city", m.city) + tag("state", m.state) + tag("country", m.country) +
                            tag("mobile", m.mobile) + tag("landline", m.landline) + tag("jabber_id", m.jid) +
                            tag("sip_number", m.sipNumber) + tag("domain", m.domain) + tag("timezone_ext", "") +
                            tag("description", "") + tag("homepage_url", ""));
}

}  // namespace

// Runs inside answer(), which already holds mMutex. So it may use `a` and mMembers directly, but
// must not call account() or rooms(), which lock the same non-recursive mutex.
std::optional<HttpReply> SimulatorData::friends(const std::string& user, Account& a, const LoggedRequest& r) {
  const std::string& op = r.operation;
  if (op == "findafriend/findAFriend") {
    const std::string network = r.param("network");
    if (network != "icq" && network != "msn") return simxml::data(status(19, "Unknown network"));
    // Invitations are recorded before the roster is built, so a friend invited by this very
    // request already shows invited as 1. The entry "icq:555" matches the icq friend whose
    // networkUsername is 555; the prefix keeps equal names on two networks apart.
    for (const auto& address : all(r, "invite")) a.invited.push_back(network + ":" + address);
    std::string items;
    for (const auto& f : a.friends) {
      if (f.network != network) continue;
      bool invited = false;
      for (const auto& i : a.invited) invited = invited || i == network + ":" + f.networkUsername;
      std::string ids;
      // Only a friend linked to a member gets velto_ids. The full name falls back to the member's
      // user name when no seeded member has it.
      if (!f.member.empty()) {
        std::string fullName = f.member;
        for (const auto& m : mMembers) {
          if (m.user == f.member) fullName = m.first + " " + m.last;
        }
        ids = wrap("velto_ids",
                   wrap("velto_id", tag("degrees_of_separation", "1") + tag("friend", "NO") +
                                        tag("sip_uri", "sip:" + f.member + "@velto.test") +
                                        tag("jabber_id", f.member + "@velto.test") + tag("full_name", fullName) +
                                        tag("avatar_type", "") + tag("avatar_binvalue", "") +
                                        wrap("connection", tag("jid", user + "@velto.test"))));
      }
      items += wrap("roster_item", tag("jid", f.jid) + tag("network", f.network) +
                                       tag("network_username", f.networkUsername) +
                                       tag("network_nickname", f.nickname) + tag("avatar_type", "") +
                                       tag("avatar_binvalue", "") + tag("invited", invited ? "1" : "0") + ids);
    }
    return simxml::data(status(0, "") + wrap("find_a_friend", items));
  }
  if (op == "tellafriend/tellAFriend") {
    const auto emails = all(r, "email");
    if (emails.empty()) return simxml::data(wrap("tellafriend", status(28, "No addresses")));
    for (const auto& e : emails) a.invited.push_back("email:" + e);
    return simxml::data(wrap("tellafriend", status(0, "Sent " + std::to_string(emails.size()))));
  }
  // An empty list is no error here, unlike for tellAFriend: it is answered with err 0 and "Nudged
  // 0".
  if (op == "tellafriend/ztlNudge") {
    const auto users = all(r, "sip_uri");
    for (const auto& u : users) a.invited.push_back("nudge:" + u);
    return simxml::data(wrap("ztlnudge", status(0, "Nudged " + std::to_string(users.size()))));
  }
  if (op == "whitepages/search") {
    std::string hits;
    const bool exact = r.param("exact") == "1";
    // An empty criterion matches every field. Otherwise the comparison is case-sensitive: "Ali"
    // finds "Alice" as a substring, but not when exact is 1.
    auto match = [&](const std::string& field, const std::string& wanted) {
      return wanted.empty() || (exact ? field == wanted : contains(field, wanted));
    };
    for (const auto& m : mMembers) {
      bool hit = false;
      // The email search comes first and compares whole addresses, whatever `exact` says.
      if (r.param("email_search") == "1") {
        for (const auto& e : all(r, "email")) hit = hit || e == m.email;
      } else if (r.count("universal_search")) {
        const std::string t = r.param("universal_search");
        // The check for an empty text is needed because match() accepts an empty one, which would
        // return every member.
        hit = !t.empty() && (match(m.user, t) || match(m.first, t) || match(m.last, t) || match(m.email, t));
      } else {
        // All three criteria must hold, but empty ones hold for everybody, so a search with none
        // filled in lists all members. The SIP criterion may match either the user name or the SIP
        // number.
        hit = match(m.first, r.param("search_fname")) && match(m.last, r.param("search_lname")) &&
              (match(m.user, r.param("search_sipuri")) || match(m.sipNumber, r.param("search_sipuri")));
      }
      if (hit) hits += resultElement(m);
    }
    return simxml::data(wrap("whitepages", status(0, "") + wrap("searchResults", hits)));
  }
  return std::nullopt;
}

}  // namespace testbed
