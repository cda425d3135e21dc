#pragma once

#include <list>
#include <string>

namespace korvane {

// One roster entry: the contact's JID, name, groups, subscription state and
// the show value and status text of its last presence. Plain value; the
// roster manager keeps one per contact under its roster lock and hands out copies.
class RosterItem {
 public:
  enum SubscriptionEnum : int {
    S10N_NONE = 0,         // neither side subscribed, nothing pending
    S10N_NONE_OUT = 1,     // own request pending
    S10N_NONE_IN = 2,      // contact's request pending
    S10N_NONE_OUT_IN = 3,  // both requests pending
    S10N_TO = 4,           // we receive the contact's presence
    S10N_TO_IN = 5,        // as TO, contact's request pending
    S10N_FROM = 6,         // the contact receives ours
    S10N_FROM_OUT = 7,     // as FROM, own request pending
    S10N_BOTH = 8,
  };

  RosterItem(const std::string& jid, const std::string& name) : mJid(jid), mName(name) {}
  virtual ~RosterItem() = default;

  void setName(const std::string& name) {
    mName = name;
    mChanged = true;
  }
  std::string name() const { return mName; }
  std::string jid() const { return mJid; }
  void setDirectPresence(int value) {
    mDirectPresence = value;
    mChanged = true;
  }
  int directPresence() const { return mDirectPresence; }
  SubscriptionEnum subscription() const { return mSubscription; }
  void setGroups(const std::list<std::string>& groups) {
    mGroups = groups;
    mChanged = true;
  }
  std::list<std::string> groups() const { return mGroups; }
  bool changed() const { return mChanged; }
  void setStatus(int show) {
    mStatus = show;
    mChanged = true;
  }
  int status() const { return mStatus; }
  void setStatusMsg(const std::string& text) {
    mStatusMsg = text;
    mChanged = true;
  }
  std::string statusMsg() const { return mStatusMsg; }
  // From a roster item's subscription attribute and whether it carries ask;
  // an unknown value leaves the state as it was.
  void setSubscription(const std::string& value, bool ask);
  void setSynchronized() { mChanged = false; }
  // True while our own request for the contact's presence is pending.
  bool askPending() const {
    return mSubscription == S10N_NONE_OUT || mSubscription == S10N_NONE_OUT_IN || mSubscription == S10N_FROM_OUT;
  }

  static const char* subscriptionName(SubscriptionEnum state);

 private:
  std::list<std::string> mGroups;
  SubscriptionEnum mSubscription = S10N_NONE;
  std::string mJid;
  std::string mName;
  std::string mStatusMsg;
  bool mChanged = false;
  int mDirectPresence = 0;
  int mStatus = 0;
};

}  // namespace korvane
