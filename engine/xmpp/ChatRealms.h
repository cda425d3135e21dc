#pragma once

// The SIP and XMPP realms an id mapping reads: set at login, read from any thread.

#include <mutex>
#include <string>

namespace korvane {

class ChatRealms {
 public:
  struct Pair {
    std::string sip;
    std::string xmpp;
  };

  void set(const std::string& sip, const std::string& xmpp) {
    std::lock_guard<std::mutex> lock(mutex_);
    realms_ = {sip, xmpp};
  }
  // Both read under one lock, so a mapping never mixes two logins' realms.
  Pair get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return realms_;
  }

 private:
  mutable std::mutex mutex_;
  Pair realms_;  // guarded by mutex_
};

}  // namespace korvane
