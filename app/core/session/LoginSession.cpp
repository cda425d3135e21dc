/*
 * Keeps one user's session: ids, call records, account data, contacts and history, with the list
 * models that show them. Loading fills the members from per-user files through stored; an update
 * such as updateProfile goes the other way, from member to file to signal, and does nothing until
 * initUserData has set mHasUserData. Contact changes go into the contact model, which the display
 * proxy watches, and reach the file either at once through saveContacts or through a copy taken in
 * slices by mCopyTimer and written on the mSaves pool. Loading and unloading change
 * mUserDataEpoch, by which a late answer is recognised.
 */
#include "app/core/session/LoginSession.h"

#include <QElapsedTimer>

#include <QCborArray>
#include <QCborMap>
#include <QPointer>

#include "app/core/calls/CallListModel.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SessionLog.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {
namespace {

// These two keys are the layout of the stored call list, written by saveCallHistory and read by
// loadUserData; with a changed key, lists stored before would load as empty.
const QString kItemsKey = QStringLiteral("items");
const QString kMostRecentKey = QStringLiteral("mostRecentCallListDate");

// Only an unset part gives no id; an empty one is joined as it is, so an empty user and domain "d"
// give "@d". Both parts are filled in by one arg call, so a "%2" inside the user name is left
// alone.
std::optional<QString> joined(const std::optional<QString>& user, const std::optional<QString>& domain) {
  if (!user || !domain) return std::nullopt;
  return QStringLiteral("%1@%2").arg(*user, *domain);
}

QCborArray mapsToCbor(const QList<QVariantMap>& maps) {
  QCborArray array;
  for (const QVariantMap& map : maps) array.append(QCborMap::fromVariantMap(map));
  return array;
}

// A value that is not an array gives an empty list and items that are not maps are skipped, so
// callers need not check the type first.
QList<QVariantMap> mapsFromCbor(const QCborValue& value) {
  QList<QVariantMap> out;
  for (const QCborValue& v : value.toArray()) {
    if (v.isMap()) out.append(v.toMap().toVariantMap());
  }
  return out;
}

// The last ten characters of a number, as numbers are compared.
QString lastTen(const QString& number) { return number.size() > 10 ? number.right(10) : number; }

}  // namespace

LoginSession::LoginSession(Settings& settings, UserDataStore store, Clock now, QObject* parent)
    : QObject(parent),
      mSettings(settings),
      mStore(std::move(store)),
      mNow(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      mContacts(std::make_unique<ContactListModel>(settings)),
      mDisplay(std::make_unique<ContactDisplayProxy>()),
      mHistory(mNow),
      mCallListModel(std::make_unique<CallListModel>()),
      mDialedModel(std::make_unique<CallListModel>()),
      mReceivedModel(std::make_unique<CallListModel>()),
      mMissedModel(std::make_unique<CallListModel>()),
      mConnectedModel(std::make_unique<CallListModel>()),
      mSmsModel(std::make_unique<CallListModel>()) {
  // The setting is read again in rebuildDisplayContacts and settleRosterChanges, which is how a
  // later change of it reaches the proxy.
  mDisplay->setSortByStatus(mSettings.boolValue(keys::kSortContactsByStatus, true));
  mDisplay->setContactModel(mContacts.get());
  mSaves.setMaxThreadCount(1);
  // An interval of 0 fires whenever the event loop has worked off its pending events, so input and
  // painting get their turn between two slices.
  mCopyTimer.setInterval(0);
  connect(&mCopyTimer, &QTimer::timeout, this, &LoginSession::copyContactsSlice);
  // Only notes that the walk's position may be wrong; the next slice does the restart, outside the
  // model's signal. An entry edited in place shifts no rows, so dataChanged is not watched.
  const auto rowsMoved = [this] { mCopyRestart = mCopyRestart || mCopyTimer.isActive(); };
  connect(mContacts.get(), &QAbstractItemModel::rowsInserted, this, rowsMoved);
  connect(mContacts.get(), &QAbstractItemModel::rowsRemoved, this, rowsMoved);
  connect(mContacts.get(), &QAbstractItemModel::rowsMoved, this, rowsMoved);
  connect(mContacts.get(), &QAbstractItemModel::modelReset, this, rowsMoved);
  connect(mContacts.get(), &QAbstractItemModel::layoutChanged, this, rowsMoved);
}

// The last slice starts another copy when one was asked for meanwhile, which sets the timer again,
// so the loop below runs through that one too. Only then is the wait for the writer complete.
LoginSession::~LoginSession() {
  // A copy under way is finished: the last changes reach the file.
  while (mCopyTimer.isActive()) copyContactsSlice();
  mSaves.waitForDone();
  // The proxy goes before the model it watches.
  mDisplay.reset();
}

std::optional<QString> LoginSession::jabberId() const { return joined(mVeltoUserName, mXmppDomain); }

std::optional<QString> LoginSession::sipId() const { return joined(mVeltoUserName, mSipDomain); }

void LoginSession::setCallNumber(std::optional<QString> number) {
  mCallNumber = std::move(number);
  // The connected-user list is built for the current call's number, so it has to follow each
  // change of it.
  rebuildConnectedUserCallList();
}

std::optional<QString> LoginSession::callJabberId() const {
  // Stricter than jabberId: an empty part counts as missing too, so findContactForCurrentCall can
  // fall back to the number.
  if (!mCallXmppUser || !mCallXmppDomain || mCallXmppUser->isEmpty() || mCallXmppDomain->isEmpty()) {
    return std::nullopt;
  }
  return QStringLiteral("%1@%2").arg(*mCallXmppUser, *mCallXmppDomain);
}

// ---- call records ----

QVariantMap& LoginSession::callForID(const QString& callId) { return mCalls[callId]; }

void LoginSession::setActiveCall(const QString& callId) {
  // An unknown id leaves the active call as it was. The test uses count because callForID would
  // create an empty record for the id.
  if (mCalls.count(callId) != 0) mActiveCallId = callId;
}

void LoginSession::setHeldCalls(const QStringList& callIds) { mHeldCalls = callIds; }

// Clears the id from the held and active calls as well, so neither refers to a record that is
// gone.
void LoginSession::disposeCall(const QString& callId) {
  mCalls.erase(callId);
  mHeldCalls.removeAll(callId);
  if (mActiveCallId == callId) mActiveCallId.reset();
}

// ---- storage ----

QString LoginSession::storeUser() const { return mSipUserName.value_or(QString()); }

// Files are kept per SIP user name. The update and save methods here ignore a false result:
// without a name the new value still lives in memory and its signal is still sent.
bool LoginSession::store(const char* file, const QCborValue& value) {
  if (storeUser().isEmpty()) {
    qCWarning(lcUserData) << "no SIP user name: not storing" << file;
    return false;
  }
  return mStore.write(storeUser(), QString::fromLatin1(file), value);
}

// Nothing is returned without a SIP user name, so a load then leaves the defaults set by
// initUserData.
std::optional<QCborValue> LoginSession::stored(const char* file) const {
  if (storeUser().isEmpty()) return std::nullopt;
  return mStore.read(storeUser(), QString::fromLatin1(file));
}

// ---- account data ----

void LoginSession::updateProfile(const QVariantMap& profile) {
  if (!mHasUserData) return;
  mProfile = profile;
  store(kProfileFile, QCborMap::fromVariantMap(mProfile));
  emit profileChanged();
}

void LoginSession::updateBalance(const std::optional<QString>& balance) {
  // An unset balance means no news and keeps the old one; an empty string is a value and is
  // stored.
  if (!balance || !mHasUserData) return;
  mBalance = balance;
  store(kBalanceFile, *balance);
  emit balanceChanged();
}

void LoginSession::updateZTLStatus(bool status) {
  if (!mHasUserData) return;
  mZtlStatus = status;
  store(kZtlStatusFile, status);
  emit ztlStatusChanged();
}

void LoginSession::updateCallInNumbers(const QVariantList& numbers) {
  if (!mHasUserData) return;
  mCallInNumbers = numbers;
  store(kCallInNumbersFile, QCborArray::fromVariantList(mCallInNumbers));
  emit callInNumbersChanged();
}

void LoginSession::updateAlerts(const QList<QVariantMap>& alerts) {
  if (!mHasUserData) return;
  mAlerts = alerts;
  saveAlerts();
}

void LoginSession::saveAlerts() {
  if (!mHasUserData) return;
  store(kAlertsFile, mapsToCbor(mAlerts));
  emit alertsChanged();
}

void LoginSession::updateBlockedCallers(const QList<QVariantMap>& callers) {
  if (!mHasUserData) return;
  mBlockedCallers = callers;
  saveBlockedCallers();
}

void LoginSession::saveBlockedCallers() {
  if (!mHasUserData) return;
  store(kBlockedCallersFile, mapsToCbor(mBlockedCallers));
  emit blockedCallerListChanged();
}

// The links live in memory only: they need no user data, are not stored and send no signal. All
// six are replaced together, so an unset argument forgets the earlier link.
void LoginSession::updateWebLinks(std::optional<QString> buyCallIn, std::optional<QString> buyCallOut,
                                  std::optional<QString> callList, std::optional<QString> inviteFriend,
                                  std::optional<QString> editProfile, std::optional<QString> learnAboutZtl) {
  mBuyCallInURL = std::move(buyCallIn);
  mBuyCallOutURL = std::move(buyCallOut);
  mCallListURL = std::move(callList);
  mInviteFriendURL = std::move(inviteFriend);
  mEditProfileURL = std::move(editProfile);
  mLearnAboutZtlURL = std::move(learnAboutZtl);
}

// The match is exact, including case and punctuation, against whichever of the three fields the
// entry has; the caller must pass a form that is stored. The isValid test keeps an empty caller
// from matching an entry that merely lacks a field.
bool LoginSession::isCallerBlocked(const QString& caller) const {
  for (const QVariantMap& entry : mBlockedCallers) {
    for (const char* key : {"velto_name", "sip_number", "sip_number_formatted"}) {
      const QVariant v = entry.value(QLatin1String(key));
      if (v.isValid() && v.toString() == caller) return true;
    }
  }
  return false;
}

// ---- lifecycle ----

void LoginSession::initUserData() {
  // Empty here, while unloadUserData leaves the balance unset.
  mBalance = QString();
  mHistory.clear();
  mProfile.clear();
  mCallInNumbers.clear();
  mAlerts.clear();
  mBlockedCallers.clear();
  mContacts->clear();
  mDownloadedContacts = false;
  mZtlStatus = false;
  mLongestContactName.clear();
  // From here on the guarded updates and saves take effect.
  mHasUserData = true;
  ++mUserDataEpoch;
  refreshCallModels();
}

// mHasUserData must stay set until the copy loop is done, because copyContactsSlice hands nothing
// to the writer without it.
void LoginSession::unloadUserData() {
  // A copy of the contacts under way is written before they go.
  while (mCopyTimer.isActive()) copyContactsSlice();
  // Call records stay: they follow the calls, not the stored user data.
  mCallInNumbers.clear();
  mAlerts.clear();
  mBlockedCallers.clear();
  mContacts->clear();
  mHistory.clear();
  mProfile.clear();
  mBalance.reset();
  mHasUserData = false;
  mRosterReceived = false;
  ++mUserDataEpoch;
  refreshCallModels();
}

// Leaves empty but usable user data: the updates work again afterwards. The signals come last, so
// a listener to any of them finds every part already reset.
void LoginSession::resetUserData() {
  unloadUserData();
  initUserData();
  emit profileChanged();
  emit balanceChanged();
  emit callInNumbersChanged();
  emit alertsChanged();
  emit blockedCallerListChanged();
  emit contactsChanged();
  emit callListChanged();
  emit ztlStatusChanged();
}

// Starts from the defaults of initUserData and replaces a value only when its file is there and
// has the expected type. The signals wait until everything is loaded, so a listener that reads
// other parts does not meet half-loaded data.
void LoginSession::loadUserData() {
  unloadUserData();
  initUserData();
  if (const auto v = stored(kProfileFile); v && v->isMap()) mProfile = v->toMap().toVariantMap();
  if (const auto v = stored(kBalanceFile); v && v->isString()) mBalance = v->toString();
  if (const auto v = stored(kZtlStatusFile); v && v->isBool()) mZtlStatus = v->toBool();
  if (const auto v = stored(kCallInNumbersFile); v && v->isArray()) mCallInNumbers = v->toArray().toVariantList();
  if (const auto v = stored(kAlertsFile)) mAlerts = mapsFromCbor(*v);
  if (const auto v = stored(kBlockedCallersFile)) mBlockedCallers = mapsFromCbor(*v);
  loadStoredContacts(mXmppClientRegistered, false);
  if (const auto v = stored(kCallListFile); v && v->isMap()) {
    const QCborMap map = v->toMap();
    QList<CallListItem> items;
    for (const QCborValue& item : map.value(kItemsKey).toArray()) {
      // A history item that cannot be parsed is left out alone; the rest of the list still loads.
      if (auto parsed = CallListItem::fromCbor(item)) items.append(std::move(*parsed));
    }
    const QCborValue date = map.value(kMostRecentKey);
    // saveCallHistory leaves the date out when there is none, so a missing date is normal and
    // becomes an invalid QDateTime.
    mHistory.load(items, date.isDateTime() ? date.toDateTime() : QDateTime());
  }
  refreshCallModels();
  qCInfo(lcSession) << "user data loaded:" << mContacts->contactCount() << "contacts,"
                    << mHistory.callList().size() << "history items";
  emit profileChanged();
  emit callInNumbersChanged();
  emit balanceChanged();
  emit alertsChanged();
  emit blockedCallerListChanged();
  emit contactsChanged();
  emit callListChanged();
}

void LoginSession::loadOfflineUserData() {
  mContacts->clear();
  // Cleared before the load, since loadStoredContacts spares contacts with a presence record from
  // being set offline; this way it spares nobody.
  mPresence.clear();
  loadStoredContacts(true, true);
  emit contactsChanged();
}

// With registered set, the stored sort name and status are replaced; otherwise the name is taken
// as stored and displayNameForContact only decides whether the entry is kept. With syncAlways set,
// presence is synchronised even when no contacts file was found.
void LoginSession::loadStoredContacts(bool registered, bool syncAlways) {
  const auto v = stored(kContactsFile);
  QList<ContactEntry> entries;
  if (v) {
    for (const QCborValue& item : v->toArray()) {
      std::optional<ContactEntry> entry = ContactEntry::fromCbor(item);
      if (!entry) continue;
      const std::optional<QString> name = displayNameForContact(*entry);
      // No name at all drops the entry; an empty name does not.
      if (!name) continue;
      if (registered) {
        entry->nameSort = *name;
        entry->state.reset();
        entry->statusSort.reset();
        entry->statusNote.clear();
      }
      entry->contactType = ContactUtils::DetermineContactType(entry->jabberId, mDomains);
      entries.append(std::move(*entry));
    }
  }
  // Everybody starts offline; presence brings them back one by one.
  const QDateTime now = mNow();
  for (ContactEntry& entry : entries) {
    // A contact with a presence record keeps the state it has at this point, which is unset after
    // a registered load.
    if (mPresence.contains(entry.jabberId)) continue;
    entry.state = ContactPresence::Offline;
    entry.statusSort = ContactPresence::Offline;
    entry.statusNote.clear();
    // An offline time that was stored is kept. The contacts without one share a single time, read
    // once before the loop.
    if (!entry.statusOfflineTime.isValid()) entry.statusOfflineTime = now;
  }
  mContacts->resetContacts(entries);
  rebuildDisplayContacts();
  if ((v || syncAlways) && mPresenceSync) mPresenceSync(true);
}

// The contact rows keep their old status until the next synchronisation, which learns from
// takeChangedPresence that everybody is due.
void LoginSession::resetContactsPresence() {
  mPresence.clear();
  mPresenceAllChanged = true;
}

void LoginSession::updateSipRegisteredState(bool registered) {
  mSettings.setBool(keys::kSipClientRegistered, registered);
  mSipClientRegistered = registered;
  qCInfo(lcSession, "UpdateSipRegisteredState = %d", registered ? 1 : 0);
}

void LoginSession::updateXmppRegisteredState(bool registered) {
  mSettings.setBool(keys::kXmppClientRegistered, registered);
  // This flag also decides whether contacts are saved at all, and whether loadUserData trusts the
  // stored names and status.
  mXmppClientRegistered = registered;
  qCInfo(lcSession, "UpdateXmppRegisteredState = %d", registered ? 1 : 0);
}

// ---- contacts ----

std::optional<QString> LoginSession::displayNameForContact(const ContactEntry& entry) const {
  // The profile's name comes first, then the roster nickname, then the id's user part. For user
  // part "ann" and nickname "Annie", a profile name "Ann Lee" is shown as it is, while a profile
  // name "ann" gives "Annie". No value means that the profile answered with an empty name;
  // prepared turns that into an empty sort name.
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(entry.jabberId);
  if (mProfileName) {
    if (std::optional<QString> fromProfile = mProfileName(entry.jabberId)) {
      if (fromProfile->isEmpty()) return std::nullopt;
      // A profile without a name answers the id's user part; the roster's
      // nickname, chosen by the user, says more.
      if (!entry.nickName.isEmpty() && parts && *fromProfile == parts->user) return entry.nickName;
      return fromProfile;
    }
  }
  if (!entry.nickName.isEmpty()) return entry.nickName;
  return parts ? parts->user : QString();
}

ContactEntry LoginSession::prepared(const ContactEntry& roster) const {
  ContactEntry entry = roster;
  entry.nameSort = displayNameForContact(entry).value_or(QString());
  entry.contactType = ContactUtils::DetermineContactType(entry.jabberId, mDomains);
  return entry;
}

// Neither saves nor signals: addContacts does both once, after its loop.
void LoginSession::addContactToList(ContactEntry entry) {
  entry.contactType = ContactUtils::DetermineContactType(entry.jabberId, mDomains);
  const QString chatId = entry.jabberId;
  // The longest name as the display list rebuild finds it, without its walk.
  takeLongestName(entry);
  mContacts->addOrUpdateContact(entry);
  // A new contact starts silently offline, by the next synchronisation.
  mPresenceChanged.insert(chatId);
}

// Replaces the whole list. The new entries are built while the old model still stands, because
// their status is copied from it; after resetContacts it could no longer be looked up.
void LoginSession::updateContacts(const QList<ContactEntry>& roster) {
  if (!mHasUserData) return;
  QList<ContactEntry> entries;
  entries.reserve(roster.size());
  for (const ContactEntry& item : roster) {
    if (!CJabberID::Make(item.jabberId).IsValid()) {
      qCDebug(lcContacts).noquote() << "roster entry without a usable chat id skipped:" << item.jabberId;
      continue;
    }
    ContactEntry entry = prepared(item);
    // The roster says nothing of presence: what we know stays.
    if (const ContactEntry* known = mContacts->findContact(entry.jabberId)) {
      entry.state = known->state;
      entry.statusSort = known->statusSort;
      entry.statusNote = known->statusNote;
    }
    entries.append(std::move(entry));
  }
  mContacts->resetContacts(entries);
  mRosterReceived = true;
  saveContacts(false);
  syncPresenceToContact(false);
  emit contactsChanged();
}

// Does the full round for one contact: apply, synchronise everybody, save and signal. For many
// changes at once, applyRosterContact and dropRosterContact make each change and
// settleRosterChanges finishes them together.
void LoginSession::addOrUpdateContact(const ContactEntry& roster) {
  if (!mHasUserData || !CJabberID::Make(roster.jabberId).IsValid()) return;
  applyRosterContact(roster);
  syncPresenceToContact(false);
  saveContacts(true);
}

void LoginSession::applyRosterContact(const ContactEntry& roster) {
  if (!mHasUserData || !CJabberID::Make(roster.jabberId).IsValid()) return;
  ContactEntry entry = prepared(roster);
  if (const ContactEntry* known = mContacts->findContact(entry.jabberId)) {
    // Presence, times and capabilities come from presence, not the roster.
    ContactEntry merged = *known;
    // The merge starts from the known entry and takes over only the fields listed here, so a new
    // field that the roster owns must be added to this list or its updates are lost.
    merged.sipUri = entry.sipUri;
    merged.subscriptionState = entry.subscriptionState;
    merged.displayInRoster = entry.displayInRoster;
    merged.nickName = entry.nickName;
    merged.groups = entry.groups;
    merged.nameSort = entry.nameSort;
    merged.contactType = entry.contactType;
    entry = std::move(merged);
  }
  takeLongestName(entry);
  mContacts->addOrUpdateContact(entry);
}

void LoginSession::removeContact(const QString& chatId) {
  if (!mHasUserData) return;
  dropRosterContact(chatId);
  saveContacts(true);
  rebuildDisplayContacts();
}

// Removes without saving or signalling. The presence record goes too, so a contact added again
// under this id does not meet the old one. mLongestContactName is not shortened; it only grows
// until initUserData clears it.
void LoginSession::dropRosterContact(const QString& chatId) {
  if (!mHasUserData) return;
  mContacts->removeContact(chatId);
  mPresence.remove(chatId);
}

// The one closing step after a batch of applyRosterContact and dropRosterContact calls.
void LoginSession::settleRosterChanges() {
  if (!mHasUserData) return;
  // The file is written off the main thread: a list of thousands takes
  // longer to write than the main thread may stand still.
  saveContactsInBackground();
  // Each applied change took its part in the longest name already; a walk
  // over the whole list here stalled the main thread.
  mDisplay->setSortByStatus(mSettings.boolValue(keys::kSortContactsByStatus, true));
  // Does not mark everybody as changed, unlike syncPresenceToContact, so the synchronisation can
  // keep to the ids noted since the last one.
  syncChangedPresence(false);
}

void LoginSession::addContacts(const QList<ContactEntry>& entries) {
  if (!mHasUserData) return;
  for (const ContactEntry& entry : entries) {
    if (CJabberID::Make(entry.jabberId).IsValid()) addContactToList(prepared(entry));
  }
  saveContacts(false);
  syncPresenceToContact(false);
  emit contactsChanged();
}

// Nothing is saved: the contacts file is a list of contact entries, and a group without contacts
// has no place in it.
void LoginSession::addGroup(const QString& name) {
  if (!mHasUserData) return;
  mContacts->addGroup(name);
  syncPresenceToContact(false);
  emit contactsChanged();
}

void LoginSession::removeGroup(const QString& name) {
  if (!mHasUserData) return;
  mContacts->removeGroup(name);
  saveContacts(true);
  rebuildDisplayContacts();
}

void LoginSession::updateContactForViaProfile(const QString& chatId) {
  const ContactEntry* entry = mContacts->findContact(chatId);
  if (!entry) return;
  const QString name = displayNameForContact(*entry).value_or(QString());
  // A name that differs only in case counts as unchanged: with "ann" held, "Ann" causes neither an
  // update nor a save.
  if (entry->nameSort.compare(name, Qt::CaseInsensitive) != 0) {
    mContacts->updateContact(chatId, [&name](ContactEntry& e) { e.nameSort = name; });
    saveContacts(false);
  }
  // Looked up again because the update above may have replaced or moved the entry that the first
  // pointer refers to.
  if (const ContactEntry* now = mContacts->findContact(chatId)) updateLongestContactName(*now);
}

// Writes on the calling thread and returns only when the store call is done. The guard comes
// before the signal too, so notify has no effect while XMPP is not registered.
void LoginSession::saveContacts(bool notify) {
  if (!mXmppClientRegistered || !mHasUserData) return;
  // A background write still under way must not land after this one.
  cancelContactsCopy();
  mSaves.waitForDone();
  QCborArray array;
  for (const ContactEntry& entry : mContacts->contacts()) array.append(entry.toCbor());
  store(kContactsFile, array);
  if (notify) emit contactsChanged();
}

void LoginSession::saveContactsInBackground() {
  if (!mXmppClientRegistered || !mHasUserData || storeUser().isEmpty()) return;
  if (mCopyTimer.isActive()) {
    // However many requests arrive during a copy, they lead to one more copy after it: three calls
    // now still mean a single extra write.
    mCopyAgain = true;
  } else {
    beginContactsCopy();
    mCopyTimer.start();
  }
  // Sent when the model has changed, before anything is written; listeners must read the contacts
  // from the session, not from the file.
  emit contactsChanged();
}

void LoginSession::dropContactsCopy() {
  mCopyRestart = false;
  mCopyGroup = 0;
  mCopyRow = 0;
  // Thousands of copied entries are freed on the writer's thread.
  if (mCopied.capacity() > 0 || mCopiedIds.capacity() > 0) {
    mSaves.start([copied = std::exchange(mCopied, {}), ids = std::exchange(mCopiedIds, {})] {});
  }
}

// Leaves the timer alone, as it serves both a new copy, started by saveContactsInBackground, and a
// restart in the middle of a running one.
void LoginSession::beginContactsCopy() {
  dropContactsCopy();
  // Grown as it goes, the list would move every entry copied so far.
  mCopied.reserve(mContacts->contactCount());
  mCopiedIds.reserve(mContacts->contactCount());
}

void LoginSession::copyContactsSlice() {
  // The copy walks the list's rows a slice at a time: even taking the ids of
  // thousands of contacts at once stalled the main thread. Rows that moved
  // meanwhile could be missed or met twice, so such a copy starts again.
  if (mCopyRestart) beginContactsCopy();
  QElapsedTimer spent;
  spent.start();
  // The time is checked before each row, so a slice overruns by one step at most; mCopyGroup and
  // mCopyRow keep the place for the next slice.
  while (mCopyGroup < mContacts->groupCount() && spent.elapsed() < kCopySliceMs) {
    const QModelIndex group = mContacts->index(mCopyGroup, 0);
    // Also steps over groups without contacts. With groups of 2, 0 and 1 contacts, the position
    // goes (0,0), (0,1), (0,2), (1,0), (2,0), (2,1), and the copy ends at group 3.
    if (mCopyRow >= mContacts->rowCount(group)) {
      ++mCopyGroup;
      mCopyRow = 0;
      continue;
    }
    // The row advances even when no entry is found there; otherwise the walk would stay on that
    // row.
    const ContactEntry* entry = mContacts->contactAt(mContacts->index(mCopyRow++, 0, group));
    // A contact in several groups is stored once.
    if (entry && !mCopiedIds.contains(entry->jabberId)) {
      mCopiedIds.insert(entry->jabberId);
      mCopied.append(*entry);
    }
  }
  if (mCopyGroup < mContacts->groupCount()) return;
  // Stopped before the restart at the end: saveContactsInBackground takes an active timer as a
  // copy under way and would only set mCopyAgain again.
  mCopyTimer.stop();
  const QList<ContactEntry> contacts = std::exchange(mCopied, {});
  // The ids are not needed for writing; they travel with the job only to be freed on the writer's
  // thread.
  QSet<QString> ids = std::exchange(mCopiedIds, {});
  // Checked again because registration or the user name may have changed since the copy began.
  if (mXmppClientRegistered && mHasUserData && !storeUser().isEmpty()) {
    // One writer at a time, in order, so an older list never lands last.
    mSaves.start([store = mStore, user = storeUser(), contacts, ids = std::move(ids)] {
      QCborArray array;
      for (const ContactEntry& entry : contacts) array.append(entry.toCbor());
      store.write(user, QString::fromLatin1(kContactsFile), array);
    });
  }
  // The flag is cleared before the new copy starts, so one request is not answered twice.
  if (std::exchange(mCopyAgain, false)) saveContactsInBackground();
}

// Drops a waiting repeat as well: the caller, saveContacts, is about to write the complete current
// list. Jobs already handed to the pool are not stopped here.
void LoginSession::cancelContactsCopy() {
  mCopyTimer.stop();
  dropContactsCopy();
  mCopyAgain = false;
}

void LoginSession::takeLongestName(const ContactEntry& entry) {
  // Only a strictly longer name replaces the held one, so the first of equal length stays. The
  // cheap length test comes first and spares the proxy's filter for the other entries.
  if (entry.nameSort.size() > mLongestContactName.size() && mDisplay->shouldDisplayContact(entry)) {
    mLongestContactName = entry.nameSort;
  }
}

// Unlike takeLongestName, this works the name out afresh and does not ask whether the contact is
// displayed.
void LoginSession::updateLongestContactName(const ContactEntry& entry) {
  const QString name = displayNameForContact(entry).value_or(QString());
  if (name.size() > mLongestContactName.size()) mLongestContactName = name;
}

void LoginSession::rebuildDisplayContacts() {
  // The proxy sorts and filters each change as it comes (dynamic sort);
  // sorting the whole list again took longer than a frame with thousands
  // of contacts. The longest name is taken from the names the entries hold.
  mDisplay->setSortByStatus(mSettings.boolValue(keys::kSortContactsByStatus, true));
  mContacts->forEachContact([this](const ContactEntry& entry) { takeLongestName(entry); });
}

QStringList LoginSession::displayContactsUserIds() const { return mDisplay->displayedChatIds(); }

const ContactEntry* LoginSession::findContactByJabberId(const QString& chatId) const {
  return mContacts->findContact(chatId);
}

bool LoginSession::isContactOnline(const QString& chatId) const {
  const ContactEntry* contact = findContactByJabberId(chatId);
  // A contact whose status is not set counts as not online.
  return contact && contact->statusSort && *contact->statusSort != ContactPresence::Offline;
}

std::optional<SecondaryAccount> LoginSession::secondaryAccount() const {
  if (!mSecondaryUserName || !mSecondaryServer) return std::nullopt;
  return SecondaryAccount{*mSecondaryUserName, *mSecondaryServer};
}

QString LoginSession::currentCallContactName() const {
  const ContactEntry* contact = findContactForCurrentCall();
  return contact ? displayNameForContact(*contact).value_or(QString()) : QString();
}

bool LoginSession::currentCallPeerIsContact() const {
  const ContactEntry* contact = findContactForCurrentCall();
  return contact && !contact->jabberId.isEmpty() && findContactByJabberId(contact->jabberId);
}

bool LoginSession::isSmsChatId(const QString& chatId) const {
  const std::optional<ParsedUserId> id = ContactNames::parseUserId(chatId);
  // Both domains must be non-empty, so without a configured gateway no chat id counts as SMS.
  return id && !id->domain.isEmpty() && !mDomains.smsGatewayDomain.isEmpty() &&
         id->domain.compare(mDomains.smsGatewayDomain, Qt::CaseInsensitive) == 0;
}

QStringList LoginSession::contactGroupNames() const { return mContacts->groupNames(); }

const ContactEntry* LoginSession::findContactByNameOrNumber(const QString& text) const {
  if (text.isEmpty()) return nullptr;
  const QChar first = text.front();
  // A leading plus sign or digit makes the text a phone number, compared with the profile's home
  // and mobile numbers; other text is compared with the chat id and the profile's sip entry.
  const bool byNumber = first == u'+' || first.isDigit();
  QString key = byNumber ? SIPController::cleanupNumericString(text) : SIPController::cleanupDialNumber(text);
  if (byNumber) {
    // Comparing the last ten characters makes the country code irrelevant: 15550100199 and
    // 5550100199 both give 5550100199. A shorter number is compared whole.
    key = lastTen(key);
  } else if (!key.contains(u'@')) {
    // A bare user name is taken to be on the session's own XMPP domain.
    key = QStringLiteral("%1@%2").arg(key, mXmppDomain.value_or(QString()));
  }
  const QList<ContactEntry> all = mContacts->contacts();
  for (const ContactEntry& entry : all) {
    const QHash<QString, QString> numbers =
        mProfileNumbers ? mProfileNumbers(entry.jabberId) : QHash<QString, QString>();
    if (byNumber) {
      for (const char* kind : {"home", "mobile"}) {
        const QString number = numbers.value(QLatin1String(kind));
        if (!number.isEmpty() && lastTen(SIPController::cleanupNumericString(number)) == key) {
          // The first match in list order wins. It is looked up in the model because entry lives
          // in the local copy of the list, which is gone after the return.
          return mContacts->findContact(entry.jabberId);
        }
      }
    } else if (entry.jabberId.compare(key, Qt::CaseInsensitive) == 0 ||
               numbers.value(QStringLiteral("sip")).compare(key, Qt::CaseInsensitive) == 0) {
      return mContacts->findContact(entry.jabberId);
    }
  }
  return nullptr;
}

const ContactEntry* LoginSession::findContactForCurrentCall() const {
  // A chat id on the call decides alone: if it is not a contact, the number is not tried.
  if (const std::optional<QString> chatId = callJabberId()) return mContacts->findContact(*chatId);
  return findContactByNameOrNumber(mCallNumber.value_or(QString()));
}

void LoginSession::setSystemEntryRule(std::function<bool(const QString&)> rule) {
  mDisplay->setSystemEntryRule(std::move(rule));
}

// Hands over the changes since the last call and forgets them, so a second call in a row reports
// nothing. A true result means that everybody is due, whatever the ids say.
bool LoginSession::takeChangedPresence(QSet<QString>* ids) {
  const bool all = mPresenceAllChanged;
  mPresenceAllChanged = false;
  if (ids) ids->swap(mPresenceChanged);
  // After the swap this empties whatever the caller's set held before; with a null ids it discards
  // the noted changes.
  mPresenceChanged.clear();
  return all;
}

void LoginSession::syncPresenceToContact(bool notify) {
  mPresenceAllChanged = true;
  syncChangedPresence(notify);
}

void LoginSession::syncChangedPresence(bool notify) {
  if (mPresenceSync) {
    mPresenceSync(notify);
  } else {
    // Without a synchronisation handler the sort setting and the longest name are still refreshed,
    // and the noted changes stay until taken.
    rebuildDisplayContacts();
  }
}

// ---- history ----

CallHistory::SmsContext LoginSession::smsContext() const {
  CallHistory::SmsContext context;
  context.xmppDomain = mXmppDomain.value_or(QString());
  // The chat id is tried before the number, and an empty name means that no contact was found. The
  // function refers to this session, so the context must not outlive it.
  context.displayName = [this](const CallListItem& sms) -> QString {
    if (const ContactEntry* contact = mContacts->findContact(sms.smsToJid)) {
      return displayNameForContact(*contact).value_or(QString());
    }
    if (const ContactEntry* contact = findContactByNameOrNumber(sms.smsToNumber)) {
      return displayNameForContact(*contact).value_or(QString());
    }
    return {};
  };
  return context;
}

// The models hold the lists they were last given and are filled only by setItems, so a change to
// mHistory shows after this call, not before.
void LoginSession::refreshCallModels() {
  mCallListModel->setItems(mHistory.callList());
  mDialedModel->setItems(mHistory.dialedCallList());
  mReceivedModel->setItems(mHistory.receivedCallList());
  mMissedModel->setItems(mHistory.missedCallList());
  mConnectedModel->setItems(mHistory.connectedUserCallList());
  mSmsModel->setItems(mHistory.smsHistoryList());
}

void LoginSession::rebuildConnectedUserCallList() {
  mHistory.buildConnectedUserCallList(mCallNumber.value_or(QString()));
  mConnectedModel->setItems(mHistory.connectedUserCallList());
}

void LoginSession::updateCallList(const QList<QVariantMap>& downloaded) {
  if (!mHasUserData) return;
  QList<CallListItem> items;
  items.reserve(downloaded.size());
  for (const QVariantMap& record : downloaded) items.append(CallListItem::fromRecord(record));
  mHistory.updateCallList(items);
  // Rebuilt before the refresh, so that the connected model gets the list made from the new calls.
  rebuildConnectedUserCallList();
  refreshCallModels();
  saveCallHistory(true);
}

void LoginSession::updateSmsHistory(const QList<QVariantMap>& downloaded) {
  if (!mHasUserData) return;
  QList<CallListItem> items;
  items.reserve(downloaded.size());
  for (const QVariantMap& record : downloaded) items.append(CallListItem::fromRecord(record));
  mHistory.updateSmsHistory(items, smsContext());
  mSmsModel->setItems(mHistory.smsHistoryList());
  // The All list shows the SMS beside the calls.
  syncSmsList();
}

void LoginSession::syncSmsList() {
  mHistory.syncSmsList();
  refreshCallModels();
}

// Nothing is removed until the answer comes: the request goes out with the items, and the answer
// gives one list of flags, which applyDeletions receives together with those same items.
void LoginSession::deleteCalls(const QList<CallListItem>& items) {
  if (!mHasUserData || items.isEmpty()) return;
  if (!mDeleteCalls) {
    qCWarning(lcHistory) << "no delete request wired: nothing deleted";
    return;
  }
  QPointer<LoginSession> self(this);
  // A reload during the request raises the epoch twice, once for the unload and once for the init:
  // asked at 4, answered at 6, and the answer is dropped.
  const quint64 epoch = mUserDataEpoch;
  mDeleteCalls(items, [self, epoch, items](const QList<bool>& deleted) {
    // The answer belongs to the user data it was asked for.
    if (!self || self->mUserDataEpoch != epoch) {
      qCInfo(lcHistory) << "call deletion answered after the user data changed: dropped";
      return;
    }
    self->mHistory.applyDeletions(items, deleted);
    self->rebuildConnectedUserCallList();
    self->refreshCallModels();
    self->saveCallHistory(true);
  });
}

void LoginSession::saveCallHistory(bool notify) {
  if (!mHasUserData) return;
  QCborArray items;
  for (const CallListItem& item : mHistory.callList()) items.append(item.toCbor());
  QCborMap map;
  map.insert(kItemsKey, items);
  // An invalid date is left out, which loadUserData reads back as no date.
  if (mHistory.mostRecentCallListDate().isValid()) {
    map.insert(kMostRecentKey, QCborValue(mHistory.mostRecentCallListDate().toUTC()));
  }
  store(kCallListFile, map);
  // Sent even when store wrote nothing for want of a SIP user name, since the list in memory is
  // what changed.
  if (notify) emit callListChanged();
}

QString LoginSession::ownFullName() const { return ContactNames::fullNameForProfile(mProfile).value_or(QString()); }

}  // namespace velto
