/*
 * Measures how loud an audio source is by recording it as mono float samples and reporting each
 * block's peak. start opens the stream on the caller's thread, so a failure can be returned at
 * once, then hands it to a worker thread that reads it and frees it at the end. stop raises an
 * atomic flag and joins the worker.
 */
#include "platform/PulseInputMeter.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {
namespace {
constexpr uint32_t kMeterRate = 8000;
// 8000 frames a second for 50 ms make 400 frames a block, or 1600 bytes of float samples.
constexpr uint32_t kMeterBlockFrames = kMeterRate * PulseInputMeter::kBlockMs / 1000;
}  // namespace

PulseInputMeter::PulseInputMeter(std::string appName, Report report)
    : mAppName(std::move(appName)), mReport(std::move(report)) {}

PulseInputMeter::~PulseInputMeter() { stop(); }

bool PulseInputMeter::start(const std::string& source, std::string* error) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
  // joined first.
  stop();
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = kMeterRate;
  spec.channels = 1;
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  // One block a fragment: reads return as each block is recorded.
  attr.fragsize = kMeterBlockFrames * sizeof(float);
  int err = 0;
  pa_simple* stream = pa_simple_new(nullptr, mAppName.c_str(), PA_STREAM_RECORD,
                                    source.empty() ? nullptr : source.c_str(), "input level", &spec, nullptr, &attr,
                                    &err);
  if (!stream) {
    if (error) *error = std::string("the input cannot be measured: ") + pa_strerror(err);
    return false;
  }
  mSource = source;
  mQuit = false;
  mThread = std::thread([this, stream] { run(stream); });
  return true;
}

void PulseInputMeter::stop() {
  mQuit = true;
  // A thread cannot join itself, so the report function must not call stop.
  if (mThread.joinable()) mThread.join();
}

void PulseInputMeter::run(void* handle) {
  auto* stream = static_cast<pa_simple*>(handle);
  std::vector<float> block(kMeterBlockFrames);
  int err = 0;
  // A read returns after one block (50 ms), so stop waits at most that long.
  while (!mQuit.load()) {
    if (pa_simple_read(stream, block.data(), block.size() * sizeof(float), &err) < 0) break;
    float peak = 0;
    for (float v : block) {
      // NaN and infinite samples are skipped, so one of them cannot make a quiet block read as
      // full scale.
      if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    ++mBlocks;
    if (mReport && !mQuit.load()) mReport(std::min(peak, 1.0f));
  }
  pa_simple_free(stream);
}

}  // namespace platform
