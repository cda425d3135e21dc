/*
 * Puts a scriptable layer between a media engine and its voice kit, so that a test can provoke kit
 * errors and see which operations were reached. Nearly every override hands its own name and a
 * lambda to call(), which counts, runs a hook, then either refuses or forwards. Tests steer it
 * through the same names with refuse(), allow() and before(), and read the outcome with calls()
 * and failures(). One mutex guards these tables, so a test may change them while other threads use
 * the kit. The codec list is outside that lock and has to be set beforehand.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/VoiceKit.h"

namespace korvane::mediatest {

// A voice kit in front of another that refuses the operations a test names
// (result -1 with the given error number, without asking the kit behind), and
// counts every call and every failure it saw, by operation name.
class FaultyKit : public VoiceKit {
 public:
  // Keeps only a reference, so the kit behind must outlive this object; tests declare it first.
  explicit FaultyKit(VoiceKit& inner) : mInner(inner) {}

  // The refusal holds for every later call of op until allow() removes it. errorNumber must not be
  // 0, since call() reads 0 as "not refused" and would still forward.
  void refuse(const std::string& op, int errorNumber) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefused[op] = errorNumber;
  }
  // Offers these codecs instead of the kit's (set before the engine is made).
  void setCodecs(std::vector<VoiceKitCodec> codecs) { mCodecs = std::move(codecs); }
  // Runs `hook` on the calling thread each time `op` is called, before the kit
  // behind it is asked (an empty function removes it).
  void before(const std::string& op, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (hook) {
      // Replaces an earlier hook for the same operation; there is at most one per name.
      mHooks[op] = std::move(hook);
    } else {
      mHooks.erase(op);
    }
  }
  // Affects later calls only: counts stay, and so does an error number already left for
  // GetLastError().
  void allow(const std::string& op) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefused.erase(op);
  }
  // Counts attempts, refused ones included. An operation never called gives 0, which lets a test
  // prove that the engine stopped earlier: a digit of 17 is rejected by the engine, so
  // calls("SendDTMF") stays 0.
  int calls(const std::string& op) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mCalls.find(op);
    return it == mCalls.end() ? 0 : it->second;
  }
  // Sums the refusals made here and the -1 results of the kit behind.
  int failures(const std::string& op) const {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mFailures.find(op);
    return it == mFailures.end() ? 0 : it->second;
  }
  // Refusals and hooks stay in force, so a test can reset between the cases of a table without
  // setting them up again.
  void resetCounts() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
    mFailures.clear();
  }

  // After a refusal the kit behind knows of no error, so the number given to refuse() is returned
  // instead. Neither this method nor the next goes through call(): they are not counted, cannot be
  // refused, and leave the pending error as it is.
  int GetLastError() override { return mForcedError ? mForcedError : mInner.GetLastError(); }
  int GetPlayoutDelayMs(int channel) override { return mInner.GetPlayoutDelayMs(channel); }
  // The string is the key tests use, so it must match the method name exactly; a different
  // spelling would make refuse("Init", ...) silently have no effect.
  int Init() override { return call("Init", [&] { return mInner.Init(); }); }
  int Terminate() override { return call("Terminate", [&] { return mInner.Terminate(); }); }
  int GetVersion(char* text, int size) override { return call("GetVersion", [&] { return mInner.GetVersion(text, size); }); }
  int CreateChannel() override { return call("CreateChannel", [&] { return mInner.CreateChannel(); }); }
  int DeleteChannel(int channel) override { return call("DeleteChannel", [&] { return mInner.DeleteChannel(channel); }); }
  int EnableRTCP(int channel, int on) override { return call("EnableRTCP", [&] { return mInner.EnableRTCP(channel, on); }); }
  int SetRTCPCNAME(int channel, const char* cname) override { return call("SetRTCPCNAME", [&] { return mInner.SetRTCPCNAME(channel, cname); }); }
  int SetDTMFPayloadType(int channel, int payloadType) override { return call("SetDTMFPayloadType", [&] { return mInner.SetDTMFPayloadType(channel, payloadType); }); }
  int SetDTMFFeedbackStatus(int on) override { return call("SetDTMFFeedbackStatus", [&] { return mInner.SetDTMFFeedbackStatus(on); }); }
  int SendDTMF(int channel, int event, bool inBand, bool feedback, int length, int level) override { return call("SendDTMF", [&] { return mInner.SendDTMF(channel, event, inBand, feedback, length, level); }); }
  int GetNofCodecs() override {
    // An empty replacement list means the kit's own codecs. GetCodec() makes the same choice, so
    // the count and the entries come from the same source.
    return call("GetNofCodecs", [&] { return mCodecs.empty() ? mInner.GetNofCodecs() : static_cast<int>(mCodecs.size()); });
  }
  int GetCodec(int index, VoiceKitCodec* codec) override {
    return call("GetCodec", [&] {
      if (mCodecs.empty()) return mInner.GetCodec(index, codec);
      // With two replacement codecs, indexes 0 and 1 are served and 2 gives -1. call() counts that
      // as a failure, but it forces no error number, so GetLastError() then asks the kit behind.
      if (index < 0 || index >= static_cast<int>(mCodecs.size())) return -1;
      *codec = mCodecs[static_cast<std::size_t>(index)];
      return 0;
    });
  }
  int SetRecPayloadType(int channel, const VoiceKitCodec* codec) override { return call("SetRecPayloadType", [&] { return mInner.SetRecPayloadType(channel, codec); }); }
  int SetSendCodec(int channel, const VoiceKitCodec* codec) override { return call("SetSendCodec", [&] { return mInner.SetSendCodec(channel, codec); }); }
  int SetSendCodecAuto(int channel, bool enable, int isac, int speex) override { return call("SetSendCodecAuto", [&] { return mInner.SetSendCodecAuto(channel, enable, isac, speex); }); }
  int StartSend(int channel) override { return call("StartSend", [&] { return mInner.StartSend(channel); }); }
  int StopSend(int channel) override { return call("StopSend", [&] { return mInner.StopSend(channel); }); }
  int StartPlayout(int channel) override { return call("StartPlayout", [&] { return mInner.StartPlayout(channel); }); }
  int StopPlayout(int channel) override { return call("StopPlayout", [&] { return mInner.StopPlayout(channel); }); }
  // When refused, the kit behind never sees the new transport and keeps sending through the one it
  // already had.
  int SetSendTransport(int channel, VoiceKitTransport& transport) override { return call("SetSendTransport", [&] { return mInner.SetSendTransport(channel, transport); }); }
  int ClearSendTransport(int channel) override { return call("ClearSendTransport", [&] { return mInner.ClearSendTransport(channel); }); }
  int ReceivedRTPPacket(int channel, const void* data, int length) override { return call("ReceivedRTPPacket", [&] { return mInner.ReceivedRTPPacket(channel, data, length); }); }
  int ReceivedRTCPPacket(int channel, const void* data, int length) override { return call("ReceivedRTCPPacket", [&] { return mInner.ReceivedRTCPPacket(channel, data, length); }); }
  int EnableSRTPSend(int channel, int cipher, int keyLength, int auth, int authKeyLength, int tagLength, int level, const unsigned char* key) override { return call("EnableSRTPSend", [&] { return mInner.EnableSRTPSend(channel, cipher, keyLength, auth, authKeyLength, tagLength, level, key); }); }
  int EnableSRTPReceive(int channel, int cipher, int keyLength, int auth, int authKeyLength, int tagLength, int level, const unsigned char* key) override { return call("EnableSRTPReceive", [&] { return mInner.EnableSRTPReceive(channel, cipher, keyLength, auth, authKeyLength, tagLength, level, key); }); }
  int DisableSRTPSend(int channel) override { return call("DisableSRTPSend", [&] { return mInner.DisableSRTPSend(channel); }); }
  int DisableSRTPReceive(int channel) override { return call("DisableSRTPReceive", [&] { return mInner.DisableSRTPReceive(channel); }); }
  int SetECStatus(int mode) override { return call("SetECStatus", [&] { return mInner.SetECStatus(mode); }); }
  int GetECStatus() override { return call("GetECStatus", [&] { return mInner.GetECStatus(); }); }
  int SetAGCStatus(int on) override { return call("SetAGCStatus", [&] { return mInner.SetAGCStatus(on); }); }
  int GetAGCStatus() override { return call("GetAGCStatus", [&] { return mInner.GetAGCStatus(); }); }
  int SetNRStatus(int on) override { return call("SetNRStatus", [&] { return mInner.SetNRStatus(on); }); }
  int SetNRpolicy(int level) override { return call("SetNRpolicy", [&] { return mInner.SetNRpolicy(level); }); }
  int GetNRStatus() override { return call("GetNRStatus", [&] { return mInner.GetNRStatus(); }); }
  int SetVADStatus(int channel, bool on, int mode, bool disableDTX) override { return call("SetVADStatus", [&] { return mInner.SetVADStatus(channel, on, mode, disableDTX); }); }
  int SetSendCNPayloadType(int channel, int payloadType, int frequency) override { return call("SetSendCNPayloadType", [&] { return mInner.SetSendCNPayloadType(channel, payloadType, frequency); }); }
  int GetInputLevel() override { return call("GetInputLevel", [&] { return mInner.GetInputLevel(); }); }
  int GetOutputLevel(int channel) override { return call("GetOutputLevel", [&] { return mInner.GetOutputLevel(channel); }); }
  int SetSoundDevices(unsigned in, unsigned out) override { return call("SetSoundDevices", [&] { return mInner.SetSoundDevices(in, out); }); }
  int SetSoundDevicesByName(const char* in, const char* out) override { return call("SetSoundDevicesByName", [&] { return mInner.SetSoundDevicesByName(in, out); }); }
  int CheckIfAudioIsAvailable(int play, int rec) override { return call("CheckIfAudioIsAvailable", [&] { return mInner.CheckIfAudioIsAvailable(play, rec); }); }
  int GetSpeakerVolume() override { return call("GetSpeakerVolume", [&] { return mInner.GetSpeakerVolume(); }); }
  int SetSpeakerVolume(int volume) override { return call("SetSpeakerVolume", [&] { return mInner.SetSpeakerVolume(volume); }); }
  int GetMicVolume() override { return call("GetMicVolume", [&] { return mInner.GetMicVolume(); }); }
  int SetMicVolume(int volume) override { return call("SetMicVolume", [&] { return mInner.SetMicVolume(volume); }); }
  int MuteMic(int channel, int mute) override { return call("MuteMic", [&] { return mInner.MuteMic(channel, mute); }); }
  float GetChannelOutputVolumeScale(int channel) override {
    // call() passes only int results, so the float leaves through this variable. It starts at the
    // failure value because a refusal skips the lambda, and the caller must then still get -1.0f.
    float scale = -1.0f;
    call("GetChannelOutputVolumeScale", [&] {
      scale = mInner.GetChannelOutputVolumeScale(channel);
      // Translates the float failure value into the -1 that call() counts; any other scale is a
      // success.
      return scale == -1.0f ? -1 : 0;
    });
    return scale;
  }
  int SetChannelOutputVolumeScale(int channel, float scale) override { return call("SetChannelOutputVolumeScale", [&] { return mInner.SetChannelOutputVolumeScale(channel, scale); }); }
  int GetSendStatus(int channel) override { return call("GetSendStatus", [&] { return mInner.GetSendStatus(channel); }); }
  int PlayPCM(int channel, const char* path, bool loop, int format, float scale) override { return call("PlayPCM", [&] { return mInner.PlayPCM(channel, path, loop, format, scale); }); }
  int StopPlayingFile(int channel) override { return call("StopPlayingFile", [&] { return mInner.StopPlayingFile(channel); }); }
  int IsPlayingFile(int channel) override { return call("IsPlayingFile", [&] { return mInner.IsPlayingFile(channel); }); }
  int PlayPCMAsMicrophone(int channel, const char* path, bool loop, bool mix, int format, float scale) override { return call("PlayPCMAsMicrophone", [&] { return mInner.PlayPCMAsMicrophone(channel, path, loop, mix, format, scale); }); }
  int StopPlayingFileAsMicrophone(int channel) override { return call("StopPlayingFileAsMicrophone", [&] { return mInner.StopPlayingFileAsMicrophone(channel); }); }
  int IsPlayingFileAsMicrophone(int channel) override { return call("IsPlayingFileAsMicrophone", [&] { return mInner.IsPlayingFileAsMicrophone(channel); }); }
  int StartRecordingCall(const char* path, const VoiceKitCodec* codec) override { return call("StartRecordingCall", [&] { return mInner.StartRecordingCall(path, codec); }); }
  int PauseRecordingCall(bool pause) override { return call("PauseRecordingCall", [&] { return mInner.PauseRecordingCall(pause); }); }
  int StopRecordingCall() override { return call("StopRecordingCall", [&] { return mInner.StopRecordingCall(); }); }
  int AddToConference(int channel, bool add) override { return call("AddToConference", [&] { return mInner.AddToConference(channel, add); }); }
  int RTCPStat(int channel, VoiceKitCallStatistics* stats) override { return call("RTCPStat", [&] { return mInner.RTCPStat(channel, stats); }); }

 private:
  // The common path of the forwarded operations. With refuse("SetSendTransport", 8002), for
  // example, the call and failure counts each rise by one, the caller gets -1, GetLastError() on
  // that thread gives 8002, and forward is never run.
  template <typename F>
  int call(const char* op, F&& forward) {
    int refusedWith = 0;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mCalls[op];
      // Copied, so that the hook can be replaced or erased, even by itself, while it runs.
      if (auto h = mHooks.find(op); h != mHooks.end()) hook = h->second;
      auto it = mRefused.find(op);
      if (it != mRefused.end()) {
        // Decided before the hook runs: a hook that calls refuse() or allow() for its own
        // operation changes the next call, not this one.
        refusedWith = it->second;
        ++mFailures[op];
      }
    }
    // Run without the lock, because a hook may use refuse(), calls() or before(), and std::mutex
    // cannot be locked twice by one thread.
    if (hook) hook();
    if (refusedWith) {
      mForcedError = refusedWith;
      return -1;
    }
    // Clears an earlier refusal, so that an error from the kit behind is not hidden by an old
    // number.
    mForcedError = 0;
    // Also outside the lock, so a slow operation or one that calls back into this kit does not
    // block the others.
    const int r = forward();
    // Only -1 is a failure; other values, such as a count, level or status, pass through
    // uncounted.
    if (r == -1) {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mFailures[op];
    }
    return r;
  }

  VoiceKit& mInner;
  // Mutable so that the const readers calls() and failures() can lock it.
  mutable std::mutex mMutex;
  std::map<std::string, int> mRefused;   // guarded by mMutex
  std::map<std::string, int> mCalls;     // guarded by mMutex
  std::map<std::string, int> mFailures;  // guarded by mMutex
  std::map<std::string, std::function<void()>> mHooks;  // guarded by mMutex
  std::vector<VoiceKitCodec> mCodecs;
  // One value per thread, so a refusal on a sending thread does not alter what another thread
  // reads from GetLastError(). Being static, it is shared by all FaultyKit objects used on the
  // same thread.
  static inline thread_local int mForcedError = 0;
};

}  // namespace korvane::mediatest
