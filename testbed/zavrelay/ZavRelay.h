#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
class CBlowFish;
}

namespace testbed {

// A ZAV relay server for tests and for trying the client by hand, on 127.0.0.1
// (or the address it is given: a server namespace's own).
//
// Control: every TCP connection carries enciphered lines (Blowfish ECB under the
// link key, hexadecimal, a line feed); each request ("AL2", "SD2", "RD2", "TD2")
// gets one reply ("ALR2", "SDR2", "RDR2", "TDR2") on the same connection.
// An allocation opens two UDP ports on the same address (RTP and RTCP).
// - UDP relays: the first datagram from anyone but the destination marks the
//   client's address (per port); the client's datagrams go to the destination,
//   the destination's to the client, each sent from the relay's own port; other
//   sources are dropped and counted.
// - TCP relays: the connection that carried a successful "SD2" becomes the
//   media link: its frames (eight length digits, a space, the packet) go out of
//   the relay's RTP port to the destination, and the destination's datagrams
//   come back framed. Closing the link frees the relay.
// Two relays pointed at each other forward between their clients.
//
// Faults for tests: a reply status of 503, a reply without userpass, a reply cut
// short (half a line, then the connection closes), a stalled server (reads and
// never answers), and dropLinks() for a link closed mid-call. A faulted request
// changes nothing.
//
// One thread runs the server; every public operation is thread-safe.
class ZavRelay {
 public:
  enum class Fault { None, Status503, MissingUserpass, CutShort, Stall };

  struct RelayInfo {
    std::string id;
    std::string user;      // the credential's user name (nothing else of it is kept)
    std::string protocol;  // "UDP" or "TCP"
    std::string type;      // "RTP" or "FT"
    uint16_t rtpPort = 0;
    uint16_t rtcpPort = 0;
    std::string destAddress;  // empty until "SD2"
    uint16_t destRtpPort = 0;
    uint16_t destRtcpPort = 0;
    bool linkOpen = false;     // TCP relays: the media link is up
    bool clientKnown = false;  // UDP relays: the client's RTP address is known
    long toDestination = 0;    // packets sent to the destination
    long toClient = 0;         // packets sent to the client
    long strays = 0;           // datagrams dropped for their source
  };

  // address: where it listens and opens relay ports (host order).
  explicit ZavRelay(std::string key, uint32_t address = INADDR_LOOPBACK);
  ~ZavRelay();
  ZavRelay(const ZavRelay&) = delete;
  ZavRelay& operator=(const ZavRelay&) = delete;

  // Listens on its address and port (0: a free port) and starts the thread.
  bool start(std::string& error, uint16_t port = 0);
  void stop();
  uint16_t port() const { return mPort; }
  // "<address>:<port>", the form the client's relay server list takes.
  std::string serverList() const;

  // command: "AL2", "SD2", "RD2", "TD2", or "*" for every request. Stays until cleared.
  void setFault(const std::string& command, Fault fault);
  void clearFaults();
  // Closes every TCP media link at once, as a relay that lost its client would;
  // dropLinksOf only those of relays allocated with that user name.
  void dropLinks();
  void dropLinksOf(const std::string& user);

  std::vector<RelayInfo> relays() const;
  size_t relayCount() const;
  bool waitForRelayCount(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the relay's counters satisfy `done`.
  bool waitFor(const std::function<bool(const std::vector<RelayInfo>&)>& done,
               std::chrono::milliseconds timeout) const;
  // Requests seen, in order ("AL2", "SD2", ...), faulted or not.
  std::vector<std::string> requests() const;
  // Control connections accepted.
  long connectionsAccepted() const;

 private:
  struct Control;
  struct Relay;

  void run();
  void acceptControl();
  // False when the connection is done with (closed, handed over, cut).
  bool readControl(Control& control);
  bool handleLine(Control& control, const std::string& line);
  void readDatagram(Relay& relay, bool rtcp);
  bool readLink(Relay& relay);
  void closeRelay(const std::string& id);
  void sendReply(int fd, const std::string& text);
  Fault faultFor(const std::string& command) const;
  void changed();

  const std::string mKey;
  const uint32_t mAddress;
  std::unique_ptr<korvane::CBlowFish> mCipher;  // loop thread only
  int mListenFd = -1;
  uint16_t mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mDropLinks{false};
  std::thread mThread;

  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::map<std::string, Fault> mFaults;                 // guarded by mMutex
  std::vector<std::unique_ptr<Control>> mControls;      // guarded by mMutex
  std::map<std::string, std::unique_ptr<Relay>> mRelays;  // guarded by mMutex
  std::vector<std::string> mRequests;                   // guarded by mMutex
  std::string mDropUser;                                // guarded by mMutex; empty: every link
  long mAccepted = 0;                                   // guarded by mMutex
  long mNextId = 1;                                     // guarded by mMutex
};

}  // namespace testbed
