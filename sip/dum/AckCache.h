#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "sip/stack/Data.h"
#include "sip/stack/SipMessage.h"

namespace sip {

// Our ACKs to 2xx responses, kept so that a retransmitted 2xx can be answered
// at once. Bounded in number and in age (a peer retransmits its 2xx for
// 64*T1 at most); when full the oldest goes first. Not thread-safe: the owner
// locks.
class AckCache {
 public:
  AckCache(std::size_t capacity, uint64_t keepMs) : mCapacity(capacity), mKeepMs(keepMs) {}

  // Remembers ack under key at nowMs, replacing an ACK with the same key.
  void remember(const Data& key, const SipMessage& ack, uint64_t nowMs);
  // A copy of the ACK remembered under key, or null when none is (or it is too old).
  std::unique_ptr<SipMessage> find(const Data& key, uint64_t nowMs);
  // Drops what is older than the age limit.
  void expire(uint64_t nowMs);
  std::size_t size() const { return mByKey.size(); }

 private:
  struct Entry {
    Data key;
    uint64_t atMs;
    std::unique_ptr<SipMessage> ack;
  };

  std::size_t mCapacity;
  uint64_t mKeepMs;
  std::list<Entry> mOrder;  // oldest first
  std::map<Data, std::list<Entry>::iterator> mByKey;
};

}  // namespace sip
