#pragma once

#include <atomic>
#include <cstdint>

namespace base {

// The libraries' one clock. nowUs() is monotonic: spans, time-outs, schedules
// and arrival times read it. wallUs() is time since the Unix epoch, read only
// where a wall time is meant (RTCP's NTP stamps, log stamps, dates).
// Code that keeps time takes a Clock& (borrowed; it must outlive the user) so
// that tests can move time by hand with ManualClock. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t nowUs() const = 0;
  // The system's wall clock unless a derived clock says otherwise.
  virtual uint64_t wallUs() const;
  uint64_t nowMs() const { return nowUs() / 1000; }
};

// The system's monotonic clock (CLOCK_MONOTONIC through std::chrono::steady_clock).
class SteadyClock : public Clock {
 public:
  uint64_t nowUs() const override;
  static const SteadyClock& instance();
};

// A clock that stands still until a test moves it. Its wall time moves with it
// from a fixed origin, so stamps made from it are exact too.
class ManualClock : public Clock {
 public:
  static constexpr uint64_t kDefaultWallOriginUs = 1'700'000'000'000'000;  // November 2023

  explicit ManualClock(uint64_t startUs = 0, uint64_t wallOriginUs = kDefaultWallOriginUs)
      : mNowUs(startUs), mWallOriginUs(wallOriginUs) {}

  uint64_t nowUs() const override { return mNowUs.load(); }
  uint64_t wallUs() const override { return mWallOriginUs + mNowUs.load(); }
  void advanceUs(uint64_t us) { mNowUs += us; }
  void advanceMs(uint64_t ms) { mNowUs += ms * 1000; }
  void setUs(uint64_t us) { mNowUs = us; }

 private:
  std::atomic<uint64_t> mNowUs;
  const uint64_t mWallOriginUs;
};

}  // namespace base
