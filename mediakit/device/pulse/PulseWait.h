#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>

namespace mediakit {

// Holds a threaded main loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop) : mLoop(loop) { pa_threaded_mainloop_lock(mLoop); }
  ~PulseLock() { pa_threaded_mainloop_unlock(mLoop); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* mLoop;
};

namespace detail {
struct PulseTimeout {
  pa_threaded_mainloop* loop;
  bool expired = false;
};
inline void onPulseTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
  auto* t = static_cast<PulseTimeout*>(user);
  t->expired = true;
  pa_threaded_mainloop_signal(t->loop, 0);
}
}  // namespace detail

// With the main-loop lock held: waits until done() or the timeout. Callbacks that
// change what done() looks at must signal the loop. Returns done().
template <typename Done>
bool waitLocked(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout, Done done) {
  detail::PulseTimeout t{loop};
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  pa_time_event* event = api->time_new(api, &tv, detail::onPulseTimeout, &t);
  while (!done() && !t.expired) pa_threaded_mainloop_wait(loop);
  api->time_free(event);
  return done();
}

}  // namespace mediakit
