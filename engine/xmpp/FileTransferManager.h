#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.h"
#include "base/ThreadIf.h"
#include "engine/core/KorvaneEventTypes.h"
#include "engine/xmpp/FileTransfer.h"

namespace korvane {

class EventListeners;
class FileTransferManager;

// A thread that moves one transfer's bytes over a connected socket, which it
// owns and closes. Run state: 0 created, 1 running, 2 finished.
class FileTransferThread : public base::ThreadIf {
 public:
  FileTransferThread(FileTransferManager& manager, int socket, std::shared_ptr<FileTransfer> transfer);
  ~FileTransferThread() override;
  int runState() const { return mRunState.load(); }

 protected:
  int sendFileData();
  int recvFileData();
  void closeSocket();

  FileTransferManager& mManager;
  std::atomic<int> mRunState{0};
  int mSocket;
  std::shared_ptr<FileTransfer> mTransfer;
};

class InitiatorThread : public FileTransferThread {
 public:
  using FileTransferThread::FileTransferThread;
  ~InitiatorThread() override;
  void thread() override;
};

class TargetThread : public FileTransferThread {
 public:
  using FileTransferThread::FileTransferThread;
  ~TargetThread() override;
  void thread() override;
};

// Accepts receivers' direct SOCKS5 connections. The request is read first and
// the waiting transfer is found by its digest, so several transfers can wait
// at once. Between connections it sleeps until the next offer expires, with no
// deadline while none is open; a new offer and shutdown() wake it.
class FileTransferServer : public base::ThreadIf {
 public:
  // Port 0 takes any free port (see port()).
  FileTransferServer(FileTransferManager& manager, const std::string& bindAddress, unsigned short port);
  ~FileTransferServer() override;
  bool listening() const { return mSocket >= 0; }
  unsigned short port() const { return mPort; }
  void thread() override;
  void shutdown() override;
  // The offers changed: the next expiry is looked at again. Any thread.
  void wake();
  bool idle() const { return mIdle.load(); }

 private:
  void serve(int connection);

  FileTransferManager& mManager;
  int mSocket = -1;
  int mWakeFd = -1;  // an eventfd
  unsigned short mPort = 0;
  std::atomic<bool> mIdle{false};
};

// The registry of file transfers: outgoing and incoming tables keyed by
// initiator chat id and stream id (a second offer under the same key is
// refused), the transfer threads, the own stream host and the proxy, the
// server, and the status events. Any thread; each table has its own lock and
// no two are held at once; events are fired without a lock held.
class FileTransferManager {
 public:
  using Key = std::pair<std::string, std::string>;  // initiator chat id, stream id
  // status, file text, chat id, description, transfer id, and for an offer
  // received whether its sender is on our roster and the offered size (false
  // and -1 for other events, -1 also for an offer without a usable size).
  using EventSink = std::function<void(KORV_FILETRANSFER_STATUS, const std::string&, const std::string&,
                                       const std::string&, const std::string&, bool, int64_t)>;

  static constexpr size_t kMaxTransfers = 100;
  static constexpr int kMaxThreads = 200;
  static constexpr uint64_t kDefaultOfferLifetimeMs = 5 * 60 * 1000;
  static constexpr int kDataWaitMs = 30000;

  explicit FileTransferManager(EventSink sink, const base::Clock& clock = base::SteadyClock::instance());
  ~FileTransferManager();
  FileTransferManager(const FileTransferManager&) = delete;
  FileTransferManager& operator=(const FileTransferManager&) = delete;

  // The process's manager, firing to the engine's listeners once set.
  static FileTransferManager& getInstance();
  static void setEventListeners(EventListeners* listeners, unsigned userAgentId);
  // Forgets the listeners when they are the ones set for that agent (its client goes away).
  static void clearEventListeners(EventListeners* listeners, unsigned userAgentId);
  static std::shared_ptr<FileTransfer> newFileTransfer() { return std::make_shared<FileTransfer>(); }

  void setHostIP(const std::string& v);
  void setHostPort(const std::string& v);
  void setHostJID(const std::string& v);
  // Switches proxy use on exactly when the address is not empty; the address is the proxy's chat id until set.
  void setProxyIP(const std::string& v);
  void setProxyPort(const std::string& v);
  void setProxyJID(const std::string& v);
  std::string getHostIP() const;
  std::string getHostPort() const;
  std::string getHostJID() const;
  std::string getProxyIP() const;
  std::string getProxyPort() const;
  std::string getProxyJID() const;
  bool useProxy() const { return mUseProxy.load(); }
  void setOfferLifetimeMs(uint64_t ms) {
    mOfferLifetimeMs.store(ms);
    wakeServer();
  }
  void setDataWaitMs(int ms) { mDataWaitMs.store(ms); }
  int dataWaitMs() const { return mDataWaitMs.load(); }

  // The server on the own port (all addresses unless a bind address is
  // given). A repeated start keeps a running server. False when it could not listen.
  bool startService(const std::string& bindAddress = {});
  void stopService();
  bool serving() const;
  void stopTransfers();

  // Registration: 1 when refused (limits, or the key taken), else event 0 / 1.
  int initiatedFileTransfer(const std::shared_ptr<FileTransfer>& transfer);
  int requestFileTransfer(const std::shared_ptr<FileTransfer>& transfer);
  // The local user accepts into `path`; 1 without such a transfer.
  int acceptFileTransfer(const std::string& id, const std::string& path);
  int acceptedFileTransfer(const std::string& id);
  int rejectFileTransfer(const std::string& id);
  int rejectedFileTransfer(const std::string& id);
  int cancelFileTransfer(const std::string& id);
  int cancelledFileTransfer(const std::string& id) { return cancelFileTransfer(id); }
  // Ends one transfer (state and event), whichever table holds it.
  int cancelTransfer(const std::shared_ptr<FileTransfer>& transfer, const char* text = nullptr);

  // By stream id, iq id, alternate iq id (outgoing), or chat id with the
  // state test (active: states 0-3; not active: above 3).
  std::shared_ptr<FileTransfer> getRequestFileTransfer(const std::string& key, bool active) const;
  std::shared_ptr<FileTransfer> getInitiatedFileTransfer(const std::string& key, bool active) const;
  // Exact lookups.
  std::shared_ptr<FileTransfer> findRequest(const std::string& initiator, const std::string& streamId) const;
  std::shared_ptr<FileTransfer> findInitiated(const std::string& streamId) const;
  // The open transfer whose last iq to `peer` had id `iqId` (offer or bytestream).
  std::shared_ptr<FileTransfer> findByIqAndPeer(const std::string& iqId, const std::string& peer) const;
  std::vector<std::shared_ptr<FileTransfer>> getWaitingInitiatedFileTransfers() const;
  bool areInitiatedFileTransfersWaiting() const { return !getWaitingInitiatedFileTransfers().empty(); }
  size_t initiatedCount() const;
  size_t requestCount() const;

  void cleanupInitiatedTransfers();
  void cleanupRequestTransfers();
  // Offers left unanswered past their lifetime end (event 3, "expired").
  // Returns the milliseconds until the next open offer expires, -1 with none.
  int64_t expireOffers();
  // True while the server's thread waits with no deadline (no open offer, no connection).
  bool serverIdle() const;

  // Tries the stream hosts in order, each with a deadline; 0 when one is
  // connected and marked used (or there are none).
  int connectToStreamHost(const std::shared_ptr<FileTransfer>& transfer, int timeoutMs = 10000);
  int recvFromStreamHost(const std::shared_ptr<FileTransfer>& transfer, StreamHost* host);
  int sendFromStreamHost(int socket, const std::shared_ptr<FileTransfer>& transfer);
  // Starts sending on the receiver's direct connection once it named our host as used.
  int startDirectSend(const std::shared_ptr<FileTransfer>& transfer);
  // Server side of a direct connection (server thread): true when it waits for the target's go.

  bool serveConnection(int socket);
  // Waits until no transfer thread runs, or the time is up; true when none runs.
  bool waitForThreads(int timeoutMs);
  int liveThreads() const { return mLiveThreads.load(); }

  void fire(KORV_FILETRANSFER_STATUS status, const std::string& file, const std::string& jid,
            const std::string& description, const std::string& id, bool fromContact = false,
            int64_t fileSize = -1);

 private:
  void wakeServer();
  using Table = std::map<Key, std::shared_ptr<FileTransfer>>;
  int insert(Table& table, std::mutex& lock, const std::shared_ptr<FileTransfer>& transfer);
  void reap(Table& table, std::mutex& lock);
  static std::shared_ptr<FileTransfer> lookup(const Table& table, const std::string& key, bool active, bool outgoing);
  std::shared_ptr<FileTransfer> anyByStreamId(const std::string& id) const;
  int startThread(std::unique_ptr<FileTransferThread> thread, const std::shared_ptr<FileTransfer>& transfer);

  EventSink mSink;
  const base::Clock& mClock;
  std::atomic<bool> mUseProxy{false};
  std::atomic<uint64_t> mOfferLifetimeMs{kDefaultOfferLifetimeMs};
  std::atomic<int> mDataWaitMs{kDataWaitMs};
  std::atomic<int> mLiveThreads{0};

  mutable std::mutex mSettingsMutex;
  std::string mHostIP, mHostPort, mHostJID, mProxyIP, mProxyPort, mProxyJID;  // guarded by mSettingsMutex

  mutable std::mutex mServerMutex;
  std::unique_ptr<FileTransferServer> mServer;  // guarded by mServerMutex

  mutable std::mutex mInitiatedMutex;
  Table mInitiated;  // guarded by mInitiatedMutex
  mutable std::mutex mRequestMutex;
  Table mRequest;  // guarded by mRequestMutex
  mutable std::mutex mThreadsMutex;
  std::vector<std::pair<std::string, std::unique_ptr<FileTransferThread>>> mThreads;  // guarded by mThreadsMutex
};

}  // namespace korvane
