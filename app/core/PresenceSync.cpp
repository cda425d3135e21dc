/*
 * Copies the session's presence records onto the contact model's entries, one pass per call, and
 * announces what changed. Each entry is edited as a copy and written back whole before the signal
 * about it goes out. The record's state picks a mapping row, which sets the entry's state, its
 * sort rank and the notice. Sounds wait for the end of the pass, so many changes at once play at
 * most one.
 */
#include "app/core/PresenceSync.h"

#include "app/core/ContactListModel.h"
#include "app/core/LoginSession.h"
#include "platform/Preferences.h"

namespace velto {

namespace {

// An entry's state, not a record's: a record says offline with 0, and its own 6 means idle.
constexpr int kOffline = 6;
constexpr qint64 kQuietSeconds = 10;

// What a presence state does to a contact entry.
struct Mapping {
  // An entry already in this state isn't announced again, though its note and capabilities are
  // still updated.
  int noChangeState;
  int state;
  int statusSort;
  bool keepsNote;
  int chatStatus;
  Notice::Kind notice;
  bool noticeNote;  // the notice carries the record's note
};

Mapping mappingFor(int presence) {
  // Records 1 and 2 share entry state 0, and 3 and 4 share 3, so a move within a pair announces
  // nothing. The default row serves record 7; the caller ignores it for numbers outside 0 to 7.
  switch (presence) {
    case 0: return {6, 6, 6, false, -1, Notice::Kind::ContactWentOffline, false};
    case 1:
    case 2: return {0, 0, 0, true, 0, Notice::Kind::ContactBecomesAvailable, true};
    case 3:
    case 4: return {3, 3, 3, true, 3, Notice::Kind::ContactWentAway, true};
    case 5: return {4, 4, 3, false, 4, Notice::Kind::ContactIsDND, false};
    case 6: return {2, 2, 2, false, 2, Notice::Kind::ContactWentIdle, false};
    default: return {1, 1, 0, true, 1, Notice::Kind::ContactIsOnThePhone, false};
  }
}

}  // namespace

PresenceSync::PresenceSync(LoginSession& session, platform::Preferences& preferences, Notifier& notifier,
                           SoundPlayer& sounds, Options options, QObject* parent)
    : QObject(parent),
      mSession(session),
      mPreferences(preferences),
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
  // Notices need the preference, on by default, and more than ten seconds since the session's
  // start; at exactly ten it is still quiet. Entries, sounds and signals don't wait for this.
  const bool showNotices = mPreferences.boolValue("kUseGrowl", true) && start.isValid() &&
                           start.secsTo(now) > kQuietSeconds;
  ContactListModel& model = mSession.contactModel();
  const QHash<QString, QVariantMap>& records = mSession.contactsPresence();

  for (const ContactEntry& old : model.contacts()) {
    const QString& chatId = old.jabberId;
    ContactEntry entry = old;
    const auto record = records.constFind(chatId);
    if (record == records.constEnd()) {
      // Silently offline; nothing is announced.
      entry.statusSort = kOffline;
      entry.state = kOffline;
      entry.statusNote.clear();
      // Only an unset time is filled in, so later passes don't move the moment the contact was
      // found offline.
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
    // A record without a state reads as -1. That isn't a known state, so the entry keeps its old
    // one while the fields above are still taken over.
    const int presence = stateValue.isValid() ? stateValue.toInt() : -1;
    const Mapping map = mappingFor(presence);
    const bool known = presence >= 0 && presence <= 7;
    if (known && entry.state != map.noChangeState) {
      // Read from the old entry, because the next line overwrites the state. An entry that never
      // had a state counts as offline, so its first online record announces it as coming online.
      const bool wasOffline = !old.state || *old.state == kOffline;
      entry.state = map.state;
      entry.statusSort = map.statusSort;
      if (!map.keepsNote) entry.statusNote.clear();
      if (presence == 6) entry.statusIdleTime = now;
      changed = true;

      std::optional<Notice> notice;
      if (showNotices) {
        // Name and note are HTML-escaped: a "<" in a note reaches the notifier as "&lt;".
        const QString name = mSession.displayNameForContact(old).value_or(QString());
        notice = Notice{map.notice, name.toHtmlEscaped(), map.noticeNote ? note.toHtmlEscaped() : QString(), {}};
        // The image is looked up only when the notice asks for it. The lambda owns copies of the
        // callback and the id, so it can run after this pass.
        if (mNoticeImage) notice->image = [image = mNoticeImage, chatId] { return image(chatId); };
      }
      if (presence == 0) {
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
          // Coming online replaces the mapped kind: a contact going from offline to away (record
          // 3) is announced as online, with its note. Records 5 to 7 carry no note here.
          notice->kind = Notice::Kind::ContactCameOnline;
          notice->note = presence <= 4 ? note.toHtmlEscaped() : QString();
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

  // Coming online wins: if one contact arrives and another leaves in the same pass, only the login
  // sound plays.
  if (cameOnline) {
    mSounds.playSoundWithPrefsKey(QStringLiteral("contact_login_sound"));
  } else if (wentOffline) {
    mSounds.playSoundWithPrefsKey(QStringLiteral("contact_logout_sound"));
  }
  // The display list is rebuilt on every pass, and before contactsChanged, so its receivers find
  // the new list.
  mSession.rebuildDisplayContacts();
  if (changed && notify) emit mSession.contactsChanged();
}

}  // namespace velto
