/*
 * Turns play and stop requests from any thread into queued work for a single sound player. A
 * request goes through post, which gives it to the installed dispatcher or to the controller's own
 * thread; there withPlayer takes the player lock and makes the call. The queue and the player have
 * separate locks, so a slow player does not hold up threads that only post.
 */
#include "engine/core/MacPlaySoundController.h"

#define VELTO_SUBSYSTEM "TEST"
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/Log.h"

namespace korvane {

struct MacPlaySoundController::State {
  mutable std::mutex mutex;
  MainThreadDispatcher dispatcher;            // guarded by mutex
  std::deque<std::function<void()>> queue;    // guarded by mutex; the own thread's work
  std::condition_variable queueChanged;
  bool threadStarted = false;                 // guarded by mutex
  bool played = false;                        // guarded by mutex

  std::mutex playerMutex;
  std::unique_ptr<SoundPlayer> player;        // guarded by playerMutex

  // Never returns. The thread is detached and uses only the State, which is never freed.
  void runOwnThread() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mutex);
        queueChanged.wait(lock, [this] { return !queue.empty(); });
        work = std::move(queue.front());
        queue.pop_front();
      }
      // Runs with the queue lock released, so other threads can post while the player is busy.
      work();
    }
  }

  // The player is looked up when the work runs, not when it was posted, so a request already
  // waiting uses a player installed meanwhile. Exceptions stop here; one leaving the controller's
  // own thread would end the process.
  template <typename F>
  void withPlayer(F&& f) {
    std::lock_guard<std::mutex> guard(playerMutex);
    if (!player) return;
    try {
      f(*player);
    } catch (const std::exception& e) {
      ErrLog(<< "MacPlaySound(): sound player failed: " << e.what());
    } catch (...) {
      ErrLog(<< "MacPlaySound(): sound player failed");
    }
  }
};

MacPlaySoundController& MacPlaySoundController::instance() {
  // Never destroyed: engine threads may ask for sounds while the process exits.
  static auto* controller = new MacPlaySoundController;
  return *controller;
}

MacPlaySoundController::MacPlaySoundController() : mState(new State) {}

void MacPlaySoundController::setPlayer(std::unique_ptr<SoundPlayer> player) {
  std::lock_guard<std::mutex> guard(mState->playerMutex);
  // The old player is destroyed under the lock, so its destructor must not call setPlayer.
  mState->player = std::move(player);
}

void MacPlaySoundController::setDispatcher(MainThreadDispatcher dispatcher) {
  std::lock_guard<std::mutex> guard(mState->mutex);
  mState->dispatcher = std::move(dispatcher);
}

void MacPlaySoundController::post(std::function<void()> work) {
  std::unique_lock<std::mutex> lock(mState->mutex);
  if (mState->dispatcher) {
    // The dispatcher is copied and called unlocked, so it may block or call back into post without
    // a deadlock.
    MainThreadDispatcher dispatcher = mState->dispatcher;
    lock.unlock();
    dispatcher(std::move(work));
    return;
  }
  // The thread is started at the first request that finds no dispatcher, and only once.
  if (!mState->threadStarted) {
    mState->threadStarted = true;
    State* state = mState;
    std::thread([state] { state->runOwnThread(); }).detach();
  }
  mState->queue.push_back(std::move(work));
  mState->queueChanged.notify_one();
}

void MacPlaySoundController::play(const std::string& path, bool loop) {
  {
    std::lock_guard<std::mutex> guard(mState->mutex);
    // Set before posting, so a MacStopSound that follows on the same thread sees it and queues its
    // stop behind this play.
    mState->played = true;
  }
  State* state = mState;
  post([state, path, loop] {
    state->withPlayer([&](SoundPlayer& player) {
      player.stop();
      player.play(path, loop);
    });
  });
}

void MacPlaySoundController::stop() {
  State* state = mState;
  post([state] { state->withPlayer([](SoundPlayer& player) { player.stop(); }); });
}

bool MacPlaySoundController::hasPlayed() const {
  std::lock_guard<std::mutex> guard(mState->mutex);
  return mState->played;
}

bool MacPlaySound(const char* path, bool loop) {
  if (!path) return true;
  MacPlaySoundController::instance().play(path, loop);
  return true;
}

bool MacStopSound() {
  MacPlaySoundController& controller = MacPlaySoundController::instance();
  // Without this test a stop before any sound would start the sound thread for nothing.
  if (controller.hasPlayed()) controller.stop();
  return true;
}

}  // namespace korvane
