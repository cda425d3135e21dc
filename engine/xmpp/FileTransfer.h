#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

// One SOCKS5 stream host offered for a transfer. Owned by its transfer; the
// socket, once connected, is handed to the transfer thread.
struct StreamHost {
  std::string jid;
  std::string host;
  std::string port;
  std::string mode = "tcp";
  std::string streamId;
  bool isProxy = false;
  bool used = false;
  int socket = -1;
};

// Transfer states.
enum FileTransferState : int {
  FT_NEW = 0,
  FT_OFFERED = 1,
  FT_WAITING = 3,    // accepted, waiting for the bytestream
  FT_FLOWING = 4,
  FT_CANCELLED = 5,
  FT_DECLINED = 6,
  FT_FAILED = 7,
  FT_FINISHED = 8,
};

// One file transfer. Shared between the manager's table, the stanza handlers
// and the transfer thread (which keeps it alive while it runs). Texts are
// guarded by one lock and read as copies; the state is atomic.
class FileTransfer {
 public:
  // What a transfer thread reads from the file or the socket at a time (the
  // bytestream itself has no chunks): large, so that a transfer is not held up
  // by its calls and wake-ups (256 KiB left a 200 MB loopback transfer at
  // about 0.65 of a plain copy in 1 MiB reads and writes).
  static constexpr size_t kChunkBytes = 1024 * 1024;

  FileTransfer() = default;
  FileTransfer(const FileTransfer&) = delete;
  FileTransfer& operator=(const FileTransfer&) = delete;

  std::string getIqID() const { return get(mIqId); }
  void setIqID(const std::string& v) { set(mIqId, v); }
  std::string getAlternateIqID() const { return get(mAltIqId); }
  void setAlternateIqID(const std::string& v) { set(mAltIqId, v); }
  std::string getInitiatorJID() const { return get(mInitiator); }
  void setInitiatorJID(const std::string& v) { set(mInitiator, v); }
  // The target; a bare one completed with the accepted resource.
  std::string getTargetJID() const;
  void setTargetJID(const std::string& v) { set(mTarget, v); }
  std::string getUsername() const { return get(mUsername); }
  void setUsername(const std::string& v) { set(mUsername, v); }
  std::string getFileName() const { return get(mFileName); }
  void setFileName(const std::string& v) { set(mFileName, v); }
  std::string getFilePath() const { return get(mFilePath); }
  // The name becomes the part after the last '/'; a size still unknown is read from disk.
  void setFilePath(const std::string& path);
  std::string getDescription() const { return get(mDescription); }
  void setDescription(const std::string& v) { set(mDescription, v); }
  std::string getStreamID() const { return get(mStreamId); }
  void setStreamID(const std::string& v) { set(mStreamId, v); }

  int getState() const { return mState.load(); }
  void setState(int s) { mState.store(s); }
  // Moves from `from` to `to` only when the state still is `from`.
  bool moveState(int from, int to) { return mState.compare_exchange_strong(from, to); }
  bool isFinal() const { return mState.load() >= FT_CANCELLED; }

  bool isReceiver() const { return mReceiver.load(); }
  void setReceiver(bool v) { mReceiver.store(v); }
  void setSender(bool v) { mSender.store(v); }
  void setRangeSupported(bool v) { mRange.store(v); }
  uint64_t getFileSize() const { return mSize.load(); }
  void setFileSize(uint64_t v) {
    mSize.store(v);
    mSizeKnown.store(true);
  }
  // An offer without a size is read to the end of the stream.
  bool isSizeKnown() const { return mSizeKnown.load(); }
  // The id of the peer's iq we have not answered yet (offer or stream hosts), or empty.
  std::string getPendingPeerIq() const { return get(mPendingPeerIq); }
  void setPendingPeerIq(const std::string& v) { set(mPendingPeerIq, v); }
  // An offer from someone outside the roster: shown as such, never taken on its own.
  bool isFromContact() const { return mFromContact.load(); }
  void setFromContact(bool v) { mFromContact.store(v); }
  // Creation or registration time (µs on the manager's clock), for expiry.
  uint64_t getOfferedUs() const { return mOfferedUs.load(); }
  void setOfferedUs(uint64_t v) { mOfferedUs.store(v); }

  // 1 for an empty resource; the resource is listed once, not accepted.
  int addTargetResource(const std::string& resource);
  int acceptedTargetResource(const std::string& resource);
  std::string getAcceptedTargetResource() const;
  bool hasTargetResource(const std::string& resource) const;

  // 1 when a host with the same chat id is present.
  int addStreamHost(std::unique_ptr<StreamHost> host);
  std::vector<StreamHost*> getStreamHosts() const;
  bool hasStreamHosts() const;
  StreamHost* getStreamHostUsed() const;
  // Closes the sockets no thread took, and forgets the hosts.
  void cleanupStreamHosts();
  ~FileTransfer();

  static uint64_t getFileSize(const std::string& path);
  static std::string removePath(const std::string& path);
  // A name safe to save under: the last path piece, control characters,
  // separators, direction controls and invisible format characters removed
  // (line and paragraph separators become a space, a byte that is no UTF-8
  // character "_"), never "", "." or "..". A longer name than
  // kMaxFileNameBytes loses the end of its stem and keeps its extension.
  static std::string safeFileName(const std::string& offered);
  static constexpr size_t kMaxFileNameBytes = 200;
  static constexpr size_t kMaxExtensionBytes = 16;  // with the dot

 private:
  std::string get(const std::string& field) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return field;
  }
  void set(std::string& field, const std::string& v) {
    std::lock_guard<std::mutex> lock(mMutex);
    field = v;
  }

  mutable std::mutex mMutex;
  std::string mIqId, mAltIqId, mInitiator, mTarget, mUsername, mFileName, mFilePath, mDescription, mStreamId,
      mPendingPeerIq;
  std::map<std::string, bool> mResources;                    // guarded by mMutex
  std::map<std::string, std::unique_ptr<StreamHost>> mHosts;  // guarded by mMutex
  std::atomic<int> mState{FT_NEW};
  std::atomic<bool> mReceiver{false}, mSender{false}, mRange{false}, mSizeKnown{false}, mFromContact{false};
  std::atomic<uint64_t> mSize{0};
  std::atomic<uint64_t> mOfferedUs{0};
};

}  // namespace korvane
