/*
 * Runs engine work on background threads and brings the results back to the runner's own thread. A
 * submitted job waits in the queue of its lane, a worker of that lane calls it with the facade,
 * and a queued Qt call takes the result to deliver(), which drops it if its receiver, session or
 * call has gone. Workers can also have a task run on the main thread and wait for it. Everything
 * the threads share sits in State, which each worker co-owns, so a worker that outlasts the
 * shutdown deadline can still finish. shutdown() comes last: it refuses waiting jobs, waits for
 * running ones and lets go of the facade.
 */
#include "app/core/bridge/RequestRunner.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/bridge/EngineFacade.h"

namespace velto {

namespace {
// Size of the queue array, which is indexed by the Lane value. A new lane needs a larger count and
// also a thread in the constructor; without a thread its jobs would wait until shutdown refuses
// them.
constexpr int kLanes = 5;
constexpr const char* kWorkFailed = "unexpected failure while talking to the engine";

// False when no application object exists, even on the thread that will later create it.
bool onMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}
}  // namespace

// -1 stands for both "no response" and "no response_err in it", so a code of -1 sent by the engine
// would look the same.
int RequestResult::responseError() const {
  if (!response) return -1;
  const korvane::Value* err = response->find("response_err");
  return err ? static_cast<int>(err->toInt()) : -1;
}

QString RequestResult::responseMessage() const {
  if (!response) return QString();
  return QString::fromStdString((*response)["response_msg"].toString());
}

struct RequestRunner::Job {
  Binding binding = Binding::Command;
  Epoch epoch = 0;
  CallToken token = 0;
  QPointer<QObject> receiver;
  // A QPointer is null both when no receiver was given and when the receiver has been destroyed.
  // This flag keeps the two apart: a job without a receiver runs, but its completion is not
  // called.
  bool hadReceiver = false;
  Work work;
  Completion done;
};

struct RequestRunner::Delivery {
  Job job;
  RequestResult result;
};

struct RequestRunner::State {
  struct MainTask {
    std::function<void()> task;
    bool done = false;  // guarded by mutex
  };
  std::mutex mutex;
  std::condition_variable work;      // a job was queued, or the runner stops
  std::condition_variable progress;  // a job ended, or a main-thread task came
  std::condition_variable mainDone;  // a main-thread task ran
  std::shared_ptr<EngineFacade> facade;           // guarded by mutex
  std::deque<Job> queues[kLanes];                 // guarded by mutex
  size_t queued = 0;                              // guarded by mutex
  int running = 0;                                // guarded by mutex
  bool stopping = false;                          // guarded by mutex
  RequestRunner* owner = nullptr;                 // guarded by mutex; null once the runner is gone
  std::deque<std::shared_ptr<MainTask>> mainTasks;  // guarded by mutex
  std::atomic<Epoch> epoch{1};  // the runner's epoch, so workers skip stale session work
  std::vector<std::thread> threads;  // main thread only
};

namespace {
// Set for the life of a worker thread, so non-null also means "this is a worker". The raw pointer
// stays valid because workerLoop holds a shared_ptr to the same State.
thread_local RequestRunner::State* tWorkerState = nullptr;
}  // namespace

RequestRunner::RequestRunner(std::shared_ptr<EngineFacade> facade, const base::Clock& clock, Options options,
                             QObject* parent)
    : QObject(parent),
      mState(std::make_shared<State>()),
      mClock(clock),
      mPoolThreads(options.poolThreads > 0 ? options.poolThreads : 1) {
  // The facade and owner are set without the lock, which is fine only because no worker has
  // started yet. Keep these lines above the thread creation.
  mState->facade = std::move(facade);
  mState->owner = this;
  mMaxQueued = options.maxQueued;
  // Several threads may serve the pool, so its jobs can overlap and finish out of order. The other
  // four lanes have one thread each and run their jobs one by one in order of submission. With
  // poolThreads 3 that makes 3 + 4 = 7 threads.
  for (int i = 0; i < mPoolThreads; ++i) mState->threads.emplace_back(workerLoop, mState, int(Lane::Pool));
  mState->threads.emplace_back(workerLoop, mState, int(Lane::ChatStates));
  mState->threads.emplace_back(workerLoop, mState, int(Lane::ProfileDownloads));
  mState->threads.emplace_back(workerLoop, mState, int(Lane::Preferences));
  mState->threads.emplace_back(workerLoop, mState, int(Lane::CallControls));
}

RequestRunner::~RequestRunner() {
  // A zero deadline means no waiting for busy workers: they are detached and finish on their own
  // share of State.
  if (!mDraining) shutdown(std::chrono::milliseconds(0));
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->owner = nullptr;
}

RequestRunner::Epoch RequestRunner::advanceEpoch() {
  ++mEpoch;
  // mEpoch serves submit() and deliver(), the atomic copy serves the workers. The two must stay
  // equal, or current session jobs would be skipped as stale.
  mState->epoch.store(mEpoch);
  return mEpoch;
}

RequestRunner::CallToken RequestRunner::openCall() {
  const CallToken token = mNextCall++;
  mOpenCalls.insert(token);
  return token;
}

// Closing a call does not stop its work; it makes deliver() drop the result.
void RequestRunner::closeCall(CallToken token) { mOpenCalls.erase(token); }

bool RequestRunner::runSession(Lane lane, QObject* receiver, Work work, Completion done) {
  return submit(lane, Binding::Session, 0, receiver, std::move(work), std::move(done));
}

bool RequestRunner::runCommand(Lane lane, QObject* receiver, Work work, Completion done) {
  return submit(lane, Binding::Command, 0, receiver, std::move(work), std::move(done));
}

bool RequestRunner::runCall(CallToken token, QObject* receiver, Work work, Completion done, Lane lane) {
  return submit(lane, Binding::Call, token, receiver, std::move(work), std::move(done));
}

bool RequestRunner::submit(Lane lane, Binding binding, CallToken token, QObject* receiver, Work work,
                           Completion done) {
  Job job;
  job.binding = binding;
  job.epoch = mEpoch;
  job.token = token;
  job.receiver = receiver;
  job.hadReceiver = receiver != nullptr;
  job.work = std::move(work);
  job.done = std::move(done);
  const char* refusal = nullptr;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Checked under the same lock that shutdown() holds while it empties the queues, so no job can
    // slip in after they were cleared. The limit counts waiting jobs over all lanes and leaves out
    // running ones: with a limit of 2 and two jobs waiting, a third is refused.
    if (mState->stopping) {
      refusal = kRefusedQuitting;
    } else if (mState->queued >= mMaxQueued) {
      refusal = kRefusedQueueFull;
    } else {
      mState->queues[int(lane)].push_back(std::move(job));
      ++mState->queued;
    }
  }
  if (refusal) {
    // job is still intact here, since it is moved from only in the branch that queues it.
    refuseLater(std::move(job.done), job.receiver, job.hadReceiver, refusal);
    return false;
  }
  // All lanes wait on one condition variable, so notify_one could wake a worker of another lane,
  // which would go back to sleep and leave the job waiting.
  mState->work.notify_all();
  return true;
}

void RequestRunner::refuseLater(Completion done, QPointer<QObject> receiver, bool hadReceiver, const char* why) {
  if (!hadReceiver || !done) return;
  // Queued even though the caller may be on this very thread, so that the completion does not run
  // inside the call that was refused. The text is captured as a bare pointer and must therefore
  // outlive the event.
  QMetaObject::invokeMethod(
      this,
      [receiver, done = std::move(done), why] {
        if (!receiver) return;
        RequestResult result;
        result.refused = true;
        result.error = QString::fromUtf8(why);
        done(result);
      },
      Qt::QueuedConnection);
}

void RequestRunner::workerLoop(std::shared_ptr<State> state, int lane) {
  tWorkerState = state.get();
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->work.wait(lock, [&] { return state->stopping || !state->queues[lane].empty(); });
    // An empty queue after the wait means the runner is stopping, and this is the loop's only
    // exit.
    if (state->queues[lane].empty()) break;
    Job job = std::move(state->queues[lane].front());
    state->queues[lane].pop_front();
    --state->queued;
    ++state->running;
    std::shared_ptr<EngineFacade> facade = state->facade;
    lock.unlock();

    RequestResult result;
    // First of two epoch checks: a session job queued at epoch 3 is skipped once the epoch is 4.
    // If the epoch moves while the work runs, deliver() catches it.
    const bool stale = job.binding == Binding::Session && job.epoch != state->epoch.load();
    if (!stale && facade) {
      // An exception that left the thread function would end the process, so it becomes a failed
      // result, and running is still counted down below.
      try {
        result = job.work(*facade);
      } catch (const std::exception& e) {
        result = RequestResult{false, QStringLiteral("%1: %2").arg(kWorkFailed, e.what()), {}, {}, false};
      } catch (...) {
        result = RequestResult{false, QString::fromUtf8(kWorkFailed), {}, {}, false};
      }
    }
    // Frees whatever the work captured now, on this thread and without the lock, rather than
    // carrying it along with the delivery.
    job.work = nullptr;
    // When the runner has let go, the last worker frees the facade, outside the lock.
    facade.reset();

    lock.lock();
    --state->running;
    if (!stale && job.hadReceiver && job.done && state->owner && !state->stopping) {
      auto delivery = std::make_shared<Delivery>(Delivery{std::move(job), std::move(result)});
      RequestRunner* owner = state->owner;
      // The lock is held and owner was just found non-null, so the runner cannot finish its
      // destructor during this call. If it is destroyed later, Qt discards the queued call, and
      // the raw pointer in the lambda is not used.
      QMetaObject::invokeMethod(owner, [owner, delivery] { owner->deliver(delivery); }, Qt::QueuedConnection);
    }
    state->progress.notify_all();
  }
  tWorkerState = nullptr;
}

void RequestRunner::deliver(const std::shared_ptr<Delivery>& delivery) {
  Job& job = delivery->job;
  // Checked again here because the receiver may have been destroyed, or a drain begun, while the
  // event was waiting.
  if (!job.receiver || mDraining) return;
  switch (job.binding) {
    case Binding::Session:
      if (job.epoch != mEpoch) return;
      break;
    case Binding::Call:
      if (!isCallOpen(job.token)) return;
      break;
    case Binding::Command:
      break;
  }
  job.done(delivery->result);
}

bool RequestRunner::postOnMainThreadAndWait(std::function<void()> task) {
  // Queuing to itself and then waiting would block the main thread for good, so the task runs
  // directly.
  if (onMainThread()) {
    task();
    return true;
  }
  State* state = tWorkerState;
  // A thread that is neither the main thread nor a worker gets false, and the task does not run.
  // The same happens once stopping is set.
  if (!state) return false;
  auto entry = std::make_shared<State::MainTask>();
  entry->task = std::move(task);
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->stopping || !state->owner) return false;
  state->mainTasks.push_back(entry);
  RequestRunner* owner = state->owner;
  QMetaObject::invokeMethod(owner, [owner] { owner->runMainTasks(); }, Qt::QueuedConnection);
  state->progress.notify_all();
  // The worker still counts as running while it waits here, which is why shutdown() has to run
  // these tasks itself.
  state->mainDone.wait(lock, [&] { return entry->done; });
  return true;
}

void RequestRunner::runMainTasks() {
  std::unique_lock<std::mutex> lock(mState->mutex);
  while (!mState->mainTasks.empty()) {
    auto entry = mState->mainTasks.front();
    mState->mainTasks.pop_front();
    // The mutex is not recursive, and a task may submit a job, which takes it; running the task
    // under the lock would deadlock. One event can empty the whole queue, so the event of a second
    // post may find nothing left to do.
    lock.unlock();
    entry->task();
    lock.lock();
    entry->done = true;
    mState->mainDone.notify_all();
  }
}

bool RequestRunner::shutdown(std::chrono::milliseconds deadline) {
  // A repeated call does nothing and returns false, even if the first one drained fully.
  if (mDraining) return false;
  mDraining = true;
  std::vector<Job> refused;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->stopping = true;
    for (auto& queue : mState->queues) {
      for (auto& job : queue) refused.push_back(std::move(job));
      queue.clear();
    }
    mState->queued = 0;
  }
  mState->work.notify_all();
  for (auto& job : refused) refuseLater(std::move(job.done), job.receiver, job.hadReceiver, kRefusedQuitting);

  const uint64_t endMs = mClock.nowMs() + static_cast<uint64_t>(deadline.count());
  bool drained = false;
  {
    std::unique_lock<std::mutex> lock(mState->mutex);
    for (;;) {
      // Tested before the running count and the deadline, so accepted tasks are run even with a
      // deadline of zero. No new ones can arrive, because stopping is already set.
      if (!mState->mainTasks.empty()) {
        // Waiting posts accepted before the drain began: run them, or their
        // workers would never finish.
        lock.unlock();
        runMainTasks();
        lock.lock();
        continue;
      }
      if (mState->running == 0) {
        drained = true;
        break;
      }
      if (mClock.nowMs() >= endMs) break;
      // Woken by progress; the slice bounds the wait when a test clock moves.
      mState->progress.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  // Done without the lock, since idle workers need it to wake and leave their loop. Detached
  // workers keep State and their own reference to the facade until their job ends.
  for (auto& thread : mState->threads) {
    if (drained) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  mState->threads.clear();
  std::shared_ptr<EngineFacade> facade;
  {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // Moved to a local so that, if this is the last reference, the facade is destroyed on return
    // and not under the mutex.
    facade = std::move(mState->facade);
  }
  return drained;
}

bool RequestRunner::waitForWorkers(std::chrono::milliseconds deadline) {
  const uint64_t endMs = mClock.nowMs() + static_cast<uint64_t>(deadline.count());
  std::unique_lock<std::mutex> lock(mState->mutex);
  // Looks at running jobs only: true means that none was running at that moment, while others may
  // still be queued.
  while (mState->running > 0) {
    if (mClock.nowMs() >= endMs) return false;
    mState->progress.wait_for(lock, std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace velto
