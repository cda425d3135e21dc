/*
 * Starts a scripted STUN server on two loopback addresses before each test and hands out its
 * address, port first.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "testbed/stunserver/StunServer.h"

namespace korvane::stuntest {

constexpr uint32_t kPrimary = 0x7F000001;    // 127.0.0.1
constexpr uint32_t kAlternate = 0x7F000002;  // 127.0.0.2

// A scripted STUN server on 127.0.0.1 and 127.0.0.2 for one test.
class StunServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure here makes gtest skip the test body.
    ASSERT_TRUE(server.start(kPrimary, kAlternate, &why)) << why;
  }
  StunAddress4 serverAddress() const { return StunAddress4{server.port(), server.primaryAddress()}; }
  testbed::StunServer server;
};

}  // namespace korvane::stuntest
