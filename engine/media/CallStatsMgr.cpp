/*
 * Gathers the media statistics of each call, reports when RTP flows start and stop, and uploads
 * the figures when the call ends. Packets reach a call's counters through Update and the channel
 * indexes; a monitor thread reads those counters and fires the flow events.
 * UploadCallStatsToServer takes the record out, turns it into a text map and queues it for a
 * second thread, which talks to the web service. The registry lock guards the maps and channel
 * numbers and is taken before a record's mMutex. Register must come first, and Unregister before
 * the upload, since it adds the durations of flows still running.
 */
#include "engine/media/CallStatsMgr.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#define VELTO_SUBSYSTEM "MEDIA"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/core/EventListeners.h"
#include "engine/service/KorvaneXML.h"

namespace korvane {

namespace {

constexpr std::size_t kMaxQueuedUploads = 64;

double seconds(uint64_t us) { return static_cast<double>(us) / 1e6; }

std::string formatLong(long value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", value);
  return text;
}

std::string formatDouble(double value) {
  char text[64];
  // Right-aligned in 12 characters, so 1.5 becomes six spaces and 1.5000; the padding stays in the
  // map's text.
  std::snprintf(text, sizeof(text), "%12.4f", value);
  return text;
}

// An existing key keeps its first value.
void add(std::map<std::string, std::string>& map, const std::string& key, const std::string& value) {
  map.emplace(key, value);
}

void addCallStatistics(std::map<std::string, std::string>& map, const std::string& prefix, const CallStatistics& s) {
  add(map, prefix + "FractionLost", formatLong(static_cast<long>(s.fractionLost)));
  add(map, prefix + "CumLost", formatLong(static_cast<long>(s.cumulativeLost)));
  add(map, prefix + "ExtMax", formatLong(static_cast<long>(s.extendedMax)));
  add(map, prefix + "Jitter", formatLong(static_cast<long>(s.jitter)));
  // The 32-bit figures print as signed values, as the service has always had them.
  add(map, prefix + "RTT", formatLong(static_cast<long>(static_cast<int32_t>(s.rtt))));
  // The cast wraps above 2147483647: 3000000000 bytes print as -1294967296.
  add(map, prefix + "BytesSent", formatLong(static_cast<long>(static_cast<int32_t>(s.bytesSent))));
  add(map, prefix + "PktsSent", formatLong(static_cast<long>(static_cast<int32_t>(s.packetsSent))));
  add(map, prefix + "BytesRecvd", formatLong(static_cast<long>(static_cast<int32_t>(s.bytesReceived))));
  add(map, prefix + "PktsRecvd", formatLong(static_cast<long>(static_cast<int32_t>(s.packetsReceived))));
  add(map, prefix + "MOS", formatDouble(static_cast<double>(s.mos)));
}

void addPacketStatistics(std::map<std::string, std::string>& map, const CKVRtpPacketStats& p) {
  const std::string prefix = p.isVideo ? "V2_" : "A2_";
  // The direction goes on different sides: a sent video flow gives V2_StartSent and V2_SentTotDur.
  add(map, prefix + "Start" + p.direction, formatLong(p.startCount));
  add(map, prefix + p.direction + "TotDur", formatDouble(p.totalDuration));
}

std::string dump(const std::map<std::string, std::string>& map) {
  std::ostringstream out;
  out << "\nCall Statistics Map - Size: " << map.size() << "\n";
  for (const auto& [key, value] : map) out << "    " << key << " = " << value << "\n";
  return out.str();
}

}  // namespace

// ----------------------------------------------------------- packet counters

CKVRtpPacketStats::CKVRtpPacketStats(const base::Clock& clock, const char* dir, bool video)
    : direction(dir), isVideo(video), mClock(clock) {}

// Touches only atomics, so packets can be counted while the monitor reads. packetSeen is stored
// last with release order: a reader that sees it true through an acquire load also sees
// lastPacketUs set.
void CKVRtpPacketStats::Collect(int bytes, int pending) {
  intervalPackets.fetch_add(1, std::memory_order_relaxed);
  intervalBytes.fetch_add(bytes, std::memory_order_relaxed);
  intervalPending.fetch_add(pending, std::memory_order_relaxed);
  lastPacketUs.store(mClock.nowUs(), std::memory_order_relaxed);
  packetSeen.store(true, std::memory_order_release);
}

void CKVRtpPacketStats::HandleStart() {
  // The start is when the monitor noticed the flow, which can be a little after its first packet.
  flowStartUs = mClock.nowUs();
  ++startCount;
}

// Measures up to the last packet, not up to now, so the silence that ended the flow is left out:
// started at 10 s with the last packet at 25 s adds 15 s, however late the stop is noticed. Must
// run before Reset, which clears packetSeen and would make the span 0.
void CKVRtpPacketStats::HandleStop() { totalDuration += SecondsSinceLastStart(); }

double CKVRtpPacketStats::SecondsSinceLastPacket() const {
  if (!packetSeen.load(std::memory_order_acquire)) return 0;
  const uint64_t now = mClock.nowUs();
  const uint64_t last = lastPacketUs.load(std::memory_order_relaxed);
  // A packet can arrive after now was read, making last the later one; the unsigned difference
  // would then wrap to a huge gap and stop a live flow.
  return now > last ? seconds(now - last) : 0;
}

double CKVRtpPacketStats::SecondsSinceLastStart() const {
  if (!packetSeen.load(std::memory_order_acquire)) return 0;
  const uint64_t last = lastPacketUs.load(std::memory_order_relaxed);
  // Zero when no packet came after HandleStart, as with a flow of a single packet.
  return last > flowStartUs ? seconds(last - flowStartUs) : 0;
}

void CKVRtpPacketStats::InitStats() {
  intervalPackets = 0;
  intervalBytes = 0;
  intervalPending = 0;
}

// Readies the counter for a new flow: the next packet sets packetSeen again. startCount and
// totalDuration are kept, as they add up over the whole call.
void CKVRtpPacketStats::Reset() {
  InitStats();
  packetSeen = false;
}

// ------------------------------------------------------------------ records

CKVCallStats::CKVCallStats(const char* id, unsigned int ua, int audio, int video, const base::Clock& clock)
    : callId(id ? id : ""),
      userAgentId(ua),
      audioChannel(audio),
      videoChannel(video),
      videoSent(clock, "Sent", true),
      audioSent(clock, "Sent", false),
      videoRecvd(clock, "Recvd", true),
      audioRecvd(clock, "Recvd", false),
      reportStartUs(clock.nowUs()),
      mClock(clock) {}

void CKVCallStats::Update(bool sent, bool video, int bytes) {
  CKVRtpPacketStats& counter = video ? (sent ? videoSent : videoRecvd) : (sent ? audioSent : audioRecvd);
  counter.Collect(bytes, 0);
}

void CKVCallStats::SetTransport(const std::string& text) {
  transport = text;
  // Each counter keeps its own copy, because Report prints the transport from the counter. The
  // caller holds mMutex.
  for (CKVRtpPacketStats* c : {&videoSent, &audioSent, &videoRecvd, &audioRecvd}) c->transport = text;
}

// Runs under mMutex from MonitorMedia. Until the interval has passed the figures keep adding up;
// then each flow with packets logs one line and starts again from zero.
void CKVCallStats::Report(uint64_t nowUs) {
  const double span = seconds(nowUs - reportStartUs);
  if (span <= reportIntervalSeconds) return;
  for (CKVRtpPacketStats* c : {&videoSent, &videoRecvd, &audioSent, &audioRecvd}) {
    const int packets = c->intervalPackets;
    if (packets == 0) continue;
    const int bytes = c->intervalBytes;
    char line[256];
    // Kilobits here are 1024 bits, so bytes * 8 / 1024 becomes bytes / 128: 16000 bytes over one
    // second print as 125.00.
    std::snprintf(line, sizeof(line),
                  "    ======> RTP Packet Stats (%s, %-5.5s - %s) - AvgCount: %6.2f, AvgSize: %3d, AvgPending: %3d, "
                  "Avg kbps: %7.2f",
                  c->transport.c_str(), c->direction.c_str(), c->isVideo ? "Video" : "Audio", packets / span,
                  static_cast<int>(bytes / packets / span), static_cast<int>(c->intervalPending / packets / span),
                  bytes / span / 128);
    DebugLog(<< line);
    c->InitStats();
  }
  reportStartUs = nowUs;
}

// Appends the events instead of firing them, so that no listener runs while mMutex is held.
void CKVCallStats::MonitorMedia(std::vector<KORV_SESSION_STATE>& events) {
  // Ties each flag and counter to its two events, so one loop serves the four flows; the flag is a
  // reference and the loop changes the record itself.
  struct Flow {
    bool& active;
    CKVRtpPacketStats& counter;
    KORV_SESSION_STATE started, stopped;
  };
  std::lock_guard<std::mutex> lock(mMutex);
  Flow flows[] = {
      {videoRecvActive, videoRecvd, KORVSS_VIDEO_RECV_RTP_STARTED, KORVSS_VIDEO_RECV_RTP_STOPPED},
      {videoSentActive, videoSent, KORVSS_VIDEO_SEND_RTP_STARTED, KORVSS_VIDEO_SEND_RTP_STOPPED},
      {audioRecvActive, audioRecvd, KORVSS_AUDIO_RECV_RTP_STARTED, KORVSS_AUDIO_RECV_RTP_STOPPED},
      {audioSentActive, audioSent, KORVSS_AUDIO_SEND_RTP_STARTED, KORVSS_AUDIO_SEND_RTP_STOPPED},
  };
  for (Flow& f : flows) {
    if (f.active && f.counter.SecondsSinceLastPacket() > kFlowStopSeconds) {
      f.counter.HandleStop();
      events.push_back(f.stopped);
      f.active = false;
      f.counter.Reset();
    }
    // Not an else: a packet that lands just after Reset restarts the flow in this same pass, with
    // stopped reported before started.
    if (!f.active && f.counter.packetSeen.load(std::memory_order_acquire)) {
      f.counter.HandleStart();
      events.push_back(f.started);
      f.active = true;
    }
  }
  Report(mClock.nowUs());
}

// ------------------------------------------------------------------ manager

class CKVCallStatsMgr::MonitorThread : public base::ThreadIf {
 public:
  explicit MonitorThread(CKVCallStatsMgr& manager) : mManager(manager) {}
  // Stops and joins here, while this class's thread() and mManager still exist; the base
  // destructor would be too late.
  ~MonitorThread() override {
    shutdown();
    join();
  }
  void shutdown() override {
    // The flag must be set before the wake, or the monitor would check it, find nothing changed
    // and sleep again.
    base::ThreadIf::shutdown();
    mManager.wakeMonitor();
  }
  void thread() override {
    DebugLog(<< "thread(): " << "[called]");
    // Checks flows every 10 ms while a call has a channel; without one it sleeps until one comes.
    while (mManager.waitForLiveCall(*this) && !waitForShutdown(10)) mManager.MonitorMedia();
    DebugLog(<< "thread(): " << "[exiting]");
  }

 private:
  CKVCallStatsMgr& mManager;
};

CKVCallStatsMgr::CKVCallStatsMgr(EventListeners* listeners, CallStatsOptions options)
    : mListeners(listeners), mClock(options.clock ? *options.clock : base::SteadyClock::instance()), mOptions(options) {
  // Started in the body, when every member the loop uses has been constructed.
  mUploadThread = std::thread([this] { uploadLoop(); });
  if (mOptions.monitorThread) StartMediaMonitorByThread();
}

CKVCallStatsMgr::~CKVCallStatsMgr() {
  {
    std::lock_guard<std::mutex> lock(mMonitorMutex);
    // The monitor is joined first, since it calls into this object's registry and listeners.
    mMonitor.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mUploadMutex);
    mStopping = true;
  }
  mUploadWake.notify_all();
  if (mUploadThread.joinable()) mUploadThread.join();
}

void CKVCallStatsMgr::setWebServiceClients(WebServiceClients clients) {
  std::lock_guard<std::mutex> lock(mUploadMutex);
  mClients = std::move(clients);
}

bool CKVCallStatsMgr::hasLiveRecord() const {
  // waitForLiveCall gets here holding mLiveMutex, so mLiveMutex comes before mRegistryLock and
  // wakeMonitor must not be called with the registry locked.
  base::ReadLock lock(mRegistryLock);
  // The same records MonitorMedia looks at.
  return std::any_of(mByCallId.begin(), mByCallId.end(), [](const auto& entry) {
    return entry.second->audioChannel >= 0 || entry.second->videoChannel >= 0;
  });
}

void CKVCallStatsMgr::wakeMonitor() {
  // Taken and let go, so a monitor between its check and its wait cannot miss this.
  { std::lock_guard<std::mutex> lock(mLiveMutex); }
  mLiveWake.notify_all();
}

bool CKVCallStatsMgr::waitForLiveCall(const base::ThreadIf& monitor) {
  std::unique_lock<std::mutex> lock(mLiveMutex);
  if (!monitor.isShutdown() && !hasLiveRecord()) {
    // Set only for a real wait, so monitorIdle tells a sleeping monitor from one that checks
    // flows.
    mMonitorIdle = true;
    mLiveWake.wait(lock, [&] { return monitor.isShutdown() || hasLiveRecord(); });
    mMonitorIdle = false;
  }
  return !monitor.isShutdown();
}

bool CKVCallStatsMgr::monitorIdle() const {
  std::lock_guard<std::mutex> lock(mLiveMutex);
  return mMonitorIdle;
}

bool CKVCallStatsMgr::StartMediaMonitorByThread() {
  std::lock_guard<std::mutex> lock(mMonitorMutex);
  if (mMonitor) {
    ErrLog(<< "StartMediaMonitorByThread" << " CallStats Monitor thread already running");
    return true;
  }
  mMonitor = std::make_unique<MonitorThread>(*this);
  mMonitor->run();
  return false;
}

// The caller holds mRegistryLock, for reading at least. The shared pointer keeps the record usable
// after the lock is gone.
std::shared_ptr<CKVCallStats> CKVCallStatsMgr::findByCallId(const std::string& callId) const {
  auto it = mByCallId.find(callId);
  return it == mByCallId.end() ? nullptr : it->second;
}

// May be called again for the same call as its channels become known: a negative channel leaves
// the recorded one alone, so audio 3 with video -1, then audio -1 with video 5, ends with 3 and 5.
// The user agent given first stays. True means a null id.
bool CKVCallStatsMgr::Register(const char* callId, unsigned int userAgentId, int audioChannel, int videoChannel) {
  if (!callId) return true;
  {
    base::WriteLock lock(mRegistryLock);
    auto record = findByCallId(callId);
    if (!record) {
      record = std::make_shared<CKVCallStats>(callId, userAgentId, audioChannel, videoChannel, mClock);
      mByCallId[callId] = record;
    }
    // A newer call on a channel takes it over from one that never let go.
    if (audioChannel >= 0) {
      if (record->audioChannel >= 0 && record->audioChannel != audioChannel) mByAudioChannel.erase(record->audioChannel);
      record->audioChannel = audioChannel;
      mByAudioChannel[audioChannel] = record;
    }
    if (videoChannel >= 0) {
      if (record->videoChannel >= 0 && record->videoChannel != videoChannel) mByVideoChannel.erase(record->videoChannel);
      record->videoChannel = videoChannel;
      mByVideoChannel[videoChannel] = record;
    }
  }
  // Done after the registry lock is released, because wakeMonitor takes mLiveMutex, which the
  // monitor holds while it locks the registry.
  if (audioChannel >= 0 || videoChannel >= 0) wakeMonitor();
  return false;
}

// Lets go of the chosen channels but keeps the record, which UploadCallStatsToServer still needs.
// The write lock keeps Update out, so no packet is counted while the flows close.
bool CKVCallStatsMgr::Unregister(const char* callId, bool audio, bool video) {
  base::WriteLock lock(mRegistryLock);
  auto record = callId ? findByCallId(callId) : nullptr;
  if (!record) {
    WarningLog(<< "Unregister" << " callId already Unregistered: " << (callId ? callId : ""));
    return true;
  }
  const auto release = [&](int& channel, std::map<int, std::shared_ptr<CKVCallStats>>& index) {
    auto it = index.find(channel);
    // Another call may have taken the channel over; its index entry must stay.
    if (it != index.end() && it->second == record) index.erase(it);
    channel = -1;
  };
  // A running flow's duration closes here; it fires no stopped event.
  const auto close = [](bool& active, CKVRtpPacketStats& counter) {
    if (active) counter.HandleStop();
    active = false;
    counter.Reset();
  };
  std::lock_guard<std::mutex> recordLock(record->mMutex);
  if (audio) {
    close(record->audioRecvActive, record->audioRecvd);
    close(record->audioSentActive, record->audioSent);
    release(record->audioChannel, mByAudioChannel);
  }
  if (video) {
    close(record->videoRecvActive, record->videoRecvd);
    close(record->videoSentActive, record->videoSent);
    release(record->videoChannel, mByVideoChannel);
  }
  return false;
}

bool CKVCallStatsMgr::SetCallSetUp(const char* callId, const char* transport, const char* audioCodecLocal,
                                   const char* audioCodecRemote, const char* videoCodecLocal,
                                   const char* videoCodecRemote) {
  base::ReadLock lock(mRegistryLock);
  auto record = callId ? findByCallId(callId) : nullptr;
  if (!record) {
    WarningLog(<< "SetCallSetUp(): " << " callId not found: " << (callId ? callId : ""));
    return true;
  }
  const auto text = [](const char* s) { return std::string(s ? s : ""); };
  std::lock_guard<std::mutex> recordLock(record->mMutex);
  record->SetTransport(text(transport));
  record->audioCodecLocal = text(audioCodecLocal);
  record->audioCodecRemote = text(audioCodecRemote);
  record->videoCodecLocal = text(videoCodecLocal);
  record->videoCodecRemote = text(videoCodecRemote);
  return false;
}

bool CKVCallStatsMgr::SetCallStatsAudio(const char* callId, const CallStatistics* statistics) {
  base::ReadLock lock(mRegistryLock);
  auto record = callId ? findByCallId(callId) : nullptr;
  // A missing snapshot is refused like an unknown call, and the stored figures stay.
  if (!record || !statistics) {
    WarningLog(<< "SetCallStatsAudio(): " << " callId not found: " << (callId ? callId : ""));
    return true;
  }
  std::lock_guard<std::mutex> recordLock(record->mMutex);
  record->audioStatistics = *statistics;
  return false;
}

bool CKVCallStatsMgr::SetCallStatsVideo(const char* callId, const CallStatistics* statistics) {
  base::ReadLock lock(mRegistryLock);
  auto record = callId ? findByCallId(callId) : nullptr;
  if (!record || !statistics) {
    WarningLog(<< "SetCallStatsVideo(): " << " callId not found: " << (callId ? callId : ""));
    return true;
  }
  std::lock_guard<std::mutex> recordLock(record->mMutex);
  record->videoStatistics = *statistics;
  return false;
}

void CKVCallStatsMgr::Update(int channel, bool sent, bool video, int bytes) {
  base::ReadLock lock(mRegistryLock);
  const auto& index = video ? mByVideoChannel : mByAudioChannel;
  auto it = index.find(channel);
  // A packet on a channel no call holds is not counted.
  if (it != index.end()) it->second->Update(sent, video, bytes);
}

void CKVCallStatsMgr::MonitorMedia() {
  // Holding copies of the pointers lets the registry go before listeners run, so a listener may
  // register or end calls, and a record removed meanwhile stays alive for this pass.
  std::vector<std::shared_ptr<CKVCallStats>> live;
  {
    base::ReadLock lock(mRegistryLock);
    for (const auto& [id, record] : mByCallId) {
      if (record->audioChannel >= 0 || record->videoChannel >= 0) live.push_back(record);
    }
  }
  std::vector<KORV_SESSION_STATE> events;
  for (const auto& record : live) {
    events.clear();
    record->MonitorMedia(events);
    for (KORV_SESSION_STATE state : events) {
      if (mListeners) mListeners->fireEventReceived(state, record->callId.c_str(), nullptr, record->userAgentId, true);
    }
  }
}

std::map<std::string, std::string> CKVCallStatsMgr::PopulateMap(CKVCallStats& record) {
  std::map<std::string, std::string> map;
  // Covers the whole copy, so setters and the monitor cannot change the record halfway.
  std::lock_guard<std::mutex> lock(record.mMutex);
  add(map, "SIP_CallId", record.callId);
  add(map, "SIP_Transport", record.transport);
  add(map, "SIP_AudioCodecLocal", record.audioCodecLocal);
  add(map, "SIP_AudioCodecRemote", record.audioCodecRemote);
  add(map, "SIP_VideoCodecLocal", record.videoCodecLocal);
  add(map, "SIP_VideoCodecRemote", record.videoCodecRemote);
  addCallStatistics(map, "A1_", record.audioStatistics);
  addCallStatistics(map, "V1_", record.videoStatistics);
  for (const CKVRtpPacketStats* c : {&record.audioSent, &record.audioRecvd, &record.videoSent, &record.videoRecvd}) {
    addPacketStatistics(map, *c);
  }
  return map;
}

// Removes the record, so a second upload for the same call returns true. Only the queueing is
// answered for here; the request itself runs later and its outcome is not reported.
bool CKVCallStatsMgr::UploadCallStatsToServer(const char* callId) {
  std::shared_ptr<CKVCallStats> record;
  {
    base::WriteLock lock(mRegistryLock);
    record = callId ? findByCallId(callId) : nullptr;
    if (!record) {
      WarningLog(<< "SendCallStatsToServer" << " callId not found: " << (callId ? callId : ""));
      return true;
    }
    // The call is over: its record goes, and its channels with it.
    mByCallId.erase(record->callId);
    // Searches by record, not by channel number, so entries another call has taken over stay.
    for (auto* index : {&mByAudioChannel, &mByVideoChannel}) {
      for (auto it = index->begin(); it != index->end();) {
        it = it->second == record ? index->erase(it) : std::next(it);
      }
    }
  }
  auto map = PopulateMap(*record);
  DebugLog(<< "DumpMap(): " << dump(map));
  {
    std::lock_guard<std::mutex> lock(mMapMutex);
    mStatsMap = map;
  }
  {
    std::lock_guard<std::mutex> lock(mUploadMutex);
    if (mUploads.size() >= kMaxQueuedUploads) {
      WarningLog(<< "SendCallStatsToServer" << " upload queue full; the oldest call's statistics are dropped");
      mUploads.pop_front();
    }
    mUploads.push_back({record->userAgentId, std::move(map)});
  }
  mUploadWake.notify_one();
  return false;
}

void CKVCallStatsMgr::uploadLoop() {
  std::unique_lock<std::mutex> lock(mUploadMutex);
  for (;;) {
    mUploadWake.wait(lock, [this] { return mStopping || !mUploads.empty(); });
    if (mStopping) return;  // what is still queued is dropped with the engine
    Upload upload = std::move(mUploads.front());
    mUploads.pop_front();
    WebServiceClients clients = mClients;
    // Counts the entry that has left the queue but is not sent yet, so waitForUploads does not
    // report too early.
    ++mUploading;
    // The request runs unlocked, so ending calls can queue while the service is slow. Client and
    // upload are locals by then.
    lock.unlock();
    KorvaneXML* client = clients ? clients(upload.userAgentId) : nullptr;
    // Without a client for this user agent the figures are dropped, not queued again.
    if (client) {
      client->UploadCallStatistics(upload.map);  // the reply changes nothing here
    }
    lock.lock();
    --mUploading;
    mUploadWake.notify_all();
  }
}

bool CKVCallStatsMgr::waitForUploads(int ms) {
  std::unique_lock<std::mutex> lock(mUploadMutex);
  // True once the queue is empty and no upload is under way; false when the time runs out first.
  return mUploadWake.wait_for(lock, std::chrono::milliseconds(ms),
                              [this] { return mUploads.empty() && mUploading == 0; });
}

std::map<std::string, std::string> CKVCallStatsMgr::statsMap() const {
  // Only the call uploaded last is kept here; the map is empty before the first.
  std::lock_guard<std::mutex> lock(mMapMutex);
  return mStatsMap;
}

std::size_t CKVCallStatsMgr::recordCount() const {
  base::ReadLock lock(mRegistryLock);
  // Unregistered calls still count until their upload removes them.
  return mByCallId.size();
}

}  // namespace korvane
