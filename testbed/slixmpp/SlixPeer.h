#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testbed {

// A foreign XMPP client (slixmpp, run by /usr/bin/python3 from peer.py) for
// loopback tests: logs in to a chat server on 127.0.0.1, sends the raw XML
// the test gives it and reports every stanza it receives as one line. Stopped
// by pid (SIGTERM, then SIGKILL) at the latest when the object goes away. Test
// thread only.
class SlixPeer {
 public:
  SlixPeer() = default;
  ~SlixPeer();
  SlixPeer(const SlixPeer&) = delete;
  SlixPeer& operator=(const SlixPeer&) = delete;

  // True when python3 with slixmpp is installed.
  static bool installed();

  // Starts the client; true once its session is up (roster fetched, no
  // presence sent yet). The reason is in error().
  bool start(const std::string& jid, const std::string& password, int port, const std::string& caFile,
             int timeoutMs = 20000);
  // One stanza (or any XML text) onto the stream.
  void send(const std::string& xml);
  // The first received stanza, not yet taken, containing every one of the
  // texts; it is taken. Empty at the deadline.
  std::string waitFor(const std::vector<std::string>& texts, int timeoutMs = 10000);
  // Every stanza received so far (taken or not), in order.
  const std::vector<std::string>& received() const { return mLines; }
  const std::string& fullJid() const { return mFullJid; }
  const std::string& error() const { return mError; }
  void stop();

 private:
  bool readLine(std::string* line, int timeoutMs);

  pid_t mPid = -1;
  int mIn = -1;   // its stdin
  int mOut = -1;  // its stdout
  std::string mPending;
  std::vector<std::string> mLines;
  std::vector<bool> mTaken;
  std::string mFullJid;
  std::string mError;
};

}  // namespace testbed
