// The member directory, friends on other networks, invitations, user activity
// and the conference-room search.

#define VELTO_SUBSYSTEM "GENERAL"
#include "base/Log.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/WebResult.h"
#include "engine/service/KorvaneXMLAccount.h"
#include "engine/service/KorvaneXMLConference.h"
#include "engine/service/KorvaneXMLFriends.h"
#include "engine/service/KorvaneXMLMetaIm.h"

namespace korvane {

namespace {

using facade::webCall;

// Turns a directory reply into a dictionary. No reply gives an empty Value, while a reply without
// matches gives the status and an empty "entries" list, so the application can tell a failed
// request from a search that found nobody.
Value directory(const std::unique_ptr<KorvaneXML::ProfileList>& r) {
  if (!r) return Value();
  Value entries = Value::List();
  for (const auto& p : *r) entries.append(dictionaryFromProfile(p));
  // The reply object is both the list of profiles and the carrier of the service's status, so both
  // are read from it.
  Value out = facade::statusResult(*r);
  out.set("entries", std::move(entries));
  return out;
}

// The picture bytes, when the reply had a picture. The application supplies
// its own default picture and makes the image.
void putPicture(Value& d, const KorvaneXML::Contact::Profile::Avatar& avatar) {
  if (!avatar.data.empty()) d.set("kAvatarBinvalue", facade::decodePicture(avatar.data));
}

// Only the text is lowered, so the prefix must be given in lower case: "XMPP:" matches "xmpp:",
// but a prefix written "Xmpp:" would match nothing.
bool startsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters: std::tolower is undefined for negative values, which bytes above 127 are
    // where char is signed.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// A list with the service's status: {"response_err", "response_msg", "entries"}.
Value listResult(const KorvaneXML::Response& r, Value entries) {
  Value out = facade::statusResult(r);
  out.set("entries", std::move(entries));
  return out;
}

}  // namespace

// Entries of the array that are not texts are sent as empty ones, so the list keeps its length and
// order.
Value Korvane::downloadWhitePagesWithEmailAddresses(const Value& addresses) {
  return webCall(webClient(), [&](KorvaneXML& x) {
    return directory(x.DownloadWhitePages(createStringListFromArray(addresses)));
  });
}

Value Korvane::downloadWhitePagesWithSearch(const std::string& text, bool exactMatch) {
  // The results are personal data: only their number goes to the log.
  return webCall(webClient(), [&](KorvaneXML& x) {
    Value out = directory(x.DownloadWhitePages(text, exactMatch));
    DebugLog(<< "white-pages search: " << out["entries"].size() << " entries");
    return out;
  });
}

Value Korvane::downloadWhitePagesWithFirstName(const std::string& firstName, const std::string& lastName,
                                               const std::string& veltoNameOrSIPNumber, bool onlineOnly,
                                               bool exactMatch) {
  return webCall(webClient(), [&](KorvaneXML& x) {
    return directory(x.DownloadWhitePages(firstName, lastName, veltoNameOrSIPNumber, onlineOnly, exactMatch));
  });
}

// Joins two replies. The networks decide which entries exist, and the user's accounts only mark
// them as registered; an account whose type matches no network does not appear.
Value Korvane::retrieveFindFriendsNetworks() {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto networks = x.MetaImNetworks();
    if (!networks) return Value();
    // A missing account list is tolerated: the networks are still returned, with kRegistered false
    // on each.
    auto accounts = x.MetaImAccounts();
    Value entries = Value::List();
    for (const auto& n : *networks) {
      Value d = Value::Dict();
      // An empty text leaves its key out, so the application has to test for these keys.
      // kRegistered, in contrast, is set on each entry.
      auto setIf = [&d](const char* key, const std::string& text) {
        if (!text.empty()) d.set(key, text);
      };
      setIf("kNetwork", n.account_type);
      setIf("description", n.description);
      setIf("status", n.status);
      setIf("network_default_invite_message", n.network_default_invite_message);
      setIf("kNetworkImageUrl", n.network_image);
      d.set("kRegistered", false);
      // The sample name must be set before the accounts are searched, because a matching account
      // overwrites it. With sample "yourname" and account "user1" the entry ends with "user1" and
      // kRegistered true; without the account it keeps "yourname" and false.
      setIf("kNetworkUsername", n.sample_username);
      if (accounts) {
        // The search does not stop at a match, so of several accounts of one type the last gives
        // the user name.
        for (const auto& a : *accounts) {
          if (a.account_type == n.account_type) d.set("kNetworkUsername", a.username).set("kRegistered", true);
        }
      }
      entries.append(std::move(d));
    }
    // The status is that of the networks request; the accounts' status is not reported.
    return listResult(*networks, std::move(entries));
  });
}

// Uses the same service call as inviteFriends, but with an empty list of friends. Each friend
// found carries a nested list of connections.
Value Korvane::findFriendsOnNetwork(const std::string& network) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.FindFriends(network, KorvaneXML::StringList(), "");
    if (!r) {
      ErrLog(<< "findFriendsOnNetwork: NULL list");
      return Value();
    }
    Value entries = Value::List();
    for (const auto& f : *r) {
      Value friendDict = Value::Dict{{"jabberId", f.jid},
                                     {"kNetwork", f.network},
                                     {"kNetworkUsername", f.network_username},
                                     {"kNetworkNickname", f.network_nickname}};
      putPicture(friendDict, f.avatar);
      friendDict.set("kInvited", f.invited ? 1 : 0).set("kSelected", true);
      Value connections = Value::List();
      for (const auto& c : f.connections) {
        // Connections already on the roster or without an id are left out, which is why
        // kIsOnRoster can be a fixed 0 below.
        if (c.jabber_id.empty() || c.on_roster) continue;
        std::string jid = c.jabber_id;
        // Works on a copy and removes the five characters of the scheme in any letter case:
        // "XMPP:user@host" becomes "user@host".
        if (startsWithNoCase(jid, "xmpp:")) jid.erase(0, 5);
        Value cd = Value::Dict{{"kFullName", c.full_name}, {"jabberId", jid}, {"kSipUri", c.sip_uri}};
        putPicture(cd, c.avatar);
        // kNetworkId and kNetwork come from the friend, not the connection, and so tie the
        // connection to the friend it was found through.
        cd.set("kIsOnRoster", 0)
            .set("kDegreesOfSeperation", static_cast<int64_t>(c.degrees_of_separation))
            .set("kSelected", true)
            .set("kNetworkId", f.network_username)
            .set("kNetwork", f.network);
        connections.append(std::move(cd));
      }
      // Set even when no connection was kept; the application then finds an empty list.
      friendDict.set("kConnections", std::move(connections));
      entries.append(std::move(friendDict));
    }
    return listResult(*r, std::move(entries));
  });
}

// The parameters are Values so that a missing one can be told from an empty one: a non-string is
// refused before any request, an empty string is sent on.
Value Korvane::registerMetaImAccount(const Value& network, const Value& username, const Value& password) {
  if (!network.isString() || !username.isString()) {
    ErrLog(<< "registerMetaImAccount: missing parameter");
    return Value();
  }
  if (!password.isString()) {
    ErrLog(<< "registerMetaImAccount: strPassword is NULL");
    return Value();
  }
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.RegisterMetaImAccount(network.toString(), username.toString(), password.toString());
    if (!r) {
      ErrLog(<< "registerMetaImAccount: NULL response");
      return Value();
    }
    // kResponseCode is a text in either case: the service's error text if there is one, otherwise
    // the status number, so success without a text reads "0". Network and user name are the
    // caller's own values returned.
    return Value::Dict{{"kNetwork", network},
                       {"kNetworkUsername", username},
                       {"kResponseCode", r->error_text.empty() ? std::to_string(facade::statusCode(*r)) : r->error_text},
                       {"kMessage", facade::statusMessage(*r)}};
  });
}

// The reply is dropped and nothing is returned, so the caller does not learn whether the service
// removed the account.
void Korvane::unregisterMetaImAccount(const std::string& network, const std::string& username) {
  webCall(webClient(), [&](KorvaneXML& x) {
    x.UnregisterMetaImAccount(network, username);
    return Value();
  });
}

// Sends one request per invite and stops at the first failure, without taking back earlier ones.
// If the second of three fails, the first has been sent, the third is not tried and the result is
// false. An empty list gives true without a request.
bool Korvane::inviteFriends(const Value& invites) {
  KorvaneXML* xml = webClient();
  if (!xml || !invites.isList()) return false;
  try {
    for (const auto& invite : invites.toList()) {
      auto r = xml->FindFriends(invite["kNetwork"].toString(), createStringListFromArray(invite["kFriends"]),
                                invite["kMessage"].toString());
      if (!r) return false;
      const int32_t code = facade::statusCode(*r);
      if (code != 0) {
        ErrLog(<< "inviteFriends: Failed " << code);
        return false;
      }
      DebugLog(<< "inviteFriends: Success " << code);
    }
    return true;
  } catch (...) {
    return false;
  }
}

Value Korvane::tellFriends(const Value& recipients, const std::string& fromEmailAddress, const std::string& subject,
                           const std::string& body, const std::string& type, const std::string& veltoName,
                           const std::string& fullName) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.TellAFriend(fromEmailAddress, subject, body, type, veltoName, fullName,
                           createStringListFromArray(recipients));
    return r ? facade::statusResult(*r) : Value();
  });
}

Value Korvane::tzlNudge(const Value& users) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.ZTLNudge(createStringListFromArray(users));
    return r ? facade::statusResult(*r) : Value();
  });
}

// The id is split for the request, and the returned userId is put together again from the two
// parts, so it need not be spelled like the argument.
Value Korvane::getIsUserActive(const std::string& userId) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    // Kept as a named local because user and domain below are references taken from it.
    const Value id = parseUserID(userId);
    const std::string& user = id["user"].toString();
    const std::string& domain = id["domain"].toString();
    auto r = x.GetIsUserActive(user, domain);
    if (!r) return Value();
    Value out = facade::statusResult(*r);
    // False can mean an inactive user or a failed request; the status in the same dictionary tells
    // which.
    out.set("isActive", facade::statusCode(*r) == 0 && r->active).set("userId", userIdForUser(user, domain));
    return out;
  });
}

Value Korvane::searchConferenceRooms(const std::string& ownerName, const std::string& description) {
  return webCall(webClient(), [&](KorvaneXML& x) -> Value {
    auto r = x.SearchConferenceRooms(ownerName, description);
    if (!r) return Value();
    Value entries = Value::List();
    // Rooms are read only when the status is 0. With another status the application still gets
    // that status, together with an empty list.
    if (facade::statusCode(*r) == 0) {
      for (const auto& room : *r) {
        entries.append(Value::Dict{{"conference_id", room.id},
                                   {"owner", room.owner},
                                   {"description", room.description},
                                   {"room_type", room.room_type},
                                   {"room_visibility", room.visibility},
                                   {"is_default", room.default_room_for_user},
                                   {"date_active_epoch", room.date_active},
                                   {"date_expires_epoch", room.date_expires}});
      }
    }
    return listResult(*r, std::move(entries));
  });
}

}  // namespace korvane
