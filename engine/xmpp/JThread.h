#pragma once

#include <string>

#include "base/Clock.h"
#include "base/ThreadIf.h"
#include "engine/core/CKVElapsedTimer.h"

namespace korvane {

class JClient;

// The reader thread of one stream client: attaches the client's socket to its
// stream, sends the stream header, then receives (1 s waits) and so runs every
// stream hook, stanza handler and login step on this thread; sends four spaces
// every 30 s of connected time. It ends when the state leaves the connected
// states, on a receive error or when asked to stop; it never resets the stream
// or closes the socket (the client does that after joining it), and on its way
// out it tells the client, which announces the drop.
// Owned by the client; run/join by the client, shutdown from any thread.
class JThread : public base::ThreadIf {
 public:
  static constexpr double s_JabberKeepAliveSeconds = 30.0;

  // client must outlive the thread; clock drives the keep-alive timer.
  explicit JThread(JClient* client, const base::Clock& clock = base::SteadyClock::instance());
  ~JThread() override;

  void thread() override;
  void shutdown() override;  // also wakes the receive
  // Four spaces on the stream (inside TLS when secure); true on failure.
  bool keepAlive(char* error);
  // Logs the receive result and sets the state it stands for.
  void handleIksError(int code, const std::string& name);

 private:
  // Seconds to wait on the socket before the keep-alive is due.
  int receiveWaitSeconds() const;

  JClient* mClient;
  const base::Clock& mClock;
  CKVElapsedTimer mKeepAliveTimer;  // reader thread only
  const int mWakeFd;                // eventfd; -1 when none could be made (1 s waits then)
};

}  // namespace korvane
