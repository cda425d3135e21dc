#pragma once

#include "engine/calls/CallState.h"

namespace korvane {

// What a SIP user agent asks of the engine object that owns it (CKorvaneAPI,
// a floor above): the slot's switches, what calls borrow, the network quality,
// the sound device check and whether a peer's transfer goes ahead. Called on
// the slot's dialog thread.
class UserAgentOwner {
 public:
  virtual ~UserAgentOwner() = default;
  virtual bool isDoNotDisturb(unsigned slot) = 0;
  virtual bool isAutoAnswer(unsigned uaId) = 0;
  virtual CallServices makeCallServices(unsigned slot) = 0;
  virtual bool getNetworkQuality(long* quality, char* err, bool raw) = 0;
  virtual bool checkSoundCard(int checkPlayout, int checkRecording, char* err) = 0;
  virtual bool askTransfer(const char* callId, const char* target, unsigned slot) = 0;
};

}  // namespace korvane
