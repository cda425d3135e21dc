/*
 * Keeps a current copy of the PulseAudio server's sources, sinks and default names. start connects
 * and waits; once the context is ready, the code subscribes to changes and sends three requests
 * whose answers collect in the pending fields. The last answer publishes them together under the
 * mutex, raises the generation and wakes the waiters, and later server events repeat the fetch.
 * The libpulse loop lock covers the context and the pending fields, while the mutex covers only
 * what the getters copy out.
 */
#include "platform/PulseDevices.h"

#include <pulse/pulseaudio.h>

namespace platform {

// libpulse's callbacks get a raw pointer to this object, so it must outlive the loop; the
// destructor frees the loop before mState is released.
struct PulseDevices::State {
  std::string appName;
  Changed changed;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  bool failed = false;  // the context died or never connected

  mutable std::mutex mutex;
  mutable std::condition_variable cond;
  std::vector<SoundDevice> sources, sinks;  // guarded by mutex
  std::string defaultSource, defaultSink;  // guarded by mutex
  uint64_t generation = 0;                 // guarded by mutex

  // A fetch under way (libpulse thread only): lists filled, then published.
  std::vector<SoundDevice> pendingSources, pendingSinks;
  std::string pendingDefaultSource, pendingDefaultSink;
  // Answers still awaited: 3 when a fetch begins, 0 when none is under way.
  int pendingParts = 0;
  // Set when an event arrives during a fetch. However many arrive, they lead to one further fetch.
  bool refetchAgain = false;
};

namespace {

using PulseState = PulseDevices::State;

void pulseDevicesRefetch(PulseState& s);

void pulseDevicesPartDone(PulseState& s) {
  // Of the three answers only the last gets past this line, so readers never see new sinks beside
  // old sources.
  if (--s.pendingParts > 0) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sources = std::move(s.pendingSources);
    s.sinks = std::move(s.pendingSinks);
    s.defaultSource = std::move(s.pendingDefaultSource);
    s.defaultSink = std::move(s.pendingDefaultSink);
    ++s.generation;
  }
  // A moved-from vector has unspecified contents, and the next fetch appends to these.
  s.pendingSources.clear();
  s.pendingSinks.clear();
  // Two kinds of waiter need waking: waitGeneration sleeps on the condition variable, start on the
  // main loop's own signal.
  s.cond.notify_all();
  pa_threaded_mainloop_signal(s.loop, 0);
  // Called after the mutex is released, so the callback can use the getters without deadlock.
  if (s.changed) s.changed();
  // Events that came during the fetch may describe what it missed.
  if (s.refetchAgain) {
    // Lowered before the new fetch, which may raise it again for events of its own.
    s.refetchAgain = false;
    pulseDevicesRefetch(s);
  }
}

SoundDevice pulseDevicesEntry(const char* name, const char* description) {
  // Building a std::string from a null pointer is undefined, so a missing text becomes "".
  return SoundDevice{name ? name : "", description ? description : ""};
}

void pulseDevicesSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto& s = *static_cast<PulseState*>(data);
  // eol is positive at the end of the list and negative on an error. Either way this request is
  // over and must be counted, or the fetch would never complete.
  if (eol != 0) return pulseDevicesPartDone(s);
  if (info) s.pendingSinks.push_back(pulseDevicesEntry(info->name, info->description));
}

void pulseDevicesSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto& s = *static_cast<PulseState*>(data);
  if (eol != 0) return pulseDevicesPartDone(s);
  // A sink's monitor carries the index of its sink here; a real input has PA_INVALID_INDEX.
  if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
    s.pendingSources.push_back(pulseDevicesEntry(info->name, info->description));
  }
}

void pulseDevicesServer(pa_context*, const pa_server_info* info, void* data) {
  auto& s = *static_cast<PulseState*>(data);
  if (info) {
    s.pendingDefaultSource = info->default_source_name ? info->default_source_name : "";
    s.pendingDefaultSink = info->default_sink_name ? info->default_sink_name : "";
  }
  // Counted even without info, since a part left open would block every later fetch.
  pulseDevicesPartDone(s);
}

void pulseDevicesRefetch(PulseState& s) {
  if (s.pendingParts > 0) {
    s.refetchAgain = true;
    return;
  }
  s.pendingParts = 3;
  // Counts the requests that were accepted. With two accepted and one refused, the loop below
  // counts one part and the callbacks bring the other two.
  int started = 0;
  for (pa_operation* op : {pa_context_get_sink_info_list(s.context, pulseDevicesSink, &s),
                           pa_context_get_source_info_list(s.context, pulseDevicesSource, &s),
                           pa_context_get_server_info(s.context, pulseDevicesServer, &s)}) {
    if (op) {
      ++started;
      // This drops only our reference; the request itself goes on and still calls back.
      pa_operation_unref(op);
    }
  }
  // A refused request never calls back: count it as done.
  for (int i = started; i < 3; ++i) pulseDevicesPartDone(s);
}

void pulseDevicesEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
  auto& s = *static_cast<PulseState*>(data);
  // The type also holds whether the object is new, changed or removed. The mask strips that, as
  // any such change leads to a full fetch.
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE ||
      facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    pulseDevicesRefetch(s);
  }
}

void pulseDevicesContextState(pa_context* context, void* data) {
  auto& s = *static_cast<PulseState*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      // Subscribing comes before the first fetch, so a change made while the lists are being read
      // raises an event instead of being missed.
      pa_context_set_subscribe_callback(context, pulseDevicesEvent, &s);
      const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                            PA_SUBSCRIPTION_MASK_SERVER);
      if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
      pulseDevicesRefetch(s);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      s.failed = true;
      // Wakes start, which would otherwise wait for a first fetch that cannot come.
      pa_threaded_mainloop_signal(s.loop, 0);
      break;
    default:
      break;
  }
}

}  // namespace

PulseDevices::PulseDevices(std::string appName, Changed changed) : mState(std::make_shared<State>()) {
  mState->appName = std::move(appName);
  mState->changed = std::move(changed);
}

// Must not run on the libpulse thread, and so not from the Changed callback: stopping the loop
// joins that thread.
PulseDevices::~PulseDevices() {
  State& s = *mState;
  if (!s.loop) return;
  pa_threaded_mainloop_lock(s.loop);
  if (s.context) {
    // Disconnecting changes the context's state, which would call back into this object during its
    // teardown, so the callbacks are removed first.
    pa_context_set_state_callback(s.context, nullptr, nullptr);
    pa_context_set_subscribe_callback(s.context, nullptr, nullptr);
    pa_context_disconnect(s.context);
    pa_context_unref(s.context);
    s.context = nullptr;
  }
  // The loop thread needs this lock to finish, so stopping it with the lock held would deadlock.
  pa_threaded_mainloop_unlock(s.loop);
  pa_threaded_mainloop_stop(s.loop);
  pa_threaded_mainloop_free(s.loop);
}

bool PulseDevices::start(std::string* error) {
  State& s = *mState;
  // The connection is tried once per object: a later call only tells how things stand and never
  // reconnects.
  if (s.loop) return !s.failed;
  s.loop = pa_threaded_mainloop_new();
  if (!s.loop) {
    if (error) *error = "no PulseAudio main loop";
    return false;
  }
  // Held from before the thread starts, so no callback can run until the wait below lets go of the
  // lock.
  pa_threaded_mainloop_lock(s.loop);
  s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), s.appName.c_str());
  bool ok = s.context != nullptr;
  if (ok) {
    pa_context_set_state_callback(s.context, pulseDevicesContextState, &s);
    // The desktop session runs the server; a missing one is reported, not spawned.
    ok = pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
  }
  if (ok) ok = pa_threaded_mainloop_start(s.loop) >= 0;
  // Until the first fetch is published or the context gives up.
  while (ok) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      if (s.generation > 0) break;
    }
    if (s.failed) {
      ok = false;
      break;
    }
    // Releases the loop lock while asleep and holds it again on return. A wake-up may have another
    // cause, so the loop checks both conditions afresh.
    pa_threaded_mainloop_wait(s.loop);
  }
  if (!ok) {
    s.failed = true;
    if (error) *error = s.context ? pa_strerror(pa_context_errno(s.context)) : "no PulseAudio context";
  }
  pa_threaded_mainloop_unlock(s.loop);
  return ok;
}

// Returns a copy, empty before the first fetch. Separate getter calls may straddle a refetch; an
// equal generation() before and after shows that they belong together.
std::vector<SoundDevice> PulseDevices::sources() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->sources;
}

std::vector<SoundDevice> PulseDevices::sinks() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->sinks;
}

std::string PulseDevices::defaultSource() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->defaultSource;
}

std::string PulseDevices::defaultSink() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->defaultSink;
}

uint64_t PulseDevices::generation() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->generation;
}

// Read generation() before causing a change, then wait with that number: with 3, this returns true
// once fetch 4 is published, or at once if it already was.
bool PulseDevices::waitGeneration(uint64_t after, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mState->mutex);
  return mState->cond.wait_for(lock, timeout, [&] { return mState->generation > after; });
}

}  // namespace platform
