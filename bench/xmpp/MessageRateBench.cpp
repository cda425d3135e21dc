// One-to-one chat messages per second through a real prosody on 127.0.0.1,
// our stream client against slixmpp both ways, beside slixmpp to slixmpp as
// the reference on the same server in the same rounds; then the direct file
// transfer rate between two of our clients. A rate counts what the receiver
// got: from the first send to the last message received, each round with a
// deadline. A message missing at the deadline, a corrupted file or a peer that
// does not start makes the program exit non-zero.
//
// VELTO_XMPP_MESSAGES (20000) messages per direction and round,
// VELTO_XMPP_ROUNDS (3) rounds, VELTO_XMPP_FILE_MB (100) megabytes per
// transfer, VELTO_XMPP_DEADLINE_S (120) seconds per round.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/xmpp/FileTransferManager.h"
#include "engine/xmpp/FileTransferSignalling.h"
#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/slixmpp/SlixPeer.h"
#include "tests/engine/filetransfer/FtEvents.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kLoginMs = 20000;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const int n = std::atoi(v);
  return n > 0 ? n : fallback;
}

double secondsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Counts the messages whose body starts with the current tag; the time of the
// last one counted is kept.
class MessageCounter : public korvane::MessageHandler {
 public:
  void expect(const std::string& tag) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTag = tag;
    mCount = 0;
  }
  void handleMessage(iksid*, korvane::kvx_subtype, const char* body, const char*) override {
    if (!body) return;
    std::lock_guard<std::mutex> lock(mMutex);
    if (mTag.empty() || std::string(body).rfind(mTag, 0) != 0) return;
    ++mCount;
    mLast = Clock::now();
    mCv.notify_all();
  }
  // Waits until `count` arrived or the deadline; the number that arrived.
  int waitFor(int count, Clock::time_point deadline, Clock::time_point* last) {
    std::unique_lock<std::mutex> lock(mMutex);
    mCv.wait_until(lock, deadline, [&] { return mCount >= count; });
    *last = mLast;
    return mCount;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCv;
  std::string mTag;
  int mCount = 0;
  Clock::time_point mLast;
};

// The yardstick for the direct transfer: the same file copied to a file
// through one loopback TCP connection, 1 MiB reads and writes, no protocol.
// Seconds, or a negative value when the copy failed.
double plainLoopbackCopy(const fs::path& from, const fs::path& to) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return -1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> sentAll{false};
  std::thread sender([&] {
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = out >= 0 && in >= 0 && connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; ok && (n = read(in, buffer.data(), buffer.size())) > 0;) {
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = send(out, buffer.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        ok = w > 0;
        done += w > 0 ? w : 0;
      }
    }
    sentAll = ok;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  });
  const int conn = accept(listener, nullptr, nullptr);
  const int file = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = conn >= 0 && file >= 0;
  std::vector<char> buffer(1 << 20);
  for (ssize_t n; ok && (n = recv(conn, buffer.data(), buffer.size(), 0)) > 0;) {
    ok = write(file, buffer.data(), static_cast<size_t>(n)) == n;
  }
  if (file >= 0 && close(file) != 0) ok = false;
  if (conn >= 0) close(conn);
  close(listener);
  sender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok && sentAll ? seconds : -1;
}

struct Rate {
  int delivered = 0;
  double seconds = 0;
  // How long the sender took to hand every message over (ours: onto the
  // stream; slixmpp's: into its stdin), which shows which side sets the pace.
  double sendSeconds = 0;
  double perSecond() const { return seconds > 0 ? delivered / seconds : 0; }
};

std::string chatMessage(const std::string& to, const std::string& body) {
  return "<message to='" + to + "' type='chat'><body>" + body +
         "</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>";
}

// The messages a slixmpp peer received with bodies starting with tag, read
// until the last one or the deadline.
Rate receivedBySlix(testbed::SlixPeer& receiver, const std::string& tag, int count, Clock::time_point start,
                    Clock::time_point deadline) {
  const int leftMs =
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
  receiver.waitFor({"<body>" + tag + std::to_string(count - 1) + "</body>"}, leftMs > 0 ? leftMs : 0);
  const Clock::time_point end = Clock::now();
  std::set<std::string> bodies;
  const std::string open = "<body>" + tag;
  for (const auto& line : receiver.received()) {
    const size_t at = line.find(open);
    if (at == std::string::npos) continue;
    const size_t close = line.find("</body>", at);
    if (close != std::string::npos) bodies.insert(line.substr(at, close - at));
  }
  return Rate{static_cast<int>(bodies.size()), secondsSince(start, end)};
}

// Past the deadline the sender stops; a slixmpp receiver is read on until the
// sender is done, so that neither blocks on a full pipe.
void drainUntil(testbed::SlixPeer* receiver, const std::atomic<bool>& senderDone) {
  while (!senderDone) {
    if (receiver) {
      receiver->waitFor({"\x01"}, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// A client of ours logged in as user/desk.
std::unique_ptr<korvane::JClient> login(testbed::ProsodyServer& server, const std::string& user,
                                        testing_xmpp::ClientEvents& events) {
  auto servers = korvane::JClient::resolveServers("127.0.0.1:" + std::to_string(server.port()));
  auto client = std::make_unique<korvane::JClient>(user, user + "-secret", servers, "", "desk", server.realm(),
                                                   &events.listeners, korvane::KORVPS_ONLINE, nullptr, nullptr,
                                                   "VeltoBench", "1.0", "1.0", true, 0);
  korvane::StreamTlsSettings tls;
  tls.caFile = server.caFile();
  tls.handshakeTimeoutMs = 5000;
  client->setTlsSettings(tls);
  if (client->init() != 0 || !client->connectAndWait(kLoginMs)) return nullptr;
  return client;
}

class Contacts : public korvane::ContactDirectory {
 public:
  bool isContact(const std::string&) const override { return false; }
  std::vector<std::string> onlineResources(const std::string&) const override { return {}; }
};

// When each step of a transfer's set-up first happened: the times of the
// first event of each status, for the round's transfer.
class SetupMarks {
 public:
  void reset(const std::string& id) {
    std::lock_guard<std::mutex> lock(mMutex);
    mId = id;
    mFirst.clear();
  }
  void note(const testing_ft::FtEvent& e) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(mMutex);
    if (e.id == mId) mFirst.emplace(e.status, now);
  }
  // Milliseconds from start to the first event of status, -1 when none came.
  double msAfter(Clock::time_point start, korvane::KORV_FILETRANSFER_STATUS status) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mFirst.find(status);
    return it == mFirst.end() ? -1 : secondsSince(start, it->second) * 1000;
  }

 private:
  std::mutex mMutex;
  std::string mId;
  std::map<korvane::KORV_FILETRANSFER_STATUS, Clock::time_point> mFirst;
};

// One side of a transfer: our client with its own manager and signalling.
struct FtSide {
  testing_xmpp::ClientEvents clientEvents;
  testing_ft::FtEvents events;
  korvane::FileTransferManager manager{events.sink()};
  Contacts contacts;
  std::unique_ptr<korvane::JClient> client;
  std::unique_ptr<korvane::FileTransferSignalling> ft;

  ~FtSide() {
    if (client) client->stopSupervisor();
    ft.reset();
    manager.stopService();
  }
  bool start(testbed::ProsodyServer& server, const std::string& user) {
    client = login(server, user, clientEvents);
    if (!client) return false;
    client->startSupervisor();
    ft = std::make_unique<korvane::FileTransferSignalling>(*client, manager, &contacts, "", 5000);
    char err[256] = {};
    if (ft->initFileTransfer("0", "", "", err)) return false;
    manager.setHostIP("127.0.0.1");
    return !ft->startFileTransfer(err, "127.0.0.1");
  }
};

class Bench {
 public:
  int run() {
    if (!testbed::ProsodyServer::installed() || !testbed::SlixPeer::installed()) {
      std::fprintf(stderr, "prosody and python3-slixmpp are needed\n");
      return 1;
    }
    for (const char* user : {"alice", "bob", "carol", "dave", "erin"}) {
      if (!mServer.addUser(user, std::string(user) + "-secret")) return fail("account " + std::string(user));
    }
    if (!mServer.start()) return fail("prosody did not start");
    mAlice = login(mServer, "alice", mAliceEvents);
    if (!mAlice) return fail("our client did not log in");
    mAlice->registerMessageHandler(&mAliceMessages);
    if (!mBob.start("bob@" + mServer.realm() + "/a", "bob-secret", mServer.port(), mServer.caFile()) ||
        !mCarol.start("carol@" + mServer.realm() + "/c", "carol-secret", mServer.port(), mServer.caFile())) {
      return fail("slixmpp did not log in: " + mBob.error() + mCarol.error());
    }
    mBob.send("<presence/>");
    mCarol.send("<presence/>");

    const int rounds = envInt("VELTO_XMPP_ROUNDS", 3);
    std::vector<Rate> engineToSlix, slixToEngine, slixToSlix;
    // A direction that missed its deadline ends the run: its receiver may
    // still hold a backlog that would slow the next one.
    for (int r = 1; r <= rounds && !mFailed; ++r) {
      engineToSlix.push_back(engineSends(r));
      print(r, "engine -> slixmpp ", engineToSlix.back());
      if (mFailed) break;
      slixToEngine.push_back(slixSendsToEngine(r));
      print(r, "slixmpp -> engine ", slixToEngine.back());
      if (mFailed) break;
      slixToSlix.push_back(slixSendsToSlix(r));
      print(r, "slixmpp -> slixmpp", slixToSlix.back());
    }
    summary("engine -> slixmpp ", engineToSlix, "messages/s");
    summary("slixmpp -> engine ", slixToEngine, "messages/s");
    summary("slixmpp -> slixmpp", slixToSlix, "messages/s");

    std::vector<Rate> transfers;
    if (!mFailed) transfers = fileTransfers(rounds);
    if (!transfers.empty()) summary("direct file transfer engine -> engine", transfers, "MB/s");
    std::fflush(stdout);
    mAlice->disconnect();
    if (mFailed) std::fprintf(stderr, "FAILED: %s\n", mFailures.c_str());
    return mFailed ? 1 : 0;
  }

 private:
  int messages() const { return envInt("VELTO_XMPP_MESSAGES", 20000); }
  Clock::time_point deadline(Clock::time_point start) const {
    return start + std::chrono::seconds(envInt("VELTO_XMPP_DEADLINE_S", 120));
  }

  Rate engineSends(int round) {
    const std::string to = mBob.fullJid();
    return sentToBob("es" + std::to_string(round) + " m", "engine -> slixmpp", [&](const std::string& body) {
      char error[256] = {};
      if (!mAlice->sendMessage(to, body, error, false)) return true;
      std::fprintf(stderr, "send failed: %s\n", error);
      return false;
    });
  }

  Rate slixSendsToEngine(int round) {
    const int n = messages();
    const std::string tag = "ss" + std::to_string(round) + " m";
    const std::string to = mAlice->jid();
    mAliceMessages.expect(tag);
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false}, done{false};
    Clock::time_point sent;
    std::thread sender([&] {
      for (int i = 0; i < n && !stop; ++i) mBob.send(chatMessage(to, tag + std::to_string(i)));
      sent = Clock::now();
      done = true;
    });
    Clock::time_point last;
    const int got = mAliceMessages.waitFor(n, deadline(start), &last);
    stop = true;
    drainUntil(nullptr, done);
    sender.join();
    Rate rate{got, secondsSince(start, got >= n ? last : Clock::now()), secondsSince(start, sent)};
    check(rate, n, "slixmpp -> engine");
    return rate;
  }

  Rate slixSendsToSlix(int round) {
    const std::string to = mBob.fullJid();
    return sentToBob("sx" + std::to_string(round) + " m", "slixmpp -> slixmpp", [&](const std::string& body) {
      mCarol.send(chatMessage(to, body));
      return true;
    });
  }

  // `send` hands one message with `body` over (false: stop sending) on a
  // thread of its own while bob, a slixmpp peer, counts what arrives.
  Rate sentToBob(const std::string& tag, const char* direction,
                 const std::function<bool(const std::string& body)>& send) {
    const int n = messages();
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false}, done{false};
    Clock::time_point sent;
    std::thread sender([&] {
      for (int i = 0; i < n && !stop; ++i) {
        if (!send(tag + std::to_string(i))) break;
      }
      sent = Clock::now();
      done = true;
    });
    Rate rate = receivedBySlix(mBob, tag, n, start, deadline(start));
    stop = true;
    drainUntil(&mBob, done);
    sender.join();
    rate.sendSeconds = secondsSince(start, sent);
    check(rate, n, direction);
    return rate;
  }

  // Dave offers a file to erin's client, directly from his own stream host;
  // the rate runs from erin's accept to her completion, in MB (10^6 bytes).
  std::vector<Rate> fileTransfers(int rounds) {
    std::vector<Rate> rates;
    // Before the sides: their threads end before the marks their hooks fill.
    SetupMarks daveMarks, erinMarks;
    FtSide dave, erin;
    if (!dave.start(mServer, "dave") || !erin.start(mServer, "erin")) {
      fail("file-transfer clients did not start");
      return rates;
    }
    testing_ft::TempDir dir;
    const size_t size = static_cast<size_t>(envInt("VELTO_XMPP_FILE_MB", 100)) * 1000000u;
    const fs::path source = dir / "source";
    testing_ft::writePattern(source, size, 5);
    const std::string sourceHash = testing_ft::sha256OfFile(source);
    // An untimed copy first: the first file of this size written in a run
    // pays for taking its pages back from a full page cache, and without it
    // that fell on the first transfer, never on a plain copy.
    {
      const fs::path warm = dir / "warm-up";
      std::error_code ec;
      if (plainLoopbackCopy(source, warm) <= 0) {
        fail("the plain loopback copy failed");
        return rates;
      }
      fs::remove(warm, ec);
    }
    const int waitMs = envInt("VELTO_XMPP_DEADLINE_S", 120) * 1000;
    dave.events.setHook([&](const testing_ft::FtEvent& e) { daveMarks.note(e); });
    erin.events.setHook([&](const testing_ft::FtEvent& e) { erinMarks.note(e); });
    std::vector<double> firstBytes;
    for (int r = 1; r <= rounds; ++r) {
      const fs::path dest = dir / ("got" + std::to_string(r));
      char id[64] = {}, err[256] = {};
      if (dave.ft->initiateFileTransfer(id, sizeof id, erin.client->jid(), source.string(), "bench", err, "") ||
          !erin.events.waitFor(korvane::KORVFT_OFFER_RECEIVED, id, waitMs)) {
        fail(std::string("offer not received: ") + err);
        break;
      }
      daveMarks.reset(id);
      erinMarks.reset(id);
      const Clock::time_point start = Clock::now();
      if (erin.ft->acceptFileTransfer(id, dest.string(), err)) {
        fail(std::string("accept refused: ") + err);
        break;
      }
      const bool done = erin.events.waitFor(korvane::KORVFT_COMPLETE, id, waitMs);
      const Rate rate{static_cast<int>(size / 1000000u), secondsSince(start, Clock::now())};
      if (!done || !dave.events.waitFor(korvane::KORVFT_COMPLETE, id, waitMs) ||
          testing_ft::sha256OfFile(dest) != sourceHash) {
        fail("transfer " + std::to_string(r) + " incomplete or corrupted");
        break;
      }
      std::error_code ec;
      fs::remove(dest, ec);
      const double plain = plainLoopbackCopy(source, dest);
      if (plain <= 0 || testing_ft::sha256OfFile(dest) != sourceHash) {
        fail("the plain loopback copy failed");
        break;
      }
      const double plainRate = static_cast<double>(size / 1000000u) / plain;
      std::printf("round %d: direct file transfer %zu bytes in %.3f s: %.0f MB/s; plain loopback copy %.0f MB/s;"
                  " ratio %.2f\n",
                  r, size, rate.seconds, rate.perSecond(), plainRate, rate.perSecond() / plainRate);
      // The set-up: erin through SOCKS5 on dave's stream host, dave's
      // sending thread started (her streamhost-used had come), her first bytes.
      const double firstByte = erinMarks.msAfter(start, korvane::KORVFT_BYTES_RECEIVED);
      std::printf("round %d: set-up after the accept: stream host reached %.1f ms, sending %.1f ms,"
                  " first bytes %.1f ms\n",
                  r, erinMarks.msAfter(start, korvane::KORVFT_STREAMHOST_CONNECTED),
                  daveMarks.msAfter(start, korvane::KORVFT_SENDING), firstByte);
      std::fflush(stdout);
      firstBytes.push_back(firstByte);
      rates.push_back(rate);
      fs::remove(dest, ec);
    }
    dave.events.setHook({});
    erin.events.setHook({});
    if (!firstBytes.empty()) {
      std::printf("direct file transfer set-up, accept to first bytes: %.1f-%.1f ms over %zu rounds\n",
                  *std::min_element(firstBytes.begin(), firstBytes.end()),
                  *std::max_element(firstBytes.begin(), firstBytes.end()), firstBytes.size());
    }
    return rates;
  }

  void check(const Rate& rate, int sent, const std::string& what) {
    if (rate.delivered < sent) {
      fail(what + ": " + std::to_string(rate.delivered) + " of " + std::to_string(sent) + " delivered by the deadline");
    }
  }
  int fail(const std::string& why) {
    mFailed = true;
    mFailures += (mFailures.empty() ? "" : "; ") + why;
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  static void print(int round, const char* what, const Rate& rate) {
    std::printf("round %d: %s %d messages in %.3f s: %.0f messages/s (handed over in %.3f s)\n", round, what,
                rate.delivered, rate.seconds, rate.perSecond(), rate.sendSeconds);
    std::fflush(stdout);
  }
  static void summary(const char* what, const std::vector<Rate>& rates, const char* unit) {
    if (rates.empty()) return;
    double low = 0, high = 0;
    for (size_t i = 0; i < rates.size(); ++i) {
      const double v = rates[i].perSecond();
      if (i == 0 || v < low) low = v;
      if (i == 0 || v > high) high = v;
    }
    std::printf("%s: %.0f-%.0f %s over %zu rounds\n", what, low, high, unit, rates.size());
  }

  testbed::ProsodyServer mServer;
  testing_xmpp::ClientEvents mAliceEvents;
  MessageCounter mAliceMessages;
  std::unique_ptr<korvane::JClient> mAlice;
  testbed::SlixPeer mBob, mCarol;
  bool mFailed = false;
  std::string mFailures;
};

}  // namespace

int main() {
  int code = 0;
  {
    Bench bench;
    code = bench.run();
  }
  return code;
}
