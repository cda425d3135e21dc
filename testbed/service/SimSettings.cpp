// The simulator's settings (voicemail, forwarding, hunting, call blocking),
// presence blocking, alerts and activity.
#include "base/Digest.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {
namespace {

using simxml::status;
using simxml::tag;
using simxml::wrap;

// Every outcome of the voicemail operation, refusals included, is answered with the account's
// current settings, so the caller sees what is in force after the request.
HttpReply voicemailReply(const SimulatorData::Account& a, int err, const std::string& msg) {
  const auto& v = a.voicemail;
  SimulatorData::VoicemailFile greeting;
  // The settings store only the greeting's audio name; its title, description and SIP data are
  // looked up in the account's file list. If several files share the name, the last one counts.
  for (const auto& f : a.voicemailFiles) {
    if (f.audio == v.audio) greeting = f;
  }
  // Set again after the search so that the stored name is still reported when no file matched and
  // `greeting` stayed empty.
  greeting.audio = v.audio;
  const std::string options =
      tag("audio_file", greeting.audio) + tag("sip_uri", greeting.sipUri) + tag("title", greeting.title) +
      tag("description", greeting.description) + tag("record_sip", greeting.recordSip) +
      tag("vm_record_found", v.on ? "1" : "0") + tag("vm2sms_record_found", v.smsOn ? "1" : "0") +
      tag("email_address", v.email) + tag("sms_address", v.smsAddress) +
      tag("attach_vcard", v.attachVcard ? "YES" : "NO") + tag("attachment_format", v.attachmentFormat) +
      tag("email_format", v.emailFormat);
  return simxml::data(wrap("voicemail", status(err, msg) + wrap("options", options)));
}

// Serves forwarding and hunting alike; the container and prefix make the difference. With prefix
// "cf" the elements are cf_record_found and cf_record, and the record is left out while the
// routing is off.
HttpReply routingReply(const SimulatorData::Routing& r, const char* container, const char* prefix, int err,
                       const std::string& msg) {
  const std::string record =
      tag("alt_velto_name", "") + tag("alt_number", r.number) + tag("alt_number_formatted", "+" + r.number);
  return simxml::data(wrap(container, status(err, msg) + tag(std::string(prefix) + "_record_found", r.on ? "1" : "0") +
                                          (r.on ? wrap(std::string(prefix) + "_record", record) : std::string())));
}

// Switches a routing twin on with a number, or off.
HttpReply updateRouting(SimulatorData::Routing& routing, const LoggedRequest& r, const char* container,
                        const char* prefix) {
  // `add` is looked at before the delete parameter, so it wins when both are 1. With neither, the
  // request is a plain read and the state stays as it is.
  if (r.param("add") == "1") {
    // Checked before anything is changed, so a refused request leaves the earlier number and
    // switch in place.
    if (r.param("alt_number").empty()) return routingReply(routing, container, prefix, 14, "A number is required");
    routing.on = true;
    routing.number = r.param("alt_number");
  } else if (r.param(std::string(prefix) + "_delete") == "1") {
    routing.on = false;
    routing.number.clear();
  }
  return routingReply(routing, container, prefix, 0, "");
}

// Refusals carry the full list too, as do successful changes.
HttpReply blockingReply(const SimulatorData::Account& a, int err, const std::string& msg) {
  std::string users;
  std::string all;
  for (const auto& b : a.blocked) {
    users += wrap("blocked_user", tag("blocked_username", b.user) + tag("formatted_blocked_user", b.formatted) +
                                      tag("velto_name", b.name));
    // The checksum runs over the user names in list order, each followed by ";": alice and bob
    // give "alice;bob;". It therefore changes with the order of the list, but not with blockingOn
    // or the display names.
    all += b.user + ";";
  }
  return simxml::data(wrap("callBlocking", status(err, msg) + tag("call_blocking_on", a.blockingOn ? "1" : "0") +
                                               tag("md5checksum", base::md5Hex(all)) + users));
}

bool knownFormat(const std::string& value, std::initializer_list<const char*> table) {
  for (const char* t : table) {
    if (value == t) return true;
  }
  return false;
}

}  // namespace

// Reads and changes the settings of `a` under the lock held by answer(). An empty result is not a
// failure: answer() then offers the operation to accountOps().
std::optional<HttpReply> SimulatorData::settings(Account& a, const LoggedRequest& r) {
  const std::string& op = r.operation;
  if (op == "settings/getVoicemail") {
    auto& v = a.voicemail;
    // One operation both reads and writes. Only the presence of vm_on or vm_off, not its value,
    // makes the request a change.
    if (!r.count("vm_on") && !r.count("vm_off")) return voicemailReply(a, 0, "");
    // All refusals come before the first assignment to `v`, so a bad request never saves half of
    // its settings. An empty format is refused as well.
    if (!knownFormat(r.param("attachment_format"), {"wav"}) || !knownFormat(r.param("email_format"), {"txt", "html"})) {
      return voicemailReply(a, 13, "Unknown format");
    }
    // The greeting may only be one of the account's own files. Without the parameter the current
    // greeting stays.
    if (r.count("voicemail_file")) {
      bool known = false;
      for (const auto& f : a.voicemailFiles) known = known || f.audio == r.param("voicemail_file");
      if (!known) return voicemailReply(a, 12, "No such greeting");
      v.audio = r.param("voicemail_file");
    }
    // The value of vm_on alone decides; vm_off merely marks the request as a change. A request
    // with just vm_off therefore switches voicemail off.
    v.on = r.param("vm_on") == "1";
    // The address is kept when the parameter is missing, and cleared when it is sent empty.
    if (r.count("email_address")) v.email = r.param("email_address");
    v.smsOn = r.param("sms_on") == "1";
    // Switching SMS off forgets the address, so it has to be sent again when SMS is switched on
    // later.
    v.smsAddress = v.smsOn ? r.param("sms_address") : std::string();
    v.attachVcard = r.param("attach_vcard") == "YES";
    v.attachmentFormat = r.param("attachment_format");
    v.emailFormat = r.param("email_format");
    return voicemailReply(a, 0, "Voicemail settings saved");
  }
  if (op == "settings/getVoicemailFileList") {
    std::string files;
    for (const auto& f : a.voicemailFiles) {
      files += wrap("file", tag("audio_file", f.audio) + tag("sip_uri", f.sipUri) + tag("title", f.title) +
                                tag("description", f.description) + tag("record_sip", f.recordSip));
    }
    return simxml::data(status(0, "") + wrap("voicemail_files", files));
  }
  if (op == "settings/getCallForwarding") return updateRouting(a.forwarding, r, "callForwarding", "cf");
  if (op == "settings/getCallHunting") return updateRouting(a.hunting, r, "callHunting", "ch");
  if (op == "settings/getCallBlocking") {
    const std::string user = r.param("block_username");
    // Adding takes precedence over deleting, and both over the on/off switch below, since each of
    // these branches returns.
    if (r.param("addToList") == "1") {
      if (user.empty()) return blockingReply(a, 16, "A user is required");
      for (const auto& b : a.blocked) {
        if (b.user == user) return blockingReply(a, 15, "Already blocked");
      }
      // The user name also serves as the formatted name, and the display name stays empty. This
      // does not switch blocking on, whereas a seeded "block" line does.
      a.blocked.push_back({user, user, ""});
      return blockingReply(a, 0, "Blocked");
    }
    if (r.param("delFromList") == "1") {
      // Removes the first match and returns at once, because erase() invalidates the iterator the
      // loop would go on with.
      for (auto it = a.blocked.begin(); it != a.blocked.end(); ++it) {
        if (it->user == user) {
          a.blocked.erase(it);
          return blockingReply(a, 0, "Unblocked");
        }
      }
      return blockingReply(a, 16, "Not blocked");
    }
    // When both parameters are 1, the delete is applied last and blocking ends up off. With
    // neither, the list is simply read.
    if (r.param("callblock_add") == "1") a.blockingOn = true;
    if (r.param("callblock_delete") == "1") a.blockingOn = false;
    return blockingReply(a, 0, "");
  }
  if (op == "phonebook/getPresenceBlocked") {
    std::string users;
    // Each blocked user gets a "users" element of its own, directly beside the status; there is no
    // enclosing list element.
    for (const auto& p : a.presenceBlocked) {
      users += wrap("users", tag("blocked_username", p.user) + tag("type", p.type));
    }
    return simxml::data(wrap("presenceBlocked", status(0, "") + users));
  }
  if (op == "phonebook/addPresenceBlocked") {
    const std::string user = r.param("blocked_user");
    if (user.empty()) return simxml::data(wrap("presenceBlocked", status(16, "A user is required")));
    // A second entry for the same user is refused whatever type the existing one has. New entries
    // are given the type "block".
    for (const auto& p : a.presenceBlocked) {
      if (p.user == user) return simxml::data(wrap("presenceBlocked", status(15, "Already blocked")));
    }
    a.presenceBlocked.push_back({user, "block"});
    return simxml::data(wrap("presenceBlocked", status(0, "Blocked")));
  }
  if (op == "phonebook/removePresenceBlocked") {
    // Clearing everything takes precedence over a single name and succeeds even when the list is
    // already empty.
    if (r.param("remove_all_users") == "1") {
      a.presenceBlocked.clear();
      return simxml::data(wrap("presenceBlocked", status(0, "Unblocked all")));
    }
    for (auto it = a.presenceBlocked.begin(); it != a.presenceBlocked.end(); ++it) {
      if (it->user == r.param("blocked_user")) {
        a.presenceBlocked.erase(it);
        return simxml::data(wrap("presenceBlocked", status(0, "Unblocked")));
      }
    }
    return simxml::data(wrap("presenceBlocked", status(16, "Not blocked")));
  }
  return std::nullopt;
}

// Answers the alert operations and the activity list. answer() returns this result directly, so
// unlike with settings() an empty one is not passed on to another family.
std::optional<HttpReply> SimulatorData::notices(Account& a, const LoggedRequest& r) {
  const std::string& op = r.operation;
  if (op == "velto_alerts/getAll") {
    const std::string filter = r.param("status");
    std::string alerts;
    for (const auto& al : a.alerts) {
      // "*" lets every alert through; any other filter must equal the status exactly. An empty
      // filter thus finds only alerts with an empty status.
      if (filter != "*" && filter != al.status) continue;
      alerts += wrap("message", tag("message", al.message) + tag("message_md5", al.md5) + tag("status", al.status) +
                                    tag("priority", al.priority) + tag("subject", al.subject));
    }
    return simxml::data(wrap("velto_alerts", status(0, "") + alerts));
  }
  // Both operations share the search by md5, a key taken as seeded and not computed from the
  // message here. The first match is handled and the loop left, which also keeps the erased
  // iterator from being used again.
  if (op == "velto_alerts/markAsRead" || op == "velto_alerts/deleteMsg") {
    for (auto it = a.alerts.begin(); it != a.alerts.end(); ++it) {
      if (it->md5 != r.param("messageMd5")) continue;
      if (op == "velto_alerts/deleteMsg") {
        a.alerts.erase(it);
      } else {
        it->status = "READ";
      }
      return simxml::data(wrap("velto_alerts", status(0, "Done")));
    }
    return simxml::data(wrap("velto_alerts", status(17, "No such alert")));
  }
  if (op == "balance/getActivity") {
    std::string events;
    for (const auto& e : a.activity) {
      // Month and year are compared as text, so "3" does not find an event seeded with "03".
      if (e.month != r.param("month") || e.year != r.param("year")) continue;
      events += wrap("event", tag("activity_id", e.id) + tag("date", e.date) + tag("time", e.time) +
                                  tag("duration", e.duration) + tag("description", e.description) +
                                  tag("dest_number", e.dest) + tag("orig_number", e.orig) + tag("amount", e.amount));
    }
    // The two nested elements share a name: the outer "activity" holds the status, the inner one
    // the events.
    return simxml::data(wrap("activity", status(0, "") + wrap("activity", events)));
  }
  return std::nullopt;
}

}  // namespace testbed
