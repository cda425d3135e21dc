/*
 * Turns engine callbacks into short text lines, so that a test can compare events as plain
 * strings. One object registers itself for four kinds of event, and each handler formats its
 * arguments into a single line and passes it to add(), inherited from EventLines. Enum values are
 * written as numbers, so an expected line changes if an enumerator's value does.
 */
#pragma once

#include <string>

#include "engine/core/EventListeners.h"
#include "engine/xmpp/KorvaneRosterEventsListener.h"
#include "tests/support/EventLines.h"

namespace korvane {

// Roster, buddy-list and message events as lines.
class EngineEventLines : public KorvaneRosterEventsListener, public KorvaneBuddyListListener,
                         public KorvaneInstantMessageListener, public KorvaneMucEventsListener,
                         public testsupport::EventLines {
 public:
  // The listeners receive this pointer itself, so the object has to stay alive for as long as they
  // may fire.
  explicit EngineEventLines(EventListeners& l) {
    char err[256] = {};
    l.addRosterEventsListener(this, err);
    l.addBuddyListListener(this, err);
    l.addInstantMessageListener(this, err);
    l.addMucEventsListener(this, err);
  }
  // A null room, sender or nickname is written as "-", while a null reason becomes empty quotes.
  bool fireMucEvent(KORV_TEXT_MUC_EVENTS event, const char* room, KORV_TEXT_MUC_EVENTS affiliation,
                    KORV_TEXT_MUC_EVENTS role, const char* from, const char* nickname, const char* reason, unsigned,
                    const char*) override {
    add("muc " + std::to_string(event) + " " + (room ? room : "-") + " " + std::to_string(affiliation) + " " +
        std::to_string(role) + " " + (from ? from : "-") + " " + (nickname ? nickname : "-") + " '" +
        (reason ? reason : "") + "'");
    return false;
  }
  // Contacts follow in list order as id:state, and an empty list gives just "roster 0" for event
  // 0.
  bool fireRosterEvent(KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts, const char*, const char*,
                       unsigned) override {
    std::string line = "roster " + std::to_string(event);
    for (const auto& c : contacts) line += " " + c.getJabberId() + ":" + std::to_string(c.getSubscriptionState());
    add(line);
    return false;
  }
  // An empty resource leaves the slash in place, as in "buddy bob@realm/ 12 ''"; user, domain and
  // resource must not be null.
  bool fireBuddyListListener(const char* user, KORV_PRESENCE_STATE state, unsigned, const char* note,
                             const char* domain, const char* resource, ClientCapabilitiesAndFeatures*) override {
    add("buddy " + std::string(user) + "@" + domain + "/" + resource + " " + std::to_string(state) + " '" +
        (note ? note : "") + "'");
    return false;
  }
  bool fireInstantMessage(KORV_IM_TYPE type, const char* from, const char* message, const char*,
                          const char*) override {
    add("im " + std::to_string(type) + " " + from + " " + (message ? message : ""));
    return false;
  }
  bool fireChatState(const char* from, KORV_PRESENCE_CHAT_STATE state) override {
    add("state " + std::string(from) + " " + std::to_string(state));
    return false;
  }
};

}  // namespace korvane
