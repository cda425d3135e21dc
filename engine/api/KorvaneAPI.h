#pragma once

#include <memory>

#include "engine/api/EventListeners.h"

namespace korvane {

// The engine's single entry object. So far: the engine properties, the debug
// log and the listener registration; the user-agent slots join it later.
//
// Every operation that can fail returns true on failure and writes the reason
// into the caller's error buffer (at least 256 bytes); no exception leaves an
// operation. Each operation serialises its own callers with a lock of its own;
// two different operations do not exclude each other through it.
// Threads: any; the object is made and destroyed by the facade's owner thread.
class CKorvaneAPI {
 public:
  // Makes the process-wide listener registry.
  CKorvaneAPI();
  // Shuts the registry down (every later fire returns true), then deletes it.
  virtual ~CKorvaneAPI();
  CKorvaneAPI(const CKorvaneAPI&) = delete;
  CKorvaneAPI& operator=(const CKorvaneAPI&) = delete;

  // Engine properties (any thread, no engine object needed). Keys beginning
  // with "fetch::" are answered from the provisioning service's init reply.
  static bool setPropertyValue(const char* key, const char* value, char* err);
  // Failures: "property not found" (value made empty) and
  // "field value buffer is too small!" (value untouched).
  static bool getPropertyValue(const char* key, char* value, unsigned size, char* err);
  // Writes the default of every engine property, in table order. The engine's
  // set-up of its first slot runs it.
  static void setDefaultProperties();

  // Sends the engine's log to "KorvaneDebug.log" in the logs folder at the level
  // of the "debugLevel" preference. Running it again re-initialises the log.
  // Both arguments are accepted and not used.
  static void initLog(const char* unusedFileName = nullptr, int unusedOption = 0);

  EventListeners* getEventListeners() { return mEventListeners.get(); }

  // Registration, forwarded to the registry (true on failure, see EventListeners).
  bool addMediaStateEventListener(KorvaneMediaStateEventListener* listener, char* err);
  bool addSessionStateEventListener(KorvaneSessionStateEventListener* listener, char* err);
  bool addClientEventListener(KorvaneClientEventListener* listener, char* err);
  bool addHelpfulStringListener(KorvaneHelpfulStringListener* listener, char* err);
  bool addNetworkEventsListener(KorvaneNetworkEventsListener* listener, char* err);
  bool addSessionMediaTypeListener(KorvaneSessionMediaTypeListener* listener, char* err);
  bool addSessionStatusCodeListener(KorvaneSessionStatusCodeListener* listener, char* err);
  bool addAudioIntensityListener(KorvaneAudioDeviceIntensityListener* listener, char* err);
  bool addBuddyListListener(KorvaneBuddyListListener* listener, char* err);
  bool addConferenceListener(KorvaneConferenceListener* listener, char* err);
  bool addInstantMessageListener(KorvaneInstantMessageListener* listener, char* err);
  bool addRosterEventsListener(KorvaneRosterEventsListener* listener, char* err);
  bool addFileTransferStatusListener(KorvaneFileTransferStatusListener* listener, char* err);
  bool addRendezvousListener(KorvaneRendezvousListener* listener, char* err);
  bool addRenderFrameEventsListener(KorvaneRenderFrameEventListener* listener, char* err);
  bool addMucListener(KorvaneMucEventsListener* listener, char* err);
  bool addW3ProxyAuthListener(KorvaneW3ProxyAuthListener* listener, char* err);
  void removeAllListeners();

 private:
  std::unique_ptr<EventListeners> mEventListeners;
};

}  // namespace korvane
