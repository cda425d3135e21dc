// The simulator's call record (cdrs) and SMS (sms, tellafriend/sendSms).
#include <ctime>

#include "base/Digest.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {
namespace {

using simxml::status;
using simxml::tag;
using simxml::wrap;

std::string utcText(uint32_t t) {
  std::time_t tt = t;
  std::tm tm{};
  // gmtime_r fills the local tm. Plain gmtime would use a buffer shared by the server's threads. A
  // time of 86400 gives "1970-01-02 00:00:00".
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Hours, minutes and seconds, two digits each, as the service writes a duration.
std::string durationText(const std::string& secs) {
  // Text without leading digits counts as 0 and gives "00:00:00". 3725 seconds give 1, 62 % 60 = 2
  // and 5, so "01:02:05". Hours are not wrapped at a day: 90000 gives "25:00:00".
  int s = std::atoi(secs.c_str());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

// "UNDELETED" is a filter for listings, not a state a record can have, so it is refused here;
// sms/markSms translates it before asking.
bool knownReadState(const std::string& s) { return s == "UNREAD" || s == "READ" || s == "DELETED"; }

// A missing or non-numeric parameter becomes 0. The callers rely on this: a limit of 0 means no
// limit.
uint32_t number(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)); }

// The simulator's peers are phone numbers: the call address is the number
// itself (what a dial string of it is matched against), not a SIP address.
std::string callElement(const SimulatorData::Call& c) {
  // The other types, such as DIALED and TOLL, count as outgoing, which sets callin to 0 and
  // callout to 1.
  const bool incoming = c.type == "RECEIVED" || c.type == "MISSED";
  return wrap("call", tag("dialog_id", c.dialogId) + tag("type", c.type) + tag("callin", incoming ? "1" : "0") +
                          tag("callout", incoming ? "0" : "1") + tag("read_state", c.state) + tag("subject", "") +
                          tag("start_time", utcText(c.time)) +
                          tag("start_time_unix_timestamp", std::to_string(c.time)) +
                          tag("start_time_local", utcText(c.time)) + tag("duration_secs", c.durationSecs) +
                          tag("duration_string", durationText(c.durationSecs)) + tag("needs_refreshing", "0") +
                          tag("sipmin_duration_secs", c.durationSecs) +
                          tag("sipmin_duration_string", durationText(c.durationSecs)) +
                          tag("sipmin_charge", c.charge) + tag("remote_call_address", c.number) +
                          tag("remote_number", c.number) + tag("remote_domain", "velto.test") +
                          tag("remote_number_formatted", "+" + c.number) + tag("remote_velto", "") +
                          tag("remote_full_name", c.fullName) + tag("remote_country_code", "") +
                          tag("remote_country_name", ""));
}

// An entry of a history by type; the index counts within the reply.
std::string historyEntry(const SimulatorData::Call& c, size_t index) {
  const bool incoming = c.type == "RECEIVED" || c.type == "MISSED";
  return wrap("call", tag("index", std::to_string(index)) + tag("dest_domain", "velto.test") + tag("name", c.fullName) +
                          tag(incoming ? "from_uri" : "to_uri", "sip:" + c.number + "@velto.test") +
                          tag("number_formatted", "+" + c.number) + tag("time_of_call", utcText(c.time)) +
                          tag("timestamp", std::to_string(c.time)) + tag("length_of_call", c.durationSecs) +
                          tag("subject", ""));
}

// The message text is kept in the record but not listed; a reader of the history sees its length
// only.
std::string smsElement(const std::string& user, const SimulatorData::Sms& s) {
  return wrap("sms", tag("message_id", s.id) + tag("timestamp_utc", utcText(s.time)) +
                         tag("timestamp", std::to_string(s.time)) + tag("to_number", s.toNumber) +
                         tag("to_jid", s.toJid) + tag("username", user) + tag("domain", "velto.test") +
                         tag("length", std::to_string(s.length)) + tag("balance_deducted", s.price) +
                         tag("read_state", s.state));
}

}  // namespace

// Chooses by the "proc" parameter, not by r.operation as sms() does. An unknown proc gives
// std::nullopt.
std::optional<HttpReply> SimulatorData::calls(Account& a, const LoggedRequest& r) {
  const std::string op = r.param("proc");
  if (op == "getPhoneCallList") {
    const bool undeleted = r.param("readState") == "UNDELETED";
    const std::string id = r.param("dialog_id");
    const bool after = r.count("afterDate") != 0;
    const uint32_t afterTime = number(r.param("afterDate"));
    const uint32_t limit = number(r.param("limit"));
    std::string out;
    uint32_t n = 0;
    for (const auto& c : a.calls) {
      if (undeleted && c.state == "DELETED") continue;
      if (r.count("dialog_id") && c.dialogId != id) continue;
      // Strictly later: with afterDate 1000 a call at 1000 is left out, so a client can send the
      // time of the newest call it holds and get only newer ones.
      if (after && c.time <= afterTime) continue;
      // Tested after the filters, so skipped calls do not use up the limit. With limit 2 the reply
      // holds the first two matching calls in stored order.
      if (limit > 0 && n == limit) break;
      out += callElement(c);
      ++n;
    }
    return simxml::data(wrap("call_list", status(0, "") + out));
  }
  if (op == "markPhoneCall") {
    const std::string state = r.param("newState");
    // Refused before the loops, so an unknown state leaves the calls unchanged.
    if (!knownReadState(state)) return simxml::data(wrap("call_list", status(5, "Unknown state")));
    std::string out;
    // A dialog_id selects by id alone and the date and type are ignored. Without one, the calls up
    // to a date are marked, optionally of one type.
    if (r.count("dialog_id")) {
      for (auto& c : a.calls) {
        if (c.dialogId == r.param("dialog_id")) {
          c.state = state;
          out += callElement(c);
        }
      }
      // Each match adds an element, so empty output means the id was not found. The branch by date
      // has no such error: no match there is status 0 with an empty list.
      if (out.empty()) return simxml::data(wrap("call_list", status(4, "No such call")));
    } else {
      const uint32_t until = number(r.param("beforeEqualDate"));
      const std::string type = r.param("type");
      for (auto& c : a.calls) {
        // The bound is inclusive: beforeEqualDate 1000 marks a call at 1000 and leaves one at
        // 1001. A missing date reads as 0.
        if (c.time > until || (r.count("type") && c.type != type)) continue;
        // Deleting is only a state: the call stays in a.calls and can be marked READ again later.
        c.state = state;
        out += callElement(c);
      }
    }
    return simxml::data(wrap("call_list", status(0, "") + out));
  }
  struct Kind {
    const char* op;
    const char* type;  // nullptr: every type
  };
  static const Kind kinds[] = {{"allCallsHistory", nullptr},
                               {"receivedCallsHistory", "RECEIVED"},
                               {"missedCallsHistory", "MISSED"},
                               {"dialedCallsHistory", "DIALED"},
                               {"tollCallsHistory", "TOLL"}};
  // This order is also the order of the sections in the reply, and so of the indexes.
  static const std::pair<const char*, const char*> sections[] = {
      {"RECEIVED", "receivedCalls"}, {"MISSED", "missedCalls"}, {"DIALED", "dialedCalls"}, {"TOLL", "tollCalls"}};
  for (const auto& k : kinds) {
    if (op != k.op) continue;
    std::string ids;
    for (const auto& c : a.calls) {
      // The checksum covers the ids of the undeleted calls the operation selects: ids 7 and 12
      // give "7;12;". The separator keeps 1 and 23 apart from 12 and 3. Adding or deleting a call
      // changes it; marking one as read does not.
      if (c.state != "DELETED" && (!k.type || c.type == k.type)) ids += c.dialogId + ";";
    }
    const std::string checksum = base::md5Hex(ids);
    std::string out;
    // The client sends the checksum it holds. If it still matches, the reply carries the checksum
    // without any section; a missing parameter does not match, so the lists are sent.
    if (r.param("md5only") != checksum) {
      // Declared outside the section loop so that the index runs on: after two received calls, at
      // 0 and 1, the first missed call gets 2.
      size_t index = 0;
      for (const auto& [type, element] : sections) {
        // A history of one type writes its own section alone; allCallsHistory writes all four,
        // empty ones included. The std::string makes this compare text, not pointers.
        if (k.type && std::string(k.type) != type) continue;
        std::string entries;
        for (const auto& c : a.calls) {
          if (c.state != "DELETED" && c.type == type) entries += historyEntry(c, index++);
        }
        out += wrap(element, entries);
      }
    }
    return simxml::data(wrap("cdr", status(0, "") + tag("md5checksum", checksum) + out));
  }
  return std::nullopt;
}

std::optional<HttpReply> SimulatorData::sms(const std::string& user, Account& a, const LoggedRequest& r) {
  const std::string op = r.operation;
  if (op == "sms/getSmsHistory") {
    // The mere presence of md5only, whatever its value, switches off the UNDELETED filter, so
    // deleted messages are listed too. The id, date and limit still apply.
    const bool whole = r.count("md5only") != 0;
    const bool undeleted = r.param("readState") == "UNDELETED";
    const bool after = r.count("afterDate") != 0;
    const uint32_t afterTime = number(r.param("afterDate"));
    const uint32_t limit = number(r.param("limit"));
    std::string out;
    uint32_t n = 0;
    for (const auto& s : a.sms) {
      if (!whole && undeleted && s.state == "DELETED") continue;
      if (r.count("message_id") && s.id != r.param("message_id")) continue;
      if (after && s.time <= afterTime) continue;
      if (limit > 0 && n == limit) break;
      out += smsElement(user, s);
      ++n;
    }
    return simxml::data(status(0, "") + wrap("smsHistory", out));
  }
  if (op == "sms/markSms") {
    std::string state = r.param("newState");
    // Restoring a deleted message makes it READ. This must come before the check, since
    // knownReadState() refuses "UNDELETED".
    if (state == "UNDELETED") state = "READ";
    if (!knownReadState(state)) return simxml::data(status(5, "Unknown state"));
    int marked = 0;
    for (auto& s : a.sms) {
      const bool hit = r.count("message_id") ? s.id == r.param("message_id")
                                             : s.time <= number(r.param("beforeEqualDate"));
      if (!hit) continue;
      s.state = state;
      ++marked;
    }
    // Only a request by id can fail this way; one by date that hits nothing answers status 0 with
    // "Marked 0".
    if (marked == 0 && r.count("message_id")) return simxml::data(status(4, "No such message"));
    return simxml::data(status(0, "Marked " + std::to_string(marked)));
  }
  if (op == "tellafriend/sendSms") {
    const std::string to = r.param("toNumber");
    const std::vector<std::string>* price = nullptr;
    for (const auto& p : mSmsPrices) {
      // The longest prefix sets the price, as in balance/getRate: with "49" and "4917" in the
      // table, 49171234 is priced by "4917".
      if (to.compare(0, p[0].size(), p[0]) == 0 && (!price || p[0].size() > (*price)[0].size())) price = &p;
    }
    if (!price) return simxml::document(wrap("data", status(6, "No route to this number")));
    const std::string session = wrap("sessionData", tag("mobile", "+" + to) + tag("first_name", user));
    const std::string priced = tag("iso_code", (*price)[1]) + tag("smsPrice", (*price)[2]) + tag("promotionalSMS", "0");
    // A price query returns before the record is made, so it stores nothing and uses up neither an
    // id nor a clock step.
    if (r.param("priceOnly") == "1") {
      return simxml::document(wrap("data", status(0, "") + tag("error", "0") + priced) + session);
    }
    const std::string text = r.param("message");
    if (text.empty()) {
      // Accepted as a request, refused as an SMS.
      return simxml::document(wrap("data", tag("err", "0") + tag("error", "3") + tag("msg", "Empty message")) +
                              session);
    }
    Sms s;
    // The counter also numbers conference rooms, so a message and a room made here do not share an
    // id.
    s.id = std::to_string(++mNextId);
    // The clock moves one step per message, so two messages sent in a row get different times and
    // afterDate can separate them.
    s.time = ++mClock;
    s.toNumber = to;
    s.toJid = r.param("toJid");
    // Counts bytes, not characters: a UTF-8 "é" adds 2.
    s.length = static_cast<int>(text.size());
    s.price = (*price)[2];
    s.state = "READ";
    s.text = text;
    a.sms.push_back(s);
    return simxml::document(wrap("data", tag("err", "0") + tag("msg", "Message sent") + tag("error", "0") + priced) +
                            session);
  }
  return std::nullopt;
}

}  // namespace testbed
