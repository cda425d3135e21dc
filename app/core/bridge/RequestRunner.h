#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "app/core/bridge/EngineReplies.h"
#include "base/Clock.h"

namespace velto {

class EngineFacade;

// What a request hands back to the main thread: the facade's success flag and
// error text, the id a command handed out (a placed call's Call-ID, an offered
// file's transfer id), or a download's answer (nothing when the service gave
// no usable answer). `refused` marks a request the runner did not run.
struct RequestResult {
  bool success = false;
  QString error;
  QString id;
  WebReply response;
  bool refused = false;

  static RequestResult from(const EngineReply& reply) { return {reply.success, reply.error, {}, {}, false}; }
  static RequestResult from(const EngineIdReply& reply) { return {reply.success, reply.error, reply.id, {}, false}; }
  // A download: `success` says the service gave a usable answer; its own
  // verdict is responseError().
  static RequestResult from(WebReply reply) {
    RequestResult r;
    r.success = reply.has_value();
    r.response = std::move(reply);
    return r;
  }
  // The service's "response_err", or -1 when there was no usable answer.
  int responseError() const;
  QString responseMessage() const;
};

// Runs the application's engine work off the main thread. Each request is one
// job: a piece of work that makes its facade calls on a worker, and a
// completion that runs on the main thread with the result. Jobs run on a
// bounded pool or on a serial lane (one worker, first in, first out) where
// order matters. Every job carries the session epoch of its submission, and
// call work a call token; the completion is dropped when:
//   - the receiver given at submission has been deleted (held by QPointer);
//   - a session job's epoch is no longer the runner's (a logout or another
//     login came in between, also for the same user);
//   - a call job's token has been closed.
// Commands (calls, file transfers) are never dropped for session reasons.
//
// At quit, shutdown() refuses new work (the completion then gets a refused
// result with kRefusedQuitting), refuses the jobs still queued the same way,
// and waits for the running ones until its deadline (their results are not
// delivered: the session is over); only then may the facade
// go. Workers keep the facade alive by shared ownership, so a deadline missed
// by a stalled engine call never frees the facade under it: the last worker
// to finish releases it.
//
// Threads: the runner lives on the main thread and every method but
// postOnMainThreadAndWait() is called there. Completions run on the main
// thread in the order workers finish.
class RequestRunner : public QObject {
  Q_OBJECT

 public:
  // Preferences: the engine's audio and camera settings (the panes', the
  // login's push, a call's microphone volume) and the camera's starts and
  // stops, in the order they were made. CallControls: a call's in-call
  // controls (hold, mute, recording, tones, sounds), in the order made.
  enum class Lane { Pool, ChatStates, ProfileDownloads, Preferences, CallControls };
  using Work = std::function<RequestResult(EngineFacade&)>;
  using Completion = std::function<void(const RequestResult&)>;
  using Epoch = quint64;
  using CallToken = quint64;

  struct Options {
    int poolThreads = 4;
    // Jobs waiting over all lanes; more are refused with kRefusedQueueFull.
    size_t maxQueued = 4096;
  };

  static constexpr const char* kRefusedQuitting = "the application is quitting";
  static constexpr const char* kRefusedQueueFull = "too many engine requests are waiting";

  // `clock` (borrowed, must outlive the runner) times the drain at quit.
  RequestRunner(std::shared_ptr<EngineFacade> facade, const base::Clock& clock, Options options,
                QObject* parent = nullptr);
  RequestRunner(std::shared_ptr<EngineFacade> facade, const base::Clock& clock, QObject* parent = nullptr)
      : RequestRunner(std::move(facade), clock, Options(), parent) {}
  // Drains without waiting for stalled work (deadline 0) when shutdown() was not called.
  ~RequestRunner() override;

  // The session epoch: advanced at every login and logout, so results of an
  // earlier session (or an earlier login of the same user) are dropped.
  Epoch epoch() const { return mEpoch; }
  Epoch advanceEpoch();

  // Call tokens name one call's work; closing the token drops its pending results.
  CallToken openCall();
  void closeCall(CallToken token);
  bool isCallOpen(CallToken token) const { return mOpenCalls.count(token) != 0; }

  // Each returns false when the job was refused (its completion then gets a
  // refused result, later, on the main thread). A null receiver runs the work
  // and delivers nothing.
  bool runSession(Lane lane, QObject* receiver, Work work, Completion done);
  bool runCommand(Lane lane, QObject* receiver, Work work, Completion done);
  bool runCall(CallToken token, QObject* receiver, Work work, Completion done, Lane lane = Lane::Pool);

  // From a job on one of a runner's workers: runs `task` on the main thread
  // and waits for it. Refused (false, task not run) once that runner drains,
  // so a worker never waits for a main thread that is itself waiting for the
  // workers; refused too on any other thread but the main thread, where the
  // task runs at once.
  static bool postOnMainThreadAndWait(std::function<void()> task);

  // Refuses new and queued work and waits up to `deadline` for running jobs.
  // True when every worker finished in time. Called once, at quit.
  bool shutdown(std::chrono::milliseconds deadline);
  // After a shutdown() that missed its deadline: waits up to `deadline` more
  // for the workers still in the engine. True when none is left.
  bool waitForWorkers(std::chrono::milliseconds deadline);
  bool isDraining() const { return mDraining; }

  int poolThreads() const { return mPoolThreads; }

 public:
  struct State;  // shared with the workers, which outlive a missed drain

 private:
  enum class Binding { Session, Command, Call };
  struct Job;
  struct Delivery;

  bool submit(Lane lane, Binding binding, CallToken token, QObject* receiver, Work work, Completion done);
  void deliver(const std::shared_ptr<Delivery>& delivery);
  void refuseLater(Completion done, QPointer<QObject> receiver, bool hadReceiver, const char* why);
  void runMainTasks();
  static void workerLoop(std::shared_ptr<State> state, int lane);

  std::shared_ptr<State> mState;
  const base::Clock& mClock;
  const int mPoolThreads;
  size_t mMaxQueued = 0;
  Epoch mEpoch = 1;
  CallToken mNextCall = 1;
  std::set<CallToken> mOpenCalls;
  bool mDraining = false;
};

}  // namespace velto
