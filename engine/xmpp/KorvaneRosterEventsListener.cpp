/*
 * Logs a roster event with its item count and hands it to the listener registry, which is given a
 * callback that passes the same arguments to a listener; the registry's result is returned
 * unchanged.
 */
#include "engine/xmpp/KorvaneRosterEventsListener.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/service/KorvaneXMLContact.h"

namespace korvane {

bool fireRosterEvent(EventListeners& listeners, KORV_ROSTER_EVENT event, KorvaneXML::ContactList& contacts,
                     const char* errorType, const char* errorCode, unsigned userAgentId) {
  DebugLog(<< "fireRosterEvent(): firing roster event: " << static_cast<int>(event)
           << " roster_size: " << contacts.count());
  return listeners.deliverRosterEvent([&](KorvaneRosterEventsListener* l) {
    return l->fireRosterEvent(event, contacts, errorType, errorCode, userAgentId);
  });
}

}  // namespace korvane
