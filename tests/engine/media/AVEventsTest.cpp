// The ring-tone player: ring-back through a reserved slot, ringing as local
// sound or on the client's trigger, call waiting, and the slot bookkeeping
// under repeated and concurrent plays and stops.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/EventListeners.h"
#include "engine/api/KorvaneAPI.h"
#include "engine/core/KorvaneUtilities.h"
#include "engine/core/MacPlaySoundController.h"
#include "engine/media/AVEvents.h"
#include "engine/media/MediaEngine.h"
#include "engine/media/MediaKitVoice.h"
#include "mediakit/device/WavFile.h"
#include "mediakit/voice/VoiceEngine.h"
#include "resources/sounds/ToneSounds.h"
#include "tests/engine/media/FaultyKit.h"
#include "tests/support/ToneAnalysis.h"

namespace korvane::mediatest {
namespace {

namespace fs = std::filesystem;

// Notes what the local sound player is asked to do.
class NotingPlayer : public SoundPlayer {
 public:
  // Keeps references to the fixture's log and mutex, so TearDown must drop this player before
  // those members go.
  explicit NotingPlayer(std::vector<std::string>& log, std::mutex& mutex) : mLog(log), mMutex(mutex) {}
  void play(const std::string& path, bool loop) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLog.push_back("play " + path + (loop ? " loop" : " once"));
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mLog.push_back("stop");
  }

 private:
  std::vector<std::string>& mLog;
  std::mutex& mMutex;
};

std::string readProperty(const char* key) {
  // Zeroed, so the result is an empty string if the call fails without writing; the error is
  // dropped.
  char value[4096] = {};
  char err[MediaEngine::kErrSize];
  CKorvaneAPI::getPropertyValue(key, value, sizeof(value), err);
  return value;
}

// A media engine over its own kit (no sound devices), sound files of our own in
// a folder of the test's, the tone properties pointing at them, and the local
// sound player replaced by one that notes its requests on the calling thread.
class AVEventsTest : public ::testing::Test {
 protected:
  // Order matters: the old property values are saved before being overwritten, the dispatcher and
  // noting player are in place before a tone can play, and the engine exists before tones is bound
  // to it.
  void SetUp() override {
    mDir = fs::temp_directory_path() / ("velto-avevents-" + std::to_string(::getpid()));
    fs::create_directories(mDir);
    mRingBack = writeTone("ringback.wav", 440);
    mRinging = writeTone("ring.wav", 1000);
    for (const char* key : kKeys) mSaved.push_back(readProperty(key));
    setProperty("audio::event::ringback", mRingBack);
    setProperty("audio::event::ringing", mRinging);
    setProperty("audio::event::ringing::client_trigger", "0");
    // Runs the work at once on the calling thread, so a test can read the log right after a play
    // or stop without waiting.
    MacPlaySoundController::instance().setDispatcher([](std::function<void()> work) { work(); });
    MacPlaySoundController::instance().setPlayer(std::make_unique<NotingPlayer>(mSounds, mSoundsMutex));
    ASSERT_FALSE(voice.init(nullptr));
    MediaEngineOptions options;
    options.kit = &kit;
    engine = std::make_unique<MediaEngine>(&listeners, 0, std::move(options));
    ASSERT_FALSE(tones.init(nullptr, engine.get(), err)) << err;
  }
  // Undoes SetUp for the process-wide parts: the sound controller is a singleton and the
  // properties outlast the fixture. The engine goes before the folder whose files it may still be
  // playing.
  void TearDown() override {
    MacPlaySoundController::instance().setPlayer(nullptr);
    MacPlaySoundController::instance().setDispatcher({});
    // mSaved was filled in the order of kKeys, so the same index fits both.
    for (std::size_t i = 0; i < std::size(kKeys); ++i) setProperty(kKeys[i], mSaved[i]);
    engine.reset();
    fs::remove_all(mDir);
  }

  // Returns the path even when a step fails; the EXPECTs record the failure and the test goes on.
  std::string writeTone(const char* name, double freq) {
    const auto tone = testsupport::makeTone(16000, freq, 0.3, 8000);
    std::error_code ec;
    const std::string path = (mDir / name).string();
    mediakit::WavWriter writer(mediakit::openAtomicFileOutput(path, ec), 16000);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(writer.write(tone.data(), tone.size()));
    EXPECT_TRUE(writer.finish());
    return path;
  }
  // A failed ASSERT leaves just this helper, not the test that called it.
  void setProperty(const char* key, const std::string& value) {
    ASSERT_FALSE(CKorvaneAPI::setPropertyValue(key, value.c_str(), err)) << err;
  }
  // Call slots (0 to 8) reserved right now.
  int reservedSlots() {
    int n = 0;
    // The bool adds 0 or 1. The bound leaves out kLocalSoundSlot itself, whereas slotPlayingFile()
    // searches on to kSlots.
    for (int slot = 0; slot < MediaEngine::kLocalSoundSlot; ++slot) n += engine->isAudioChannelInUse(slot);
    return n;
  }
  // The slot whose kit channel plays a file, or -1.
  int slotPlayingFile() {
    for (int slot = 0; slot < MediaEngine::kSlots; ++slot) {
      bool playing = false;
      // A slot whose query returns an error is passed over as not playing.
      if (!engine->isPlayingFileOverChannel(engine->getVoiceChannel(slot), &playing, err) && playing) return slot;
    }
    return -1;
  }
  std::vector<std::string> sounds() {
    std::lock_guard<std::mutex> lock(mSoundsMutex);
    return mSounds;
  }

  static constexpr const char* kKeys[] = {"audio::event::ringback", "audio::event::ringing",
                                          "audio::event::ringing::client_trigger"};
  // voice, binding and kit wrap one another in turn, and the engine uses kit, so the members must
  // stay declared in this order to be destroyed from the outside in.
  mediakit::VoiceEngine voice{{nullptr, false, 5000}};
  MediaKitVoice binding{voice};
  FaultyKit kit{binding};
  EventListeners listeners{nullptr};
  std::unique_ptr<MediaEngine> engine;
  AVEvents tones;
  char err[MediaEngine::kErrSize] = {};
  fs::path mDir;
  std::string mRingBack, mRinging;
  std::vector<std::string> mSaved;
  std::mutex mSoundsMutex;
  std::vector<std::string> mSounds;
};

TEST_F(AVEventsTest, RingBackPlaysThroughAReservedSlotAndStopsFreeingIt) {
  EXPECT_FALSE(tones.isRingBack());
  ASSERT_FALSE(tones.playRingBack(err)) << err;
  EXPECT_TRUE(tones.isRingBack());
  EXPECT_EQ(reservedSlots(), 1);
  const int slot = slotPlayingFile();
  ASSERT_GE(slot, 0);
  // Plays on a call slot, not on the one kept for local sounds.
  EXPECT_LT(slot, MediaEngine::kLocalSoundSlot);
  // Asks the voice engine itself, so the check does not rest on the media engine's own account.
  EXPECT_TRUE(voice.playing(engine->getVoiceChannel(slot)));

  // Again while it plays: the same slot, the tone restarted on it.
  ASSERT_FALSE(tones.playRingBack(err)) << err;
  EXPECT_EQ(reservedSlots(), 1);
  EXPECT_EQ(slotPlayingFile(), slot);

  ASSERT_FALSE(tones.stopRingBack(err)) << err;
  EXPECT_FALSE(tones.isRingBack());
  EXPECT_EQ(reservedSlots(), 0);
  EXPECT_EQ(slotPlayingFile(), -1);
  EXPECT_FALSE(voice.playing(engine->getVoiceChannel(slot)));
  // Nothing left to stop.
  EXPECT_FALSE(tones.stopRingBack(err)) << err;
  EXPECT_TRUE(sounds().empty()) << "the ring-back never goes to the local sound player";
}

TEST_F(AVEventsTest, StopRingBackNeedsNoPropertyAndLeavesNothingPlaying) {
  ASSERT_FALSE(tones.playRingBack(err)) << err;
  // Neither sound path can be read any more (longer than the player's buffer).
  setProperty("audio::event::ringing", std::string(3000, 'x'));
  setProperty("audio::event::ringback", std::string(3000, 'x'));
  EXPECT_FALSE(tones.stopRingBack(err)) << err;
  EXPECT_FALSE(tones.isRingBack());
  EXPECT_EQ(slotPlayingFile(), -1);
  EXPECT_EQ(reservedSlots(), 0);
  // Playing needs the path: refused with the property's text, nothing reserved.
  EXPECT_TRUE(tones.playRingBack(err));
  EXPECT_STREQ(err, "field value buffer is too small!");
  EXPECT_FALSE(tones.isRingBack());
  EXPECT_EQ(reservedSlots(), 0);
}

TEST_F(AVEventsTest, RepeatedAndConcurrentPlaysAndStopsLeakNoSlot) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_FALSE(tones.playRingBack(err)) << err;
    // Rounds 0, 3, 6 and so on to 27 play twice; the single stop that follows must still free the
    // slot.
    if (i % 3 == 0) {
      ASSERT_FALSE(tones.playRingBack(err)) << err;
    }
    ASSERT_FALSE(tones.stopRingBack(err)) << err;
  }
  EXPECT_EQ(reservedSlots(), 0);
  // The engine's call thread and an API caller at once.
  auto churn = [this] {
    // Each thread has its own error buffer, as sharing err would be a data race. Results are
    // ignored because the other thread's calls can change them at any moment.
    char e[MediaEngine::kErrSize];
    for (int i = 0; i < 40; ++i) {
      tones.playRingBack(e);
      tones.stopRingBack(e);
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  // Must succeed whether or not the threads left a ring-back on; the counts after it would show a
  // slot lost for good.
  EXPECT_FALSE(tones.stopRingBack(err)) << err;
  EXPECT_EQ(reservedSlots(), 0);
  EXPECT_EQ(slotPlayingFile(), -1);
}

TEST_F(AVEventsTest, WithEveryCallSlotTakenRingBackFailsAndStaysOff) {
  int slot = -1;
  // Takes slots 0 to 8, leaving none for the ring-back.
  for (int i = 0; i < MediaEngine::kLocalSoundSlot; ++i) ASSERT_FALSE(engine->getNextAvailableVoiceChannelId(&slot, err));
  EXPECT_TRUE(tones.playRingBack(err));
  EXPECT_STREQ(err, "no channels available!");
  EXPECT_FALSE(tones.isRingBack());
  EXPECT_EQ(slotPlayingFile(), -1);
}

// A refused stop ends the ring-back as far as isRingBack() tells, but the slot stays reserved
// because its channel was not stopped. The next play must take up that slot again, since a fresh
// one would leave two reserved and the first with nobody to free it.
TEST_F(AVEventsTest, AFailedStopKeepsTheSlotForTheNextPlayAndStop) {
  ASSERT_FALSE(tones.playRingBack(err)) << err;
  const int slot = slotPlayingFile();
  kit.refuse("StopPlayingFile", 8002);
  EXPECT_TRUE(tones.stopRingBack(err));
  EXPECT_FALSE(tones.isRingBack());
  EXPECT_EQ(reservedSlots(), 1);
  kit.allow("StopPlayingFile");
  ASSERT_FALSE(tones.playRingBack(err)) << err;
  EXPECT_EQ(slotPlayingFile(), slot);
  EXPECT_EQ(reservedSlots(), 1);
  ASSERT_FALSE(tones.stopRingBack(err)) << err;
  EXPECT_EQ(reservedSlots(), 0);
}

// Runs one play and stop per trigger text. Of the texts here, exactly "1" hands the sound to the
// client; with "0", "10" or an unreadable value the engine plays by itself. isRinging() turns true
// in either case.
TEST_F(AVEventsTest, RingingPlaysAsLocalSoundOrWaitsForTheClientsTrigger) {
  struct Case {
    const char* name;
    const char* trigger;  // nullptr: the property unreadable
    bool enginePlays;
  };
  const Case cases[] = {
      {"engine plays", "0", true},
      {"client triggers", "1", false},
      {"a longer text beginning with 1", "10", true},
      {"trigger unreadable (too long for its buffer)", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(mSoundsMutex);
      mSounds.clear();
    }
    // Ten characters stand for the unreadable case, being too long for the buffer the value is
    // read into.
    setProperty("audio::event::ringing::client_trigger", c.trigger ? c.trigger : "1234567890");
    EXPECT_FALSE(tones.isRinging());
    EXPECT_FALSE(tones.playRinging(err)) << err;
    EXPECT_TRUE(tones.isRinging());
    const std::string play = "play " + mRinging + " loop";
    if (c.enginePlays) {
      // A play is noted as a stop followed by the looped play, so an earlier sound would be ended
      // first.
      EXPECT_EQ(sounds(), (std::vector<std::string>{"stop", play}));
    } else {
      EXPECT_TRUE(sounds().empty());
      EXPECT_FALSE(tones.playRingingTrigger(err)) << err;
      EXPECT_EQ(sounds(), (std::vector<std::string>{"stop", play}));
    }
    EXPECT_FALSE(tones.stopRinging(err)) << err;
    EXPECT_FALSE(tones.isRinging());
    EXPECT_EQ(sounds().back(), "stop");
  }
}

TEST_F(AVEventsTest, CallWaitingAndTheTrigger) {
  // No call ringing: the trigger does nothing.
  EXPECT_FALSE(tones.playRingingTrigger(err)) << err;
  EXPECT_TRUE(sounds().empty());
  EXPECT_FALSE(tones.playCallWaiting(err)) << err;
  EXPECT_TRUE(tones.isRinging());
  EXPECT_TRUE(sounds().empty()) << "call waiting makes no sound of its own";
  EXPECT_FALSE(tones.playRingingTrigger(err)) << err;
  EXPECT_EQ(sounds().back(), "play " + mRinging + " loop");
  // Stopping needs no property either.
  setProperty("audio::event::ringing", std::string(3000, 'x'));
  EXPECT_FALSE(tones.stopRinging(err)) << err;
  EXPECT_FALSE(tones.isRinging());
  EXPECT_EQ(sounds().back(), "stop");
  // An empty ringing path plays nothing and succeeds.
  setProperty("audio::event::ringing", "");
  // The trigger property is still "0" from SetUp, so the engine would play by itself here; the
  // unchanged log is due to the empty path.
  const std::size_t before = sounds().size();
  EXPECT_FALSE(tones.playRinging(err)) << err;
  EXPECT_TRUE(tones.isRinging());
  EXPECT_EQ(sounds().size(), before);
}

TEST_F(AVEventsTest, UnboundOrBoundTwice) {
  AVEvents unbound;
  EXPECT_FALSE(unbound.isInitialized());
  // These six share one signature, so pointers to them can go through one loop; each must fail
  // with the same text when no engine is bound.
  for (auto op : {&AVEvents::playRingBack, &AVEvents::stopRingBack, &AVEvents::playRinging, &AVEvents::stopRinging,
                  &AVEvents::playRingingTrigger, &AVEvents::playCallWaiting}) {
    EXPECT_TRUE((unbound.*op)(err));
    EXPECT_STREQ(err, "AVEvents not initialized");
  }
  EXPECT_FALSE(unbound.isRinging());
  EXPECT_TRUE(tones.isInitialized());
  // A second binding is refused and the first stays in force.
  EXPECT_TRUE(tones.init(nullptr, engine.get(), err));
  EXPECT_STREQ(err, "already initialized!");
  EXPECT_TRUE(tones.isInitialized());
}

// The sounds the engine finds for its tone properties are the ones made here
// (velto_make_tone_sounds writes them), and sound as they should.
TEST(ToneSounds, TheEnginesRingAndRingBackAreOurs) {
  struct Case {
    const char* name;
    std::vector<int16_t> expected;
    double freqs[2];
  };
  const Case cases[] = {{"ringback", velto::sounds::ringBackSound(), {440, 480}},
                        {"ring", velto::sounds::ringSound(), {1000, 1250}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char path[1024] = {};
    ASSERT_NE(GetPathForResource(path, sizeof(path), c.name, "wav"), nullptr);
    std::error_code ec;
    auto reader = mediakit::WavReader::open(path, ec);
    ASSERT_TRUE(reader) << path << ": " << ec.message();
    EXPECT_EQ(reader->format().sampleRate, static_cast<uint32_t>(velto::sounds::kToneSoundRate));
    std::vector<int16_t> samples(reader->frameCount());
    // Shrunk to the frames really read, so a short read shows up as a difference in size below.
    samples.resize(reader->readMono(samples.data(), samples.size()));
    EXPECT_EQ(samples, c.expected);
    for (double f : c.freqs) {
      // For a sine of amplitude A over N samples the Goertzel magnitude is about A * N / 2, so 2 *
      // magnitude / N gives A back: with N = 4000, amplitude 8000 gives 16000000 and then 8000.
      // Each frequency must come out above 1000.
      EXPECT_GT(2 * std::sqrt(testsupport::goertzelPower(c.expected.data(), 4000, velto::sounds::kToneSoundRate, f)) /
                    4000,
                1000)
          << f << " Hz";
    }
  }
}

}  // namespace
}  // namespace korvane::mediatest
