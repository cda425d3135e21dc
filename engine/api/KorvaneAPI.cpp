/*
 * Gives the engine object its property, logging and listener-registration operations, each a thin
 * layer over another part of the engine. Property reads and writes pass through a lock and a debug
 * line to the service layer. A static initialiser hands the same two functions to the lower
 * layers, so properties work without an engine object. Listener calls go to the registry the
 * object owns, and its result comes back unchanged.
 */
#include "engine/api/KorvaneAPI.h"

#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/core/KorvaneProperties.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/net/NetProperties.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/SslOpsHelper.h"

namespace korvane {

namespace {

// Lets a null argument be logged as the word null, since streaming a null char pointer is
// undefined.
const char* nz(const char* text) { return text ? text : "null"; }

constexpr int kLogPathSize = 512;
constexpr int kResourcePathSize = 1024;

}  // namespace

// The floors below read and write properties through the ground floor: give
// them this object's operations as the library loads.
[[maybe_unused]] const bool kPropertyOperationsInstalled =
    KorvaneProperties::install(&CKorvaneAPI::getPropertyValue, &CKorvaneAPI::setPropertyValue);

// Needs no engine object. The key decides what is logged: a secret key's value is left out, while
// any other value appears in full. A null key skips the secret check and is logged as null, then
// still goes to the service layer, whose result is returned.
bool CKorvaneAPI::setPropertyValue(const char* key, const char* value, char* err) {
  if (key && SslOpsHelper::isSecretKey(key)) {
    DebugLog(<< "setPropertyValue(): [called] for " << key);
  } else {
    DebugLog(<< "setPropertyValue(): [called] for " << nz(key) << " with value: " << nz(value));
  }
  // Taken after the log line, so with several writers the order of the log lines need not be the
  // order of the writes.
  KORV_OPERATION_LOCK();
  return KorvaneSslOpsAPI::setPropertyValue(key, value, err);
}

bool CKorvaneAPI::getPropertyValue(const char* key, char* value, unsigned size, char* err) {
  KORV_OPERATION_LOCK();
  DebugLog(<< "getPropertyValue(): [called] for key: " << nz(key));
  return KorvaneSslOpsAPI::getPropertyValue(key, value, size, err);
}

// Results are dropped, so one refused default does not stop those after it. Every write goes
// through setPropertyValue and is logged and locked singly, so another thread can read a
// half-written set.
void CKorvaneAPI::setDefaultProperties() {
  char err[256] = "";
  char path[kResourcePathSize] = "";
  setPropertyValue("audio::event::ringing", GetPathForResource(path, sizeof path, "ring", "wav"), err);
  // Both lookups share this buffer; emptying it keeps the ring path from passing for the ringback
  // path.
  path[0] = '\0';
  setPropertyValue("audio::event::ringback", GetPathForResource(path, sizeof path, "ringback", "wav"), err);
  setPropertyValue("audio::event::ringing::client_trigger", "0", err);
  setPropertyValue("audio::event::dtmf_ib", "1", err);
  setPropertyValue("audio::security::encryption", "1", err);
  setPropertyValue("sip::security::encryption", "0", err);
  setPropertyValue("sip::security::tls_certificate", "certs\\tls.cert", err);
  NetProperties::writeDefaults();
}

void CKorvaneAPI::initLog(const char* /*unusedFileName*/, int /*unusedOption*/) {
  char path[kLogPathSize] = "";
  GetPathForLogFile(path, sizeof path, "KorvaneDebug.log");
  base::Log::initialize(base::Log::Type::File, MacGetLoggingLevel(), "KORVAPI", path);
}

// Defines one registration method per row. The first name is the public method and the text
// logged, the second the registry's method: addMucListener logs its own name but calls
// addMucEventsListener. The type must match the class declaration, or the definition does not
// compile.
#define KORV_FORWARD_ADD(operation, registryOperation, Type)              \
  bool CKorvaneAPI::operation(Type* listener, char* err) {                \
    KORV_OPERATION_LOCK();                                                \
    DebugLog(<< #operation "(): [called]");                               \
    return mEventListeners->registryOperation(listener, err);             \
  }

KORV_FORWARD_ADD(addMediaStateEventListener, addMediaStateEventListener, KorvaneMediaStateEventListener)
KORV_FORWARD_ADD(addSessionStateEventListener, addSessionStateEventListener, KorvaneSessionStateEventListener)
KORV_FORWARD_ADD(addClientEventListener, addClientEventListener, KorvaneClientEventListener)
KORV_FORWARD_ADD(addHelpfulStringListener, addHelpfulStringListener, KorvaneHelpfulStringListener)
KORV_FORWARD_ADD(addNetworkEventsListener, addNetworkEventsListener, KorvaneNetworkEventsListener)
KORV_FORWARD_ADD(addSessionMediaTypeListener, addSessionMediaTypeListener, KorvaneSessionMediaTypeListener)
KORV_FORWARD_ADD(addSessionStatusCodeListener, addSessionStatusCodeListener, KorvaneSessionStatusCodeListener)
KORV_FORWARD_ADD(addAudioIntensityListener, addAudioIntensityListener, KorvaneAudioDeviceIntensityListener)
KORV_FORWARD_ADD(addBuddyListListener, addBuddyListListener, KorvaneBuddyListListener)
KORV_FORWARD_ADD(addConferenceListener, addConferenceListener, KorvaneConferenceListener)
KORV_FORWARD_ADD(addInstantMessageListener, addInstantMessageListener, KorvaneInstantMessageListener)
KORV_FORWARD_ADD(addRosterEventsListener, addRosterEventsListener, KorvaneRosterEventsListener)
KORV_FORWARD_ADD(addFileTransferStatusListener, addFileTransferStatusListener, KorvaneFileTransferStatusListener)
KORV_FORWARD_ADD(addRendezvousListener, addRendezvousListener, KorvaneRendezvousListener)
KORV_FORWARD_ADD(addRenderFrameEventsListener, addRenderFrameEventsListener, KorvaneRenderFrameEventListener)
KORV_FORWARD_ADD(addMucListener, addMucEventsListener, KorvaneMucEventsListener)
KORV_FORWARD_ADD(addW3ProxyAuthListener, addHttpProxyAuthListener, KorvaneW3ProxyAuthListener)

#undef KORV_FORWARD_ADD

void CKorvaneAPI::removeAllListeners() {
  // This lock is the operation's own, so it does not hold off a listener being added at the same
  // time.
  KORV_OPERATION_LOCK();
  DebugLog(<< "removeAllListeners(): [called]");
  mEventListeners->removeAllListeners();
}

}  // namespace korvane
