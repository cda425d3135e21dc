#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/xmpp/FileTransferManager.h"

#define VELTO_SUBSYSTEM "XMPP"
#include "base/Log.h"

namespace korvane {
namespace {

constexpr int kSliceMs = 200;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Places the finished file under its final name only when that name is free.
bool moveIntoPlace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without the flag: a hard link fails when the name exists.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// Progress of one transfer, handed on a few times a second rather than per
// chunk: each event crosses to the listeners' threads. Each event carries the
// bytes since the one before, and flush() sends what is left, so the counts
// always add up to the bytes moved. The first bytes are told at once.
class ProgressEvents {
 public:
  static constexpr int64_t kIntervalMs = 250;
  ProgressEvents(FileTransferManager& manager, KORV_FILETRANSFER_STATUS status, std::string file, std::string jid,
                 std::string sid)
      : mManager(manager), mStatus(status), mFile(std::move(file)), mJid(std::move(jid)), mSid(std::move(sid)) {}
  void add(uint64_t bytes) {
    mPending += bytes;
    const int64_t now = nowMs();
    if (mLastMs < 0 || now - mLastMs >= kIntervalMs) {
      flush();
      mLastMs = now;
    }
  }
  void flush() {
    if (mPending == 0) return;
    mManager.fire(mStatus, mFile, mJid, std::to_string(mPending), mSid);
    mPending = 0;
  }

 private:
  FileTransferManager& mManager;
  KORV_FILETRANSFER_STATUS mStatus;
  std::string mFile, mJid, mSid;
  uint64_t mPending = 0;
  int64_t mLastMs = -1;
};

}  // namespace

FileTransferThread::FileTransferThread(FileTransferManager& manager, int socket,
                                       std::shared_ptr<FileTransfer> transfer)
    : mManager(manager), mSocket(socket), mTransfer(std::move(transfer)) {}

FileTransferThread::~FileTransferThread() { closeSocket(); }

InitiatorThread::~InitiatorThread() {
  shutdown();
  join();
}

TargetThread::~TargetThread() {
  shutdown();
  join();
}

void FileTransferThread::closeSocket() {
  if (mSocket >= 0) {
    DebugLog(<< " Closing socket " << mSocket);
    close(mSocket);
    mSocket = -1;
  }
}

void InitiatorThread::thread() {
  auto& t = *mTransfer;
  if (t.moveState(FT_WAITING, FT_FLOWING) || t.moveState(FT_OFFERED, FT_FLOWING) || t.getState() == FT_FLOWING)
    mManager.fire(KORVFT_SENDING, t.getFilePath(), t.getInitiatorJID(), t.getDescription(), t.getStreamID());
  sendFileData();
}

void TargetThread::thread() {
  if (mSocket >= 0) recvFileData();
  else mRunState.store(2);
}

int FileTransferThread::sendFileData() {
  auto& t = *mTransfer;
  const std::string path = t.getFilePath();
  const std::string target = t.getTargetJID();
  const std::string sid = t.getStreamID();
  mRunState.store(1);
  int result = 0;
  DebugLog(<< " open data file " << path);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    t.setState(FT_FAILED);
    mManager.fire(KORVFT_ERROR, path, target, "error", sid);
    closeSocket();
    mRunState.store(2);
    return 1;
  }
  const uint64_t size = FileTransfer::getFileSize(path);
  std::vector<char> buffer(FileTransfer::kChunkBytes);
  ProgressEvents progress(mManager, KORVFT_BYTES_SENT, path, target, sid);
  uint64_t sent = 0;
  bool broken = false;
  const int waitMs = mManager.dataWaitMs();
  while (!isShutdown() && t.getState() == FT_FLOWING && sent < size && !broken) {
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - sent));
    ssize_t got = pread(fd, buffer.data(), chunk, static_cast<off_t>(sent));
    if (got <= 0) break;  // the file shrank or cannot be read: the total tells
    // The whole chunk goes out, or the link counts as broken: a part dropped
    // would leave a hole at the far end.
    size_t done = 0;
    int64_t deadline = nowMs() + waitMs;
    // The socket is tried first and waited for only when full.
    bool writable = true;
    while (done < static_cast<size_t>(got)) {
      if (isShutdown() || t.getState() != FT_FLOWING) break;
      if (!writable) {
        pollfd p{mSocket, POLLOUT, 0};
        int rc = poll(&p, 1, kSliceMs);
        if (rc < 0 && errno != EINTR) { broken = true; break; }
        if (rc <= 0) {
          if (nowMs() >= deadline) { broken = true; break; }
          continue;
        }
      }
      ssize_t n = send(mSocket, buffer.data() + done, static_cast<size_t>(got) - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writable = false;
        continue;
      }
      if (n <= 0) { broken = true; break; }
      done += static_cast<size_t>(n);
      deadline = nowMs() + waitMs;
    }
    progress.add(done);
    sent += done;
    if (done < static_cast<size_t>(got)) break;
  }
  progress.flush();
  close(fd);
  if (t.getState() == FT_CANCELLED) {
    // Cancelled here: the cancel already told the listeners.
  } else if (sent != size) {
    t.setState(FT_FAILED);
    mManager.fire(KORVFT_ERROR, path, target, "error", sid);
    result = 1;
  } else {
    // Let the receiver see the end of the stream only after every byte.
    ::shutdown(mSocket, SHUT_WR);
    t.setState(FT_FINISHED);
    mManager.fire(KORVFT_COMPLETE, path, target, "complete", sid);
  }
  closeSocket();
  mRunState.store(2);
  DebugLog(<< "exiting");
  return result;
}

int FileTransferThread::recvFileData() {
  auto& t = *mTransfer;
  mRunState.store(1);
  const std::string path = t.getFilePath();
  const std::string name = t.getFileName();
  const std::string initiator = t.getInitiatorJID();
  const std::string sid = t.getStreamID();
  DebugLog(<< " open data file " << path);
  // Written under a fresh temporary name beside the final one, created
  // exclusively; it takes the final name only when complete.
  std::string temp = path + ".XXXXXX.part";
  int fd = mkostemps(temp.data(), 5, O_CLOEXEC);
  if (fd < 0) {
    t.setState(FT_FAILED);
    mManager.fire(KORVFT_ERROR, name, initiator, "error", sid);
    closeSocket();
    mRunState.store(2);
    return 1;
  }
  const bool sizeKnown = t.isSizeKnown();
  uint64_t remaining = t.getFileSize();
  std::vector<char> buffer(FileTransfer::kChunkBytes);
  ProgressEvents progress(mManager, KORVFT_BYTES_RECEIVED, name, initiator, sid);
  const int waitMs = mManager.dataWaitMs();
  bool peerClosed = false, failed = false, endOfStream = false;
  int64_t deadline = nowMs() + waitMs;
  // An empty file waits for the sender's end of stream: closing at once would
  // tear a proxied pair down before the sender's activation went through.
  const bool waitForEnd = !sizeKnown || remaining == 0;
  bool readable = false;  // the socket is waited for, then read while it has data
  while (!isShutdown() && t.getState() == FT_FLOWING && (waitForEnd || remaining > 0)) {
    if (!readable) {
      pollfd p{mSocket, POLLIN, 0};
      int rc = poll(&p, 1, kSliceMs);
      if (rc < 0 && errno != EINTR) { failed = true; break; }
      if (rc <= 0) {
        if (nowMs() >= deadline) {
          // An empty file is complete even when the sender never closes.
          if (sizeKnown && remaining == 0) endOfStream = true;
          else failed = true;
          break;
        }
        continue;
      }
      readable = true;
    }
    size_t want = sizeKnown ? static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining)) : buffer.size();
    if (want == 0) want = 1;  // only the end of stream is expected
    ssize_t n = recv(mSocket, buffer.data(), want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      readable = false;
      continue;
    }
    if (n < 0) { failed = true; break; }
    if (n == 0) {
      if (sizeKnown && remaining > 0) peerClosed = true;
      else endOfStream = true;
      break;
    }
    if (sizeKnown && static_cast<uint64_t>(n) > remaining) {
      failed = true;  // more than the offer announced
      break;
    }
    size_t written = 0;
    while (written < static_cast<size_t>(n)) {
      ssize_t w = write(fd, buffer.data() + written, static_cast<size_t>(n) - written);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      written += static_cast<size_t>(w);
    }
    if (written < static_cast<size_t>(n)) { failed = true; break; }
    progress.add(static_cast<uint64_t>(n));
    if (sizeKnown) remaining -= static_cast<uint64_t>(n);
    deadline = nowMs() + waitMs;
  }
  progress.flush();
  closeSocket();
  DebugLog(<< " Closing file " << path);
  bool closeFailed = close(fd) != 0;
  const bool complete = !failed && !peerClosed && !closeFailed && (sizeKnown ? remaining == 0 : endOfStream) &&
                        t.getState() == FT_FLOWING;
  int result = 0;
  if (complete && moveIntoPlace(temp, path)) {
    t.setState(FT_FINISHED);
    mManager.fire(KORVFT_COMPLETE, name, initiator, "done", sid);
  } else {
    unlink(temp.c_str());
    if (t.getState() == FT_CANCELLED) {
      // Cancelled here: the cancel already told the listeners.
    } else if (peerClosed) {
      t.setState(FT_CANCELLED);
      mManager.fire(KORVFT_CANCELLED, name, initiator, "cancelled", sid);
    } else {
      t.setState(FT_FAILED);
      mManager.fire(KORVFT_ERROR, name, initiator, "error", sid);
      result = 1;
    }
  }
  mRunState.store(2);
  DebugLog(<< "exiting");
  return result;
}

}  // namespace korvane
