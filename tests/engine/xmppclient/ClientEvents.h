/*
 * Keeps the events fired at it in two vectors, so that a test can count them or wait for one. An
 * object registers itself with its own listeners member, which the test hands to the client. The
 * callbacks append under the mutex that count() and waitFor() also take, so events may come from
 * other threads. Nothing is cleared: counts run from construction on.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/core/EventListeners.h"

namespace testing_xmpp {

// Records the client and session events of the stream client; waits have deadlines.
class ClientEvents : public korvane::KorvaneClientEventListener, public korvane::KorvaneSessionStateEventListener {
 public:
  ClientEvents() : listeners(nullptr) {
    char err[256] = {};
    listeners.addClientEventListener(this, err);
    listeners.addSessionStateEventListener(this, err);
  }
  // Unregisters while the mutex and the vectors still exist; they are destroyed after this body.
  ~ClientEvents() override { listeners.removeAllListeners(); }

  bool fireEventReceived(korvane::KORV_CLIENT_EVENT_TYPE event, unsigned) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mClient.push_back(event);
    mCv.notify_all();
    return false;
  }
  bool fireEventReceived(korvane::KORV_SESSION_STATE event, const char*, const char*, unsigned) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mSession.push_back(event);
    mCv.notify_all();
    return false;
  }

  int count(korvane::KORV_CLIENT_EVENT_TYPE event) const {
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (auto e : mClient) n += e == event;
    return n;
  }
  int count(korvane::KORV_SESSION_STATE event) const {
    std::lock_guard<std::mutex> lock(mMutex);
    int n = 0;
    for (auto e : mSession) n += e == event;
    return n;
  }
  // True once `event` was seen at least `times` times within ms.
  bool waitFor(korvane::KORV_CLIENT_EVENT_TYPE event, int times = 1, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The condition is tested before waiting, so an event that came earlier counts at once, and
    // again at the deadline, whose outcome is returned.
    return mCv.wait_for(lock, std::chrono::milliseconds(ms), [&] {
      int n = 0;
      for (auto e : mClient) n += e == event;
      return n >= times;
    });
  }

  korvane::EventListeners listeners;

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCv;
  std::vector<korvane::KORV_CLIENT_EVENT_TYPE> mClient;
  std::vector<korvane::KORV_SESSION_STATE> mSession;
};

}  // namespace testing_xmpp
