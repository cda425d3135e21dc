#pragma once

#include <string>

#include "engine/xmpp/RosterManager.h"
#include "tests/support/EventLines.h"

namespace testing_xmpp {

// Writes every roster-listener call as one line ("updated bob@velto.test
// S10N_TO", "changed bob@velto.test/a 3 rec b", ...); waits have deadlines.
// Subscription requests are answered with `approve`.
class RosterRecorder : public korvane::RosterListener, public testsupport::EventLines {
 public:
  bool approve = false;

  void itemUpdated(const korvane::RosterItem& item) override {
    add("updated " + item.jid() + " " + korvane::RosterItem::subscriptionName(item.subscription()));
  }
  void itemSubscribed(const std::string& jid) override { add("subscribed " + jid); }
  void itemRemoved(const std::string& jid) override { add("removed " + jid); }
  void itemUnsubscribed(const std::string& jid) override { add("unsubscribed " + jid); }
  void roster(const std::map<std::string, korvane::RosterItem>& items) override {
    add("roster " + std::to_string(items.size()));
  }
  void itemChanged(const korvane::RosterItem& item, const korvane::PresenceItem& received,
                   const korvane::PresenceItem& recommended) override {
    add("changed " + item.jid() + "/" + received.jid.resource + " " + std::to_string(received.show) + " rec " +
        recommended.jid.resource + " '" + item.statusMsg() + "'");
  }
  bool subscriptionRequest(const std::string& jid, const std::string& status) override {
    add("request " + jid + " '" + status + "'");
    return approve;
  }
  void errorOccurred(const char* jid, const char* type, const char* code) override {
    add(std::string("error ") + jid + " " + type + " " + code);
  }
  void selfAvatarSha1Received(const std::string& sha1) override { add("selfavatar " + sha1); }

  // The first line not yet taken that begins with `prefix`; it is taken.
  // Empty at the deadline.
  std::string waitFor(const std::string& prefix, int ms = 10000) { return take(prefix, ms); }
};

}  // namespace testing_xmpp
