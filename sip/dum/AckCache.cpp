/*
 * Keeps cloned ACKs in a list ordered by arrival, with a map from key to list node. Both are
 * changed together, so a key found in the map points at a live node.
 */
#include "sip/dum/AckCache.h"

namespace sip {

void AckCache::remember(const Data& key, const SipMessage& ack, uint64_t nowMs) {
  expire(nowMs);
  if (auto it = mByKey.find(key); it != mByKey.end()) {
    mOrder.erase(it->second);
    mByKey.erase(it);
  }
  while (!mOrder.empty() && mByKey.size() >= mCapacity) {
    mByKey.erase(mOrder.front().key);
    mOrder.pop_front();
  }
  // A capacity of zero has emptied the cache above and stores nothing.
  if (mCapacity == 0) return;
  mOrder.push_back(Entry{key, nowMs, ack.clone()});
  mByKey[key] = std::prev(mOrder.end());
}

std::unique_ptr<SipMessage> AckCache::find(const Data& key, uint64_t nowMs) {
  expire(nowMs);
  auto it = mByKey.find(key);
  return it == mByKey.end() ? nullptr : it->second->ack->clone();
}

void AckCache::expire(uint64_t nowMs) {
  while (!mOrder.empty() && nowMs >= mOrder.front().atMs + mKeepMs) {
    mByKey.erase(mOrder.front().key);
    mOrder.pop_front();
  }
}

}  // namespace sip
