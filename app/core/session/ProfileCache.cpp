/*
 * Answers profile lookups from memory, then from a CBOR file per user, and asks for a download
 * when neither has the profile or its date is too old. Lookups pass through fetch, apart from the
 * flags isSystemEntry finds in its table; entryFor finds or reads the entry and keep places it in
 * memory with the tables derived from it. Downloads wait in mRequests, and sendDownloads hands
 * them to the runner as slots come free. The profile itself arrives separately in
 * HandleProfileUpdate, which ends the wait, merges the user's notes, stores the pair and then
 * tells the contact list. Answers, failures and expiries call sendDownloads again, so waiting ids
 * move up.
 */
#include "app/core/session/ProfileCache.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QFile>
#include <QVariantList>

#include "app/core/session/ContactEntry.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "platform/Folders.h"

namespace velto {

Q_LOGGING_CATEGORY(lcProfiles, "velto.profiles")

namespace {

// The first three keys name the parts of an incoming pair and also of the stored file. With
// another spelling, files already on disk would no longer be read properly.
const QString kProfile = QStringLiteral("profile");
const QString kShadow = QStringLiteral("shadowProfile");
const QString kStoreDate = QStringLiteral("store_date");
const QString kJabberId = QStringLiteral("jabber_id");
const QString kChatIdKey = QStringLiteral("chatId");
// Counted in UTF-8 bytes, and leaves room for ".cache" under the 255 bytes that file systems
// commonly allow a name.
constexpr int kMaxFileNameBytes = 200;

bool present(const QVariant& v) { return v.isValid() && !v.isNull(); }

bool nonEmptyText(const QVariant& v) { return present(v) && !v.toString().isEmpty(); }

bool nonEmptyList(const QVariant& v) { return present(v) && !v.toList().isEmpty(); }

// Checks the type first because toMap() turns any unsuitable value into an empty map, and a
// missing profile would then pass for an empty one.
std::optional<QVariantMap> mapOf(const QVariant& v) {
  if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
  return v.toMap();
}

QVariantMap toMap(const QCborValue& v) { return v.toMap().toVariantMap(); }

}  // namespace

// The folder name is read once, here. If the session has no network name it stays empty, and
// readFile and writeFile then do nothing: the cache lives in memory only.
ProfileCache::ProfileCache(LoginSession& session, RequestRunner& runner, Options options, QObject* parent)
    : QObject(parent),
      mSession(session),
      mRunner(runner),
      mDomains(std::move(options.domains)),
      mNow(options.now ? std::move(options.now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      mAnswerDeadline(options.answerDeadline),
      mStore(options.root.isEmpty()
                 ? QFile::decodeName(QByteArray::fromStdString(platform::cacheFolder())) + QStringLiteral("/profiles")
                 : options.root),
      mUserFolderName(session.veltoUserName().value_or(QString())) {
  mExpiry.setInterval(kExpiryCheckMs);
  connect(&mExpiry, &QTimer::timeout, this, &ProfileCache::dropExpiredDownloads);
}

ProfileCache::~ProfileCache() = default;

QString ProfileCache::cacheDirectoryPath() const { return mStore.userFolder(mUserFolderName); }

QString ProfileCache::sanitizeFilename(const QString& chatId) {
  QString name = chatId;
  for (QChar& c : name) {
    if (c == u'/' || c == u'\n' || c == u'\r' || c == u'\t' || c == QChar(0)) c = u'_';
  }
  // Together with the replacement above, "../x" becomes ".._x" and then "_._x", so a name can
  // neither climb out of the folder nor be hidden.
  if (name.startsWith(u'.')) name[0] = u'_';
  if (name.toUtf8().size() > kMaxFileNameBytes) {
    // Hashes the id itself, not the replaced name, so long ids that differ only in replaced
    // characters get different files. The first 50 UTF-16 units take at most 150 bytes, which with
    // "~" and 64 hex digits makes 215 at most.
    const QByteArray hash = QCryptographicHash::hash(chatId.toUtf8(), QCryptographicHash::Sha256).toHex();
    name = name.left(kMaxFileNameBytes / 4) + QLatin1Char('~') + QString::fromLatin1(hash);
  }
  return name;
}

QString ProfileCache::filePathForUserId(const QString& chatId) const {
  const QString folder = cacheDirectoryPath();
  if (folder.isEmpty() || chatId.isEmpty()) return {};
  return folder + QLatin1Char('/') + sanitizeFilename(chatId) + QStringLiteral(".cache");
}

// ---- files ----

std::optional<ProfileCache::Entry> ProfileCache::readFile(const QString& chatId) const {
  if (mUserFolderName.isEmpty()) return std::nullopt;
  const std::optional<QCborValue> stored =
      mStore.read(mUserFolderName, sanitizeFilename(chatId) + QStringLiteral(".cache"));
  if (!stored) return std::nullopt;
  const QCborMap map = stored->toMap();
  // Another id that shares the file name owns this file.
  if (map.value(kChatIdKey).toString() != chatId) {
    qCInfo(lcProfiles).noquote() << "the profile file of" << chatId << "holds another id: not used";
    return std::nullopt;
  }
  if (!map.value(kProfile).isMap()) {
    qCWarning(lcProfiles).noquote() << "the profile file of" << chatId << "holds no profile: not used";
    return std::nullopt;
  }
  Entry entry;
  entry.profile = toMap(map.value(kProfile));
  if (map.value(kShadow).isMap()) entry.shadowProfile = toMap(map.value(kShadow));
  // Without a date the entry's stays invalid, which fetch treats as old, so the profile is used
  // and a new one is asked for.
  if (map.value(kStoreDate).isDateTime()) entry.storeDate = map.value(kStoreDate).toDateTime();
  return entry;
}

void ProfileCache::writeFile(const QString& chatId, const Entry& entry) const {
  if (mUserFolderName.isEmpty()) return;
  QCborMap map;
  map.insert(kChatIdKey, chatId);
  map.insert(kProfile, QCborMap::fromVariantMap(entry.profile));
  // Left out when there are no notes, so that reading the file gives no shadow profile again
  // rather than an empty one.
  if (entry.shadowProfile) map.insert(kShadow, QCborMap::fromVariantMap(*entry.shadowProfile));
  if (entry.storeDate.isValid()) map.insert(kStoreDate, QCborValue(entry.storeDate.toUTC()));
  // A failed write is logged by the store; the memory entry stays.
  mStore.write(mUserFolderName, sanitizeFilename(chatId) + QStringLiteral(".cache"), map);
}

// ---- lookups ----

ProfileCache::Entry* ProfileCache::entryFor(const QString& chatId) {
  auto it = mCachedProfiles.find(chatId);
  if (it != mCachedProfiles.end()) return &*it;
  // The first lookup of an id reads the disk on the calling thread; what it finds is kept, so
  // later ones stay in memory.
  std::optional<Entry> read = readFile(chatId);
  if (!read) return nullptr;
  return &keep(chatId, std::move(*read));
}

// Entries go into mCachedProfiles only through here. The name and system-entry tables are filled
// from the same display profile, and an insert elsewhere would leave nameLooksLikeAnother and
// isSystemEntry with old answers.
ProfileCache::Entry& ProfileCache::keep(const QString& chatId, Entry entry) {
  // The name of the display profile, as fetch(Kind::Display) gives it. A
  // placeholder names nobody: a flood of new contacts adds none.
  const QVariantMap& shown = entry.shadowProfile ? *entry.shadowProfile : entry.profile;
  const QString name = ContactNames::displayNameForProfile(shown).value_or(QString());
  // A newer profile may have lost its name, so the one noted before has to go.
  if (name.isEmpty()) mShownNames.remove(chatId);
  else mShownNames.add(chatId, name);
  mSystemEntries.insert(chatId, ContactUtils::IsSystemEntry(shown));
  // The move comes last, since "shown" refers into the entry.
  return *mCachedProfiles.insert(chatId, std::move(entry));
}

std::optional<QVariantMap> ProfileCache::fetchProfileForUserId(const QString& chatId, int type) {
  // Only 0 to 2 are values of Kind; the cast below relies on it.
  if (type < 0 || type > 2) return std::nullopt;
  return fetch(chatId, Kind(type));
}

bool ProfileCache::isSystemEntry(const QString& chatId) {
  const auto known = mSystemEntries.constFind(chatId);
  if (known != mSystemEntries.constEnd()) return *known;
  // For a non-empty id the lookup leaves a profile or a placeholder in memory, so the next
  // question is answered from the table.
  return ContactUtils::IsSystemEntry(displayProfileForUserId(chatId));
}

std::optional<QVariantMap> ProfileCache::fetch(const QString& chatId, Kind kind) {
  if (chatId.isEmpty()) return std::nullopt;
  Entry* entry = entryFor(chatId);
  if (!entry) {
    // A placeholder answers later lookups within the day; nothing on disk.
    keep(chatId, Entry{QVariantMap{{kJabberId, chatId}}, std::nullopt, now()});
    queueProfileForDownload(chatId);
    // Only this first lookup gives nothing. The next one for the profile or display kind gets the
    // placeholder, a map with just the "jabber_id", until the download arrives.
    return std::nullopt;
  }
  if (!entry->storeDate.isValid() || entry->storeDate.secsTo(now()) > kRefreshAfterSeconds) {
    // Stops every further lookup from asking again. If no answer comes, the old date in the file
    // makes the next login ask anew.
    entry->storeDate = now();  // in memory only: the file keeps its date
    queueProfileForDownload(chatId);
  }
  switch (kind) {
    case Kind::Profile: return entry->profile;
    case Kind::Shadow: return entry->shadowProfile;
    // HandleProfileUpdate stores the shadow profile already merged with the downloaded one, so it
    // can stand alone here.
    case Kind::Display: return entry->shadowProfile ? entry->shadowProfile : entry->profile;
  }
  return std::nullopt;
}

// ---- downloads ----

void ProfileCache::dropExpiredDownloads() {
  const QStringList gone = mRequests.expire(now());
  for (const QString& chatId : gone) qCInfo(lcProfiles).noquote() << "no profile of" << chatId << "came by its deadline";
  if (!gone.isEmpty()) sendDownloads();
}

QStringList ProfileCache::waitingDownloads() {
  dropExpiredDownloads();
  return mRequests.ids();
}

void ProfileCache::queueProfileForDownload(const QString& chatId) {
  // Contacts of the SMS domain are not downloaded; AddSMSProfile supplies their profile.
  if (chatId.isEmpty() || CJabberID::Make(chatId).IsSmsDomain(mDomains)) return;
  // An id whose deadline has passed can then be asked for again now, without waiting for the next
  // timer check.
  dropExpiredDownloads();
  if (mRequests.ask(chatId)) sendDownloads();
}

void ProfileCache::sendDownloads() {
  while (std::optional<QString> next = mRequests.take()) {
    const QString chatId = *next;
    // Success in the result means only that the request went out; the profile comes later through
    // HandleProfileUpdate.
    const bool queued = mRunner.runSession(
        RequestRunner::Lane::ProfileDownloads, this,
        [chatId](EngineMessaging& messaging) { return RequestResult::from(messaging.downloadProfile(chatId)); },
        [this, chatId](const RequestResult& result) {
          // The profile can arrive before this result. Marking the id as sent now would set a
          // deadline for an answer already received.
          if (!mRequests.contains(chatId)) return;  // answered already
          if (!result.success) {
            qCInfo(lcProfiles).noquote() << "profile download of" << chatId << "refused:" << result.error;
            mRequests.refused(chatId);
          } else {
            // The deadline counts from here, not from the time of queueing. With the defaults a
            // slot is freed at the first check after 60 s, and checks are 5 s apart.
            mRequests.sent(chatId, now().addSecs(mAnswerDeadline.count()));
          }
          sendDownloads();
        });
    // The runner did not take the request. Without the break the loop would go on to take and
    // refuse the ids still waiting.
    if (!queued) {
      mRequests.refused(chatId);
      break;
    }
  }
  // Started only when idle: start() on a running timer begins its interval anew, and a steady flow
  // of requests would keep putting off the expiry check.
  if (mRequests.inFlight() > 0 && !mExpiry.isActive()) mExpiry.start();
  if (mRequests.inFlight() == 0) mExpiry.stop();
}

void ProfileCache::downloadAnswered(const QString& chatId) {
  mRequests.answered(chatId);
  sendDownloads();
}

void ProfileCache::noteFailedRequest(const QString& error) {
  qCInfo(lcProfiles).noquote() << "a profile request failed:" << error;
  mRequests.failedOne();
  sendDownloads();
}

void ProfileCache::setVisibleContacts(const QStringList& chatIds) { mRequests.setVisible(chatIds); }

void ProfileCache::clearDownloads() {
  mRequests.clear();
  mExpiry.stop();
}

// ---- changes ----

void ProfileCache::SaveProfilePair(const QVariantMap& pair) {
  const std::optional<QVariantMap> profile = mapOf(pair.value(kProfile));
  if (!profile) return;
  const QString chatId = profile->value(kJabberId).toString();
  if (chatId.isEmpty()) return;
  Entry entry;
  entry.profile = *profile;
  entry.shadowProfile = mapOf(pair.value(kShadow));
  // A pair without a date gets an invalid one, and the next lookup asks for a download.
  entry.storeDate = pair.value(kStoreDate).toDateTime();
  // Written before keep, which takes the entry over.
  writeFile(chatId, entry);
  keep(chatId, std::move(entry));
}

// Goes through keep alone, so no file is written. The date in 9999 makes the age negative in
// fetch, which therefore never finds it old. Type 2 is the one mergeProfile gives the mobile
// number.
void ProfileCache::AddSMSProfile(const QVariantMap& contact) {
  const QString chatId = contact.value(kJabberId).toString();
  if (chatId.isEmpty()) return;
  const QString number = contact.value(QStringLiteral("sms_info")).toMap().value(QStringLiteral("sms_number")).toString();
  QVariantMap profile{{kJabberId, chatId}};
  profile.insert(QStringLiteral("telephoneList"),
                 QVariantList{QVariantMap{{QStringLiteral("number"), number}, {QStringLiteral("type"), 2}}});
  // Never ages: the far future.
  keep(chatId, Entry{profile, std::nullopt, QDateTime(QDate(9999, 12, 31), QTime(0, 0), Qt::UTC)});
}

// Chooses for each field, or group of fields, whether the notes or the profile supply it. Without
// a profile the notes are returned as they are.
QVariantMap ProfileCache::mergeProfile(const std::optional<QVariantMap>& profile,
                                       const std::optional<QVariantMap>& shadowProfile) {
  if (!profile) return shadowProfile.value_or(QVariantMap());
  const QVariantMap shadow = shadowProfile.value_or(QVariantMap());
  QVariantMap merged;
  auto take = [&merged](const QString& key, const QVariantMap& from) {
    // A key the chosen side lacks is left out of the result; there is no second try on the other
    // side.
    if (present(from.value(key))) merged.insert(key, from.value(key));
  };
  for (const char* key : {"jabber_id", "utcOffset", "birthday", "description", "url", "language"}) {
    const QString k = QLatin1String(key);
    take(k, nonEmptyText(shadow.value(k)) ? shadow : *profile);
  }
  for (const char* key : {"gender", "system_entry"}) {
    const QString k = QLatin1String(key);
    // Presence decides here, not text, so a value of 0 or false in the notes still wins over the
    // profile's.
    take(k, present(shadow.value(k)) ? shadow : *profile);
  }
  // The own notes' e-mail addresses when they have any, else the profile's.
  const QString email = QStringLiteral("emailList");
  take(email, nonEmptyList(shadow.value(email)) ? shadow : *profile);

  // A first or last name in the notes switches all five name fields to the notes, so the two names
  // never mix: notes with only "Ann" over a profile "Anna Lee" give "Ann" with no last name. A
  // nickname alone does not switch them.
  const bool shadowNames = nonEmptyText(shadow.value(QStringLiteral("first_name"))) ||
                           nonEmptyText(shadow.value(QStringLiteral("last_name")));
  for (const char* key : {"first_name", "middle_name", "last_name", "full_name", "nick_name"}) {
    take(QLatin1String(key), shadowNames ? shadow : *profile);
  }

  const bool shadowAddress = !ContactNames::addressForProfile(shadow).isEmpty();
  take(QStringLiteral("addressList"), shadowAddress ? shadow : *profile);

  const ProfilePhoneNumbers shadowNumbers = ContactNames::phoneNumbersForProfile(shadow);
  const ProfilePhoneNumbers profileNumbers = ContactNames::phoneNumbersForProfile(*profile);
  // An entry of a kind with an empty number in the notes removes that kind.
  auto removedInShadow = [&shadow](int type) {
    for (const QVariant& v : shadow.value(QStringLiteral("telephoneList")).toList()) {
      const QVariantMap t = v.toMap();
      // An entry without a type counts as type 0, home.
      if (t.value(QStringLiteral("type"), 0).toInt() == type && t.value(QStringLiteral("number")).toString().isEmpty()) {
        return true;
      }
    }
    return false;
  };
  QVariantList phones;
  for (const auto& [field, type] : {std::pair{&ProfilePhoneNumbers::sip, 8}, std::pair{&ProfilePhoneNumbers::home, 0},
                                    std::pair{&ProfilePhoneNumbers::mobile, 2}}) {
    QString number = shadowNumbers.*field;
    // With an empty number of type 2 in the notes, the profile's mobile number is not brought
    // back; with no such entry, it fills the gap.
    if (number.isEmpty() && !removedInShadow(type)) number = profileNumbers.*field;
    if (!number.isEmpty()) phones.append(QVariantMap{{QStringLiteral("number"), number}, {QStringLiteral("type"), type}});
  }
  if (!phones.isEmpty()) merged.insert(QStringLiteral("telephoneList"), phones);

  // The picture, its type, hash and visibility come from one side, since a hash from the other
  // would not match the picture.
  const bool shadowAvatar = !shadow.value(QStringLiteral("avatar_binvalue")).toByteArray().isEmpty();
  for (const char* key : {"avatar_binvalue", "avatar_type", "avatar_sha1", "avatar_visibility"}) {
    take(QLatin1String(key), shadowAvatar ? shadow : *profile);
  }
  return merged;
}

void ProfileCache::processAvatarSha1Hash(const QString& hash, const QString& chatId) {
  if (hash.isEmpty()) return;
  auto it = mCachedProfiles.find(chatId);
  if (it == mCachedProfiles.end()) return;
  // Compared with the downloaded profile and not the merged one, whose picture and hash may come
  // from the user's own notes.
  if (it->profile.value(QStringLiteral("avatar_sha1")).toString() == hash) {
    mFreshProfileAvailable = false;
    return;
  }
  // A differing hash asks for a download only when the entry is more than 10 s old, so repeated
  // announcements right after a download or placeholder do not ask again. An entry without a valid
  // date is left to fetch, which queues it.
  if (it->storeDate.isValid() && it->storeDate.secsTo(now()) > kAvatarRefreshAfterSeconds) {
    queueProfileForDownload(chatId);
  }
}

void ProfileCache::HandleProfileUpdate(const QVariantMap& info) {
  const std::optional<QVariantMap> profile = mapOf(info.value(kProfile));
  if (!profile) {
    qCInfo(lcProfiles) << "a profile update without a profile: ignored";
    return;
  }
  const QString chatId = profile->value(kJabberId).toString();
  const std::optional<QString> own = mSession.jabberId();
  if (chatId.isEmpty() || !own) {
    qCInfo(lcProfiles) << "a profile without a chat id, or no session: ignored";
    return;
  }
  // Comes before the check for the own profile, so that a download of the own id also gives its
  // slot back.
  downloadAnswered(chatId);
  if (chatId.compare(*own, Qt::CaseInsensitive) == 0) {
    // The own profile belongs to the session, not to this cache.
    mSession.updateProfile(*profile);
    return;
  }
  // The age counts from the arrival here; a date in the incoming info is not used.
  QVariantMap pair{{kProfile, *profile}, {kStoreDate, now()}};
  if (const std::optional<QVariantMap> shadow = mapOf(info.value(kShadow))) {
    pair.insert(kShadow, mergeProfile(profile, shadow));
  }
  // Stored before the signal and the contact update, so whoever looks the profile up from there
  // gets the new one.
  SaveProfilePair(pair);
  emit profileReceived(chatId);
  if (mSession.findContactByJabberId(chatId)) {
    // Stays set until processAvatarSha1Hash meets an announced hash equal to the one in a cached
    // profile.
    mFreshProfileAvailable = true;
    mSession.updateContactForViaProfile(chatId);
    emit mSession.contactsChanged();
  }
}

}  // namespace velto
