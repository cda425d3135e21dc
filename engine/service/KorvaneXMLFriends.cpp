/*
 * Sends the friend-finding, invitation and member-search requests and turns the replies into
 * result objects. Each request method gives runOperation an Api code, a function that builds the
 * parameter text and a function that parses the reply. For the two list results, reply text passes
 * from the string overload to the pointer-and-length overload, then through readReply to the
 * overload that walks the Tree. An Exception raised during that walk does not leave the parser but
 * is recorded in the returned list through SetFailure.
 */
#include "engine/service/KorvaneXMLFriends.h"

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"

namespace korvane {

// --- finding and inviting friends ---

std::unique_ptr<KorvaneXML::FindAFriendList> KorvaneXML::ParseFindFriends(const char* data, size_t length) {
  // An empty reply yields a null pointer, not a list with a failure in it, so a caller has to test
  // the pointer before it reads the status. ParseWhitePages has no such shortcut and passes every
  // length on to readReply.
  if (length == 0) return nullptr;
  return readReply<FindAFriendList>(data, length, &ParseFindFriends);
}

std::unique_ptr<KorvaneXML::FindAFriendList> KorvaneXML::ParseFindFriends(const Tree& root) {
  auto result = std::make_unique<FindAFriendList>();
  // Declared outside the try block so that the catch can hand it to SetFailure. It is still null
  // there if the exception came before the data element was found.
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* found = FindXMLChild(dataElement, "find_a_friend");
    for (Tree* item : FindXMLChildren(found, "roster_item")) {
      FindAFriend f;
      f.jid = FindXMLChildValue(item, "jid");
      f.network = FindXMLChildValue(item, "network");
      f.network_username = FindXMLChildValue(item, "network_username");
      f.network_nickname = FindXMLChildValue(item, "network_nickname");
      f.avatar.data = FindXMLChildValue(item, "avatar_binvalue");
      f.avatar.type = FindXMLChildValue(item, "avatar_type");
      // Any text other than exactly "0" counts as invited, which agrees with the field's default
      // of true.
      f.invited = FindXMLChildValue(item, "invited") != "0";
      // The velto_ids element is optional: without it the friend is still listed, with no
      // connections. If there are several, only the first is read.
      std::vector<Tree*> ids = FindXMLChildren(item, "velto_ids");
      if (!ids.empty()) {
        for (Tree* id : FindXMLChildren(ids.front(), "velto_id")) {
          FindAFriend::Connection c;
          c.degrees_of_separation = str2uint(FindXMLChildValue(id, "degrees_of_separation"));
          // The comparison is exact, so "yes" or "1" leaves on_roster false.
          c.on_roster = FindXMLChildValue(id, "friend") == "YES";
          c.sip_uri = FindXMLChildValue(id, "sip_uri");
          c.jabber_id = FindXMLChildValue(id, "jabber_id");
          c.full_name = FindXMLChildValue(id, "full_name");
          c.avatar.data = FindXMLChildValue(id, "avatar_binvalue");
          c.avatar.type = FindXMLChildValue(id, "avatar_type");
          std::vector<Tree*> connection = FindXMLChildren(id, "connection");
          // An id without a connection element is logged and dropped, because the continue skips
          // the push_back below. The friend and its other ids are kept.
          if (connection.empty()) {
            ErrLog(<< "error parsing connection node for jid: " << c.jabber_id);
            continue;
          }
          for (Tree* jid : FindXMLChildren(connection.front(), "jid")) c.jids.AddString(jid->text);
          f.connections.push_back(c);
        }
      }
      result->push_back(f);
    }
    // Reached only when every item was read without an exception. Friends pushed before a failure
    // are not removed here, so the status has to be checked as well as the list's contents.
    result->SetResponse(dataElement);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::FindAFriendList> KorvaneXML::ParseFindFriends(const std::string& text) {
  return ParseFindFriends(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::FindAFriendList> KorvaneXML::FindFriends(const std::string& network,
                                                                   const StringList& invites,
                                                                   const std::string& inviteMessage) {
  return runOperation<FindAFriendList>(
      Api::FindafriendFindAFriend, true,
      [&](const std::string&, const std::string&) {
        std::string p;
        // The parameter is repeated once per address, so two addresses give two ";invite=" parts
        // in list order, and an empty list gives none. The message and the network follow in
        // either case.
        for (const auto& address : invites) p += ";invite=" + quote(address);
        return p + ";invite_message=" + quote(inviteMessage) + ";network=" + quote(network);
      },
      [](const std::string& reply) { return ParseFindFriends(reply); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::TellAFriend(std::string sourceAddress, std::string subject,
                                                            std::string body, std::string /*type: not sent*/,
                                                            std::string veltoName, std::string fullName,
                                                            const StringList& emails) {
  return runOperation<Response>(
      Api::TellafriendTellAFriend, true,
      [&](const std::string&, const std::string&) {
        // The lambda captures the arguments by reference, so it is valid only while this call is
        // running and must not be stored.
        std::string p = ";source_address=" + quote(sourceAddress) + ";subject=" + quote(subject) +
                        ";body=" + quote(body) + ";velto=" + quote(veltoName) + ";full_name=" + quote(fullName);
        for (const auto& e : emails) p += ";email=" + quote(e);
        return p;
      },
      [](const std::string& reply) { return ParseResponse(reply, "tellafriend"); });
}

std::unique_ptr<KorvaneXML::Response> KorvaneXML::ZTLNudge(const StringList& users) {
  return runOperation<Response>(
      Api::TellafriendZtlNudge, true,
      [&](const std::string&, const std::string&) {
        std::string p;
        // One sip_uri parameter goes out per user; an empty list makes the whole parameter text
        // empty.
        for (const auto& u : users) p += ";sip_uri=" + quote(u);
        return p;
      },
      [](const std::string& reply) { return ParseResponse(reply, "ztlnudge"); });
}

// --- member search ---

std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::ParseWhitePages(const char* data, size_t length) {
  return readReply<ProfileList>(data, length, &ParseWhitePages);
}

std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::ParseWhitePages(const Tree& root) {
  auto result = std::make_unique<ProfileList>();
  Tree* dataElement = nullptr;
  try {
    dataElement = FindXMLChild(&root, "data");
    Tree* pages = FindXMLChild(dataElement, "whitepages");
    Tree* results = FindXMLChild(pages, "searchResults");
    for (Tree* hit : FindXMLChildren(results, "result")) {
      std::map<std::string, std::string> v;
      // Collects the wanted fields of one hit by name. Looking up a name that was never stored
      // gives an empty string, so the code below treats a missing element and an empty one alike.
      for (const auto& child : hit->children) {
        static const char* kRead[] = {"first_name", "last_name",  "email_address", "city",    "state",
                                      "country",    "timezone_ext", "description", "homepage_url", "jabber_id",
                                      "sip_number", "domain",     "sip_uri",       "mobile",  "landline"};
        for (const char* k : kRead) {
          // If an element occurs twice in a hit, the later text replaces the earlier.
          if (child->name == k) v[k] = child->text;
        }
      }
      // The reply's own sip_uri wins; only without it is one put together from number and domain.
      // For example, sip_number "17" and domain "d" give "17@d". This must come before the
      // telephone entries are made, since the last of them uses the value.
      if (v["sip_uri"].empty()) v["sip_uri"] = v["sip_number"] + "@" + v["domain"];
      Contact::Profile p;
      p.jabber_id = v["jabber_id"];
      p.name.first_name = v["first_name"];
      p.name.last_name = v["last_name"];
      p.name.full_name = v["first_name"] + " " + v["last_name"];
      p.url = v["homepage_url"];
      p.description = v["description"];
      p.timezone.zone = v["timezone_ext"];
      // Entries are added only when there is something to put in them, so a hit without an email
      // address leaves the list empty instead of holding a blank entry.
      if (!v["email_address"].empty()) {
        Contact::Profile::Email e;
        e.address = v["email_address"];
        p.emails.push_back(e);
      }
      // One of the three parts is enough for an address; the parts not given stay empty and the
      // type stays at its default, kHome.
      if (!v["city"].empty() || !v["state"].empty() || !v["country"].empty()) {
        Contact::Profile::Address a;
        a.locality = v["city"];
        a.region = v["state"];
        a.country = v["country"];
        p.addresses.push_back(a);
      }
      // Adds a number to this hit's profile unless it is empty. The calls below fix the order of
      // the entries: mobile, landline, then the SIP address.
      auto phone = [&](int32_t type, const std::string& number) {
        if (number.empty()) return;
        Contact::Profile::Telephone t;
        t.type = type;
        t.number = number;
        p.telephones.push_back(t);
      };
      phone(Contact::Profile::Telephone::kCell, v["mobile"]);
      phone(Contact::Profile::Telephone::kHome, v["landline"]);
      phone(Contact::Profile::Telephone::kSipAddress, v["sip_uri"]);
      result->push_back(p);
    }
    // The status is taken from the whitepages element here, whereas ParseFindFriends passes the
    // data element. On failure the data element is used in both.
    result->SetResponse(pages);
  } catch (const Exception& e) {
    result->SetFailure(e, dataElement);
  }
  return result;
}

std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::ParseWhitePages(const std::string& text) {
  return ParseWhitePages(text.data(), text.size());
}

std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::DownloadWhitePages(const StringList& emails) {
  return runOperation<ProfileList>(
      Api::WhitepagesSearch, true,
      [&](const std::string&, const std::string&) {
        std::string p = ";email_search=1";
        // Each address becomes its own email parameter, after the email_search switch that the
        // other two forms of this search do not send.
        for (const auto& e : emails) p += ";email=" + quote(e);
        return p;
      },
      [](const std::string& reply) { return ParseWhitePages(reply); });
}

std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::DownloadWhitePages(std::string text, bool exact) {
  return runOperation<ProfileList>(
      Api::WhitepagesSearch, false,
      [&](const std::string&, const std::string&) {
        // Only the search text goes through quote; the flag is appended just as bool2str returns
        // it.
        return ";universal_search=" + quote(text) + ";exact=" + bool2str(exact);
      },
      [](const std::string& reply) { return ParseWhitePages(reply); });
}

// The parameter function returns nothing here, because the search text travels as runOperation's
// last argument instead. That argument is built before runOperation is entered, while the other
// searches build theirs inside the callback.
std::unique_ptr<KorvaneXML::ProfileList> KorvaneXML::DownloadWhitePages(std::string firstName, std::string lastName,
                                                                      std::string nameOrNumber, bool onlineOnly,
                                                                      bool exact) {
  // This form puts the session suffix after its parameters.
  return runOperation<ProfileList>(
      Api::WhitepagesSearch, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseWhitePages(reply); },
      ";search_fname=" + quote(firstName) + ";search_lname=" + quote(lastName) +
          ";search_sipuri=" + quote(nameOrNumber) + ";onlineOnly=" + quote(bool2str(onlineOnly)) +
          ";exact=" + bool2str(exact));
}

}  // namespace korvane
