#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "base/RWMutex.h"
#include "base/ThreadIf.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/media/CallStatistics.h"

namespace korvane {

class EventListeners;
class KorvaneXML;
class CKVCallStatsMgr;

// The packet counters of one direction ("Sent" or "Recvd") of one medium of a
// call. The media threads count (Collect) with atomics only; the flow figures
// belong to the monitor and are guarded by the record's mutex.
class CKVRtpPacketStats {
 public:
  CKVRtpPacketStats(const base::Clock& clock, const char* direction, bool isVideo);
  virtual ~CKVRtpPacketStats() = default;

  // Media threads.
  void Collect(int bytes, int pending);

  // The record's mutex held.
  void HandleStart();
  void HandleStop();
  double SecondsSinceLastPacket() const;
  double SecondsSinceLastStart() const;  // from the flow's start to its last packet
  void InitStats();                      // the interval figures become 0
  void Reset();                          // and no packet seen

  const std::string direction;
  const bool isVideo;
  std::string transport = "unk";  // guarded by the record's mutex
  std::atomic<int> intervalPackets{0}, intervalBytes{0}, intervalPending{0};
  std::atomic<bool> packetSeen{false};
  std::atomic<uint64_t> lastPacketUs{0};
  uint64_t flowStartUs = 0;   // guarded by the record's mutex
  int startCount = 0;         // guarded by the record's mutex
  double totalDuration = 0;   // seconds, guarded by the record's mutex

 private:
  const base::Clock& mClock;
};

// One call's statistics. Channels change only under the manager's registry
// lock; everything else but the counters' atomics under mMutex.
class CKVCallStats {
 public:
  CKVCallStats(const char* callId, unsigned int userAgentId, int audioChannel, int videoChannel,
               const base::Clock& clock);
  virtual ~CKVCallStats() = default;

  const std::string callId;
  const unsigned int userAgentId;
  int audioChannel;  // -1: none; guarded by the manager's registry lock
  int videoChannel;

  mutable std::mutex mMutex;
  std::string transport = "unk";
  std::string audioCodecLocal = "unk", audioCodecRemote = "unk", videoCodecLocal = "unk", videoCodecRemote = "unk";
  bool videoRecvActive = false, audioRecvActive = false, videoSentActive = false, audioSentActive = false;
  CKVRtpPacketStats videoSent, audioSent, videoRecvd, audioRecvd;
  CallStatistics audioStatistics, videoStatistics;
  int reportIntervalSeconds = 5;
  uint64_t reportStartUs = 0;

  // Media threads: counts one packet.
  void Update(bool sent, bool video, int bytes);
  // A flow without a packet for longer than this stops.
  static constexpr double kFlowStopSeconds = 2.0;
  // Monitor: the flows' starts and stops since the last call, as events to fire
  // (without any lock held), and the periodic packet report.
  void MonitorMedia(std::vector<KORV_SESSION_STATE>& events);
  void SetTransport(const std::string& text);  // mMutex held

 private:
  void Report(uint64_t nowUs);  // mMutex held
  const base::Clock& mClock;
};

struct CallStatsOptions {
  const base::Clock* clock = nullptr;  // borrowed; nullptr: the steady clock
  bool monitorThread = true;           // false: the owner runs MonitorMedia (tests)
};

// The engine's call statistics: one record per call, the packet counts of its
// voice and video channels, a monitor that fires a session-state event when a
// flow starts or stops, and at the end of the call the Call Statistics Map,
// uploaded through the web-service client of the call's user-agent slot.
//
// Records are indexed by Call-ID and by channel (a packet finds its call
// without walking the calls; a newer call on a channel takes it over), and go
// once their statistics were handed to the upload. The upload runs on a worker
// thread of the manager, never on the thread that ends the call.
//
// Threads: any. Lock order: mLiveMutex, mRegistryLock, then a record's mutex; mUploadMutex
// and mMapMutex are leaf locks. No lock is held while an event fires or an
// upload runs. Update (media threads) takes the registry's read lock and
// touches atomics only.
class CKVCallStatsMgr {
 public:
  // The web-service client of a user-agent slot, or null (only the primary
  // slot has one). Called on the upload worker; the clients must outlive the manager.
  using WebServiceClients = std::function<KorvaneXML*(unsigned int userAgentId)>;

  explicit CKVCallStatsMgr(EventListeners* listeners, CallStatsOptions options = {});
  virtual ~CKVCallStatsMgr();
  CKVCallStatsMgr(const CKVCallStatsMgr&) = delete;
  CKVCallStatsMgr& operator=(const CKVCallStatsMgr&) = delete;

  void setWebServiceClients(WebServiceClients clients);

  // Booleans are true on failure (an unknown Call-ID).
  bool Register(const char* callId, unsigned int userAgentId, int audioChannel, int videoChannel);
  bool Unregister(const char* callId, bool audio, bool video);
  bool SetCallSetUp(const char* callId, const char* transport, const char* audioCodecLocal,
                    const char* audioCodecRemote, const char* videoCodecLocal, const char* videoCodecRemote);
  bool SetCallStatsAudio(const char* callId, const CallStatistics* statistics);
  bool SetCallStatsVideo(const char* callId, const CallStatistics* statistics);
  // One RTP packet of a channel (voice or video), sent or received.
  void Update(int channel, bool sent, bool video, int bytes);
  void MonitorMedia();
  bool StartMediaMonitorByThread();
  // True while the monitor thread sleeps without a deadline (no call has a channel).
  bool monitorIdle() const;
  // Builds and logs the call's map, drops the record and queues the upload.
  bool UploadCallStatsToServer(const char* callId);

  static std::map<std::string, std::string> PopulateMap(CKVCallStats& record);
  std::map<std::string, std::string> statsMap() const;  // the last map built
  std::size_t recordCount() const;
  // Waits up to ms for the queued uploads to finish; true when none is left.
  bool waitForUploads(int ms);

 private:
  class MonitorThread;
  bool hasLiveRecord() const;  // takes the registry lock
  void wakeMonitor();
  // Until a call has a channel or the monitor is shut down; false when shut down.
  bool waitForLiveCall(const base::ThreadIf& monitor);
  std::shared_ptr<CKVCallStats> findByCallId(const std::string& callId) const;  // registry lock held
  void uploadLoop();

  EventListeners* mListeners;  // borrowed
  const base::Clock& mClock;
  const CallStatsOptions mOptions;

  mutable base::RWMutex mRegistryLock;
  std::map<std::string, std::shared_ptr<CKVCallStats>> mByCallId;   // guarded by mRegistryLock
  std::map<int, std::shared_ptr<CKVCallStats>> mByAudioChannel;     // guarded by mRegistryLock
  std::map<int, std::shared_ptr<CKVCallStats>> mByVideoChannel;     // guarded by mRegistryLock

  mutable std::mutex mMapMutex;
  std::map<std::string, std::string> mStatsMap;  // guarded by mMapMutex

  std::mutex mUploadMutex;
  std::condition_variable mUploadWake;
  struct Upload {
    unsigned int userAgentId;
    std::map<std::string, std::string> map;
  };
  std::deque<Upload> mUploads;  // guarded by mUploadMutex
  int mUploading = 0;           // guarded by mUploadMutex
  bool mStopping = false;       // guarded by mUploadMutex
  WebServiceClients mClients;   // guarded by mUploadMutex
  std::thread mUploadThread;

  // The monitor sleeps on mLiveWake while no call has a channel; taken before mRegistryLock.
  mutable std::mutex mLiveMutex;
  std::condition_variable mLiveWake;
  bool mMonitorIdle = false;  // guarded by mLiveMutex

  std::mutex mMonitorMutex;
  std::unique_ptr<MonitorThread> mMonitor;  // guarded by mMonitorMutex
};

}  // namespace korvane
