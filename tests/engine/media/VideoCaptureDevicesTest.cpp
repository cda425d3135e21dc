// Capture devices through the video engine: by name with retries, by stored
// preference with an empty name, the user's choice kept across calls, the
// engine's device lists, and a machine with no camera.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/media/VideoEngineGips.h"
#include "mediakit/video/CaptureDevice.h"
#include "mediakit/video/TestPattern.h"
#include "mediakit/video/VideoError.h"

namespace korvane {
namespace {

// Cameras that open at once, after some failed tries, or never; every try is recorded.
struct Cameras {
  // Guards the record while the engine runs. The names and failure counts are filled in before the
  // engine is created.
  std::mutex mutex;
  std::vector<std::string> names;
  // With 2, two tries fail and the third opens. A name without an entry counts as 0 and opens at
  // once.
  std::map<std::string, int> failuresLeft;  // -1: never opens
  std::vector<std::string> tries;

  std::vector<std::string> triesSoFar() {
    std::lock_guard lock(mutex);
    return tries;
  }
};

// Keeps its tries and failures in the shared Cameras, not in itself, so the counts carry on when
// the source builds new device objects for the same name.
class FakeCamera : public mediakit::CaptureDevice {
 public:
  FakeCamera(std::shared_ptr<Cameras> cameras, std::string name) : mCameras(std::move(cameras)), mName(std::move(name)) {}
  const std::string& name() const override { return mName; }
  // One format per camera, which is the count the device list test expects.
  std::vector<mediakit::CaptureCapability> capabilities() const override { return {{352, 288, 30, 0}}; }
  bool start(int width, int height, int frameRate) override {
    {
      std::lock_guard lock(mCameras->mutex);
      // The try is recorded before its outcome is decided, so failed tries show up in the list
      // too.
      mCameras->tries.push_back(mName);
      // The reference makes the decrement below stick in the map: a count of 2 goes to 1, then to
      // 0, and the next start gets through. A missing name is inserted with 0.
      int& left = mCameras->failuresLeft[mName];
      if (left < 0) return false;
      if (left > 0) {
        --left;
        return false;
      }
    }
    // The pattern starts after the lock is released, so the shared mutex is held just for the
    // bookkeeping.
    return mPattern.start(width, height, frameRate);
  }
  bool capture(mediakit::VideoFrame& out) override { return mPattern.capture(out); }
  void stop() override { mPattern.stop(); }

 private:
  std::shared_ptr<Cameras> mCameras;
  std::string mName;
  mediakit::TestPatternDevice mPattern;
};

class FakeSource : public mediakit::CaptureDeviceSource {
 public:
  explicit FakeSource(std::shared_ptr<Cameras> cameras) : mCameras(std::move(cameras)) {}
  // Builds new devices on each call, in the order of names, which is the order the tests call the
  // kit's order.
  std::vector<std::unique_ptr<mediakit::CaptureDevice>> enumerate() override {
    std::vector<std::unique_ptr<mediakit::CaptureDevice>> out;
    std::lock_guard lock(mCameras->mutex);
    for (const auto& n : mCameras->names) out.push_back(std::make_unique<FakeCamera>(mCameras, n));
    return out;
  }

 private:
  std::shared_ptr<Cameras> mCameras;
};

// A video engine, initialized and with its codecs loaded, on top of scripted cameras. The engine's
// calls checked with EXPECT_FALSE here return true on failure and put their text into err.
struct Engine {
  std::shared_ptr<Cameras> cameras = std::make_shared<Cameras>();
  std::unique_ptr<CKVVideoEngine> engine;
  char err[CKVVideoEngine::kErrSize] = {};

  Engine(std::vector<std::string> names, std::map<std::string, int> failures) {
    // The names and failures are set before the engine exists, so whatever it lists at start-up
    // already matches the case.
    cameras->names = std::move(names);
    cameras->failuresLeft = std::move(failures);
    engine = std::make_unique<CKVVideoEngine>(0, mediakit::VideoEngineOptions{nullptr, false,
                                                                              std::make_shared<FakeSource>(cameras)});
    // One millisecond between tries keeps the cases with five failed tries fast.
    engine->setCaptureRetryPause(std::chrono::milliseconds(1));
    EXPECT_FALSE(engine->Initialize(nullptr));
    EXPECT_FALSE(engine->LoadGipsCodecs(err));
  }
  void prefer(std::vector<std::tuple<std::string, int, bool>> prefs) {
    VideoDeviceList list;
    // A preference is made from a name, a rank and an exclusion; it has no place in the kit's
    // list, so the index is given as -1.
    for (const auto& [name, rank, excluded] : prefs) list.Add(VideoDevice::Make(-1, name, rank, excluded));
    EXPECT_FALSE(engine->SetCaptureDevicePrefs(&list));
  }
};

TEST(VideoCaptureDevices, ByNameByPreferenceAndTheTextsOfWhatFailed) {
  using Prefs = std::vector<std::tuple<std::string, int, bool>>;
  // A row scripts the cameras and preferences, then states the result, the exact sequence of
  // tries, the device left selected and the error text. After a failure the selected name is
  // empty.
  struct Case {
    const char* what;
    std::map<std::string, int> failures;  // A, B and C are listed, in that order
    Prefs prefs;
    const char* name;
    bool failed;
    std::vector<std::string> tries;
    std::string selected;
    std::string text;
  };
  // A named device is retried: failing twice gives B, B, B, and failing for good stops after five
  // tries. With an empty name each candidate that fails is tried once: B has rank 1 and A rank 2,
  // both fail, and the unranked C opens, giving B, A, C.
  const std::vector<Case> cases = {
      {"named device opens", {}, {}, "B", false, {"B"}, "B", ""},
      {"named device opens on the third try", {{"B", 2}}, {}, "B", false, {"B", "B", "B"}, "B", ""},
      {"named device never opens: five tries", {{"B", -1}}, {}, "B", true, {"B", "B", "B", "B", "B"}, "",
       "GIPS Error: 12102, for <B>"},
      {"a name the kit does not list: one look, no retry", {}, {}, "Z", true, {}, "",
       "GIPS Error: 12101, No such capture device - Z"},
      {"names match exactly", {}, {}, "b", true, {}, "", "GIPS Error: 12101, No such capture device - b"},
      {"empty name, no preferences: the kit's order", {}, {}, "", false, {"A"}, "A", ""},
      {"empty name: stored ranks first, then the kit's order", {{"B", -1}, {"A", -1}}, {{"B", 1, false}, {"A", 2, false}},
       "", false, {"B", "A", "C"}, "C", ""},
      {"an excluded device is never tried", {{"A", -1}, {"C", -1}}, {{"B", 1, true}}, "", true, {"A", "C"}, "",
       "GIPS Error: 12102, for <>"},
      {"a preference for an absent device changes nothing", {}, {{"X", 1, false}}, "", false, {"A"}, "A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each row, so tries, failure counts and stored preferences do not leak into
    // the next one.
    Engine e({"A", "B", "C"}, c.failures);
    e.prefer(c.prefs);
    EXPECT_EQ(e.engine->SetCaptureDevice(c.name, e.err), c.failed);
    // Compares order and number, so one retry too many fails the row as surely as a wrong device.
    EXPECT_EQ(e.cameras->triesSoFar(), c.tries);
    EXPECT_EQ(e.engine->kit().captureDeviceName(), c.selected);
    EXPECT_EQ(std::string(e.err), c.text);
  }
}

TEST(VideoCaptureDevices, NoDeviceAtAllIsAFailureWithItsText) {
  Engine e({}, {});
  EXPECT_TRUE(e.engine->SetCaptureDevice("", e.err));
  // An empty device list has its own wording, different from the text for a name that is not
  // listed.
  EXPECT_STREQ(e.err, "Video capture error: 12101, No supported capture devices - ");
  // A null name fails here just as the empty name does.
  EXPECT_TRUE(e.engine->SetCaptureDevice(nullptr, e.err));
  EXPECT_FALSE(e.engine->HasSupportedCaptureDevice());
  // The calls by index return true on success, the reverse of SetCaptureDevice.
  EXPECT_FALSE(e.engine->SetCaptureDeviceAtIndex(0));
  // The marker shows that a failed lookup leaves the caller's buffer as it was.
  char name[64] = "untouched";
  EXPECT_FALSE(e.engine->GetCaptureDevice(0, name, sizeof name));
  EXPECT_STREQ(name, "untouched");
}

TEST(VideoCaptureDevices, TheUsersChoiceStaysAcrossCalls) {
  Engine e({"A", "B", "C"}, {});
  int channel = -1;
  ASSERT_FALSE(e.engine->GetNextAvailableChannel(&channel, e.err));
  ASSERT_FALSE(e.engine->SetCaptureDevice("B", e.err)) << e.err;
  // Releasing closes the camera but keeps the choice: the kit's name becomes empty, yet StartSend
  // below opens B again without being told.
  ASSERT_FALSE(e.engine->ReleaseCaptureDevice(e.err));
  EXPECT_EQ(e.engine->kit().captureDeviceName(), "");
  CKVVideoCodec codec;
  ASSERT_FALSE(e.engine->GetCodecInfo(3, &codec, nullptr, e.err));  // I420
  // The second round shows that the release at the end of the first call did not forget the choice
  // either.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_FALSE(e.engine->StartSend(channel, &codec, e.err)) << e.err;
    EXPECT_EQ(e.engine->kit().captureDeviceName(), "B") << "not the first device";
    ASSERT_FALSE(e.engine->StopPlayout(channel, e.err, true));
    EXPECT_EQ(e.engine->kit().captureDeviceName(), "") << "the last user lets the camera go";
  }
  // By index too, and an index the kit does not have selects nothing.
  EXPECT_TRUE(e.engine->SetCaptureDeviceAtIndex(2));
  EXPECT_EQ(e.engine->kit().captureDeviceName(), "C");
  // With three devices the valid indexes are 0 to 2, so 3 is the first one past the end. Both
  // refused calls must leave C selected.
  EXPECT_FALSE(e.engine->SetCaptureDeviceAtIndex(3));
  EXPECT_FALSE(e.engine->SetCaptureDeviceAtIndex(-1));
  EXPECT_EQ(e.engine->kit().captureDeviceName(), "C");
  char name[64] = {};
  EXPECT_TRUE(e.engine->GetCaptureDevice(1, name, sizeof name));
  EXPECT_STREQ(name, "B");
}

TEST(VideoCaptureDevices, ListsWithAndWithoutFormats) {
  Engine e({"A", "B"}, {});
  const auto with = e.engine->GetSupportedDevices(true);
  const auto without = e.engine->GetSupportedDevices(false);
  ASSERT_EQ(with.size(), 2u);
  ASSERT_EQ(without.size(), 2u);
  // The index is the zero-based place in the kit's list, so B after A is 1.
  EXPECT_EQ(with.FindByName("B")->index, 1);
  EXPECT_EQ(with.FindByName("B")->capabilities.size(), 1u);
  // Without formats the same devices are listed, with their capabilities left empty.
  EXPECT_TRUE(without.FindByName("B")->capabilities.empty());
  EXPECT_TRUE(e.engine->IsCaptureDeviceSupported("A"));
  // The match is case-sensitive, and a null name counts as not supported.
  EXPECT_FALSE(e.engine->IsCaptureDeviceSupported("a"));
  EXPECT_FALSE(e.engine->IsCaptureDeviceSupported(nullptr));
  EXPECT_TRUE(e.engine->HasSupportedCaptureDevice());
  // Stored preferences must come back with the exclusion mark intact.
  e.prefer({{"B", 1, true}});
  const auto stored = e.engine->GetCaptureDevicePrefs();
  ASSERT_NE(stored.FindByName("B"), nullptr);
  EXPECT_TRUE(stored.FindByName("B")->excluded);
}

// No camera on the machine: a folder standing in for /dev with nodes that are no
// cameras (a character device that answers no V4L2 query, a plain file). The
// lists are empty, nothing can be chosen, and a call still sends without a picture.
TEST(VideoCaptureDevices, NoCameraThroughV4l2) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test runs at the same time apart.
  const fs::path dev = fs::temp_directory_path() / ("velto-v4l2-" + std::to_string(::getpid()));
  fs::create_directories(dev);
  fs::create_symlink("/dev/null", dev / "video0");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // engine looks at the folder.
  std::ofstream(dev / "video1") << "not a device";
  {
    // The inner scope destroys the engine before the folder under it is removed. The device source
    // is given false here, where the log test passes true and finds a test pattern, so the folder
    // is all there is to list.
    CKVVideoEngine engine(0, {nullptr, false,
                              std::make_shared<mediakit::DefaultDeviceSource>(
                                  false, std::make_unique<mediakit::V4l2DeviceSource>(dev.string()))});
    char err[CKVVideoEngine::kErrSize] = {};
    ASSERT_FALSE(engine.Initialize(nullptr));
    ASSERT_FALSE(engine.LoadGipsCodecs(err));
    EXPECT_TRUE(engine.GetSupportedDevices(true).empty());
    EXPECT_FALSE(engine.HasSupportedCaptureDevice());
    // Neither the empty name nor a node's file name selects anything, because devices are chosen
    // from the kit's list and that list is empty.
    EXPECT_TRUE(engine.SetCaptureDevice("", err));
    EXPECT_TRUE(engine.SetCaptureDevice("video0", err));
    EXPECT_STREQ(err, "GIPS Error: 12101, No such capture device - video0");
    int channel = -1;
    ASSERT_FALSE(engine.GetNextAvailableChannel(&channel, err));
    CKVVideoCodec codec;
    ASSERT_FALSE(engine.GetCodecInfo(0, &codec, nullptr, err));
    // Success without a camera: the channel starts sending while the kit has no capture device
    // selected.
    EXPECT_FALSE(engine.StartSend(channel, &codec, err)) << err;
    EXPECT_EQ(engine.kit().captureDeviceName(), "");
    EXPECT_FALSE(engine.StopPlayout(channel, err, true));
  }
  fs::remove_all(dev);
}

}  // namespace
}  // namespace korvane
