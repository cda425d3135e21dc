#include "app/core/session/PresenceSync.h"

#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "engine/core/KorvaneEventTypes.h"
#include "app/core/services/Settings.h"

namespace velto {

using korvane::KORV_PRESENCE_STATE;

namespace {

constexpr qint64 kQuietSeconds = 10;

// What a presence state does to a contact entry.
struct Mapping {
  ContactPresence noChangeState;
  ContactPresence state;
  ContactPresence statusSort;
  bool keepsNote;
  ContactPresence chatStatus;  // what an open chat is told (the offline one is never told)
  Notice::Kind notice;
  bool noticeNote;  // the notice carries the record's note
};

// `presence` is the engine's number of the report.
Mapping mappingFor(KORV_PRESENCE_STATE presence) {
  using enum ContactPresence;
  switch (presence) {
    case korvane::KORVPS_OFFLINE: return {Offline, Offline, Offline, false, Offline, Notice::Kind::ContactWentOffline, false};
    case korvane::KORVPS_ONLINE:
    case korvane::KORVPS_CHAT:
      return {Available, Available, Available, true, Available, Notice::Kind::ContactBecomesAvailable, true};
    case korvane::KORVPS_AWAY:
    case korvane::KORVPS_EXTENDED_AWAY: return {Away, Away, Away, true, Away, Notice::Kind::ContactWentAway, true};
    case korvane::KORVPS_DO_NOT_DISTURB:
      return {DoNotDisturb, DoNotDisturb, Away, false, DoNotDisturb, Notice::Kind::ContactIsDND, false};
    case korvane::KORVPS_IDLE: return {Idle, Idle, Idle, false, Idle, Notice::Kind::ContactWentIdle, false};
    default: return {OnThePhone, OnThePhone, Available, true, OnThePhone, Notice::Kind::ContactIsOnThePhone, false};
  }
}

}  // namespace

PresenceSync::PresenceSync(LoginSession& session, Settings& settings, Notifier& notifier,
                           SoundPlayer& sounds, Options options, QObject* parent)
    : QObject(parent),
      mSession(session),
      mSettings(settings),
      mNotifier(notifier),
      mSounds(sounds),
      mNow(options.now ? std::move(options.now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      mNoticeImage(std::move(options.noticeImage)) {}

void PresenceSync::DoSyncPresenceToContact(bool notify) {
  bool changed = false;
  bool cameOnline = false;
  bool wentOffline = false;
  const QDateTime now = mNow();
  const QDateTime start = mSession.startSessionTime();
  const bool showNotices =
      mSettings.boolValue(keys::kUseGrowl, true) && start.isValid() && start.secsTo(now) > kQuietSeconds;
  ContactListModel& model = mSession.contactModel();
  const QHash<QString, QVariantMap>& records = mSession.presenceRecords();
  QSet<QString> marked;
  const bool all = mSession.takeChangedPresence(&marked);
  // Every contact once after a whole new list; else the few marked since.
  QList<ContactEntry> walked;
  if (all) {
    walked = model.contacts();
  } else {
    walked.reserve(marked.size());
    for (const QString& chatId : std::as_const(marked)) {
      if (const ContactEntry* entry = model.findContact(chatId)) walked.append(*entry);
    }
  }

  QStringList again;
  for (const ContactEntry& old : std::as_const(walked)) {
    const QString& chatId = old.jabberId;
    ContactEntry entry = old;
    const auto record = records.constFind(chatId);
    if (record == records.constEnd()) {
      // Silently offline; nothing is announced.
      entry.statusSort = ContactPresence::Offline;
      entry.state = ContactPresence::Offline;
      entry.statusNote.clear();
      if (!entry.statusOfflineTime.isValid()) entry.statusOfflineTime = now;
      if (!(entry == old)) model.updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
      continue;
    }
    const QString note = record->value(QStringLiteral("statusNote")).toString();
    const bool voice = record->value(QStringLiteral("sipVoiceSupport")).toBool();
    const QString version = record->value(QStringLiteral("clientVersion")).toString();
    const QString hash = record->value(QStringLiteral("avatarSha1Hash")).toString();
    if (entry.statusNote != note) entry.statusNote = note, changed = true;
    if (entry.sipVoiceSupport != voice) entry.sipVoiceSupport = voice, changed = true;
    if (entry.clientVersion != version) entry.clientVersion = version, changed = true;
    if (entry.avatarSha1Hash != hash) entry.avatarSha1Hash = hash, changed = true;

    const QVariant stateValue = record->value(QStringLiteral("state"));
    const auto presence = static_cast<KORV_PRESENCE_STATE>(stateValue.isValid() ? stateValue.toInt() : -1);
    const Mapping map = mappingFor(presence);
    const bool known = presence >= korvane::KORVPS_OFFLINE && presence <= korvane::KORVPS_ON_THE_PHONE;
    if (known && entry.state != map.noChangeState) {
      const bool wasOffline = !old.state || *old.state == ContactPresence::Offline;
      entry.state = map.state;
      entry.statusSort = map.statusSort;
      if (!map.keepsNote) entry.statusNote.clear();
      if (presence == korvane::KORVPS_IDLE) entry.statusIdleTime = now;
      changed = true;
      // The new state may clear the note the record still holds: looked at
      // again by the next synchronisation, as a walk over every contact did.
      again.append(chatId);

      std::optional<Notice> notice;
      if (showNotices) {
        const QString name = mSession.displayNameForContact(old).value_or(QString());
        notice = Notice{map.notice, name.toHtmlEscaped(), map.noticeNote ? note.toHtmlEscaped() : QString(), {}};
        if (mNoticeImage) notice->image = [image = mNoticeImage, chatId] { return image(chatId); };
      }
      if (presence == korvane::KORVPS_OFFLINE) {
        entry.statusOfflineTime = now;
        wentOffline = true;
        if (notice) mNotifier.post(*notice);
        model.updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
        emit contactWentOffline(chatId);
        continue;
      }
      if (wasOffline) {
        entry.statusOnlineTime = now;
        cameOnline = true;
        if (notice) {
          notice->kind = Notice::Kind::ContactCameOnline;
          notice->note = presence <= korvane::KORVPS_EXTENDED_AWAY ? note.toHtmlEscaped() : QString();
          mNotifier.post(*notice);
        }
        model.updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
        emit contactCameOnline(chatId);
        continue;
      }
      if (notice) mNotifier.post(*notice);
      model.updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
      emit contactHasStatus(chatId, map.chatStatus, note);
      continue;
    }
    if (!(entry == old)) model.updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
  }

  if (cameOnline) {
    mSounds.playSoundWithPrefsKey(keys::kContactLoginSound);
  } else if (wentOffline) {
    mSounds.playSoundWithPrefsKey(keys::kContactLogoutSound);
  }
  if (!again.isEmpty()) {
    for (const QString& chatId : std::as_const(again)) mSession.markPresenceChanged(chatId);
    mSession.syncChangedPresence(notify);
  }
  // The names only change with the list, which rebuilds it itself.
  if (all) mSession.rebuildDisplayContacts();
  if (changed && notify) emit mSession.contactsChanged();
}

}  // namespace velto
