#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mediakit/video/VideoFrame.h"

namespace mediakit {

// One picture format a capture device offers; videoType is the device's own pixel
// format code (a V4L2 fourcc, 0 for I420 of our own).
struct CaptureCapability {
  int width = 0;
  int height = 0;
  int maxFrameRate = 0;
  int videoType = 0;
};

// A source of pictures. The capture thread alone calls start, capture and stop.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual const std::string& name() const = 0;
  virtual std::vector<CaptureCapability> capabilities() const = 0;
  // False when the device cannot be opened (busy, gone).
  virtual bool start(int width, int height, int frameRate) = 0;
  // The next picture, I420 of the size started with; false when none came.
  virtual bool capture(VideoFrame& out) = 0;
  virtual void stop() = 0;
};

// The test-pattern device: the moving picture with its frame counter drawn in.
class TestPatternDevice : public CaptureDevice {
 public:
  static constexpr const char* kName = "Korvane test pattern";
  const std::string& name() const override { return mName; }
  std::vector<CaptureCapability> capabilities() const override;
  bool start(int width, int height, int frameRate) override;
  bool capture(VideoFrame& out) override;
  void stop() override;

 private:
  std::string mName = kName;
  std::unique_ptr<class TestPattern> mPattern;
};

// Lists the devices that are there now; each call enumerates afresh.
class CaptureDeviceSource {
 public:
  virtual ~CaptureDeviceSource() = default;
  virtual std::vector<std::unique_ptr<CaptureDevice>> enumerate() = 0;
};

// The V4L2 cameras under a device folder (/dev by default), through libv4l2.
// Only devices that capture video are listed, with the sizes they offer.
class V4l2DeviceSource : public CaptureDeviceSource {
 public:
  explicit V4l2DeviceSource(std::string folder = "/dev") : mFolder(std::move(folder)) {}
  std::vector<std::unique_ptr<CaptureDevice>> enumerate() override;

 private:
  std::string mFolder;
};

// The test-pattern device (when asked for), then whatever the other source lists.
class DefaultDeviceSource : public CaptureDeviceSource {
 public:
  // The environment variable that puts the test pattern in the kit's own list
  // ("1"); unset, the list holds the cameras alone, so a machine without one
  // has no video to offer.
  static constexpr const char* kTestPatternVariable = "KORVANE_TEST_PATTERN";
  static bool testPatternChosen();

  DefaultDeviceSource(bool withTestPattern, std::unique_ptr<CaptureDeviceSource> cameras)
      : mTestPattern(withTestPattern), mCameras(std::move(cameras)) {}
  std::vector<std::unique_ptr<CaptureDevice>> enumerate() override;

 private:
  bool mTestPattern;
  std::unique_ptr<CaptureDeviceSource> mCameras;
};

}  // namespace mediakit
