#pragma once

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <chrono>

#include "base/Mutex.h"
#include "base/RWMutex.h"
#include "engine/xmpp/PresenceItem.h"
#include "engine/service/KorvaneXMLContact.h"
#include "engine/xmpp/RosterItem.h"
#include "engine/xmpp/StanzaHandlers.h"

namespace korvane {

class ClientBase;

// What the roster manager reports; the slot's XMPP user agent implements it.
// Every call comes on the client's reader thread with no lock of the manager
// held, with copies of the entries, so a listener may call back into the
// manager (look-ups, sends) freely.
class RosterListener {
 public:
  virtual ~RosterListener() = default;
  virtual void itemUpdated(const RosterItem& item) { (void)item; }
  // The contact approved our request (we had asked).
  virtual void itemSubscribed(const std::string& bareJid) { (void)bareJid; }
  virtual void itemRemoved(const std::string& jid) { (void)jid; }
  virtual void itemUnsubscribed(const std::string& bareJid) { (void)bareJid; }
  // The whole roster, keyed by lower-case bare JID.
  virtual void roster(const std::map<std::string, RosterItem>& items) { (void)items; }
  // A contact's presence with the one that should represent the contact now.
  virtual void itemChanged(const RosterItem& item, const PresenceItem& received, const PresenceItem& recommended) {
    (void)item, (void)received, (void)recommended;
  }
  // True approves: the manager answers "subscribed".
  virtual bool subscriptionRequest(const std::string& fullJid, const std::string& status) {
    (void)fullJid, (void)status;
    return false;
  }
  virtual void unsubscriptionRequest(const std::string& fullJid, const std::string& status) {
    (void)fullJid, (void)status;
  }
  virtual void errorOccurred(const char* jid, const char* type, const char* code) { (void)jid, (void)type, (void)code; }
  virtual void selfAvatarSha1Received(const std::string& sha1) { (void)sha1; }
};

// The roster of one stream client: asks for it once logged in, applies the
// server's pushes, sends roster changes and subscription stanzas, and tracks
// every contact's presence per resource.
//
// Trust: a roster result is taken only as the answer to our own request (by
// id); an error only from our own server or account answering our own roster
// get or set (by id); a push only from no sender or our own bare JID (RFC 6121 2.1.6), a
// push from anyone else is refused with an error; an approval ("subscribed")
// is reported only while our own request to that contact is pending.
//
// Threads: stanza handlers on the reader thread; the senders and look-ups on
// any thread. Locks: mRosterLock before mResourcesLock; mBufferLock alone.
// No lock is held while the listener is called.
class RosterManager : public IqHandler, public PresenceHandler, public SubscriptionHandler {
 public:
  // Presences held back until the roster arrives, and resources tracked per
  // contact: beyond these the oldest goes.
  static constexpr size_t kMaxBufferedPresences = 20000;
  // Ids of roster sets kept for matching their errors; beyond this the oldest goes.
  static constexpr size_t kMaxPendingRosterSets = 256;
  static constexpr size_t kMaxResourcesPerContact = 32;

  // Registers with the client (roster namespace, presence, subscription);
  // null client for tests that feed stanzas by hand.
  explicit RosterManager(ClientBase* client);
  ~RosterManager() override;
  RosterManager(const RosterManager&) = delete;
  RosterManager& operator=(const RosterManager&) = delete;

  void registerRosterListener(RosterListener* listener);

  // Asks the server for the roster (once logged in).
  void fill();
  // A copy of the roster, keyed by lower-case bare JID.
  std::map<std::string, RosterItem> roster() const;
  bool rosterReceived() const;
  // Any case; a resource is ignored.
  bool isJidInRoster(const std::string& jid) const;
  // A copy of one entry; false when the contact is not in the roster.
  bool item(const std::string& jid, RosterItem* out) const;
  // The online resources of a contact (any case), most recent first.
  std::vector<PresenceItem> knownResources(const std::string& jid) const;

  // Roster sets; the server's push changes the table. Empty jid: false, nothing sent.
  bool add(const std::string& jid, const std::string& name, const std::list<std::string>& groups);
  bool update(const std::string& jid, const std::string& name, const std::list<std::string>& groups);
  bool remove(const std::string& jid);
  // Subscription stanzas.
  bool subscribe(const std::string& jid, const std::string& name, const std::list<std::string>& groups,
                 const std::string& status, bool addToRoster);
  bool subscribed(const std::string& jid, const std::string& status);
  bool unsubscribe(const std::string& jid, const std::string& status, bool removeFromRoster);
  bool unsubscribed(const std::string& jid, bool removeFromRoster);
  // True while we asked this contact for its presence and it has not answered.
  bool weAsked(const std::string& jid) const;

  // vCards (RosterVCard.cpp). The receiver is told exactly once: with the
  // card(s), or with failure on an error answer, at the timeout, or when the
  // connection ends; never under a lock of the manager. It must outlive the
  // request. An answer counts only from the JID that was asked (our own
  // account for our own card). A contact's card comes with the user's own
  // notes on that contact (the shadow profile) from private XML storage.
  // vCardSet publishes our own card, and stores a profile for anyone else as
  // those notes, never as our card. Returns true on failure (reason in error).
  using ProfileReceiver = KorvaneXML::Contact::KorvaneProfilePairReceiver;
  using Profile = KorvaneXML::Contact::Profile;
  bool vCardGet(const std::string& user, const std::string& domain, ProfileReceiver* receiver, char* error);
  bool vCardSet(const Profile* profile, char* error);
  void setVCardTimeout(std::chrono::milliseconds timeout);
  // Fails the requests whose time is up (the client's supervisor calls it at
  // each deadline).
  void expireRequests();
  // The earliest deadline of a waiting request (none: nothing waits). The
  // caller sleeps until then: a request due earlier calls the wake (below).
  std::optional<std::chrono::steady_clock::time_point> nextRequestDeadline();
  // Called (outside the manager's locks) when a request is added that is due
  // before what the last nextRequestDeadline() gave.
  void setDeadlineWake(std::function<void()> wake);
  // Fails every request still waiting (the connection ended).
  void failPendingRequests(const std::string& reason);
  // A new profile from one vCard element; null for null. In the user's notes
  // a number without digits is kept: it clears the card's number of its kind.
  static std::unique_ptr<Profile> parseVCardData(iks* vCard, bool keepClearedNumbers = false);
  // The vCard element of a profile, made inside parent.
  static iks* buildVCard(const Profile& profile, iks* parent);
  size_t pendingVCards() const;

  // IqHandler, PresenceHandler, SubscriptionHandler (reader thread).
  void handleIq(const char* tag, const char* xmlns, ikspak* packet) override;
  void handleIqID(const char* id, ikspak* packet, int context) override;
  void handlePresence(iksid* from, kvx_subtype subtype, kvx_showtype show, const char* status, const char* avatarSha1,
                      const char* capsNode, const char* capsVer, const char* capsExt) override;
  void handleSubscription(iksid* from, kvx_subtype subtype, const char* status) override;

  static std::string lower(const std::string& text);
  static std::string bareOf(const std::string& jid);

 private:
  struct Buffered {
    std::string full;
    kvx_subtype subtype;
    kvx_showtype show;
    std::string status, avatar, capsNode, capsVer, capsExt;
    bool hasStatus;
  };
  std::string ownBare() const;
  // From no one or from our own account.
  bool fromOwnAccount(const ikspak* packet) const;
  void handleRosterResult(ikspak* packet);
  void handleRosterPush(ikspak* packet);
  void handleRosterError(ikspak* packet);
  void applyPresence(const Buffered& p);
  void sendRosterSet(const std::string& jid, const std::string& name, const std::list<std::string>& groups,
                     const char* subscription);
  void sendPresenceTo(const std::string& jid, const char* type, const std::string* status);
  void answer(ikspak* packet, bool refuse);
  RosterListener* listener() const;
  struct PendingVCard {
    std::string target;  // lower-case bare JID asked, or our own
    bool own;
    ProfileReceiver* receiver;
    std::chrono::steady_clock::time_point deadline;
    // Set while the notes are asked: the card (null when its request failed,
    // the reason in cardError) waits for them.
    bool notes = false;
    std::shared_ptr<Profile> card{};
    std::string cardError{};
  };
  // The bare JID a profile's "jabber_id" names (the realm for a bare user).
  std::string profileTarget(const Profile& profile) const;
  // Asks for the notes on request.target; the card is delivered with them.
  void askNotes(PendingVCard request);
  void handleNotesAnswer(PendingVCard request, ikspak* packet);
  void handleVCardAnswer(const char* id, ikspak* packet);
  void failRequests(std::vector<std::pair<std::string, PendingVCard>> failed, const std::string& reason);

  ClientBase* mClient;
  mutable base::Mutex mListenerLock;
  RosterListener* mListener = nullptr;  // guarded by mListenerLock

  mutable base::RWMutex mRosterLock;
  std::map<std::string, RosterItem> mRoster;  // guarded by mRosterLock
  std::set<std::string> mAsked;               // subscribe sent, not yet answered; guarded by mRosterLock
  std::string mRosterRequestId;               // guarded by mRosterLock
  std::deque<std::string> mRosterSetIds;      // roster sets sent, oldest first; guarded by mRosterLock

  mutable base::RWMutex mResourcesLock;
  std::map<std::string, std::list<PresenceItem>> mResources;  // guarded by mResourcesLock

  mutable base::Mutex mPendingVCardsLock;
  std::map<std::string, PendingVCard> mPendingVCards;  // by stanza id; guarded by mPendingVCardsLock
  std::chrono::milliseconds mVCardTimeout{20000};    // guarded by mPendingVCardsLock
  // What the supervisor sleeps until; guarded by mPendingVCardsLock.
  std::chrono::steady_clock::time_point mSleepsUntil = std::chrono::steady_clock::time_point::max();
  std::function<void()> mDeadlineWake;  // guarded by mPendingVCardsLock
  // Records a new request's deadline; true when the sleeper must be woken. Under mPendingVCardsLock.
  bool deadlineAdded(std::chrono::steady_clock::time_point deadline);
  void wakeForDeadline();

  mutable base::Mutex mBufferLock;
  bool mRosterReceived = false;   // guarded by mBufferLock
  std::deque<Buffered> mBuffered;  // guarded by mBufferLock
};

}  // namespace korvane
