#pragma once

#include <string>

namespace korvane {

// The engine properties that tune NAT discovery and the border-controller
// test, with their built-in values. A key that is missing (the store before
// the engine's init wrote the defaults) or a number that does not parse or
// lies outside its range reads as the built-in value. Thread-safe: reads go
// through the property store's own locks.
class NetProperties {
 public:
  struct Key {
    const char* name;
    const char* builtIn;
  };
  // The border test's account and the Call-ID it sends (empty: a fresh one per test).
  static constexpr Key kBorderUser{"network::border_test::user", "bordertest"};
  static constexpr Key kBorderHost{"network::border_test::host", "sbc.velto.com"};
  static constexpr Key kBorderFromDomain{"network::border_test::from_domain", "velto.com"};
  static constexpr Key kBorderCallId{"network::border_test::call_id", ""};
  // The wait for the tester's answer after each of the four sends.
  static constexpr Key kBorderAnswerWaitMs{"network::border_test::answer_wait_ms", "1000"};
  // The wait for one STUN mapping answer.
  static constexpr Key kStunMappingWaitMs{"network::stun::mapping_wait_ms", "500"};
  // The NAT-type test: one quiet wait, how many of them end the run, the pause between sends.
  static constexpr Key kNatTestWaitMs{"network::stun::nat_test_wait_ms", "200"};
  static constexpr Key kNatTestTimeouts{"network::stun::nat_test_timeouts", "7"};
  static constexpr Key kNatTestSendPauseMs{"network::stun::nat_test_send_pause_ms", "10"};

  static std::string text(const Key& key);
  static int number(const Key& key, int min, int max);
  // Writes every key's built-in value (the engine's init).
  static void writeDefaults();
};

}  // namespace korvane
