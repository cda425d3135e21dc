/*
 * Parses the account data lines of the configuration and keeps the state that the simulated web
 * service reads and changes. parseDataLine() checks each line against a table of directives, and
 * the constructor then sorts the checked lines into accounts, members, rooms, price lists and
 * faults. At run time answer() locks the shared state and passes a request to the family of
 * operations it belongs to. faultReply() locks separately and supplies a simulated failure, and a
 * stalled one waits until clearFault() or release() wakes it or a minute has passed.
 */
#include "testbed/service/SimulatorData.h"

#include <chrono>

#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"

namespace testbed {
namespace {

// The shape of one directive. With perUser the first word is split off into DataLine::user, and
// `fields` is the exact number of "|" separated fields after it. For "fault" that first word is an
// operation, and for "velto-name" it is the name itself.
struct Directive {
  const char* name;
  bool perUser;
  size_t fields;
};
// The counts must agree with the constructor, which indexes the fields without checking: "member"
// has 12, so f[11] is the last one read. Raise a count here before reading a further field there.
constexpr Directive kDirectives[] = {
    {"call", true, 8},           {"sms", true, 7},      {"alert", true, 5},         {"activity", true, 10},
    {"block", true, 3},          {"presence-block", true, 2}, {"voicemail-file", true, 5}, {"callin", true, 5},
    {"meta-account", true, 2},   {"friend", true, 5},   {"room", true, 4},          {"sms-price", false, 3},
    {"rate", false, 3},          {"member", false, 12}, {"captcha-skip", false, 1},      {"offline", false, 3},
    {"velto-name", true, 0},     {"fault", true, 1},
};

// Keeps empty fields, so "a||b" gives three. Even empty text gives one empty field.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t bar = text.find('|', pos);
    out.push_back(text.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
    if (bar == std::string::npos) break;
    pos = bar + 1;
  }
  return out;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::optional<SimFault> simFaultNamed(const std::string& name) {
  if (name == "malformed") return SimFault::kMalformed;
  if (name == "missing-data") return SimFault::kMissingData;
  if (name == "service-error") return SimFault::kServiceError;
  if (name == "empty") return SimFault::kEmpty;
  if (name == "http-error") return SimFault::kHttpError;
  if (name == "stall") return SimFault::kStall;
  return std::nullopt;
}

// Adds to `out` only when it returns kOk. kNotData leaves `why` alone, so the caller can report an
// unknown directive itself.
DataParse parseDataLine(const std::string& directive, const std::string& rest, std::vector<DataLine>& out,
                        std::string& why) {
  const Directive* d = nullptr;
  for (const auto& k : kDirectives) {
    if (directive == k.name) d = &k;
  }
  if (!d) return DataParse::kNotData;
  DataLine line;
  line.directive = directive;
  std::string text = trim(rest);
  if (d->perUser) {
    size_t blank = text.find_first_of(" \t");
    // Without a blank, find_first_of() gives npos and substr() takes the whole text as the user.
    line.user = text.substr(0, blank);
    text = blank == std::string::npos ? std::string() : trim(text.substr(blank));
    if (line.user.empty()) {
      why = directive + " needs an account";
      return DataParse::kBad;
    }
  }
  // A directive without fields must skip the split, whose single empty field would fail the count
  // check below.
  if (d->fields > 0) line.fields = splitFields(text);
  if (directive == "fault") {
    // A fault's text is taken whole instead of split, and its name is checked here because the
    // constructor dereferences the result of simFaultNamed().
    line.fields = {text};
    if (!simFaultNamed(text)) {
      why = "fault needs malformed, missing-data, service-error, empty, http-error or stall";
      return DataParse::kBad;
    }
  } else if (line.fields.size() != d->fields) {
    why = directive + " needs " + std::to_string(d->fields) + " fields separated by |";
    return DataParse::kBad;
  }
  out.push_back(std::move(line));
  return DataParse::kOk;
}

// Relies on lines that passed parseDataLine(), which guarantees the field counts. It takes no
// lock, as no other thread can hold the object yet.
SimulatorData::SimulatorData(const std::vector<DataLine>& lines) {
  for (const auto& l : lines) {
    const auto& f = l.fields;
    const std::string& d = l.directive;
    if (d == "fault") {
      // A later line for the same operation replaces the earlier fault.
      mFaults[l.user] = *simFaultNamed(f[0]);
      continue;
    }
    if (d == "sms-price") { mSmsPrices.push_back(f); continue; }
    if (d == "rate") { mRates.push_back(f); continue; }
    if (d == "captcha-skip") { mCaptchaSkip = f[0]; continue; }
    if (d == "offline") { mOffline[f[0]] = {f[1], f[2]}; continue; }
    if (d == "member") {
      mMembers.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]});
      continue;
    }
    if (d == "velto-name") { mTakenNames.push_back(l.user); continue; }
    if (d == "room") {
      Room room;
      room.id = f[0];
      room.owner = l.user;
      room.description = f[1];
      room.type = f[2];
      room.visibility = f[3];
      room.isDefault = "0";
      mRooms.push_back(room);
      continue;
    }
    // Reached only by directives that belong to an account; the first such line creates it.
    Account& a = mAccounts[l.user];
    if (d == "call") {
      // The leading "0" makes an empty time read as 0, where std::stoul() would throw; "0120" is
      // still read as decimal 120.
      a.calls.push_back({f[0], f[1], f[2], static_cast<uint32_t>(std::stoul("0" + f[3])), f[4], f[5], f[6], f[7]});
    } else if (d == "sms") {
      Sms s;
      s.id = f[0];
      s.time = static_cast<uint32_t>(std::stoul("0" + f[1]));
      s.toNumber = f[2];
      s.toJid = f[3];
      s.length = std::atoi(f[4].c_str());
      s.price = f[5];
      s.state = f[6];
      a.sms.push_back(s);
    } else if (d == "alert") {
      a.alerts.push_back({f[0], f[1], f[2], f[3], f[4]});
    } else if (d == "activity") {
      a.activity.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
    } else if (d == "block") {
      a.blocked.push_back({f[0], f[1], f[2]});
      // Seeding a blocked user also switches blocking on.
      a.blockingOn = true;
    } else if (d == "presence-block") {
      a.presenceBlocked.push_back({f[0], f[1]});
    } else if (d == "voicemail-file") {
      a.voicemailFiles.push_back({f[0], f[1], f[2], f[3], f[4]});
    } else if (d == "callin") {
      a.callIns.push_back({f[0], f[1], f[2], f[3], f[4]});
    } else if (d == "meta-account") {
      a.metaAccounts.push_back({f[0], f[1], ""});
    } else if (d == "friend") {
      a.friends.push_back({f[0], f[1], f[2], f[3], f[4]});
    }
  }
}

// The caller must hold mMutex. An unknown user gets a fresh, empty account.
SimulatorData::Account& SimulatorData::accountLocked(const std::string& user) { return mAccounts[user]; }

// Returns a copy made under the lock. Unlike accountLocked() it does not create an account: an
// unknown user gives an empty one that is not stored.
SimulatorData::Account SimulatorData::account(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mAccounts.find(user);
  return it == mAccounts.end() ? Account() : it->second;
}

std::vector<SimulatorData::Room> SimulatorData::rooms() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRooms;
}

// Wakes nobody: a request already stalled on this operation waits for the entry to disappear, not
// for a different fault.
void SimulatorData::setFault(const std::string& operation, SimFault fault) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFaults[operation] = fault;
}

void SimulatorData::clearFault(const std::string& operation) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults.erase(operation);
  }
  // Notified after the lock is released, so that a woken waiter can take the mutex at once and see
  // the entry gone.
  mStallCv.notify_all();
}

void SimulatorData::release() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Nothing here sets this back, so after release() a stall fault no longer waits.
    mReleased = true;
  }
  mStallCv.notify_all();
}

// Takes mMutex itself, so it must not be called from a family method running under answer(). An
// empty result means the operation has no fault.
std::optional<HttpReply> SimulatorData::faultReply(const std::string& operation) {
  std::unique_lock<std::mutex> lock(mMutex);
  auto it = mFaults.find(operation);
  if (it == mFaults.end()) return std::nullopt;
  HttpReply r;
  switch (it->second) {
    case SimFault::kMalformed:
      // Deliberately cut off inside the closing tag, so that it is not well-formed XML.
      r.body = "<xml><data><err>0</err></data";
      return r;
    case SimFault::kMissingData:
      // Well-formed and with err 0, but the status lies in "notdata" and there is no data element.
      return simxml::document(simxml::wrap("notdata", simxml::status(0, "")));
    case SimFault::kServiceError:
      // The service's refusal, and nothing else, directly in data.
      return simxml::data(simxml::status(9, "Simulated refusal"));
    case SimFault::kEmpty:
      return r;
    case SimFault::kHttpError:
      r.status = 500;
      r.body = "Internal Server Error\n";
      return r;
    case SimFault::kStall:
      // wait_for() gives up the mutex while it waits, so other operations go on. The condition
      // looks the operation up again because clearFault() may have erased the entry `it` points
      // to. Whether woken or timed out, the request then gets the reply with an empty body.
      mStallCv.wait_for(lock, std::chrono::minutes(1), [&] { return mReleased || !mFaults.count(operation); });
      return r;
  }
  return r;
}

// Holds the lock for the whole operation, so each family sees and changes the data as one step.
// The order of the tests matters, since some operations are picked by full name before their class
// is looked at.
std::optional<HttpReply> SimulatorData::answer(const std::string& user, const LoggedRequest& r) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Creates the account if needed, even when no family answers the operation.
  Account& a = accountLocked(user);
  const std::string group = r.param("class");
  if (group == "cdrs") return calls(a, r);
  // Must come before the "tellafriend" class below, as sendSms belongs to the SMS family despite
  // its prefix.
  if (group == "sms" || r.operation == "tellafriend/sendSms") return sms(user, a, r);
  if (group == "settings" || group == "phonebook") {
    // Returns only a real answer; other operations of these two classes go on to accountOps().
    if (auto reply = settings(a, r)) return reply;
  }
  if (group == "velto_alerts" || r.operation == "balance/getActivity") return notices(a, r);
  if (auto reply = accountOps(user, a, r)) return reply;
  if (group == "metaIM") return networks(user, a, r);
  if (group == "conference") return conference(user, r);
  if (group == "findafriend" || group == "tellafriend" || group == "whitepages") return friends(user, a, r);
  return std::nullopt;
}

}  // namespace testbed
