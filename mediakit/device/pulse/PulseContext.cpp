/*
 * Connects to a PulseAudio server on a threaded main loop and asks it for devices and defaults in
 * blocking calls. A request is issued under the loop's lock; its callback, on the main-loop
 * thread, fills a structure on the caller's stack, sets done and signals, while finishOperation()
 * waits for that and releases the operation. Because these calls take the lock and wait, they must
 * not be made from a callback on the main-loop thread.
 */
#include "mediakit/device/pulse/PulseContext.h"

#include <pulse/pulseaudio.h>

#include "mediakit/device/pulse/PulseWait.h"

namespace mediakit {

namespace {

void onContextState(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

struct DeviceList {
  pa_threaded_mainloop* loop;
  std::vector<PulseDevice>* out;
  bool done = false;
};

void onSource(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* list = static_cast<DeviceList*>(user);
  // The closing call carries no entry, so this test comes before info is read.
  if (eol != 0 || !info) {
    list->done = true;
    pa_threaded_mainloop_signal(list->loop, 0);
    return;
  }
  // The strings belong to the library and are copied here, within the callback; a null one becomes
  // an empty string.
  list->out->push_back({info->name ? info->name : "", info->description ? info->description : "",
                        info->monitor_of_sink != PA_INVALID_INDEX});
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* list = static_cast<DeviceList*>(user);
  if (eol != 0 || !info) {
    list->done = true;
    pa_threaded_mainloop_signal(list->loop, 0);
    return;
  }
  list->out->push_back({info->name ? info->name : "", info->description ? info->description : "", false});
}

struct ServerDefaults {
  pa_threaded_mainloop* loop;
  std::string source;
  std::string sink;
  bool done = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
  auto* d = static_cast<ServerDefaults*>(user);
  if (info) {
    d->source = info->default_source_name ? info->default_source_name : "";
    d->sink = info->default_sink_name ? info->default_sink_name : "";
  }
  d->done = true;
  pa_threaded_mainloop_signal(d->loop, 0);
}

// Waits for an operation under the main-loop lock; cancels it when the time runs out,
// so that its callback can no longer touch the caller's stack.
bool finishOperation(pa_threaded_mainloop* loop, pa_operation* op, const bool& done, PulseContext::Duration timeout) {
  if (!op) return false;
  // The state is tested too because a lost connection cancels the operation without running its
  // callback, which would leave done false until the timeout.
  waitLocked(loop, timeout, [&] { return done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

}  // namespace

std::unique_ptr<PulseContext> PulseContext::connect(std::string& error, Duration timeout) {
  std::unique_ptr<PulseContext> pc(new PulseContext);
  pc->mLoop = pa_threaded_mainloop_new();
  if (!pc->mLoop) {
    error = "cannot create a PulseAudio main loop";
    return nullptr;
  }
  pc->mContext = pa_context_new(pa_threaded_mainloop_get_api(pc->mLoop), "Velto5");
  if (!pc->mContext) {
    error = "cannot create a PulseAudio context";
    return nullptr;
  }
  pa_context_set_state_callback(pc->mContext, onContextState, pc->mLoop);
  if (pa_threaded_mainloop_start(pc->mLoop) < 0) {
    error = "cannot start the PulseAudio main loop";
    return nullptr;
  }
  // Tells the destructor to take the lock and stop the thread; before this point there is no
  // thread to guard against.
  pc->mLoopRunning = true;

  // Declared after pc, so an early return unlocks before the destructor of pc runs, which has to
  // stop the loop with the lock released.
  PulseLock lock(pc->mLoop);
  // No autospawn: a machine without a running server simply has no PulseAudio devices.
  if (pa_context_connect(pc->mContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("PulseAudio: ") + pa_strerror(pa_context_errno(pc->mContext));
    return nullptr;
  }
  waitLocked(pc->mLoop, timeout, [&] {
    const pa_context_state_t s = pa_context_get_state(pc->mContext);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  const pa_context_state_t state = pa_context_get_state(pc->mContext);
  if (state != PA_CONTEXT_READY) {
    // A state that is still good here means the wait ran out; any other is a failure with its own
    // error code.
    error = PA_CONTEXT_IS_GOOD(state) ? std::string("PulseAudio server did not answer in time")
                                      : std::string("PulseAudio: ") + pa_strerror(pa_context_errno(pc->mContext));
    return nullptr;
  }
  return pc;
}

PulseContext::~PulseContext() {
  if (mContext) {
    if (mLoopRunning) pa_threaded_mainloop_lock(mLoop);
    // Detached first, since disconnecting changes the state and would call back.
    pa_context_set_state_callback(mContext, nullptr, nullptr);
    pa_context_disconnect(mContext);
    pa_context_unref(mContext);
    if (mLoopRunning) pa_threaded_mainloop_unlock(mLoop);
  }
  if (mLoop) {
    // Must come after the unlock: stopping joins the loop's thread, which needs the lock to leave
    // its loop.
    if (mLoopRunning) pa_threaded_mainloop_stop(mLoop);
    pa_threaded_mainloop_free(mLoop);
  }
}

bool PulseContext::good() const {
  PulseLock lock(mLoop);
  return pa_context_get_state(mContext) == PA_CONTEXT_READY;
}

bool PulseContext::sources(std::vector<PulseDevice>& out, Duration timeout) {
  out.clear();
  PulseLock lock(mLoop);
  DeviceList list{mLoop, &out};
  return finishOperation(mLoop, pa_context_get_source_info_list(mContext, onSource, &list), list.done, timeout);
}

bool PulseContext::sinks(std::vector<PulseDevice>& out, Duration timeout) {
  out.clear();
  PulseLock lock(mLoop);
  DeviceList list{mLoop, &out};
  return finishOperation(mLoop, pa_context_get_sink_info_list(mContext, onSink, &list), list.done, timeout);
}

bool PulseContext::defaults(std::string& source, std::string& sink, Duration timeout) {
  PulseLock lock(mLoop);
  ServerDefaults d{mLoop, {}, {}};
  if (!finishOperation(mLoop, pa_context_get_server_info(mContext, onServerInfo, &d), d.done, timeout)) return false;
  // Assigned only after a full answer, so a timeout leaves the caller's strings untouched.
  source = d.source;
  sink = d.sink;
  return true;
}

}  // namespace mediakit
