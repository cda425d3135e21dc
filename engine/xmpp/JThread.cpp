/*
 * Drives the blocking receive loop that feeds the client's stream. The thread function gets a
 * connected socket, attaches it, sends the header, then alternates between receiving and checking
 * the keep-alive timer. The wait is sized to end when the next keep-alive is due, and an eventfd
 * written by shutdown() cuts it short. Failures turn into a client state or a drop reason, and
 * each way out of the thread function ends in readerEnded().
 */
#include "engine/xmpp/JThread.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "base/Log.h"
#include "engine/xmpp/JClient.h"

namespace korvane {

JThread::JThread(JClient* client, const base::Clock& clock)
    : mClient(client), mClock(clock), mKeepAliveTimer(false, clock), mWakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

// The descriptor is closed last: closed before the join, it could still be in use by the waiting
// reader, or its number could already belong to another file.
JThread::~JThread() {
  shutdown();
  join();
  if (mWakeFd >= 0) ::close(mWakeFd);
}

// The stop is requested before the write, so a reader woken by the eventfd finds isShutdown() true
// and leaves the loop instead of waiting again.
void JThread::shutdown() {
  base::ThreadIf::shutdown();
  if (mWakeFd < 0) return;
  const uint64_t one = 1;
  // Fails only with the counter full, and then the reader wakes anyway.
  (void)!::write(mWakeFd, &one, sizeof one);
}

int JThread::receiveWaitSeconds() const {
  // A clock a test moves by hand cannot be slept on.
  if (mWakeFd <= 0 || &mClock != &base::SteadyClock::instance()) return 1;
  // With 12.4 s on the timer 17.6 s are left: the cast cuts that to 17 and the added second makes
  // the wait 18 s. A timer already past 30 s gives 0.
  const double left = s_JabberKeepAliveSeconds - mKeepAliveTimer.GetCurrSeconds();
  // The keep-alive goes once more than 30 s have passed: wake just after.
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

// A null error is allowed; otherwise it must hold 256 bytes, the size given to snprintf.
bool JThread::keepAlive(char* error) {
  int rc = mClient->send_raw("    ");
  if (rc != 0) {
    if (error) std::snprintf(error, 256, "keep alive failed to send! connection trouble? %d", rc);
    ErrLog(<< "keep alive failed to send! connection trouble? " << rc);
    return true;
  }
  return false;
}

void JThread::handleIksError(int code, const std::string& name) {
  const char* text;
  StateEnum state;
  switch (code) {
    case KVX_NOMEM:
      text = "out of memory";
      state = STATE_OUT_OF_MEMORY;
      break;
    case KVX_BADXML:
      text = "parse error";
      state = STATE_PARSE_ERROR;
      break;
    case KVX_HOOK:
      // A failing hook leaves the stream in an unknown place: drop it.
      text = "IKS_HOOK. what happened???";
      state = STATE_DISCONNECTED;
      break;
    case KVX_NET_NOCONN:
      text = "connection was closed";
      state = STATE_DISCONNECTED;
      break;
    case KVX_NET_RWERR:
      text = "read/write error. connection was closed unexpectedly.";
      state = STATE_CONNECTION_LOST;
      break;
    case KVX_NET_TLSFAIL:
      text = "tls failed";
      state = STATE_TLS_FAILED;
      break;
    default:
      text = "something bad happened. I don't know what.";
      state = STATE_DISCONNECTED;
      break;
  }
  // Must be read before moveState() below: several codes set STATE_DISCONNECTED themselves and
  // would then pass for our own disconnection.
  if (mClient->state() == STATE_DISCONNECTED) {
    // Our own disconnection shut the socket under the reader: no failure.
    InfoLog(<< name << ": " << text);
  } else {
    ErrLog(<< name << ": " << text);
  }
  mClient->moveState(state, text);
}

void JThread::thread() {
  mClient->readerStarted();
  int fd = -1;
  char error[256] = {};
  if (mClient->getConnectionFd(&fd, error)) {
    ErrLog(<< "connection error");
    mClient->setDropReason(error);
    mClient->disconnect();
    mClient->readerEnded();
    return;
  }
  if (mClient->attachSocket(fd) != 0) {
    if (mClient->state() == STATE_DISCONNECTED) {
      InfoLog(<< "disconnected before the stream opened");
    } else {
      ErrLog(<< "memory allocation error. exiting " << 1);
    }
    mClient->disconnect();
    mClient->readerEnded();
    return;
  }
  mClient->header(mClient->serverText(), mClient->realm());
  mClient->streamOpened();
  mKeepAliveTimer.Start();

  // Relies on the order of StateEnum: a state with a value below STATE_CONNECTED ends the loop.
  while (!isShutdown() && mClient->state() >= STATE_CONNECTED) {
    int rc = mClient->recv(receiveWaitSeconds(), mWakeFd > 0 ? mWakeFd : 0);
    if (rc != 0) {
      handleIksError(rc, "JThread::thread()");
      break;
    }
    if (mKeepAliveTimer.GetCurrSeconds() > s_JabberKeepAliveSeconds) {
      // Restarted before the send, so the next interval counts from this attempt.
      mKeepAliveTimer.Restart();
      if (keepAlive(error)) {
        mClient->setDropReason(error);
        mClient->disconnect();
      }
    }
  }

  if (mClient->streamError()) {
    StateEnum s = mClient->state();
    if (s == STATE_STREAM_ERROR || s == STATE_CONNECTION_LOST || s == STATE_AUTH_FAILED) {
      mClient->handleOnStreamError(true);
    } else if (s == STATE_NO_SUPPORTED_AUTH || s == STATE_UNUSED_7) {
      mClient->handleOnStreamError(false);
    }
  }
  InfoLog(<< "[ exiting ]");
  mClient->readerEnded();
}

}  // namespace korvane
