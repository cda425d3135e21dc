/*
 * Holds profile requests back until the server they go to can answer, then sends them through the
 * slot's user agent. DownloadProfile either calls the agent at once or queues the request.
 * SetPrimaryUaReady and UpdateServerStatus change the online flags, and replay then sends what has
 * become due. An expiry thread, started with the first queued request, drops what waits too long.
 * The queue, flags and server map share mLock, which is released before an agent or receiver is
 * called, so these may call back in.
 */
#include "engine/xmpp/VCardRequestMgr.h"

#define VELTO_SUBSYSTEM "XMPP"
#include <algorithm>
#include <cstdio>

#include "base/Lock.h"
#include "base/Log.h"
#include "engine/xmpp/JabberUtils.h"

namespace korvane {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Returns true because true means failure here, so callers can write "return fail(...)". A
// non-null error must have room for 256 bytes.
bool fail(char* error, const std::string& text) {
  if (error) std::snprintf(error, 256, "%s", text.c_str());
  ErrLog(<< text);
  return true;
}

}  // namespace

CVCardRequestMgr::CVCardRequestMgr(std::string chatDomain, AgentLookup agents, NetworkLister networks,
                                   std::chrono::seconds expiry)
    : mChatDomain(lower(std::move(chatDomain))), mAgents(std::move(agents)), mNetworks(std::move(networks)),
      mExpiry(expiry) {}

// The thread handle is moved out under mLock and joined after the lock is released, because
// expiryLoop needs mLock to see mStopping and end. Only then are the remaining requests taken and
// their receivers told.
CVCardRequestMgr::~CVCardRequestMgr() {
  std::thread expiry;
  {
    base::Lock lock(mLock);
    mStopping = true;
    expiry = std::move(mExpiryThread);
  }
  mWake.notify_all();
  if (expiry.joinable()) expiry.join();
  std::vector<Request> left;
  {
    base::Lock lock(mLock);
    left.swap(mRequests);
  }
  tell(left, "profile request queue closed");
}

// The notify also matters when the thread already runs: with an empty queue it sleeps without a
// deadline until woken.
void CVCardRequestMgr::startExpiryLocked() {
  if (!mExpiryThread.joinable() && !mStopping) mExpiryThread = std::thread([this] { expiryLoop(); });
  mWake.notify_all();
}

void CVCardRequestMgr::expiryLoop() {
  std::unique_lock<std::mutex> lock(mLock.native());
  while (!mStopping) {
    if (mRequests.empty()) {
      mWake.wait(lock);
      continue;
    }
    auto oldest = mRequests.front().queuedAt;
    // The front is not always the oldest: replay puts requests back at the end with their first
    // queuedAt.
    for (const auto& r : mRequests) oldest = std::min(oldest, r.queuedAt);
    if (std::chrono::steady_clock::now() < oldest + mExpiry) {
      mWake.wait_until(lock, oldest + mExpiry);
      continue;
    }
    // Receivers are told outside the lock.
    lock.unlock();
    // ExpireRequests takes mLock itself, so calling it with the lock held would deadlock.
    ExpireRequests();
    lock.lock();
  }
}

void CVCardRequestMgr::updateServerMap() {
  {
    base::Lock lock(mLock);
    if (mServersListed) return;
    // Set before the fetch, so the list is asked for once, even if that fails, and a second caller
    // does not wait for it.
    mServersListed = true;
    mServers.try_emplace(mChatDomain, mPrimaryUaReady);
  }
  std::vector<std::string> names;
  std::string error;
  // Outside the lock: this may go to the web service.
  if (mNetworks && !mNetworks(&names, &error)) {
    WarningLog(<< "network list failed, only the chat domain is known: " << error);
    return;
  }
  base::Lock lock(mLock);
  for (const auto& n : names) {
    const std::string server = lower(n) + "." + mChatDomain;
    // With chat domain "example.org", "MSN" becomes "msn.example.org". try_emplace keeps a status
    // that a presence set during the fetch.
    mServers.try_emplace(server, false);
    DebugLog(<< "Added server: " << server);
  }
}

std::map<std::string, bool>::iterator CVCardRequestMgr::serverFor(const std::string& domain) {
  return mServers.find(domain);
}

bool CVCardRequestMgr::DownloadProfile(const char* jid, Receiver* receiver, int slot, char* error) {
  if (error) error[0] = '\0';
  std::shared_ptr<VCardSource> agent = mAgents ? mAgents(slot) : nullptr;
  if (!agent) return fail(error, "xmppUserAgent is NULL");
  auto parsed = JabberUtils::parseJid(jid && *jid ? std::string(jid) : agent->jid());
  if (parsed->invalid || parsed->domain.empty()) return fail(error, "invalid chat id");
  const std::string user = lower(parsed->user);
  const std::string domain = lower(parsed->domain);
  const std::string bare = user.empty() ? domain : user + "@" + domain;
  updateServerMap();
  const bool ready = agent->isReady();
  std::vector<Request> dropped;
  bool wait = false;
  {
    base::Lock lock(mLock);
    auto server = serverFor(domain);
    // A domain not in the map does not wait by itself; only the first two conditions can hold it
    // back.
    wait = (slot == 0 && !mPrimaryUaReady) || !ready || (server != mServers.end() && !server->second);
    if (wait) {
      const bool already = std::any_of(mRequests.begin(), mRequests.end(), [&](const Request& r) {
        return r.jid == bare && r.receiver == receiver;
      });
      if (!already) {
        // At the limit the request at the front makes room for the new one. Its receiver is told
        // after the lock is released.
        if (mRequests.size() >= kMaxRequests) {
          dropped.push_back(mRequests.front());
          mRequests.erase(mRequests.begin());
        }
        mRequests.push_back(Request{user, domain, bare, slot, std::chrono::steady_clock::now(), receiver});
        startExpiryLocked();
        DebugLog(<< "Called for JID " << bare);
      }
    }
  }
  tell(dropped, "too many profile requests waiting");
  if (wait) return false;
  DebugLog(<< "Calling xmppUserAgent->vCardGet()");
  return agent->vCardGet(user, domain, receiver, error);
}

// The flag is set before UpdateServerStatus because replay tests it. The gateways are listed first
// too, or replay would take a gateway's request for one to a foreign domain and send it with the
// chat domain's.
void CVCardRequestMgr::SetPrimaryUaReady(bool ready, unsigned slot) {
  if (slot != 0) return;
  {
    base::Lock lock(mLock);
    mPrimaryUaReady = ready;
  }
  updateServerMap();
  UpdateServerStatus(mChatDomain, ready ? KORVPS_ONLINE : KORVPS_OFFLINE);
}

void CVCardRequestMgr::UpdateServerStatus(const std::string& server, KORV_PRESENCE_STATE state) {
  const std::string key = lower(server);
  const bool online = state == KORVPS_ONLINE;
  {
    base::Lock lock(mLock);
    // Adds a server that was not listed, so requests to it wait on its own status from then on.
    mServers[key] = online;
  }
  DebugLog(<< "Called for ServerJID " << key << ", Presence: " << state);
  if (online) replay(key);
}

// For chat domain "example.org", its replay also sends a request to "other.net" if that is not in
// the map, while one to a listed "msn.example.org" stays until that gateway is online.
void CVCardRequestMgr::replay(const std::string& server) {
  std::vector<Request> due;
  {
    base::Lock lock(mLock);
    for (auto it = mRequests.begin(); it != mRequests.end();) {
      const bool primaryOk = it->slot != 0 || mPrimaryUaReady;
      // A domain that is no server of ours waited only for the connection.
      const bool ours = it->domain == server || (server == mChatDomain && mServers.count(it->domain) == 0);
      if (ours && primaryOk) {
        due.push_back(*it);
        it = mRequests.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& r : due) {
    std::shared_ptr<VCardSource> agent = mAgents ? mAgents(r.slot) : nullptr;
    if (!agent || !agent->isReady()) {
      WarningLog(<< "xmppUA NOT ready");
      base::Lock lock(mLock);
      // Keeps the first queuedAt, so going back into the queue does not extend the expiry.
      mRequests.push_back(r);  // waits for the next replay of its domain
      continue;
    }
    DebugLog(<< "Processing VCard request for JID " << r.jid);
    char error[256] = {};
    // DownloadProfile has already returned false for this request, so a failure now can reach the
    // caller only through the receiver.
    if (agent->vCardGet(r.user, r.domain, r.receiver, error) && r.receiver) {
      r.receiver->profileReceived(true, error, KorvaneXML::Contact::ProfilePair(nullptr, nullptr));
    }
  }
}

// The entries stay, so known gateways are still told apart from foreign domains, but requests to
// them wait until the next online presence.
void CVCardRequestMgr::ResetServerMap() {
  base::Lock lock(mLock);
  for (auto& [name, online] : mServers) online = false;
}

void CVCardRequestMgr::ExpireRequests() {
  std::vector<Request> expired;
  const auto now = std::chrono::steady_clock::now();
  {
    base::Lock lock(mLock);
    for (auto it = mRequests.begin(); it != mRequests.end();) {
      // Exactly at the limit counts as expired, matching the test in expiryLoop: queued at second
      // 10 with a 300 second expiry, a request goes at 310, and the loop does not wake for
      // nothing.
      if (now - it->queuedAt >= mExpiry) {
        expired.push_back(*it);
        it = mRequests.erase(it);
      } else {
        ++it;
      }
    }
  }
  tell(expired, "timeout");
}

size_t CVCardRequestMgr::queued() const {
  base::Lock lock(mLock);
  return mRequests.size();
}

// Call without mLock, since receivers run here. The first argument of profileReceived, true, marks
// the failure.
void CVCardRequestMgr::tell(const std::vector<Request>& dropped, const char* reason) {
  for (const auto& r : dropped) {
    WarningLog(<< "profile request for " << r.jid << " dropped: " << reason);
    if (r.receiver) r.receiver->profileReceived(true, reason, KorvaneXML::Contact::ProfilePair(nullptr, nullptr));
  }
}

}  // namespace korvane
