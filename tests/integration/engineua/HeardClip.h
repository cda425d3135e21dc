#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::enginetest {

// The clip an engine's file: microphone loops in the call tests: a second of
// the tone at hz (16 kHz, half scale) with a pattern of pauses cut into it, so
// a lost, repeated or dropped frame shows (tests/support/ClipIntegrity.h).
std::vector<int16_t> callClip(double hz);
bool writeClip(const std::string& wavPath, const std::vector<int16_t>& clip);

// Whether the speaker file at wavPath played the clip whole over its longest
// stretch of sound (at least a second, less 200 ms at either end); the message
// says what was found.
::testing::AssertionResult clipHeardWhole(const std::string& wavPath, const std::vector<int16_t>& clip);

}  // namespace korvane::enginetest
