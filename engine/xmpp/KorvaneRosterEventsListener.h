#pragma once

#include "engine/core/KorvaneEventTypes.h"
#include "engine/service/KorvaneXML.h"

namespace korvane {

class EventListeners;

// Roster changes from the XMPP client: the whole roster, one item added,
// changed or removed, or a roster error (errorType and errorCode are the
// server's texts). The list lives only for the call. Same calling rules as
// the other listeners (KorvaneListeners.h).
class KorvaneRosterEventsListener {
 public:
  virtual bool fireRosterEvent(KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts, const char* errorType,
                               const char* errorCode, unsigned userAgentId) = 0;
  virtual ~KorvaneRosterEventsListener() = default;
};

// Fires a roster event through the registry (EventListeners::deliverRosterEvent).
bool fireRosterEvent(EventListeners& listeners, KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts,
                     const char* errorType, const char* errorCode, unsigned userAgentId);

}  // namespace korvane
