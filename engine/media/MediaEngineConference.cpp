// MediaEngine: the local conference mix and a voice channel's RTCP statistics.
#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaEngineErr.h"

namespace korvane {

// Adds the slot's channel to the local mix or takes it out, depending on add. The slot is checked
// first because getVoiceChannel needs a valid one. The return value is true on failure.
bool MediaEngine::addToVoiceConference(int slot, bool add, char* err) {
  const char* prefix = "addToVoiceConference(): ";
  DebugLog(<< prefix << "[called] chan_id: " << slot);
  mediaerr::clear(err);
  if (!validSlot(slot)) {
    mediaerr::set(err, "invalid channel id");
    ErrLog(<< prefix << "invalid channel id");
    return true;
  }
  if (!initializedEx(prefix, err)) return true;
  bool failed = false;
  if (mKit->AddToConference(getVoiceChannel(slot), add) < 0) {
    failed = kitFailure(prefix, "failed to create conference", err, false);
  }
  DebugLog(<< prefix << "[returning] err: " << failed);
  return failed;
}

// Takes a kit channel number, not a slot. The figures go into a local kit structure first, so the
// caller's stats stay untouched when the kit call fails. A null stats still runs the query and
// reports whether it worked.
bool MediaEngine::getCallStatistics(int channel, CallStatistics* stats, char* err) {
  base::Lock lock(mCallStatsMutex);
  mediaerr::clear(err);
  VoiceKitCallStatistics kit;
  if (mKit->RTCPStat(channel, &kit) != 0) return kitFailure("", "failed to fire call-stats", err, false);
  if (stats) {
    stats->fractionLost = kit.fractionLost;
    stats->cumulativeLost = kit.cumulativeLost;
    stats->extendedMax = kit.extendedMax;
    stats->jitter = kit.jitterSamples;
    stats->rtt = kit.rttMs;
    stats->bytesSent = kit.bytesSent;
    stats->packetsSent = kit.packetsSent;
    stats->bytesReceived = kit.bytesReceived;
    stats->packetsReceived = kit.packetsReceived;
    // The kit structure is not read for a score here; -1 marks the value as not available.
    stats->mos = -1.0f;
  }
  return false;
}

}  // namespace korvane
