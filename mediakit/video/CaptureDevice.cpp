/*
 * Supplies a synthetic camera and the list that can put it ahead of the real ones. A device makes
 * its picture generator in start and drops it in stop, so capture yields pictures only between the
 * two.
 */
#include "mediakit/video/CaptureDevice.h"

#include <cstdlib>
#include <cstring>

#include "mediakit/video/TestPattern.h"

namespace mediakit {

std::vector<CaptureCapability> TestPatternDevice::capabilities() const {
  return {{128, 96, 30, 0}, {176, 144, 30, 0}, {352, 288, 30, 0}, {640, 480, 30, 0}};
}

bool TestPatternDevice::start(int width, int height, int) {
  // Odd sizes are refused because I420 halves both sides for chroma: 175x144 fails, 176x144
  // passes.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
  mPattern = std::make_unique<TestPattern>(width, height);
  return true;
}

bool TestPatternDevice::capture(VideoFrame& out) {
  if (!mPattern) return false;
  out = mPattern->next();
  return true;
}

void TestPatternDevice::stop() { mPattern.reset(); }

bool DefaultDeviceSource::testPatternChosen() {
  const char* value = std::getenv(kTestPatternVariable);
  return value && std::strcmp(value, "1") == 0;
}

std::vector<std::unique_ptr<CaptureDevice>> DefaultDeviceSource::enumerate() {
  std::vector<std::unique_ptr<CaptureDevice>> out;
  if (mTestPattern) out.push_back(std::make_unique<TestPatternDevice>());
  if (mCameras) {
    for (auto& d : mCameras->enumerate()) out.push_back(std::move(d));
  }
  return out;
}

}  // namespace mediakit
