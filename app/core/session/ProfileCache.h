#pragma once

#include "app/core/rules/ProfileObject.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QLoggingCategory>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

#include "app/core/services/CJabberID.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/ProfileRequestQueue.h"
#include "app/core/session/UserDataStore.h"

namespace velto {

class LoginSession;
class RequestRunner;

Q_DECLARE_LOGGING_CATEGORY(lcProfiles)  // "velto.profiles"

// Other users' profiles for the windows: each user's downloaded profile and,
// merged with it, the logged-in user's own notes on that user (the shadow
// profile). Lookups answer from memory at once, else from one CBOR file per
// user under $XDG_CACHE_HOME/velto5/profiles/<escaped network name>/ (folders
// 0700, files 0600, written whole through QSaveFile). A missing or day-old
// entry is queued for download on the runner's profile lane; the answer comes
// later as a profile pair through the contact update queue (HandleProfileUpdate).
//
// Downloads are coalesced by chat id and bounded (ProfileRequestQueue): an id
// waits once, whatever asks for it, until its answer arrives or, after its
// request went out, until the answer deadline passes; a few are asked at a
// time, the contacts the views show first. A file holds its chat id: two ids
// that share a file name ("a/b", "a_b") never read each other's profile.
//
// One per login (the session begin makes it). Main thread only.
class ProfileCache : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;
  enum class Kind { Profile = 0, Shadow = 1, Display = 2 };

  struct Options {
    // Empty: $XDG_CACHE_HOME/velto5/profiles.
    QString root;
    ContactDomains domains;
    Clock now;  // UTC; the system clock when empty
    // How long a sent download may wait for its answer.
    std::chrono::seconds answerDeadline{60};
  };

  static constexpr qint64 kRefreshAfterSeconds = 86400;
  static constexpr qint64 kAvatarRefreshAfterSeconds = 10;
  static constexpr int kExpiryCheckMs = 5000;

  // `session` and `runner` must outlive the cache. The folder is the one of
  // the session's network name at this time.
  ProfileCache(LoginSession& session, RequestRunner& runner, Options options, QObject* parent = nullptr);
  ~ProfileCache() override;

  // Lookups: nothing for no id, an unknown id (then queued) or a missing kind.
  std::optional<QVariantMap> displayProfileForUserId(const QString& chatId) { return fetch(chatId, Kind::Display); }
  std::optional<QVariantMap> profileForUserId(const QString& chatId) { return fetch(chatId, Kind::Profile); }
  std::optional<QVariantMap> shadowProfileForUserId(const QString& chatId) { return fetch(chatId, Kind::Shadow); }
  std::optional<QVariantMap> fetchProfileForUserId(const QString& chatId, int type);
  // Whether the display profile is a system entry. The contact list's sort
  // asks at each comparison: a profile in memory answers from a table kept
  // beside it, without a lookup's refresh; an unknown id is looked up.
  bool isSystemEntry(const QString& chatId);
  // The display profile as a value; nothing as for displayProfileForUserId.
  std::optional<ProfileObject> profileObjectForUserId(const QString& chatId) {
    const std::optional<QVariantMap> profile = displayProfileForUserId(chatId);
    if (!profile) return std::nullopt;
    return ProfileObject::fromProfile(*profile);
  }

  void refreshProfileForUserId(const QString& chatId) { queueProfileForDownload(chatId); }
  // Stores a pair {"profile", "shadowProfile", "store_date"} under its
  // profile's "jabber_id", in memory and in its file.
  void SaveProfilePair(const QVariantMap& pair);
  // An SMS recipient's contact ({"jabber_id", "sms_info": {"sms_number"}}):
  // a pseudo-profile in memory that never ages and is never downloaded.
  void AddSMSProfile(const QVariantMap& contact);
  static QVariantMap mergeProfile(const std::optional<QVariantMap>& profile,
                                  const std::optional<QVariantMap>& shadowProfile);
  // The avatar hash a contact announced with its presence.
  void processAvatarSha1Hash(const QString& hash, const QString& chatId);
  // A profile pair {"profile", "shadowProfile"} that arrived (main thread).
  void HandleProfileUpdate(const QVariantMap& info);
  // A request the facade answered with an error and no id: logged; the
  // download it belonged to ends by its deadline.
  void noteFailedRequest(const QString& error);
  // The contacts the views show now: their downloads go first.
  void setVisibleContacts(const QStringList& chatIds);
  // The session ended: no download waits or is asked any more.
  void clearDownloads();

  // Whether a profile in memory other than `chatId`'s shows a name that
  // looks like `name` (the names of display profiles, as windows show them).
  bool nameLooksLikeAnother(const QString& chatId, QStringView name) const {
    return mShownNames.ambiguous(chatId, name);
  }

  QString cacheDirectoryPath() const;
  QString filePathForUserId(const QString& chatId) const;
  // The file name of an id: "/", newline, return and tab become "_", a
  // leading "." becomes "_"; over-long names end in a hash of the id.
  static QString sanitizeFilename(const QString& chatId);
  // Ids waiting for a download or its answer (expired ones are dropped first).
  QStringList waitingDownloads();
  bool freshProfileAvailable() const { return mFreshProfileAvailable; }
  int downloadsInFlight() const { return mRequests.inFlight(); }

 signals:
  // Another user's profile was stored.
  void profileReceived(const QString& chatId);

 private:
  struct Entry {
    QVariantMap profile;
    std::optional<QVariantMap> shadowProfile;
    QDateTime storeDate;  // invalid: old
  };

  std::optional<QVariantMap> fetch(const QString& chatId, Kind kind);
  Entry* entryFor(const QString& chatId);
  // Keeps `entry` in memory under `chatId`, its shown name noted.
  Entry& keep(const QString& chatId, Entry entry);
  std::optional<Entry> readFile(const QString& chatId) const;
  void writeFile(const QString& chatId, const Entry& entry) const;
  void queueProfileForDownload(const QString& chatId);
  void dropExpiredDownloads();
  void downloadAnswered(const QString& chatId);
  void sendDownloads();
  QDateTime now() const { return mNow(); }

  LoginSession& mSession;
  RequestRunner& mRunner;
  ContactDomains mDomains;
  Clock mNow;
  std::chrono::seconds mAnswerDeadline;
  UserDataStore mStore;
  QString mUserFolderName;  // the network name the folder is named after
  QMap<QString, Entry> mCachedProfiles;  // a tree: see ContactListModel::mByChatId
  LookalikeNames mShownNames;  // of mCachedProfiles' display profiles
  QHash<QString, bool> mSystemEntries;  // each of mCachedProfiles: its display profile's flag
  ProfileRequestQueue mRequests;
  QTimer mExpiry;  // frees the slots of answers that never come
  bool mFreshProfileAvailable = false;
};

}  // namespace velto
