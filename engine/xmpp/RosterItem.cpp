/*
 * Translates between the roster's subscription attributes and the single enum that holds both the
 * subscription and a pending request, and names its values for the log.
 */
#include "engine/xmpp/RosterItem.h"

namespace korvane {

void RosterItem::setSubscription(const std::string& value, bool ask) {
  if (value == "from") {
    mSubscription = ask ? S10N_FROM_OUT : S10N_FROM;
  } else if (value == "to") {
    mSubscription = ask ? S10N_TO_IN : S10N_TO;
  } else if (value == "none") {
    mSubscription = ask ? S10N_NONE_OUT : S10N_NONE;
  } else if (value == "both") {
    // A mutual subscription has nothing left to ask for, so ask is ignored here. Other texts, the
    // empty one included, fall through and change nothing.
    mSubscription = S10N_BOTH;
  }
}

const char* RosterItem::subscriptionName(SubscriptionEnum state) {
  switch (state) {
    case S10N_NONE: return "S10N_NONE";
    case S10N_NONE_OUT: return "S10N_NONE_OUT";
    case S10N_NONE_IN: return "S10N_NONE_IN";
    case S10N_NONE_OUT_IN: return "S10N_NONE_OUT_IN";
    case S10N_TO: return "S10N_TO";
    case S10N_TO_IN: return "S10N_TO_IN";
    case S10N_FROM: return "S10N_FROM";
    case S10N_FROM_OUT: return "S10N_FROM_OUT";
    case S10N_BOTH: return "S10N_BOTH";
  }
  return "UNKNOWN";
}

}  // namespace korvane
