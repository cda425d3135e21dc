#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace proxypeers {

// One program run by a test: started with its output in a log file, stopped by
// its pid (TERM, then KILL after 3 s) when the object goes.
class Child {
 public:
  Child() = default;
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // False when the program is not installed or cannot be started.
  bool start(const std::vector<std::string>& argv, const std::string& logPath,
             const std::map<std::string, std::string>& env = {}, const std::string& stdinText = {});
  bool running();
  // The exit code, or -1 when it has not ended within timeoutMs.
  int wait(int timeoutMs);
  void stop();

 private:
  pid_t mPid = -1;
};

// A free TCP port on 127.0.0.1 (nothing listens there when this returns).
uint16_t freePort();
// Waits until something accepts on address:port, or the deadline passes.
bool waitForListener(const char* address, uint16_t port, int timeoutMs);
// Waits until the file exists.
bool waitForFile(const std::string& path, int timeoutMs);
std::string readFile(const std::string& path);

// tinyproxy on 127.0.0.1 asking for Basic credentials.
class Tinyproxy {
 public:
  bool start(const TempFolder& folder, const std::string& account, const std::string& password, std::string& why);
  uint16_t port() const { return mPort; }

 private:
  Child mChild;
  uint16_t mPort = 0;
};

// squid on 127.0.0.1 asking for Digest credentials, caching nothing.
class Squid {
 public:
  bool start(const TempFolder& folder, const std::string& account, const std::string& password, std::string& why);
  uint16_t port() const { return mPort; }

 private:
  Child mChild;
  uint16_t mPort = 0;
};

// A session bus of the test's own with gnome-keyring's Secret Service on it, its
// login keyring unlocked, kept in the test's folder.
class Keyring {
 public:
  bool start(const TempFolder& folder, std::string& why);
  const std::string& busAddress() const { return mBus; }
  // Stores a secret with these attributes (name, value, ...) through secret-tool.
  bool store(const TempFolder& folder, const std::vector<std::string>& attributes, const std::string& secret,
             std::string& why);

 private:
  Child mBusDaemon;
  Child mKeyringDaemon;
  std::string mBus;
};

}  // namespace proxypeers
