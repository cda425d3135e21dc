// What Wrecksend starts: the host, again, by the bytes of its path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crash/wrecksend/CrashedApp.h"
#include "tests/platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;

bool waitForFile(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (::access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The host is started again by the bytes of its path, also when they are not
// UTF-8; a program that cannot be started is reported.
TEST(StartDetached, StartsTheProgramByTheBytesOfItsPathAndReportsAFailedStart) {
  TempFolder folder;
  const std::string host = folder / "host\xff\xfe";
  std::ofstream(host) << "#!/bin/sh\n: > \"$0.reopened\"\n";
  ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
  EXPECT_TRUE(wrecksend::startDetached(host));
  EXPECT_TRUE(waitForFile(host + ".reopened"));
  EXPECT_FALSE(wrecksend::startDetached(folder / "missing"));
}

}  // namespace
