#pragma once

// The kit's test pattern as the camera of the engines a test makes in its own
// process and of the children it starts (they inherit the environment): the
// kit lists it only when KORVANE_TEST_PATTERN is "1". Restores what was there
// when it goes.
#include <cstdlib>
#include <optional>
#include <string>

#include "mediakit/video/CaptureDevice.h"

namespace testsupport {

class TestPatternCamera {
 public:
  // chosen false: no pattern, so an engine sees the machine's cameras alone.
  explicit TestPatternCamera(bool chosen = true) {
    const char* before = std::getenv(kVariable);
    if (before) mBefore = before;
    if (chosen) ::setenv(kVariable, "1", 1);
    else ::unsetenv(kVariable);
  }
  ~TestPatternCamera() {
    if (mBefore) ::setenv(kVariable, mBefore->c_str(), 1);
    else ::unsetenv(kVariable);
  }
  TestPatternCamera(const TestPatternCamera&) = delete;
  TestPatternCamera& operator=(const TestPatternCamera&) = delete;

  // The setting for a child's environment (NAME=value).
  static std::string setting() { return std::string(kVariable) + "=1"; }

  static constexpr const char* kVariable = mediakit::DefaultDeviceSource::kTestPatternVariable;

 private:
  std::optional<std::string> mBefore;
};

}  // namespace testsupport
