/*
 * Builds the voice codec list from what the media kit offers, ranks it by a fixed preference
 * table, and hands it out one entry at a time or as an array. Loading fills mVoiceCodecs under the
 * write side of mEngineLock, and the query methods read it under the read side, so a reader never
 * sees a half-built map. A single payload type, once chosen, changes what the per-position query
 * reports as disabled. The methods that return bool return true on failure, with err as an
 * optional text buffer. Payload and send codec settings go straight to the kit and do not touch
 * the map.
 */
#include "engine/media/MediaEngine.h"

#include <strings.h>

#include <cstring>
#include <vector>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/media/MediaEngineErr.h"
#include "engine/media/MediaEngineKit.h"
#include "engine/media/MediaKitVoice.h"

namespace korvane {

// The media engine's codec table: the kit's codecs in the order of preference,
// the channels' payload types and send codecs.

namespace {

using mediakit_form::toKit;

void clearErr(char* err) { mediaerr::clear(err); }
void setErr(char* err, const char* text) { mediaerr::set(err, text); }

// The preference table: a kit codec takes the index of the first row it matches.
struct Preference {
  const char* name;
  const char* altName;
  int freq;  // 0: any
  bool disabled;
};
// Row order is the ranking, and the row index is stored as the codec's order. Moving or inserting
// a row therefore changes the order value of each codec below it. A row bound to a frequency must
// stand before any row with the same name and frequency 0, or it would never be reached.
constexpr Preference kPreferences[] = {
    {"ISAC", nullptr, 0, false},      {"ISACLC", nullptr, 0, true},  {"speex", nullptr, 16000, false},
    {"speex", nullptr, 8000, false},  {"iLBC", nullptr, 0, false},   {"IPCMWB", nullptr, 0, true},
    {"EG711U", nullptr, 0, true},     {"EG711A", nullptr, 0, true},  {"PCMU", nullptr, 0, false},
    {"PCMA", nullptr, 0, false},      {"GSM", nullptr, 0, false},
    {"telephone-event", "audio/telephone-event", 0, false},
    {"CN", nullptr, 8000, false},     {"CN", nullptr, 16000, true},  {"red", nullptr, 0, true},
    {"gsm-efr", nullptr, 0, true},
};

// Matches the name without regard to case, then the frequency. For example, speex at 16000 gives
// 2, speex at 8000 gives 3, and speex at 32000 matches no row and gives -1. CN at 16000 gives 13
// with disabled set. On -1 the disabled flag is left as the caller set it.
int preferenceIndex(const char* name, int freq, bool* disabled) {
  for (int i = 0; i < static_cast<int>(std::size(kPreferences)); ++i) {
    const Preference& p = kPreferences[i];
    const bool nameMatches = strcasecmp(name, p.name) == 0 || (p.altName && strcasecmp(name, p.altName) == 0);
    if (nameMatches && (p.freq == 0 || p.freq == freq)) {
      *disabled = p.disabled;
      return i;
    }
  }
  return -1;
}

// Locks all ten slot write locks in slot order, releases them in reverse.
class AllSlotsLock {
 public:
  // The pointers are borrowed, so the mutexes must outlive this object. A fixed order matters
  // because the sound device change also takes each slot lock in ascending order; two threads
  // locking in different orders could block each other for good.
  explicit AllSlotsLock(std::vector<base::RWMutex*> locks) : mLocks(std::move(locks)) {
    for (auto* l : mLocks) l->writelock();
  }
  ~AllSlotsLock() {
    for (auto it = mLocks.rbegin(); it != mLocks.rend(); ++it) (*it)->unlock();
  }
  // A copy would unlock the same mutexes a second time when destroyed.
  AllSlotsLock(const AllSlotsLock&) = delete;
  AllSlotsLock& operator=(const AllSlotsLock&) = delete;

 private:
  std::vector<base::RWMutex*> mLocks;
};

}  // namespace

// Asks the kit for its codec count, then rebuilds the map in two passes: first by preference
// index, then by consecutive position. The count is checked before the old map is emptied, so a
// failed or non-positive count leaves the previous codecs in place.
bool MediaEngine::loadGipsVoiceCodecs(char* err) {
  base::Lock lock(mLoadCodecsMutex);
  DebugLog(<< "loadGipsVoiceCodecs(): [called]");
  clearErr(err);
  int count = 0;
  if (getNumberOfVoiceCodecs(&count, err)) {
    ErrLog(<< "loadGipsVoiceCodecs(): " << err);
    return true;
  }
  if (count <= 0) {
    setErr(err, "invalid number of voice codecs!");
    ErrLog(<< "loadGipsVoiceCodecs(): invalid number of voice codecs! no: " << count);
    return true;
  }
  // Taken only after getNumberOfVoiceCodecs has returned and held until the end, so readers wait
  // through both the emptying and the refill.
  base::WriteLock engineLock(mEngineLock);
  emptyVoiceCodecMap();
  DebugLog(<< "loadGipsVoiceCodecs(): construct codec map");
  std::map<int, std::unique_ptr<VoiceCodecInst>> byIndex;
  for (int i = 0; i < count; ++i) {
    VoiceKitCodec kc;
    // By now the old map is gone and byIndex is a local, so a failure here leaves mVoiceCodecs
    // empty rather than partly filled.
    if (mKit->GetCodec(i, &kc) == -1) {
      ErrLog(<< "loadGipsVoiceCodecs():  GIPSVE_GetCodec failed (1)");
      ErrLog(<< "loadGipsVoiceCodecs(): gips error code: " << mKit->GetLastError());
      return true;
    }
    DebugLog(<< "loadGipsVoiceCodecs(): construct codec map for - plType: " << kc.pltype << ", plName: " << kc.plname
             << ", freq: " << kc.plfreq);
    bool disabled = false;
    const int index = preferenceIndex(kc.plname, kc.plfreq, &disabled);
    if (index < 0) {
      // A codec without a row is skipped and loading goes on, so err can hold this text although
      // the method returns false.
      setErr(err, "unknown codec ");
      WarningLog(<< "loadGipsVoiceCodecs(): unknown codec " << kc.plname);
      continue;
    }
    auto rec = std::make_unique<VoiceCodecInst>();
    rec->plType = kc.pltype;
    std::strncpy(rec->plName, kc.plname, sizeof(rec->plName) - 1);
    rec->freq = kc.plfreq;
    rec->packetSize = kc.pacsize;
    rec->channels = kc.channels;
    rec->rate = kc.rate;
    rec->order = index;
    rec->disabled = disabled;
    byIndex[index] = std::move(rec);  // a later codec of the same index replaces the earlier
  }
  int position = 0;
  // std::map iterates in ascending key order, which turns gaps in the preference indexes into
  // consecutive positions. If the kit offers ISAC, speex at 8000 and PCMU, the indexes 0, 3 and 8
  // become positions 0, 1 and 2, while each record's order keeps 0, 3 and 8.
  for (auto& [index, rec] : byIndex) {
    DebugLog(<< "loadGipsVoiceCodecs(): fix order " << position);
    mVoiceCodecs[position++] = std::move(rec);
  }
  DebugLog(<< "loadGipsVoiceCodecs(): [exiting] err: " << false);
  return false;
}

// Takes no lock itself; loadGipsVoiceCodecs calls it with the write lock on mEngineLock held.
// Clearing the map also destroys the records, which it owns through unique_ptr.
void MediaEngine::emptyVoiceCodecMap() {
  if (mVoiceCodecs.empty()) return;
  DebugLog(<< "emptyVoiceCodecMap(): [called]");
  DebugLog(<< "emptyVoiceCodecMap(): cleanup codec map: " << mVoiceCodecs.size());
  mVoiceCodecs.clear();
  DebugLog(<< "emptyVoiceCodecMap(): finished cleanup codec map: " << mVoiceCodecs.size());
}

bool MediaEngine::getNumberOfVoiceCodecs(int* count, char* err) {
  base::Lock lock(mNumberOfCodecsMutex);
  clearErr(err);
  if (!initializedEx("getNumberOfVoiceCodecs(): ", err)) return true;
  const int n = mKit->GetNofCodecs();
  // The kit reports failure as -1, so a count of 0 passes here as success and is turned down by
  // loadGipsVoiceCodecs.
  if (n == -1) {
    setErr(err, "getNumberOfVoiceCodecs(): failed!");
    ErrLog(<< "getNumberOfVoiceCodecs(): failed! gips error code: " << mKit->GetLastError());
    return true;
  }
  if (count) *count = n;
  return false;
}

// Positions are the consecutive map keys made at load time, not preference indexes or payload
// types. A caller can walk them from 0 until the lookup fails.
bool MediaEngine::getVoiceCodecInfo(int position, VoiceCodecInst* codec, char* err) {
  base::Lock lock(mCodecInfoMutex);
  base::ReadLock engineLock(mEngineLock);
  clearErr(err);
  if (!initializedEx("getVoiceCodecInfo(): ", err)) return true;
  if (!codec) {
    setErr(err, "getCodecInfo(): args to MediaEngine::getCodecInfo() cannot be null!");
    ErrLog(<< "getVoiceCodecInfo(): " << err);
    return true;
  }
  const auto found = mVoiceCodecs.find(position);
  if (found == mVoiceCodecs.end()) {
    setErr(err, "codec order not found! ");
    ErrLog(<< "getVoiceCodecInfo(): codec order not found! " << position);
    return true;
  }
  *codec = *found->second;
  // A single payload type overrides the table's flag in the caller's copy only, and -1 means no
  // override. With 0 chosen, a codec of type 0 is reported enabled even if its row is disabled,
  // and the others are reported disabled.
  if (mSinglePayloadType != -1) codec->disabled = codec->plType != mSinglePayloadType;
  return false;
}

// With a null codecs pointer this only reports the count and the single payload type. Otherwise it
// allocates an array with new[], which the caller must release with delete[]. The disabled flags
// are those from the table; the single payload type is returned beside them, not applied.
int MediaEngine::getVoiceRtpMap(int& count, VoiceCodec_t** codecs, int& singlePayloadType) {
  base::ReadLock engineLock(mEngineLock);
  count = static_cast<int>(mVoiceCodecs.size());
  singlePayloadType = mSinglePayloadType;
  if (!codecs) return 0;
  *codecs = new VoiceCodec_t[mVoiceCodecs.size()];
  int i = 0;
  for (const auto& [position, rec] : mVoiceCodecs) {
    VoiceCodec_t& out = (*codecs)[i++];
    out.plType = rec->plType;
    std::memcpy(out.plName, rec->plName, sizeof(out.plName));
    out.freq = rec->freq;
    out.packetSize = rec->packetSize;
    out.channels = rec->channels;
    out.rate = rec->rate;
    out.order = rec->order;
    out.disabled = rec->disabled;
  }
  return 0;
}

int MediaEngine::enableSingleVoicePayloadType(int payloadType) {
  base::WriteLock engineLock(mEngineLock);
  mSinglePayloadType = payloadType;
  return 0;
}

// The name is copied as raw bytes, so the last byte is forced to zero to keep it a terminated
// string. The disabled flag of the target is not changed.
void MediaEngine::voiceCodecCopy(VoiceCodecInst* to, const VoiceCodecInst* from) {
  if (!to || !from) return;
  to->plType = from->plType;
  std::memcpy(to->plName, from->plName, sizeof(to->plName));
  to->plName[sizeof(to->plName) - 1] = '\0';
  to->freq = from->freq;
  to->packetSize = from->packetSize;
  to->channels = from->channels;
  to->rate = from->rate;
  to->order = from->order;
}

// Stops the playing channels, sets the receive payload type and starts them again, with all slot
// locks held throughout. Errors from stopping or starting are only logged; the result reflects the
// payload type call alone.
bool MediaEngine::setVoiceRecPayloadType(int channel, VoiceCodecInst* codec, char* err) {
  DebugLog(<< "setVoiceRecPayloadType(): [called] for channel: " << channel);
  if (!initializedEx("setVoiceRecPayloadType(): ", err)) return true;
  if (!codec) {
    setErr(err, "error while setRecPayloadType()");
    return true;
  }
  std::vector<base::RWMutex*> locks;
  for (auto& s : mSlots) {
    locks.push_back(&s.lock);
  }
  AllSlotsLock all(std::move(locks));
  const VoiceKitCodec rec = toKit(*codec);
  DebugLog(<< "setVoiceRecPayloadType(): rec_codec: pl = " << rec.pltype << " name: " << rec.plname);
  for (auto& s : mSlots) {
    if (!s.playing) continue;
    DebugLog(<< "setVoiceRecPayloadType(): payload change mid-stream");
    if (mKit->StopSend(s.voiceChannel) == -1) {
      ErrLog(<< "setVoiceRecPayloadType(): GIPSVE_StopSend error: " << mKit->GetLastError());
    }
    if (mKit->StopPlayout(s.voiceChannel) == -1) {
      ErrLog(<< "setVoiceRecPayloadType(): GIPSVE_StopPlayout error: " << mKit->GetLastError());
    }
  }
  bool failed = false;
  if (mKit->SetRecPayloadType(channel, &rec) != 0) {
    // Read at once, because the restarts below make further kit calls that may replace the last
    // error.
    const int code = mKit->GetLastError();
    setErr(err, "error while setRecPayloadType()");
    ErrLog(<< "setVoiceRecPayloadType(): error while setRecPayloadType() gips error code: " << code);
    fireMediaEngineError(code);
    failed = true;
  }
  // Runs even when the kit refused the payload type, so that calls stopped above are not left
  // silent.
  for (auto& s : mSlots) {
    if (!s.playing) continue;
    if (mKit->StartSend(s.voiceChannel) == -1) {
      ErrLog(<< "setVoiceRecPayloadType(): GIPSVE_StartSend error: " << mKit->GetLastError());
    }
    if (mKit->StartPlayout(s.voiceChannel) == -1) {
      ErrLog(<< "setVoiceRecPayloadType(): GIPSVE_StartPlayout error: " << mKit->GetLastError());
    }
  }
  DebugLog(<< "setVoiceRecPayloadType(): [ returning ] " << failed);
  return failed;
}

bool MediaEngine::setSendVoiceCodecAuto(int slot, bool enable, int isacPayloadType, int speexPayloadType, char* err) {
  base::Lock lock(mSendCodecAutoMutex);
  DebugLog(<< "setSendVoiceCodecAuto(): [called] for auto codec switch - Enable: " << enable
           << ", ISAC plType: " << isacPayloadType << ", SPEEX plTYpe: " << speexPayloadType
           << ", channelId: " << slot);
  clearErr(err);
  if (!initializedEx("setSendVoiceCodecAuto(): ", err)) return true;
  bool failed = false;
  // Switching stays off whatever was negotiated: the values are only logged.
  if (mKit->SetSendCodecAuto(getVoiceChannel(slot), false, 0, 0) != 0) {
    setErr(err, "error in setSendCodecAuto()");
    ErrLog(<< "setSendVoiceCodecAuto(): gips error code: " << mKit->GetLastError());
    failed = true;
  }
  DebugLog(<< "setSendVoiceCodecAuto(): [returning] err: " << failed);
  return failed;
}

}  // namespace korvane
