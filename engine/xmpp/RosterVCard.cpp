// vCards (XEP-0054) of the roster manager: requests matched by id and by the
// JID that was asked, answers and failures delivered once, parsing and
// building of the profile's card with its avatar. The user's own notes on a
// contact live in private XML storage (XEP-0049), one entry per contact: a
// vCard set without "to" would replace the user's own card.
#include "engine/xmpp/RosterManager.h"

// Asks for vCards, waits for the answers, hands receivers the card with the user's notes, and
// publishes both. A contact's card normally takes two round trips: vCardGet files a request by
// stanza id, handleVCardAnswer takes it out, askNotes files it again under a new id with the card
// inside, and handleNotesAnswer delivers the pair. Answers, time-outs and a lost connection
// compete for one table under mPendingVCardsLock; whoever removes an entry makes its receiver
// call, after releasing the lock. A supervisor sleeps until the deadline nextRequestDeadline gives
// and is woken when an earlier one is filed.
#define VELTO_SUBSYSTEM "XMPP"
#include <cstdio>
#include <cstring>

#include "base/Base64.h"
#include "base/Digest.h"
#include "base/Lock.h"
#include "base/Log.h"
#include "engine/xmpp/ClientBase.h"

namespace korvane {
namespace {

using Profile = RosterManager::Profile;

constexpr const char* kVCardNs = "vcard-temp";
constexpr const char* kPrivateNs = "jabber:iq:private";

// One private-storage entry per contact (storage is keyed by element and namespace).
std::string contactNotesNamespace(const std::string& bareJid) { return "urn:x-velto5:contact-notes:" + bareJid; }

bool is(iks* node, const char* name) { return std::strcmp(iks_name(node), name) == 0; }
// Looks at the first child alone: an element that is empty or starts with a nested tag gives an
// empty string.
std::string textOf(iks* node) {
  iks* c = iks_child(node);
  return c && iks_type(c) == IKS_CDATA ? std::string(iks_cdata(c), iks_cdata_size(c)) : std::string();
}
// A name that is no visibility leaves the value as it was, so the parser can pass it whatever tag
// is left over: INTERNET inside an EMAIL changes nothing.
int visibilityOf(iks* node, int current) {
  if (is(node, "PRIVATE")) return 0;
  if (is(node, "PUBLIC")) return 1;
  if (is(node, "CONFIDENTIAL")) return 2;
  return current;
}
bool isVisibility(iks* node) { return is(node, "PRIVATE") || is(node, "PUBLIC") || is(node, "CONFIDENTIAL"); }
// The inverse of visibilityOf. A number outside 0 to 2 is written as PUBLIC, so 7 comes back as 1.
const char* visibilityName(int v) { return v == 0 ? "PRIVATE" : v == 2 ? "CONFIDENTIAL" : "PUBLIC"; }
bool equalsNoCase(const std::string& a, const char* b) {
  return RosterManager::lower(a) == RosterManager::lower(b);
}

// An empty value still makes the element. That is how a cleared phone number survives storage: it
// is written as an empty NUMBER, which parseVCardData keeps when asked to.
void addText(iks* parent, const char* name, const std::string& value) {
  iks* e = iks_insert(parent, name);
  if (!value.empty()) iks_insert_cdata(e, value.c_str(), value.size());
}

// Returns true, the failure value of vCardGet and vCardSet, so they can log, fill the buffer and
// leave in one statement. A non-null error must have room for 256 bytes; longer text is cut.
bool setError(char* error, const char* text) {
  if (error) std::snprintf(error, 256, "%s", text);
  ErrLog(<< text);
  return true;
}

}  // namespace

// Applies to requests filed from now on; deadlines already stored do not move. The card and the
// notes each get the full time, so with 20 s a contact's card may take up to 40 s to fail.
void RosterManager::setVCardTimeout(std::chrono::milliseconds timeout) {
  base::Lock lock(mPendingVCardsLock);
  mVCardTimeout = timeout;
}

size_t RosterManager::pendingVCards() const {
  base::Lock lock(mPendingVCardsLock);
  return mPendingVCards.size();
}

bool RosterManager::vCardGet(const std::string& user, const std::string& domain, ProfileReceiver* receiver,
                             char* error) {
  // Failing here files nothing, so the receiver is not called: the caller learns of it from the
  // return value.
  if (!mClient || mClient->state() != STATE_AUTHENTICATED) return setError(error, "xmpp subsystem not connected");
  const std::string realm = lower(mClient->streamTo());
  // An empty user means our own card whatever the domain. With the account bob on example.org,
  // "Bob" with no domain or with "Example.org" is our own card too, while "bob" at other.org is a
  // contact.
  const bool own = user.empty() || (lower(user) == lower(mClient->username()) && (domain.empty() || lower(domain) == realm));
  const std::string target = own ? ownBare() : lower(user + "@" + (domain.empty() ? realm : domain));
  const std::string id = mClient->getID();
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "get");
  iks_insert_attrib(iq, "id", id.c_str());
  // Our own card is asked of our account: no "to" (XEP-0054 3.1).
  if (!own) iks_insert_attrib(iq, "to", target.c_str());
  iks_insert_attrib(iks_insert(iq, "vCard"), "xmlns", kVCardNs);
  // The request is filed before the stanza goes out: the reader thread may get the answer at once,
  // and handleVCardAnswer drops an id it does not find in the table.
  bool wake;
  {
    base::Lock lock(mPendingVCardsLock);
    const auto deadline = std::chrono::steady_clock::now() + mVCardTimeout;
    mPendingVCards[id] = PendingVCard{target, own, receiver, deadline};
    wake = deadlineAdded(deadline);
  }
  // Called after the lock's scope has ended, because wakeForDeadline takes the same lock.
  if (wake) wakeForDeadline();
  // Tracked by id, so error answers (often without the vCard element) come here too.
  mClient->trackID(this, id, 0);
  mClient->send(iq, true);
  DebugLog(<< "vCardGet(): [exiting] err: 0 id " << id << " for " << target);
  return false;
}

void RosterManager::handleIqID(const char* id, ikspak* packet, int) { handleVCardAnswer(id, packet); }

void RosterManager::handleVCardAnswer(const char* id, ikspak* packet) {
  if (!id) return;
  PendingVCard request{};
  {
    base::Lock lock(mPendingVCardsLock);
    auto it = mPendingVCards.find(id);
    // The request has already timed out or been failed, and its receiver told; a late answer must
    // not tell it again.
    if (it == mPendingVCards.end()) return;
    // A stanza without a sender gives two empty strings. That counts as our own account for our
    // own card and the notes, but never matches a contact's target, which contains at least the
    // "@".
    const std::string sender = packet->from && packet->from->partial ? lower(packet->from->partial) : "";
    const std::string senderFull = packet->from && packet->from->full ? lower(packet->from->full) : "";
    // A card asked of one resource ("user@domain/resource") must come from
    // it; our own card and the notes come from our account.
    const bool fromAsked = it->second.own || it->second.notes ? (sender.empty() || sender == ownBare())
                                          : (sender == it->second.target || senderFull == it->second.target);
    if (!fromAsked) {
      WarningLog(<< "vCard answer for " << it->second.target << " from " << sender << " refused");
      // The real answer may still come: tracked again (the client dropped the
      // id before this call) until it does or time is up.
      mClient->trackID(this, id, 0);
      return;
    }
    // Once copied out and erased, the request belongs to this call alone: expireRequests and
    // failPendingRequests can no longer find it, and the receiver can be called without the lock.
    request = it->second;
    mPendingVCards.erase(it);
  }
  if (request.notes) {
    handleNotesAnswer(std::move(request), packet);
    return;
  }
  const kvx_subtype type = kvx_subtype_of(packet);
  if (type != KVX_TYPE_RESULT) {
    // The reason given is the name of the first element inside the error, such as
    // "item-not-found"; the general text stands when there is none.
    const char* reason = "vCard request failed";
    if (iks* err = iks_find(packet->x, "error")) {
      if (iks* cond = iks_first_tag(err)) reason = iks_name(cond);
    }
    // A phone-book entry has no card of its own, only the user's notes.
    if (!request.own) {
      // Not reported yet: if there are notes, the receiver gets them with an empty card, and this
      // reason is used only when the notes are missing as well.
      request.cardError = reason;
      askNotes(std::move(request));
      return;
    }
    if (request.receiver) request.receiver->profileReceived(true, reason, KorvaneXML::Contact::ProfilePair(nullptr, nullptr));
    return;
  }
  iks* first = nullptr;
  for (iks* c = iks_first_tag(packet->x); c; c = iks_next_tag(c)) {
    if (is(c, "vCard")) {
      first = c;
      break;
    }
  }
  // An empty result means "no card" (XEP-0054): an empty profile.
  std::unique_ptr<Profile> profile = first ? parseVCardData(first) : std::make_unique<Profile>();
  // A second vCard in the same answer is taken as the notes, which saves the round trip to private
  // storage.
  std::unique_ptr<Profile> shadow;
  if (first) {
    for (iks* c = iks_next_tag(first); c; c = iks_next_tag(c)) {
      if (is(c, "vCard")) {
        shadow = parseVCardData(c);
        break;
      }
    }
  }
  // Overwrites any JABBERID in the card, so a profile is filed under the JID that was asked and
  // not under one the card claims.
  profile->jabber_id = request.target;
  if (shadow) shadow->jabber_id = request.target;
  if (!request.own && !shadow) {
    // The card is parked in the request while the notes are fetched; packet belongs to this call,
    // but the parsed profile does not depend on it.
    request.card = std::shared_ptr<Profile>(std::move(profile));
    askNotes(std::move(request));
    return;
  }
  if (request.own) {
    // Reported even when the card has no photo; the hash is then empty.
    if (RosterListener* l = listener()) l->selfAvatarSha1Received(profile->avatar.hash);
  }
  if (request.receiver) {
    // Both profiles are freed when this function returns, so pointers to them are good only during
    // the call.
    request.receiver->profileReceived(false, "", KorvaneXML::Contact::ProfilePair(profile.get(), shadow.get()));
  } else {
    WarningLog(<< "call back reference is null for id: " << id);
  }
}

// Needs a non-null mClient, which holds because requests are first filed by vCardGet after its
// check. The request carries either a card or a cardError; handleNotesAnswer and failRequests rely
// on that.
void RosterManager::askNotes(PendingVCard request) {
  const std::string id = mClient->getID();
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "get");
  iks_insert_attrib(iq, "id", id.c_str());
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", kPrivateNs);
  // The target may name a resource, but notes are kept per contact. The key must be formed as in
  // vCardSet, through lower and bareOf, or stored notes would not be found.
  iks_insert_attrib(iks_insert(query, "vCard"), "xmlns", contactNotesNamespace(lower(bareOf(request.target))).c_str());
  request.notes = true;
  bool wake;
  {
    base::Lock lock(mPendingVCardsLock);
    // The deadline starts afresh, since the card's request may have used up most of its own.
    request.deadline = std::chrono::steady_clock::now() + mVCardTimeout;
    wake = deadlineAdded(request.deadline);
    mPendingVCards[id] = std::move(request);
  }
  if (wake) wakeForDeadline();
  mClient->trackID(this, id, 0);
  mClient->send(iq, true);
}

// Of the two halves, one is enough for success: a card without notes goes out with a null second
// profile, and notes without a card go out with an empty first one. Only when both are missing
// does the receiver get a failure, with the reason the card's request gave.
void RosterManager::handleNotesAnswer(PendingVCard request, ikspak* packet) {
  std::unique_ptr<Profile> notes;
  if (kvx_subtype_of(packet) == KVX_TYPE_RESULT) {
    iks* query = iks_first_tag(packet->x);
    iks* stored = query && is(query, "query") ? iks_first_tag(query) : nullptr;
    // Nothing stored comes back as the empty element that was asked.
    if (stored && iks_first_tag(stored)) notes = parseVCardData(stored, true);
  } else {
    WarningLog(<< "notes on " << request.target << " not read: private storage refused");
  }
  if (!request.receiver) return;
  if (!request.card && !notes) {
    request.receiver->profileReceived(true, request.cardError, KorvaneXML::Contact::ProfilePair(nullptr, nullptr));
    return;
  }
  std::unique_ptr<Profile> card = request.card ? std::make_unique<Profile>(*request.card) : std::make_unique<Profile>();
  card->jabber_id = request.target;
  if (notes) notes->jabber_id = request.target;
  request.receiver->profileReceived(false, "", KorvaneXML::Contact::ProfilePair(card.get(), notes.get()));
}

std::string RosterManager::profileTarget(const Profile& profile) const {
  if (profile.jabber_id.empty()) return ownBare();
  const std::string bare = lower(bareOf(profile.jabber_id));
  if (bare.empty()) return ownBare();
  if (bare.find('@') == std::string::npos) return bare + "@" + lower(mClient->streamTo());
  return bare;
}

// Expired entries are moved out under the lock and failed after it is released, since a receiver
// may well call vCardGet, which takes the same lock.
void RosterManager::expireRequests() {
  std::vector<std::pair<std::string, PendingVCard>> expired;
  const auto now = std::chrono::steady_clock::now();
  {
    base::Lock lock(mPendingVCardsLock);
    for (auto it = mPendingVCards.begin(); it != mPendingVCards.end();) {
      // A deadline equal to now counts as expired, so a supervisor that wakes exactly on time
      // finds the request it woke for.
      if (it->second.deadline <= now) {
        expired.emplace_back(*it);
        it = mPendingVCards.erase(it);
      } else {
        ++it;
      }
    }
  }
  failRequests(std::move(expired), "timeout");
}

std::optional<std::chrono::steady_clock::time_point> RosterManager::nextRequestDeadline() {
  base::Lock lock(mPendingVCardsLock);
  std::optional<std::chrono::steady_clock::time_point> next;
  for (const auto& [id, request] : mPendingVCards) {
    if (!next || request.deadline < *next) next = request.deadline;
  }
  // Stored under the same lock as the search, so a request filed right after it is compared with
  // the time the caller is about to sleep until. With nothing waiting this is the maximum, and the
  // next request wakes the sleeper.
  mSleepsUntil = next.value_or(std::chrono::steady_clock::time_point::max());
  return next;
}

void RosterManager::setDeadlineWake(std::function<void()> wake) {
  base::Lock lock(mPendingVCardsLock);
  mDeadlineWake = std::move(wake);
}

bool RosterManager::deadlineAdded(std::chrono::steady_clock::time_point deadline) {
  // Requests share one time-out, so a new one is rarely the earliest: the
  // sleeper is woken only for the first one after it went to sleep.
  if (deadline >= mSleepsUntil) return false;
  // Lowered at once so that later requests do not wake again. If the sleeper waits until second 20
  // and a request due at 6 is filed, it is woken; one due at 7 filed next is not.
  mSleepsUntil = deadline;
  return true;
}

void RosterManager::wakeForDeadline() {
  // Copied so that it runs without the lock: the woken side calls nextRequestDeadline, which takes
  // it.
  std::function<void()> wake;
  {
    base::Lock lock(mPendingVCardsLock);
    wake = mDeadlineWake;
  }
  if (wake) wake();
}

void RosterManager::failPendingRequests(const std::string& reason) {
  std::vector<std::pair<std::string, PendingVCard>> all;
  {
    base::Lock lock(mPendingVCardsLock);
    // The table is emptied in one step. A request that a receiver files while being told of the
    // failure is not in this list and stays waiting.
    all.assign(mPendingVCards.begin(), mPendingVCards.end());
    mPendingVCards.clear();
  }
  failRequests(std::move(all), reason);
}

// Must be called without mPendingVCardsLock, and with requests already removed from the table, or
// a receiver could be told twice.
void RosterManager::failRequests(std::vector<std::pair<std::string, PendingVCard>> failed, const std::string& reason) {
  for (auto& [id, request] : failed) {
    WarningLog(<< "vCard request " << id << " for " << request.target << " failed: " << reason);
    if (!request.receiver) continue;
    // The card came; only the notes are missing.
    if (request.notes && request.card) {
      request.receiver->profileReceived(false, "", KorvaneXML::Contact::ProfilePair(request.card.get(), nullptr));
      continue;
    }
    // The card's own error says more than the later one: if the card was refused with
    // "item-not-found" and the notes then timed out, the receiver gets "item-not-found".
    const std::string why = request.notes && !request.cardError.empty() ? request.cardError : reason;
    request.receiver->profileReceived(true, why, KorvaneXML::Contact::ProfilePair(nullptr, nullptr));
  }
}

// The stanza's id is not tracked, so false means that it was handed to the client, not that the
// server accepted it.
bool RosterManager::vCardSet(const Profile* profile, char* error) {
  if (!profile) return setError(error, "no profile");
  if (!mClient || mClient->state() != STATE_AUTHENTICATED) return setError(error, "xmpp subsystem not connected");
  static base::Mutex publishLock;  // publications never overlap
  base::Lock lock(publishLock);
  const std::string target = profileTarget(*profile);
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "id", mClient->getID().c_str());
  if (target == ownBare()) {
    buildVCard(*profile, iq);
  } else {
    iks* query = iks_insert(iq, "query");
    iks_insert_attrib(query, "xmlns", kPrivateNs);
    iks* notes = buildVCard(*profile, query);
    // Replaces the vcard-temp namespace buildVCard has set. The namespace is what separates one
    // contact's entry from another's, as the element is called vCard for all of them.
    iks_insert_attrib(notes, "xmlns", contactNotesNamespace(target).c_str());
  }
  mClient->send(iq, true);
  return false;
}

// Unknown elements are skipped. A repeated single field such as FN keeps the last value, while
// ADR, TEL and EMAIL add an entry each.
std::unique_ptr<Profile> RosterManager::parseVCardData(iks* vCard, bool keepClearedNumbers) {
  if (!vCard) return nullptr;
  auto p = std::make_unique<Profile>();
  for (iks* e = iks_first_tag(vCard); e; e = iks_next_tag(e)) {
    const std::string text = textOf(e);
    if (is(e, "FN")) {
      p->name.full_name = text;
    } else if (is(e, "NICKNAME")) {
      p->name.nick_name = text;
    } else if (is(e, "N")) {
      for (iks* n = iks_first_tag(e); n; n = iks_next_tag(n)) {
        if (is(n, "GIVEN")) p->name.first_name = textOf(n);
        else if (is(n, "FAMILY")) p->name.last_name = textOf(n);
        else if (is(n, "MIDDLE")) p->name.middle_name = textOf(n);
      }
    } else if (is(e, "X-LANG")) {
      p->language = text;
    } else if (is(e, "URL")) {
      p->url = text;
    } else if (is(e, "BDAY")) {
      p->birthday = text;
    } else if (is(e, "X-GENDER")) {
      // Any other text leaves the gender at its default.
      if (equalsNoCase(text, "MALE")) p->gender.code = 1;
      else if (equalsNoCase(text, "FEMALE")) p->gender.code = 2;
    } else if (is(e, "JABBERID")) {
      p->jabber_id = text;
    } else if (is(e, "DESC")) {
      p->description = text;
    } else if (is(e, "X-SYSTEM-ENTRY")) {
      // Anything but "0" counts as true, an empty element included.
      p->system_entry = text != "0";
    } else if (is(e, "X-SEARCHABLE")) {
      p->searchable = text != "0";
    } else if (is(e, "X-CONTACT-TYPE")) {
      p->contact_type = std::atoi(text.c_str());
    } else if (isVisibility(e)) {
      p->visibility = visibilityOf(e, p->visibility);
    } else if (is(e, "TZ")) {
      p->timezone.zone = text;
    } else if (is(e, "ADR")) {
      Profile::Address a;
      // Set by the address parts, even empty ones; an ADR with nothing but flags such as HOME or
      // PREF is dropped.
      bool any = false;
      for (iks* c = iks_first_tag(e); c; c = iks_next_tag(c)) {
        if (is(c, "HOME")) a.type = 0;
        else if (is(c, "WORK")) a.type = 1;
        else if (is(c, "CTRY")) any = true, a.country = textOf(c);
        else if (is(c, "REGION")) any = true, a.region = textOf(c);
        else if (is(c, "LOCALITY")) any = true, a.locality = textOf(c);
        else if (is(c, "EXTADD")) any = true, a.extAddress = textOf(c);
        else if (is(c, "STREET")) any = true, a.street = textOf(c);
        else if (is(c, "PCODE")) any = true, a.postalCode = textOf(c);
        else if (is(c, "PREF")) a.preferred = true;
        else a.visibility = visibilityOf(c, a.visibility);
      }
      if (any) p->addresses.push_back(a);
    } else if (is(e, "TEL")) {
      Profile::Telephone t;
      bool fax = false;
      for (iks* c = iks_first_tag(e); c; c = iks_next_tag(c)) {
        if (is(c, "HOME")) t.type = 0;
        else if (is(c, "WORK")) t.type = 1;
        else if (is(c, "CELL")) t.type = 2;
        else if (is(c, "MAIN")) t.type = 3;
        else if (is(c, "PAGER")) t.type = 6;
        else if (is(c, "MESSAGE")) t.type = 7;
        else if (is(c, "X-SIP")) t.type = 8;
        else if (is(c, "FAX")) fax = true;
        else if (is(c, "PREF")) t.preferred = true;
        else if (is(c, "NUMBER")) t.number = textOf(c);
        else t.visibility = visibilityOf(c, t.visibility);
      }
      // Applied after the loop because FAX may come before or after HOME and WORK. WORK with FAX
      // gives 5; FAX with anything else, or alone, gives 4.
      if (fax) t.type = t.type == 1 ? 5 : 4;
      if (!t.number.empty() || keepClearedNumbers) p->telephones.push_back(t);
    } else if (is(e, "EMAIL")) {
      Profile::Email m;
      for (iks* c = iks_first_tag(e); c; c = iks_next_tag(c)) {
        if (is(c, "PREF")) m.preferred = true;
        else if (is(c, "USERID")) m.address = textOf(c);
        else m.visibility = visibilityOf(c, m.visibility);
      }
      if (!m.address.empty()) p->emails.push_back(m);
    } else if (is(e, "PHOTO")) {
      // A photo without a visibility element counts as public.
      p->avatar.visibility = 1;
      for (iks* c = iks_first_tag(e); c; c = iks_next_tag(c)) {
        if (is(c, "TYPE")) p->avatar.type = textOf(c);
        else if (is(c, "BINVAL")) p->avatar.data = textOf(c);
        else p->avatar.visibility = visibilityOf(c, p->avatar.visibility);
      }
      if (!p->avatar.data.empty()) {
        // Base64 in a card is often broken into lines, so other characters are left out before
        // decoding. avatar.data itself stays as received.
        std::string clean;
        for (char ch : p->avatar.data) {
          if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
              ch == '/' || ch == '=') {
            clean += ch;
          }
        }
        // The hash is taken over the decoded image bytes, not the text. Data that does not decode
        // leaves it empty.
        if (auto bytes = base::base64Decode(clean)) p->avatar.hash = base::sha1Hex(*bytes);
      }
    }
  }
  return p;
}

// The element belongs to parent's tree and lives as long as that does. The JID is not written; on
// reading, the answer handlers set it from the request.
iks* RosterManager::buildVCard(const Profile& p, iks* parent) {
  iks* v = iks_insert(parent, "vCard");
  iks_insert_attrib(v, "xmlns", kVCardNs);
  addText(v, "FN", p.name.full_name);
  addText(v, "NICKNAME", p.name.nick_name);
  iks* n = iks_insert(v, "N");
  addText(n, "GIVEN", p.name.first_name);
  addText(n, "FAMILY", p.name.last_name);
  addText(n, "MIDDLE", p.name.middle_name);
  addText(v, "BDAY", p.birthday);
  // The index is the type number parseVCardData assigns, so the two must change together: 4 is
  // written as HOME plus FAX and is read back as 4, 5 as WORK plus FAX.
  static const char* const kTelTypes[][2] = {{"HOME", nullptr}, {"WORK", nullptr}, {"CELL", nullptr},
                                             {"MAIN", nullptr}, {"HOME", "FAX"},  {"WORK", "FAX"},
                                             {"PAGER", nullptr}, {"MESSAGE", nullptr}, {"X-SIP", nullptr}};
  for (const auto& t : p.telephones) {
    iks* tel = iks_insert(v, "TEL");
    addText(tel, "NUMBER", t.number);
    // Keeps the index inside the table: a type of 12 or -1 is written as HOME. A new row needs a
    // higher upper bound here.
    const int type = t.type >= 0 && t.type <= 8 ? t.type : 0;
    iks_insert(tel, kTelTypes[type][0]);
    if (kTelTypes[type][1]) iks_insert(tel, kTelTypes[type][1]);
    iks_insert(tel, visibilityName(t.visibility));
    if (t.preferred) iks_insert(tel, "PREF");
  }
  addText(v, "TZ", p.timezone.zone);
  addText(v, "URL", p.url);
  for (const auto& m : p.emails) {
    iks* email = iks_insert(v, "EMAIL");
    addText(email, "USERID", m.address);
    if (m.preferred) iks_insert(email, "PREF");
    iks_insert(email, "INTERNET");
    iks_insert(email, visibilityName(m.visibility));
  }
  addText(v, "X-LANG", p.language);
  // An unset or unknown code writes no element, which the parser reads back as the default.
  if (p.gender.code == 1 || p.gender.code == 2) addText(v, "X-GENDER", p.gender.code == 1 ? "MALE" : "FEMALE");
  addText(v, "DESC", p.description);
  for (const auto& a : p.addresses) {
    iks* adr = iks_insert(v, "ADR");
    addText(adr, "REGION", a.region);
    addText(adr, "LOCALITY", a.locality);
    addText(adr, "CTRY", a.country);
    addText(adr, "STREET", a.street);
    addText(adr, "EXTADD", a.extAddress);
    addText(adr, "PCODE", a.postalCode);
    iks_insert(adr, a.type == 1 ? "WORK" : "HOME");
    if (a.preferred) iks_insert(adr, "PREF");
    iks_insert(adr, visibilityName(a.visibility));
  }
  // Without image data there is no PHOTO at all. The hash is not written, as the parser works it
  // out again from the data.
  if (!p.avatar.data.empty()) {
    iks* photo = iks_insert(v, "PHOTO");
    addText(photo, "TYPE", p.avatar.type);
    addText(photo, "BINVAL", p.avatar.data);
  }
  addText(v, "X-SYSTEM-ENTRY", p.system_entry ? "1" : "0");
  addText(v, "X-SEARCHABLE", p.searchable ? "1" : "0");
  addText(v, "X-CONTACT-TYPE", std::to_string(p.contact_type));
  return v;
}

}  // namespace korvane
