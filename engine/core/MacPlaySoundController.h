#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvane {

// Plays sound files for the engine (the ringing sound). The engine has no
// sound output of its own: the application installs one.
// Called only on the sound thread (see MacPlaySoundController), in request order.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts the file; with loop, plays it again each time it ends until stop().
  virtual void play(const std::string& path, bool loop) = 0;
  virtual void stop() = 0;
};

// Runs a piece of work on the application's main thread later, without waiting.
using MainThreadDispatcher = std::function<void(std::function<void()>)>;

// The process-wide sound controller: MacPlaySound and MacStopSound hand their
// requests to it from any engine thread; it runs them in request order on the
// application's main thread through the installed dispatcher, or, without
// one, on a sound thread of its own. Without an installed player, sounds are
// silent. Made on first use, kept until the process ends.
// The player is called with only the controller's player lock held, so a
// player must not call back into the controller.
class MacPlaySoundController {
 public:
  static MacPlaySoundController& instance();

  // Null: silent. The player is replaced between two requests, never during one.
  void setPlayer(std::unique_ptr<SoundPlayer> player);
  // Empty: the controller's own sound thread.
  void setDispatcher(MainThreadDispatcher dispatcher);

  void play(const std::string& path, bool loop);  // stops the current sound first
  void stop();
  bool hasPlayed() const;

 private:
  struct State;

  MacPlaySoundController();
  void post(std::function<void()> work);

  State* mState;  // never destroyed, like the controller
};

// Plays the file on the main thread; true (also when path is null, which plays nothing).
bool MacPlaySound(const char* path, bool loop);
// Stops the sound on the main thread; true. Nothing happens before the first MacPlaySound.
bool MacStopSound();

}  // namespace korvane
