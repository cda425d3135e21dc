// The simulator's account data (call-in numbers, rates, user names, offline
// availability) and the accounts on other networks.
#include "testbed/service/ServiceSimulator.h"
#include "testbed/service/SimXml.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {
namespace {

using simxml::status;
using simxml::tag;
using simxml::wrap;

// The match is exact and case-sensitive: "icq" passes, while "ICQ" makes metaIM/registerNetwork
// answer status 19.
bool knownNetwork(const std::string& n) { return n == "icq" || n == "msn"; }

}  // namespace

// An operation not handled here gives std::nullopt, which the caller can tell from a refusal: a
// refusal is a reply with a non-zero status.
std::optional<HttpReply> SimulatorData::accountOps(const std::string& user, Account& a, const LoggedRequest& r) {
  (void)user;
  const std::string& op = r.operation;
  if (op == "callin/getCallIn") {
    std::string aliases;
    for (const auto& c : a.callIns) {
      aliases += wrap("alias", tag("formatted_number", c.formatted) + tag("country_code", c.countryCode) +
                                   tag("location", c.location) + tag("expires", c.expires) +
                                   tag("renew_link", c.renew));
    }
    return simxml::data(wrap("aliases", status(0, "") + aliases));
  }
  if (op == "balance/getRate") {
    std::string rates;
    // Walks the raw pairs because a request may repeat "to", while param() gives just the first
    // value. Rates come out in request order; one number without a rate ends the whole reply with
    // status 8 and drops the rates collected so far.
    for (const auto& [key, to] : r.params) {
      if (key != "to") continue;
      const std::vector<std::string>* best = nullptr;
      for (const auto& rate : mRates) {
        // The longest matching prefix wins, whatever the table order: with prefixes "1" and
        // "1212", the number 12125550100 gets the "1212" rate. Between equal prefixes the strict >
        // keeps the earlier one.
        if (to.compare(0, rate[0].size(), rate[0]) == 0 && (!best || rate[0].size() > (*best)[0].size())) best = &rate;
      }
      if (!best) return simxml::data(wrap("callOutRate", status(8, "No rate for " + to)));
      rates += wrap("rate", tag("cost_per_minute", (*best)[2]) + tag("country", (*best)[1]) + tag("to", to));
    }
    return simxml::data(wrap("callOutRate", status(0, "") + rates));
  }
  if (op == "settings/setVeltoName") {
    const std::string name = r.param("newName");
    if (r.param("uniqueId").empty()) return simxml::data(status(11, "The device is not known"));
    // An empty name counts as taken and gets status 10 too. With mNextId at 1042, the suggestions
    // for "lobby" are "lobby1" and "lobby_42"; the counter is read here, not advanced.
    bool taken = name.empty();
    for (const auto& t : mTakenNames) taken = taken || t == name;
    for (const auto& m : mMembers) taken = taken || m.user == name;
    if (taken) {
      return simxml::data(status(10, "That name is taken") + tag("suggested", name + "1") +
                          tag("suggested", name + "_" + std::to_string(mNextId % 100)));
    }
    a.veltoName = name;
    // Recording the name makes a second request for it fail, even from the same account.
    mTakenNames.push_back(name);
    return simxml::data(status(0, "Name changed"));
  }
  if (op == "user_info/offlineAvailability") {
    auto it = mOffline.find(r.param("queryJid"));
    if (it == mOffline.end()) return simxml::data(status(60100, "No such user"));
    // The stored flags are passed on as they are; in the texts, a value other than "1" reads as
    // not reachable.
    return simxml::data(status(0, "") +
                        wrap("offlineAvailability", tag("email", it->second[0]) + tag("sms", it->second[1])) +
                        wrap("offLineAvailabilityStatusText",
                             tag("email", it->second[0] == "1" ? "Reachable by e-mail" : "No e-mail") +
                                 tag("sms", it->second[1] == "1" ? "Reachable by SMS" : "No SMS")));
  }
  return std::nullopt;
}

std::optional<HttpReply> SimulatorData::networks(const std::string& user, Account& a, const LoggedRequest& r) {
  (void)user;
  const std::string& op = r.operation;
  if (op == "metaIM/listRegistered") {
    std::string accounts;
    for (const auto& m : a.metaAccounts) {
      accounts += wrap("account", tag("account_type", m.network) + tag("username", m.username));
    }
    return simxml::data(status(0, "") + wrap("metaIM", wrap("listRegisteredNetworks", accounts)));
  }
  if (op == "metaIM/registerNetwork") {
    const std::string network = r.param("network");
    const std::string name = r.param("accountUsername");
    if (r.param("set") != "1") return simxml::data(status(23, "Nothing to do"));
    if (!knownNetwork(network)) return simxml::data(status(19, "Unknown network"));
    // The token is asked for only while mCaptchaSkip is non-empty, under the key exactly as
    // spelled here. This check precedes the one for missing credentials, so status 20 wins over
    // 21.
    if (!mCaptchaSkip.empty() && r.param("skip_captcha_callenge_token") != mCaptchaSkip) {
      return simxml::data(status(20, "Please solve the captcha"));
    }
    if (name.empty() || r.param("accountPassword").empty()) {
      return simxml::data(status(21, "A user name and a password are required"));
    }
    // Network and user name together identify an account. Registering the pair again replaces the
    // password instead of adding a duplicate.
    for (auto& m : a.metaAccounts) {
      if (m.network == network && m.username == name) {
        m.password = r.param("accountPassword");
        return simxml::data(status(0, "Account updated"));
      }
    }
    a.metaAccounts.push_back({network, name, r.param("accountPassword")});
    return simxml::data(status(0, "Account registered"));
  }
  if (op == "metaIM/unregisterNetwork") {
    for (auto it = a.metaAccounts.begin(); it != a.metaAccounts.end(); ++it) {
      if (it->network == r.param("network") && it->username == r.param("accountUsername")) {
        // erase() invalidates the iterator, so the loop must be left at once.
        a.metaAccounts.erase(it);
        return simxml::data(status(0, "Account removed"));
      }
    }
    return simxml::data(status(22, "No such account"));
  }
  return std::nullopt;
}

}  // namespace testbed
