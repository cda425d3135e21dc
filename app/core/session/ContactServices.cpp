/*
 * Builds the parts that serve a login's contacts and connects them to the session and the engine
 * handlers. The session's hooks answer name, number and system-entry questions from the profile
 * cache, and pass presence requests to the update queue, whose handlers call back into the
 * presence sync and the cache. These hooks hold plain pointers to the parts, so the destructor
 * clears them before the members are destroyed.
 */
#include "app/core/session/ContactServices.h"

#include <QPointer>

#include "app/core/services/ContactNames.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

ContactServices::ContactServices(LoginSession& session, RequestRunner& runner, EngineNotificationHandlers& handlers,
                                 Settings& settings, Notifier& notifier, SoundPlayer& sounds,
                                 Options options, QObject* parent)
    : QObject(parent), mSession(session), mHandlers(handlers) {
  // The cache comes first because the directory takes a reference to it. The queue comes last
  // because its handlers point at the cache and the presence sync; as the last member it is also
  // destroyed first.
  mProfiles = std::make_unique<ProfileCache>(session, runner, std::move(options.profiles));
  mDirectory = std::make_unique<SessionContactDirectory>(session, *mProfiles);
  mPresence = std::make_unique<PresenceSync>(session, settings, notifier, sounds, std::move(options.presence));
  ContactUpdateQueue::Handlers queueHandlers;
  queueHandlers.syncPresence = [presence = mPresence.get()](bool notify) { presence->DoSyncPresenceToContact(notify); };
  queueHandlers.profile = [profiles = mProfiles.get()](const QVariantMap& pair) { profiles->HandleProfileUpdate(pair); };
  queueHandlers.session = &session;
  mQueue = std::make_unique<ContactUpdateQueue>(std::move(queueHandlers));

  ProfileCache* profiles = mProfiles.get();
  // No value means there is no profile; a profile without a display name still gives a value, so
  // the caller can tell the two apart.
  session.setDisplayProfileName([profiles](const QString& chatId) -> std::optional<QString> {
    const std::optional<QVariantMap> profile = profiles->displayProfileForUserId(chatId);
    if (!profile) return std::nullopt;
    return ContactNames::displayNameForProfile(profile).value_or(QString(QLatin1String("")));
  });
  // Only numbers that are present get a key, so a missing key means the profile has none of that
  // kind.
  session.setProfileNumbers([profiles](const QString& chatId) {
    QHash<QString, QString> numbers;
    const ProfilePhoneNumbers found = ContactNames::phoneNumbersForProfile(profiles->displayProfileForUserId(chatId));
    if (!found.sip.isEmpty()) numbers.insert(QStringLiteral("sip"), found.sip);
    if (!found.mobile.isEmpty()) numbers.insert(QStringLiteral("mobile"), found.mobile);
    if (!found.home.isEmpty()) numbers.insert(QStringLiteral("home"), found.home);
    return numbers;
  });
  session.setSystemEntryRule([profiles](const QString& chatId) { return profiles->isSystemEntry(chatId); });
  session.setPresenceSyncRequest([queue = mQueue.get()](bool notify) { queue->AddToSyncContactQueue(notify); });
  session.setCallDeleteRequest([&runner, receiver = QPointer<QObject>(this)](
                                   const QList<CallListItem>& items,
                                   std::function<void(const QList<bool>&)> done) {
    // Shared by the work and its completion: the work appends one result per item in order, so
    // position i belongs to items[i].
    auto deleted = std::make_shared<QList<bool>>();
    runner.runSession(
        RequestRunner::Lane::Pool, receiver.data(),
        [items, deleted](EngineWebService& web) {
          for (const CallListItem& item : items)
            deleted->append(web.deleteCallItem(fromVariant(item.toRecord())).success);
          // Success here means only that the loop ran; whether each call was deleted stands in the
          // list.
          RequestResult result;
          result.success = true;
          return result;
        },
        [deleted, done = std::move(done), count = items.size()](const RequestResult& result) {
          // A refused request deleted nothing.
          done(result.refused ? QList<bool>(count, false) : *deleted);
        });
  });
  handlers.setProfileCache(profiles);
  handlers.setUpdateQueue(mQueue.get());
}

ContactServices::~ContactServices() {
  // Timers stop and downloads are cleared before the unhooking, while the queue and the cache
  // still exist.
  mQueue->StopQueueTimers();
  mProfiles->clearDownloads();
  mHandlers.setProfileCache(nullptr);
  mHandlers.setUpdateQueue(nullptr);
  mSession.setDisplayProfileName({});
  mSession.setProfileNumbers({});
  mSession.setSystemEntryRule({});
  mSession.setPresenceSyncRequest({});
  mSession.setCallDeleteRequest({});
}

}  // namespace velto
