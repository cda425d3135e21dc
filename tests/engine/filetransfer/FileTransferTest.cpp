/*
 * Runs file transfers over local sockets and checks the bytes that arrive, the files left on disk
 * and the events each side reports. In the loopback tests offer() registers a transfer with both
 * managers, connect() joins the sockets and starts the bytes, and the test then waits for an
 * event. The work is done on other threads, so an event or waitForThreads() has to come before a
 * look at the files. The table tests drive a manager without sockets, two of them on a manual
 * clock, and the name tests call safeFileName() alone.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "FtEvents.h"
#include "engine/xmpp/FileTransferManager.h"
#include "engine/xmpp/Socks5.h"

using namespace korvane;
using namespace testing_ft;
namespace fs = std::filesystem;

namespace {

// Both sides of a transfer must be given the same two addresses. Connections are matched by a
// digest, and a different target alone is enough to be refused.
const std::string kAlice = "alice@velto.test/desk";
const std::string kBob = "bob@velto.test/laptop";

// Two managers on loopback: the sender serves its own stream host, the
// receiver connects to it, as after the signalling.
struct Loopback {
  // Declared ahead of the managers that report into them, so they are built first and destroyed
  // last.
  FtEvents sendEvents, recvEvents;
  FileTransferManager sender{sendEvents.sink()};
  FileTransferManager receiver{recvEvents.sink()};
  TempDir dir;

  Loopback() {
    // Port 0 lets the system choose a free port; offer() asks getHostPort() for the real one once
    // the service has started.
    sender.setHostPort("0");
    EXPECT_TRUE(sender.startService("127.0.0.1"));
  }

  // Registers both sides and leaves the sender waiting for the connection.
  std::shared_ptr<FileTransfer> offer(const std::string& sid, const fs::path& source, const fs::path& dest,
                                      bool announceSize = true, std::shared_ptr<FileTransfer>* sent = nullptr) {
    // The sending half gets the full path of the source, while the receiving half below learns
    // only its base name, as an offer would carry it.
    auto out = FileTransferManager::newFileTransfer();
    out->setStreamID(sid);
    out->setInitiatorJID(kAlice);
    out->setTargetJID(kBob);
    out->setFilePath(source.string());
    EXPECT_EQ(sender.initiatedFileTransfer(out), 0);
    // No signalling runs here, so the state in which a transfer accepts its connection is set by
    // hand.
    out->setState(FT_WAITING);
    // Kept by stream id so that connect(), which is handed only the receiving object, can find the
    // sending one.
    outgoing[sid] = out;
    if (sent) *sent = out;

    // A separate object, as on another machine: the two halves have only the stream id and the two
    // addresses in common.
    auto in = FileTransferManager::newFileTransfer();
    in->setStreamID(sid);
    in->setInitiatorJID(kAlice);
    in->setTargetJID(kBob);
    in->setReceiver(true);
    in->setFileName(source.filename().string());
    // Reads the size from disk, so the source must exist when offer() is called. When it is left
    // out, the receiver has no count to stop at.
    if (announceSize) in->setFileSize(fs::file_size(source));
    EXPECT_EQ(receiver.requestFileTransfer(in), 0);
    EXPECT_EQ(receiver.acceptFileTransfer(sid, dest.string()), 0);
    auto host = std::make_unique<StreamHost>();
    host->jid = kAlice;
    host->host = "127.0.0.1";
    host->port = sender.getHostPort();
    EXPECT_EQ(in->addStreamHost(std::move(host)), 0);
    return in;
  }

  // The ASSERT macros return from the function they stand in, which is why this one returns void.
  // The steps depend on their order: the connection sets the used host, and the receiver is
  // started on that host before the sender is told to begin. So recvFromStreamHost cannot wait for
  // the bytes itself.
  void connect(const std::shared_ptr<FileTransfer>& in) {
    ASSERT_EQ(receiver.connectToStreamHost(in), 0);
    ASSERT_NE(in->getStreamHostUsed(), nullptr);
    ASSERT_EQ(receiver.recvFromStreamHost(in, in->getStreamHostUsed()), 0);
    // The receiver names the host it used; only then do bytes flow.
    ASSERT_EQ(sender.startDirectSend(outgoing[in->getStreamID()]), 0);
  }
  std::map<std::string, std::shared_ptr<FileTransfer>> outgoing;
};

// Each progress event carries the bytes added since the one before, not a running total: "16384"
// and then "1" add up to 16385. The flag goes false when an event reports 0 bytes. An empty list
// gives 0 with the flag still true, which is what an empty file needs. A text that is not a number
// makes stoull throw.
uint64_t sumOf(const std::vector<FtEvent>& events, bool* monotonic) {
  uint64_t total = 0;
  *monotonic = true;
  for (auto& e : events) {
    uint64_t n = std::stoull(e.desc);
    if (n == 0) *monotonic = false;
    total += n;
  }
  return total;
}

// Looks for names containing ".part", which mark unfinished files, directly in dir and not in its
// subdirectories; an entry named keep is exempt.
bool noLeftovers(const fs::path& dir, const std::string& keep) {
  for (auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != keep && entry.path().filename().string().find(".part") != std::string::npos)
      return false;
  return true;
}

}  // namespace

TEST(FileTransferLoopback, FilesArriveByteExact) {
  // An empty file, a single byte, 16384 and one byte more, and 10 MiB, which takes many reads.
  const size_t sizes[] = {0, 1, 16384, 16385, 10u << 20};
  Loopback lb;
  int n = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string sid = "sid" + std::to_string(n++);
    // The names carry the stream id because all sizes share one directory and an existing
    // destination is refused.
    const fs::path source = lb.dir / ("src" + sid), dest = lb.dir / ("dst" + sid);
    writePattern(source, size, static_cast<unsigned>(size));
    auto in = lb.offer(sid, source, dest);
    lb.connect(in);
    // Both ends are awaited because they finish independently: the receiver's event allows the
    // hash check, the sender's allows its progress to be added up.
    ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, sid));
    ASSERT_TRUE(lb.sendEvents.waitFor(KORVFT_COMPLETE, sid));
    EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
    bool monotonic = false;
    EXPECT_EQ(sumOf(lb.sendEvents.of(KORVFT_BYTES_SENT, sid), &monotonic), size);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(sumOf(lb.recvEvents.of(KORVFT_BYTES_RECEIVED, sid), &monotonic), size);
    EXPECT_TRUE(monotonic);
    // Size 0 is left out because it has no progress events at all: one with 0 bytes would have
    // failed the check above.
    if (size > 0 && size <= FileTransfer::kChunkBytes) {
      EXPECT_EQ(lb.sendEvents.of(KORVFT_BYTES_SENT, sid).size(), 1u) << "one read of the file, one event";
    }
    // The closing text depends on the side: "done" from the receiver, "complete" from the sender.
    EXPECT_EQ(lb.recvEvents.of(KORVFT_COMPLETE, sid).at(0).desc, "done");
    EXPECT_EQ(lb.sendEvents.of(KORVFT_COMPLETE, sid).at(0).desc, "complete");
    EXPECT_EQ(in->getState(), FT_FINISHED);
  }
  EXPECT_TRUE(noLeftovers(lb.dir.path(), ""));
}

// Progress goes to the listeners a few times a second, not per read: after
// the first event the next ones are 250 ms apart at least, the last one
// brings the total to the size, and the complete event follows it.
TEST(FileTransferLoopback, ProgressEventsAreFewAndAddUpToTheSize) {
  using Clock = std::chrono::steady_clock;
  // 50 MiB, enough for thousands of reads if each is 16 KiB, so one event per read would go far
  // over the bound below.
  const size_t size = 50u << 20;
  Loopback lb;
  const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
  writePattern(source, size, 11);
  std::mutex mutex;
  std::map<KORV_FILETRANSFER_STATUS, std::vector<Clock::time_point>> seen;
  // One hook serves both sides, whose events can come from different threads, so the mutex guards
  // the map. It is installed before the offer so that the first progress event is stamped too.
  auto stamp = [&](const FtEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    seen[e.status].push_back(Clock::now());
  };
  lb.sendEvents.setHook(stamp);
  lb.recvEvents.setHook(stamp);
  auto in = lb.offer("many", source, dest);
  lb.connect(in);
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, "many", 120000));
  ASSERT_TRUE(lb.sendEvents.waitFor(KORVFT_COMPLETE, "many", 120000));
  EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
  // Holds references to the two recorders, so the loop below checks both sides by the same rules.
  const struct {
    const char* side;
    FtEvents& events;
    KORV_FILETRANSFER_STATUS progress;
  } sides[] = {{"sender", lb.sendEvents, KORVFT_BYTES_SENT}, {"receiver", lb.recvEvents, KORVFT_BYTES_RECEIVED}};
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& side : sides) {
    SCOPED_TRACE(side.side);
    bool monotonic = false;
    EXPECT_EQ(sumOf(side.events.of(side.progress, "many"), &monotonic), size) << "100 % is reported";
    const auto& times = seen[side.progress];
    ASSERT_FALSE(times.empty());
    const auto spanMs = std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times.front()).count();
    // The first at once, one per interval, and the rest flushed at the end.
    const auto bound = static_cast<std::size_t>(2 + spanMs / 250);
    EXPECT_LE(times.size(), bound) << "over " << spanMs << " ms; per read would be "
                                   << size / FileTransfer::kChunkBytes;
    const auto all = side.events.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().status, KORVFT_COMPLETE) << "nothing after the end";
  }
}

TEST(FileTransferLoopback, AnOfferWithoutASizeIsReadToTheEnd) {
  Loopback lb;
  const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
  writePattern(source, 40000);
  // The false leaves the size out of the offer, so the receiver learns where the file ends only
  // from the end of the stream.
  auto in = lb.offer("nosize", source, dest, false);
  EXPECT_FALSE(in->isSizeKnown());
  lb.connect(in);
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, "nosize"));
  EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
}

TEST(FileTransferLoopback, AnExistingFileIsNeverOverwritten) {
  Loopback lb;
  const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
  writePattern(source, 50000);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // offer is made.
  std::ofstream(dest) << "mine";
  // Accepting still returns 0 although the destination exists; the refusal comes later, as the
  // error event awaited below.
  auto in = lb.offer("exists", source, dest);
  lb.connect(in);
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_ERROR, "exists"));
  std::ifstream f(dest);
  std::string text;
  f >> text;
  EXPECT_EQ(text, "mine");
  EXPECT_TRUE(noLeftovers(lb.dir.path(), ""));
}

TEST(FileTransferLoopback, TwoWaitingTransfersToOnePeerEachGetTheirOwnConnection) {
  Loopback lb;
  const fs::path s1 = lb.dir / "s1", s2 = lb.dir / "s2", d1 = lb.dir / "d1", d2 = lb.dir / "d2";
  // Different sizes and seeds, so a swap of the two connections would show in the hashes.
  writePattern(s1, 300000, 1);
  writePattern(s2, 200000, 2);
  auto in1 = lb.offer("one", s1, d1);
  auto in2 = lb.offer("two", s2, d2);
  // The later offer connects first: connections are matched by digest, not order.
  lb.connect(in2);
  lb.connect(in1);
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, "one"));
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, "two"));
  EXPECT_EQ(sha256OfFile(d1), sha256OfFile(s1));
  EXPECT_EQ(sha256OfFile(d2), sha256OfFile(s2));
}

TEST(FileTransferLoopback, AConnectionForAnotherDigestIsRefusedAndTheTransferKeepsWaiting) {
  Loopback lb;
  const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
  writePattern(source, 1000);
  std::shared_ptr<FileTransfer> out;
  auto in = lb.offer("real", source, dest, true, &out);
  // A stranger asks for the same stream id with another target.
  auto stranger = FileTransferManager::newFileTransfer();
  // Same stream id, initiator and host as the real offer; only the target differs, so only the
  // digest can tell the two apart.
  stranger->setStreamID("real");
  stranger->setInitiatorJID(kAlice);
  stranger->setTargetJID("mallory@velto.test/x");
  auto host = std::make_unique<StreamHost>();
  host->jid = kAlice;
  host->host = "127.0.0.1";
  host->port = lb.sender.getHostPort();
  stranger->addStreamHost(std::move(host));
  EXPECT_EQ(lb.receiver.connectToStreamHost(stranger), 1);
  // The refused connection must not use up the waiting transfer, since the real receiver connects
  // right after it.
  EXPECT_EQ(out->getState(), FT_WAITING);
  lb.connect(in);
  ASSERT_TRUE(lb.recvEvents.waitFor(KORVFT_COMPLETE, "real"));
  EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
}

TEST(FileTransferLoopback, CancelMidTransferLeavesNoFileOnEitherSide) {
  for (bool receiverCancels : {true, false}) {
    SCOPED_TRACE(receiverCancels ? "receiver cancels" : "sender cancels");
    Loopback lb;
    const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
    // 64 MiB, so that plenty is still unsent when the first progress event triggers the cancel.
    writePattern(source, 64u << 20);
    std::shared_ptr<FileTransfer> out;
    auto in = lb.offer("c", source, dest, true, &out);
    std::atomic<bool> once{false};
    auto& events = receiverCancels ? lb.recvEvents : lb.sendEvents;
    auto& manager = receiverCancels ? lb.receiver : lb.sender;
    // Cancels from inside the delivery of a progress event, so cancelFileTransfer must cope with
    // being called from a callback of the same manager. The exchange lets only the first such
    // event through, as more may arrive before the transfer stops.
    events.setHook([&](const FtEvent& e) {
      if ((e.status == KORVFT_BYTES_RECEIVED || e.status == KORVFT_BYTES_SENT) && !once.exchange(true))
        manager.cancelFileTransfer("c");
    });
    lb.connect(in);
    ASSERT_TRUE(events.waitFor(KORVFT_CANCELLED, "c"));
    // The other side sees the end as a cancel or an error, never as complete.
    ASSERT_TRUE(lb.receiver.waitForThreads(20000));
    // Once the threads on both sides have ended, no late event or file can appear, so the checks
    // for absence below are final.
    ASSERT_TRUE(lb.sender.waitForThreads(20000));
    EXPECT_TRUE(lb.recvEvents.of(KORVFT_COMPLETE, "c").empty());
    EXPECT_TRUE(lb.sendEvents.of(KORVFT_COMPLETE, "c").empty());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(noLeftovers(lb.dir.path(), ""));
    // The receiver reports its end exactly once, whether as a cancel or as an error.
    EXPECT_EQ(lb.recvEvents.of(KORVFT_CANCELLED, "c").size() + lb.recvEvents.of(KORVFT_ERROR, "c").size(), 1u);
  }
}

TEST(FileTransferLoopback, SendingAFileThatCannotBeOpenedFails) {
  Loopback lb;
  const fs::path source = lb.dir / "src", dest = lb.dir / "dst";
  writePattern(source, 10);
  std::shared_ptr<FileTransfer> out;
  auto in = lb.offer("gone", source, dest, true, &out);
  // Removed only after the offer, which needs the file to read its size. The sender then fails on
  // opening it, after the connection is already up.
  fs::remove(source);
  lb.connect(in);
  ASSERT_TRUE(lb.sendEvents.waitFor(KORVFT_ERROR, "gone"));
  EXPECT_EQ(out->getState(), FT_FAILED);
  ASSERT_TRUE(lb.receiver.waitForThreads(20000));
  EXPECT_FALSE(fs::exists(dest));
}

namespace {

// A connected stream pair whose first end has a small send buffer and does
// not block: a send takes only what fits and returns the count taken.
std::pair<int, int> smallBufferPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {-1, -1};
  // Well below the 16384-byte steps in which the file is sent. The kernel may adjust the value,
  // but a whole chunk should still not fit at once.
  const int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Adds the flag to those already set. Only the sending end stops blocking; the reading end is
  // left as it was.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return {fds[0], fds[1]};
}

// Everything the peer sends until it closes, read in small pieces; stops at the deadline.
std::string readToEnd(int fd, int timeoutMs) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Small pieces free the sender's buffer a little at a time, which makes more of its sends
  // partial.
  char piece[1000];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Nothing within 100 ms, or an interrupted poll: go round again so that the deadline is
    // checked.
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, piece, sizeof piece, 0);
    // 0 means that the peer closed and a negative count is an error. Either way the text so far is
    // returned, and a short one fails the caller's size check.
    if (n <= 0) break;
    got.append(piece, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

// A socket that takes only part of each chunk: every chunk, the short last
// one included, is sent to its end, so the peer gets the file whole and in
// order, and the progress adds up to the size.
TEST(FileTransferSending, ChunksThatTheSocketTakesInPartsAreSentToTheirEnd) {
  // 16385 leaves a last chunk of one byte, 3 * 16384 + 100 = 49252 leaves one of 100, and 1 MiB is
  // exactly 64 chunks with no short one.
  for (size_t size : {size_t{16385}, size_t{3 * 16384 + 100}, size_t{1u << 20}}) {
    SCOPED_TRACE(size);
    FtEvents events;
    FileTransferManager manager(events.sink());
    TempDir dir;
    const fs::path source = dir / "src";
    writePattern(source, size, 7);
    auto [out, in] = smallBufferPair();
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    auto t = FileTransferManager::newFileTransfer();
    t->setStreamID("partial");
    t->setInitiatorJID(kAlice);
    t->setTargetJID(kBob);
    t->setFilePath(source.string());
    ASSERT_EQ(manager.initiatedFileTransfer(t), 0);
    // There is no receiver and no handshake here: the state is set by hand and the socket goes
    // straight to the manager.
    t->setState(FT_WAITING);
    ASSERT_EQ(manager.sendFromStreamHost(out, t), 0);
    // The file is larger than the socket buffer, so it can only be sent while this thread reads;
    // sendFromStreamHost has to return before the sending is done.
    const std::string got = readToEnd(in, 20000);
    close(in);
    std::ifstream file(source, std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string want((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), size);
    // Compared as a flag so that a mismatch does not print up to 1 MiB of bytes.
    EXPECT_TRUE(got == want) << "the bytes differ";
    ASSERT_TRUE(events.waitFor(KORVFT_COMPLETE, "partial"));
    bool monotonic = false;
    EXPECT_EQ(sumOf(events.of(KORVFT_BYTES_SENT, "partial"), &monotonic), size);
    EXPECT_EQ(t->getState(), FT_FINISHED);
  }
}

TEST(FileTransferManagerTables, KeyedByInitiatorAndStreamIdDuplicatesRefused) {
  FtEvents events;
  FileTransferManager m(events.sink());
  // Builds a new object on every call, so a refused duplicate was recognised by its initiator and
  // stream id, not by its pointer.
  auto make = [](const std::string& initiator, const std::string& sid) {
    auto t = FileTransferManager::newFileTransfer();
    t->setInitiatorJID(initiator);
    t->setStreamID(sid);
    t->setReceiver(true);
    return t;
  };
  EXPECT_EQ(m.requestFileTransfer(make("a@x/1", "s")), 0);
  EXPECT_EQ(m.requestFileTransfer(make("a@x/1", "s")), 1);  // a replayed offer
  EXPECT_EQ(m.requestFileTransfer(make("b@x/1", "s")), 0);  // same id from someone else
  EXPECT_EQ(m.findRequest("b@x/1", "s")->getInitiatorJID(), "b@x/1");
  // Three requests but two events: the refused duplicate is not announced to the listeners.
  EXPECT_EQ(events.of(KORVFT_OFFER_RECEIVED, "s").size(), 2u);
}

TEST(FileTransferManagerTables, UnansweredOffersExpire) {
  FtEvents events;
  // The manager reads this very object, so advancing it ages the offers without any sleep. It is
  // declared before the manager, which therefore goes first.
  base::ManualClock clock;
  FileTransferManager m(events.sink(), clock);
  m.setOfferLifetimeMs(1000);
  auto t = FileTransferManager::newFileTransfer();
  t->setInitiatorJID("a@x/1");
  t->setStreamID("old");
  ASSERT_EQ(m.requestFileTransfer(t), 0);
  // 999 ms of a 1000 ms lifetime: still open. The 1 ms added below reaches the limit exactly, and
  // that already counts as expired.
  clock.advanceUs(999'000);
  m.expireOffers();
  EXPECT_EQ(t->getState(), FT_OFFERED);
  clock.advanceUs(1000);
  m.expireOffers();
  EXPECT_EQ(t->getState(), FT_CANCELLED);
  ASSERT_EQ(events.of(KORVFT_CANCELLED, "old").size(), 1u);
  EXPECT_EQ(events.of(KORVFT_CANCELLED, "old")[0].desc, "expired");
  m.expireOffers();  // once only
  EXPECT_EQ(events.of(KORVFT_CANCELLED, "old").size(), 1u);
  // A final transfer is reaped at the next offer.
  auto next = FileTransferManager::newFileTransfer();
  next->setInitiatorJID("a@x/1");
  next->setStreamID("new");
  ASSERT_EQ(m.requestFileTransfer(next), 0);
  // Two offers were made but one is counted: the expired one stayed in the table until this
  // request removed it.
  EXPECT_EQ(m.requestCount(), 1u);
}

// A clock that runs a hook once, right after it is read: what another thread
// does between the expiry pass reading the time and looking at the tables.
class HookedClock : public base::ManualClock {
 public:
  uint64_t nowUs() const override {
    // The time is taken before the hook runs, so the caller gets the older value even if the hook
    // advances the clock.
    const uint64_t now = ManualClock::nowUs();
    // The exchange clears the hook before calling it. The hook makes an offer, which may read this
    // clock again, and would otherwise call itself without end.
    if (auto hook = std::exchange(mHook, nullptr)) hook();
    return now;
  }
  // Mutable because nowUs() is const and still has to clear it.
  mutable std::function<void()> mHook;
};

TEST(FileTransferManagerTables, AnOfferStampedAfterTheExpiryPassReadTheClockIsNotExpired) {
  FtEvents events;
  HookedClock clock;
  clock.setUs(5'000'000);
  FileTransferManager m(events.sink(), clock);
  m.setOfferLifetimeMs(300'000);
  auto t = FileTransferManager::newFileTransfer();
  t->setInitiatorJID("a@x/1");
  t->setStreamID("young");
  // Set only now, so that the read inside expireOffers is the one that triggers it. The pass holds
  // 5,000,000 while the new offer is stamped 5,000,001; an unsigned age of 5,000,000 - 5,000,001
  // would wrap to a huge number and end an offer that is 1 us old. The hook also enters the
  // manager in the middle of the pass, so the clock must be read before a non-recursive table lock
  // is taken.
  clock.mHook = [&] {
    clock.advanceUs(1);
    ASSERT_EQ(m.requestFileTransfer(t), 0);
  };
  m.expireOffers();
  EXPECT_EQ(t->getState(), FT_OFFERED);
  EXPECT_TRUE(events.of(KORVFT_CANCELLED, "young").empty());
}

// The server's thread sleeps without a deadline while no offer is open; an
// offer wakes it, it ends the offer when its lifetime is up, and sleeps again.
TEST(FileTransferServerThread, SleepsWithoutOffersAndWakesToExpireOne) {
  // Going idle sends no event, so the state is polled every 2 ms, for 20 s at most.
  const auto eventually = [](const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  FtEvents events;
  FileTransferManager m(events.sink());
  m.setHostPort("0");
  ASSERT_TRUE(m.startService("127.0.0.1"));
  EXPECT_TRUE(eventually([&] { return m.serverIdle(); })) << "nothing to watch";
  // Set before the offer is made, and short because this test runs on real time. It never calls
  // expireOffers itself, so the cancel has to come from the server's thread.
  m.setOfferLifetimeMs(300);
  auto t = FileTransferManager::newFileTransfer();
  t->setInitiatorJID("a@x/1");
  t->setStreamID("soon");
  ASSERT_EQ(m.requestFileTransfer(t), 0);
  ASSERT_TRUE(events.waitFor(KORVFT_CANCELLED, "soon")) << "the sleeping server woke for the offer's expiry";
  EXPECT_EQ(events.of(KORVFT_CANCELLED, "soon")[0].desc, "expired");
  EXPECT_TRUE(eventually([&] { return m.serverIdle(); })) << "asleep again with no open offer";
  m.stopService();  // a sleeping server stops at once
  EXPECT_FALSE(m.serving());
}

TEST(FileTransferManagerTables, FailuresOnTheServerSideFireAnEvent) {
  // Declines and cancels report once; a finished transfer is not cancelled again.
  FtEvents events;
  FileTransferManager m(events.sink());
  auto t = FileTransferManager::newFileTransfer();
  t->setInitiatorJID("a@x/1");
  t->setStreamID("d");
  t->setReceiver(true);
  ASSERT_EQ(m.requestFileTransfer(t), 0);
  // The first decline ends the transfer. The second one and the cancel then find it final, return
  // 1 and send no event.
  EXPECT_EQ(m.rejectFileTransfer("d"), 0);
  EXPECT_EQ(m.rejectFileTransfer("d"), 1);
  EXPECT_EQ(m.cancelFileTransfer("d"), 1);
  EXPECT_EQ(events.of(KORVFT_REJECTED, "d").size(), 1u);
  EXPECT_TRUE(events.of(KORVFT_CANCELLED, "d").empty());
}

// Directories are cut at both / and \, control characters are dropped and a leading dot is
// removed. If nothing is left, as with ".." or an empty name, the result is "file".
TEST(FileTransferNames, OfferedNamesBecomeSafeBaseNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"../../x", "x"},       {"/etc/passwd", "passwd"}, {"a\x01\nb\x7f.txt", "ab.txt"},
      {"..", "file"},         {"", "file"},              {"dir\\evil.exe", "evil.exe"},
      {".hidden", "hidden"},  {"plain.pdf", "plain.pdf"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(FileTransfer::safeFileName(in), out) << in;
}

TEST(FileTransferNames, SavedNamesHoldNoDirectionOrInvisibleCharacters) {
  const struct {
    const char* scenario;
    const char* offered;
    const char* saved;
  } cases[] = {
      {"right-to-left override", "invoice\u202Egnp.exe", "invoicegnp.exe"},
      {"left-to-right override and pop", "a\u202Db\u202C.txt", "ab.txt"},
      {"embeddings", "\u202Aa\u202B.txt", "a.txt"},
      {"isolates, unbalanced", "\u2066\u2067\u2068x\u2069.pdf", "x.pdf"},
      {"marks", "\u200Ea\u200F\u061C.odt", "a.odt"},
      {"zero-width space and joiners", "al\u200Bi\u200Cc\u200De.png", "alice.png"},
      {"soft hyphen, word joiner, BOM", "re\u00ADpo\u2060rt\uFEFF.doc", "report.doc"},
      {"tags and a variation selector", "a\U000E0041\uFE0Fb.txt", "ab.txt"},
      {"C1 controls", "a\u0085b\u009B.txt", "a b.txt"},
      {"line and paragraph separators", "one\u2028two\u2029three.txt", "one two three.txt"},
      {"leading invisible then dot", "\u202E.bashrc", "bashrc"},
      {"only invisible", "\u200B\u202E", "file"},
      {"bytes that are no character", "a\xFF" "b\xC0\xAF.txt", "a_b__.txt"},
      {"a surrogate in UTF-8", "a\xED\xA0\x80.txt", "a___.txt"},
      {"Arabic kept", "\u0645\u0644\u0641.txt", "\u0645\u0644\u0641.txt"},
      {"Hebrew kept", "\u05E7\u05D5\u05D1\u05E5.pdf", "\u05E7\u05D5\u05D1\u05E5.pdf"},
      {"emoji and accents kept", "caf\u00E9 \U0001F600.jpg", "caf\u00E9 \U0001F600.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTransfer::safeFileName(c.offered), c.saved) << c.scenario;
}

TEST(FileTransferNames, LongNamesAreCutInTheStemAndKeepTheirExtension) {
  const std::string stem296(296, 'a');
  const std::string umlauts = [] {
    // One byte and then two-byte characters, so each starts at an odd offset. With ".txt" 196
    // bytes remain for the stem, and the character at bytes 195 and 196 would be split, so the cut
    // moves back to 195 and the name has 199 bytes.
    std::string s = "a";  // so that byte 196 falls inside a character
    for (int i = 0; i < 150; ++i) s += "\xC3\xA4";
    return s;
  }();
  // The limit is 200 bytes with the extension included: 196 + 4 for ".pdf". In "x." followed by
  // 298 letters, the part after the dot is longer than the whole limit, so it is cut like a name
  // without an extension.
  const struct {
    const char* scenario;
    std::string offered, kept;
  } cases[] = {
      {"300 characters with an extension", stem296 + ".pdf", std::string(196, 'a') + ".pdf"},
      {"300 characters without one", std::string(300, 'b'), std::string(200, 'b')},
      {"a dot too far back is no extension", "x." + std::string(298, 'c'), "x." + std::string(198, 'c')},
      {"no character cut in half", umlauts + ".txt", umlauts.substr(0, 195) + ".txt"},
      {"exactly the limit", std::string(196, 'd') + ".odt", std::string(196, 'd') + ".odt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string name = FileTransfer::safeFileName(c.offered);
    EXPECT_EQ(name, c.kept);
    // The size counts bytes, not characters, so accented names reach the limit with fewer letters.
    EXPECT_LE(name.size(), FileTransfer::kMaxFileNameBytes);
  }
}
