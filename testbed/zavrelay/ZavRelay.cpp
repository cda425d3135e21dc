/*
 * Relays media between a client and a destination from a single poll loop thread. Enciphered
 * request lines on TCP control connections create relays, point them at a destination and free
 * them; datagrams and framed link bytes are then forwarded according to that state. The loop waits
 * in poll without the lock and handles events with mMutex held, so the public methods read
 * consistent copies from other threads. They only leave faults and link drops for the loop to pick
 * up. start must succeed before anything is served, and stop joins the thread before it frees the
 * sockets.
 */
#include "testbed/zavrelay/ZavRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "engine/net/CBlowFish.h"
#include "engine/net/ZavCmdObject.h"
#include "engine/net/ZavLine.h"

namespace testbed {

namespace {

// Upper bound on one idle wait in poll, and so on how long the loop takes to notice mStop or
// mDropLinks, since nothing else wakes it for them.
constexpr int kPollMs = 20;
// Eight decimal digits and a space: a 172-byte packet travels as "00000172 " plus the packet, 181
// bytes in all.
constexpr size_t kFrameHeader = 9;
// A link frame announcing more than this ends the link, which also keeps linkIn from growing
// without limit while a frame is incomplete.
constexpr size_t kMaxPayload = 65535;

// Takes address and port in host order and stores both in network order.
sockaddr_in addressOf(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

std::string dotted(uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Both sides are in network order, so the fields compare without conversion. The port counts too:
// another socket on the same host is a different source.
bool sameSource(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// A UDP socket on the address with a free port; -1 on failure.
int openUdp(uint32_t address, uint16_t& port) {
  // Non-blocking, because readDatagram keeps reading until the socket is empty.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Port 0 lets the kernel choose; getsockname below overwrites `a` with the port it picked.
  // `port` is set only on success.
  sockaddr_in a = addressOf(address, 0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Writes all of data within kSendBudgetMs; false when the peer is gone or
// stops reading (a client that stops reading must never stall the server, nor
// the tests inspecting it).
constexpr int kSendBudgetMs = 500;
bool sendAll(int fd, const char* data, size_t length) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendBudgetMs);
  size_t done = 0;
  while (done < length) {
    // MSG_DONTWAIT is needed because accepted connections are blocking sockets; MSG_NOSIGNAL turns
    // a vanished peer into an error instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    // What is left of one budget for the whole buffer, so a peer that drains a few bytes at a time
    // cannot extend it. Less than a full millisecond counts as used up.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  }
  return true;
}

std::string element(const char* name, const std::string& value) {
  std::string out;
  korvane::zavcmd::appendElement(out, name, value);
  return out;
}

}  // namespace

// State of one control connection. `in` holds bytes received but not yet handled as a full line;
// fd becomes -1 when the socket has been handed to a relay as its media link.
struct ZavRelay::Control {
  int fd = -1;
  std::string in;
  bool stalled = false;  // a stall fault hit: read and ignore from now on
};

// One allocation with its sockets. The flag for a known RTP client sits in `info`, where tests can
// see it, while its RTCP twin stays here.
struct ZavRelay::Relay {
  RelayInfo info;
  int rtpFd = -1;
  int rtcpFd = -1;
  bool hasDest = false;
  sockaddr_in dest{};
  sockaddr_in destRtcp{};
  bool clientRtcpKnown = false;
  sockaddr_in client{};
  sockaddr_in clientRtcp{};
  int linkFd = -1;
  std::string linkIn;

  // Erasing a relay from mRelays, or dropping one that is only half set up, is therefore enough to
  // release its ports and link.
  ~Relay() {
    for (int fd : {rtpFd, rtcpFd, linkFd})
      if (fd >= 0) ::close(fd);
  }
};

ZavRelay::ZavRelay(std::string key, uint32_t address) : mKey(std::move(key)), mAddress(address) {}

ZavRelay::~ZavRelay() { stop(); }

bool ZavRelay::start(std::string& error, uint16_t port) {
  if (mThread.joinable()) {
    error = "already started";
    return false;
  }
  // A relay stopped before may serve again: its loop must not see the old stop.
  mStop = false;
  // A drop requested while no loop was running must not hit links opened after the restart.
  mDropLinks = false;
  std::string why;
  mCipher = korvane::CBlowFish::create(mKey, korvane::SBlock{}, &why);
  if (!mCipher) {
    error = "link key: " + why;
    return false;
  }
  mListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a restart bind the same fixed port while connections of the previous run are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(mListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addressOf(mAddress, port);
  socklen_t len = sizeof a;
  if (::bind(mListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(mListenFd, 16) != 0 ||
      ::getsockname(mListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error = "cannot listen on " + dotted(mAddress) + ": " + std::strerror(errno);
    ::close(mListenFd);
    mListenFd = -1;
    return false;
  }
  mPort = ntohs(a.sin_port);
  // Started last: the loop uses mListenFd and mCipher without checking them.
  mThread = std::thread([this] { run(); });
  return true;
}

// Can be called repeatedly, or without a start. Request history, counters and faults survive it,
// so a restarted relay goes on from them.
void ZavRelay::stop() {
  mStop = true;
  // Joined before the lock is taken: the loop needs mMutex to finish its pass, so joining with it
  // held would deadlock.
  if (mThread.joinable()) mThread.join();
  std::lock_guard lock(mMutex);
  for (auto& c : mControls) ::close(c->fd);
  mControls.clear();
  mRelays.clear();
  if (mListenFd >= 0) ::close(mListenFd);
  mListenFd = -1;
}

std::string ZavRelay::serverList() const { return dotted(mAddress) + ":" + std::to_string(mPort); }

void ZavRelay::setFault(const std::string& command, Fault fault) {
  std::lock_guard lock(mMutex);
  mFaults[command] = fault;
}

void ZavRelay::clearFaults() {
  std::lock_guard lock(mMutex);
  mFaults.clear();
}

void ZavRelay::dropLinks() { dropLinksOf({}); }

// Only leaves the order; the loop closes the links at the start of a later pass, so they may still
// be open when this returns.
void ZavRelay::dropLinksOf(const std::string& user) {
  std::lock_guard lock(mMutex);
  mDropUser = user;
  mDropLinks = true;
}

std::vector<ZavRelay::RelayInfo> ZavRelay::relays() const {
  std::lock_guard lock(mMutex);
  std::vector<RelayInfo> out;
  for (const auto& [id, relay] : mRelays) out.push_back(relay->info);
  return out;
}

size_t ZavRelay::relayCount() const {
  std::lock_guard lock(mMutex);
  return mRelays.size();
}

bool ZavRelay::waitForRelayCount(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return mRelays.size() == count; });
}

// `done` runs with mMutex held and gets a copy of the state. It must not call public methods that
// lock, such as relays(), since the mutex is not recursive; the local snapshot exists for the same
// reason.
bool ZavRelay::waitFor(const std::function<bool(const std::vector<RelayInfo>&)>& done,
                       std::chrono::milliseconds timeout) const {
  auto snapshot = [this] {
    std::vector<RelayInfo> out;
    for (const auto& [id, relay] : mRelays) out.push_back(relay->info);
    return out;
  };
  std::unique_lock lock(mMutex);
  return mChanged.wait_for(lock, timeout, [&] { return done(snapshot()); });
}

std::vector<std::string> ZavRelay::requests() const {
  std::lock_guard lock(mMutex);
  return mRequests;
}

long ZavRelay::connectionsAccepted() const {
  std::lock_guard lock(mMutex);
  return mAccepted;
}

// An entry for the command itself wins over "*". With "*" set to Stall and "TD2" set to None,
// "TD2" is still answered normally. Needs mMutex held.
ZavRelay::Fault ZavRelay::faultFor(const std::string& command) const {
  auto it = mFaults.find(command);
  if (it != mFaults.end()) return it->second;
  it = mFaults.find("*");
  return it != mFaults.end() ? it->second : Fault::None;
}

// Called with mMutex held.
void ZavRelay::changed() { mChanged.notify_all(); }

void ZavRelay::run() {
  enum class Kind { Listen, Control, Rtp, Rtcp, Link };
  // Describes the pollfd at the same index. The relay is named by id, not by pointer, because an
  // earlier event of the same pass may have freed it.
  struct Entry {
    Kind kind;
    int fd;
    std::string relayId;
  };
  while (!mStop) {
    std::vector<pollfd> fds;
    std::vector<Entry> entries;
    {
      std::lock_guard lock(mMutex);
      if (mDropLinks.exchange(false)) {
        // Ids are collected first, since closeRelay erases from the map this loop walks.
        std::vector<std::string> tcp;
        for (auto& [id, relay] : mRelays)
          if (relay->linkFd >= 0 && (mDropUser.empty() || relay->info.user == mDropUser)) tcp.push_back(id);
        for (const auto& id : tcp) closeRelay(id);
        mDropUser.clear();
      }
      fds.push_back({mListenFd, POLLIN, 0});
      entries.push_back({Kind::Listen, mListenFd, {}});
      for (auto& c : mControls) {
        fds.push_back({c->fd, POLLIN, 0});
        entries.push_back({Kind::Control, c->fd, {}});
      }
      for (auto& [id, relay] : mRelays) {
        fds.push_back({relay->rtpFd, POLLIN, 0});
        entries.push_back({Kind::Rtp, relay->rtpFd, id});
        fds.push_back({relay->rtcpFd, POLLIN, 0});
        entries.push_back({Kind::Rtcp, relay->rtcpFd, id});
        if (relay->linkFd >= 0) {
          fds.push_back({relay->linkFd, POLLIN, 0});
          entries.push_back({Kind::Link, relay->linkFd, id});
        }
      }
    }
    // Polled without mMutex, so callers are not held up while the server is idle.
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
    std::lock_guard lock(mMutex);
    for (size_t i = 0; i < fds.size(); ++i) {
      // POLLHUP and POLLERR are reported without being asked for; passing them on lets the next
      // recv find the end of the connection.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const Entry& e = entries[i];
      switch (e.kind) {
        case Kind::Listen:
          acceptControl();
          break;
        case Kind::Control: {
          auto it = std::find_if(mControls.begin(), mControls.end(), [&](auto& c) { return c->fd == e.fd; });
          if (it == mControls.end()) break;
          if (!readControl(**it)) {
            // After an "SD2" handover fd is -1 and the relay owns the socket, so only the Control
            // is erased.
            if ((*it)->fd >= 0) ::close((*it)->fd);
            mControls.erase(it);
          }
          break;
        }
        case Kind::Rtp:
        case Kind::Rtcp:
        case Kind::Link: {
          auto it = mRelays.find(e.relayId);
          if (it == mRelays.end()) break;
          Relay& relay = *it->second;
          if (e.kind == Kind::Link) {
            // The fd is compared again because an "SD2" handled earlier in this pass may have
            // replaced the link.
            if (relay.linkFd == e.fd && !readLink(relay)) closeRelay(e.relayId);
          } else {
            readDatagram(relay, e.kind == Kind::Rtcp);
          }
          break;
        }
      }
    }
    changed();
  }
}

void ZavRelay::acceptControl() {
  int fd = ::accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto control = std::make_unique<Control>();
  control->fd = fd;
  mControls.push_back(std::move(control));
  ++mAccepted;
}

// Takes one chunk per call, then handles each complete line in it; a partial line stays in `in`
// for the next call.
bool ZavRelay::readControl(Control& control) {
  char buf[4096];
  ssize_t n = ::recv(control.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  // Reading goes on although the bytes are dropped: unread data would make poll return at once
  // every time, and the client's close would go unnoticed.
  if (control.stalled) return true;
  control.in.append(buf, static_cast<size_t>(n));
  for (;;) {
    size_t lf = control.in.find('\n');
    // With no line feed in sight, a buffer over the longest permitted line ends the connection
    // rather than growing further.
    if (lf == std::string::npos) return control.in.size() <= korvane::zavline::kMaxLineChars;
    std::string line = control.in.substr(0, lf + 1);
    control.in.erase(0, lf + 1);
    if (!handleLine(control, line)) return false;
    if (control.stalled || control.fd < 0) return control.fd >= 0;
  }
}

void ZavRelay::sendReply(int fd, const std::string& text) {
  std::string line;
  char err[256];
  // encode and decode return nonzero on failure; a reply that cannot be encoded is dropped.
  if (korvane::zavline::encode(*mCipher, text, line, err)) return;
  sendAll(fd, line.data(), line.size());
}

// One request line: false closes the connection.
bool ZavRelay::handleLine(Control& control, const std::string& line) {
  std::string text;
  char err[256];
  if (korvane::zavline::decode(*mCipher, line, text, err)) return false;
  const std::string command = korvane::zavcmd::commandOf(text);
  // Recorded before the command is checked or a fault applied, so unknown commands are listed too.
  mRequests.push_back(command);
  std::string credential;
  korvane::zavcmd::findElement(text, "userpass", credential);
  // "alice:pw" gives "alice"; without a colon the whole credential is the user name.
  const std::string user = credential.substr(0, credential.find(':'));

  std::string replyId;
  if (command == "AL2") replyId = "ALR2";
  else if (command == "SD2") replyId = "SDR2";
  else if (command == "RD2") replyId = "RDR2";
  else if (command == "TD2") replyId = "TDR2";
  else return false;

  const Fault fault = faultFor(command);
  if (fault == Fault::Stall) {
    control.stalled = true;
    return true;
  }
  // Builds each reply so that userpass echoes the request's credential, and applies the faults
  // that alter the reply itself.
  auto reply = [&](const std::string& code, const std::string& message, const std::string& rest) {
    std::string out = element("command", replyId);
    if (fault != Fault::MissingUserpass) out += element("userpass", credential);
    out += element("status_code", code) + element("status_message", message) + rest;
    if (fault == Fault::CutShort) {
      std::string full;
      if (korvane::zavline::encode(*mCipher, out, full, err)) return;
      // Half the encoded line leaves out its closing line feed, so the client never sees a
      // complete reply.
      sendAll(control.fd, full.data(), full.size() / 2);
      return;
    }
    sendReply(control.fd, out);
  };
  // Answered before any request is acted on, which is why a faulted request leaves the relays as
  // they were. The elements a normal reply would have are present but empty or "0".
  if (fault == Fault::Status503 || fault == Fault::MissingUserpass || fault == Fault::CutShort) {
    std::string rest = element("relay_id", "");
    if (command == "AL2") rest += element("protocol", "") + element("relay_type", "") + element("rtp", "0") +
                                  element("rtcp", "0");
    if (fault == Fault::Status503) {
      reply("503", "Service Unavailable", rest);
    } else {
      reply("200", "OK", rest);
    }
    return fault != Fault::CutShort;
  }

  if (command == "AL2") {
    korvane::ZavCmdAlloc request;
    if (request.parseBuffer(text, err) || (request.protocol() != "UDP" && request.protocol() != "TCP")) {
      reply("400", "Bad Request", element("relay_id", "") + element("protocol", "") + element("relay_type", "") +
                                      element("rtp", "0") + element("rtcp", "0"));
      return true;
    }
    auto relay = std::make_unique<Relay>();
    relay->rtpFd = openUdp(mAddress, relay->info.rtpPort);
    relay->rtcpFd = openUdp(mAddress, relay->info.rtcpPort);
    // If just one port opened, the Relay destructor closes it on return.
    if (relay->rtpFd < 0 || relay->rtcpFd < 0) {
      reply("503", "No ports", element("relay_id", "") + element("protocol", "") + element("relay_type", "") +
                                   element("rtp", "0") + element("rtcp", "0"));
      return true;
    }
    relay->info.id = "zr" + std::to_string(mNextId++);
    relay->info.user = user;
    relay->info.protocol = request.protocol();
    relay->info.type = request.relayType();
    // Stays valid after the move below: only the pointer changes hands, the Relay itself does not
    // move.
    const RelayInfo& info = relay->info;
    reply("200", "OK", element("relay_id", info.id) + element("protocol", info.protocol) +
                           element("relay_type", info.type) + element("rtp", std::to_string(info.rtpPort)) +
                           element("rtcp", std::to_string(info.rtcpPort)));
    mRelays[info.id] = std::move(relay);
    return true;
  }

  if (command == "SD2" || command == "RD2") {
    korvane::ZavCmdSetDest setDest;
    korvane::ZavCmdRedirect redirect;
    // Both commands carry the same fields, so one path serves them through the common base. The
    // cast gives the two branches of the conditional a common type.
    korvane::ZavCmdDestRequest& request =
        command == "SD2" ? static_cast<korvane::ZavCmdDestRequest&>(setDest) : redirect;
    if (request.parseBuffer(text, err)) {
      reply("400", "Bad Request", element("relay_id", ""));
      return true;
    }
    auto it = mRelays.find(request.relayId());
    in_addr address{};
    // A relay of another user gets the same 404 as an unknown id.
    if (it == mRelays.end() || it->second->info.user != user) {
      reply("404", "No such relay", element("relay_id", request.relayId()));
      return true;
    }
    if (::inet_pton(AF_INET, request.ipAddr().c_str(), &address) != 1) {
      reply("400", "Bad address", element("relay_id", request.relayId()));
      return true;
    }
    Relay& relay = *it->second;
    relay.hasDest = true;
    relay.dest = addressOf(0, request.rtpPort());
    // inet_pton already delivers network order, so the address is copied in directly instead of
    // going through addressOf.
    relay.dest.sin_addr = address;
    relay.destRtcp = addressOf(0, request.rtcpPort());
    relay.destRtcp.sin_addr = address;
    relay.info.destAddress = request.ipAddr();
    relay.info.destRtpPort = request.rtpPort();
    relay.info.destRtcpPort = request.rtcpPort();
    reply("200", "OK", element("relay_id", relay.info.id));
    if (command == "SD2" && relay.info.protocol == "TCP") {
      // This connection becomes the media link; whatever followed the line is media.
      if (relay.linkFd >= 0) ::close(relay.linkFd);
      // The 200 reply has already gone out as the last line on this connection; from here on it
      // carries frames. Replacing linkIn also discards a partial frame of the previous link.
      relay.linkFd = control.fd;
      relay.linkIn = std::move(control.in);
      relay.info.linkOpen = true;
      // Gives up ownership, and the false below makes the loop erase this Control without closing
      // the socket.
      control.fd = -1;
      return false;
    }
    return true;
  }

  // TD2
  korvane::ZavCmdTearDown request;
  if (request.parseBuffer(text, err)) {
    reply("400", "Bad Request", element("relay_id", ""));
    return true;
  }
  auto it = mRelays.find(request.relayId());
  if (it == mRelays.end() || it->second->info.user != user) {
    reply("404", "No such relay", element("relay_id", request.relayId()));
    return true;
  }
  reply("200", "OK", element("relay_id", request.relayId()));
  closeRelay(request.relayId());
  return true;
}

// Drains one port, choosing the direction by source. With the destination on port 4000, a datagram
// from there goes to the client; the first from port 5000 makes that the client and is sent to the
// destination; a later one from port 6000 is a stray.
void ZavRelay::readDatagram(Relay& relay, bool rtcp) {
  char buf[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = rtcp ? relay.rtcpFd : relay.rtpFd;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    const sockaddr_in& dest = rtcp ? relay.destRtcp : relay.dest;
    if (relay.hasDest && sameSource(from, dest)) {
      if (relay.info.protocol == "TCP") {
        // Also reached when the destination sends before "SD2" has provided a link, as after an
        // "RD2".
        if (rtcp || relay.linkFd < 0) continue;  // the link carries RTP only
        char header[32];
        std::snprintf(header, sizeof header, "%08d ", static_cast<int>(n));
        std::string frame(header, kFrameHeader);
        frame.append(buf, static_cast<size_t>(n));
        if (sendAll(relay.linkFd, frame.data(), frame.size())) {
          ++relay.info.toClient;
        } else {
          ::shutdown(relay.linkFd, SHUT_RDWR);  // out of step: the next read ends the link
        }
        continue;
      }
      const bool known = rtcp ? relay.clientRtcpKnown : relay.info.clientKnown;
      // The destination spoke first: there is no client address to send to yet, so the datagram is
      // dropped without being counted.
      if (!known) continue;
      const sockaddr_in& to = rtcp ? relay.clientRtcp : relay.client;
      ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      ++relay.info.toClient;
      continue;
    }
    // A TCP relay's client sends over the link, so a datagram from anyone but the destination is a
    // stray.
    if (relay.info.protocol == "TCP") {
      ++relay.info.strays;
      continue;
    }
    // Before the destination is known the far end's early media (it answered
    // and sends to our offer's address) cannot be told from the client's.
    if (!relay.hasDest) continue;
    // References, so that the assignments below fix the client for this port. RTP and RTCP are
    // learned separately because they come from different client ports.
    bool& known = rtcp ? relay.clientRtcpKnown : relay.info.clientKnown;
    sockaddr_in& client = rtcp ? relay.clientRtcp : relay.client;
    if (!known) {
      client = from;
      known = true;
    } else if (!sameSource(from, client)) {
      ++relay.info.strays;
      continue;
    }
    ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    ++relay.info.toDestination;
  }
}

// Frames off a TCP media link to the destination; false when the link is done.
bool ZavRelay::readLink(Relay& relay) {
  char buf[16384];
  ssize_t n = ::recv(relay.linkFd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  relay.linkIn.append(buf, static_cast<size_t>(n));
  while (relay.linkIn.size() >= kFrameHeader) {
    size_t length = 0;
    auto [end, ec] = std::from_chars(relay.linkIn.data(), relay.linkIn.data() + 8, length);
    // All eight characters must be digits. Anything else means the stream is out of step, and with
    // no marker to resynchronise on, the link is ended.
    if (ec != std::errc() || end != relay.linkIn.data() + 8 || length > kMaxPayload) return false;
    // The header stays in linkIn with the partial packet and is parsed again when more arrives.
    if (relay.linkIn.size() < kFrameHeader + length) break;
    // An empty frame is consumed but neither sent nor counted.
    if (relay.hasDest && length > 0) {
      ::sendto(relay.rtpFd, relay.linkIn.data() + kFrameHeader, length, 0,
               reinterpret_cast<const sockaddr*>(&relay.dest), sizeof relay.dest);
      ++relay.info.toDestination;
    }
    relay.linkIn.erase(0, kFrameHeader + length);
  }
  return true;
}

// Needs mMutex held. References to the relay are dead afterwards.
void ZavRelay::closeRelay(const std::string& id) { mRelays.erase(id); }

}  // namespace testbed
