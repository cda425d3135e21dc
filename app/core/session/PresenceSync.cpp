/*
 * Compares the session's presence records with the contact entries and turns each difference into
 * an entry update and, where the state changed, a signal, a notice and a sound. The work is done
 * in passes: beginPass sets the time and the pointers, visit handles one contact, and endPass
 * applies the entries put aside, plays the sound and has contacts with a new state looked at
 * again. DoSyncPresenceToContact runs one pass over the marked ids, or starts a Walk after a whole
 * new list. continueWalk then takes the Walk a slice at a time, and the Pass inside it keeps its
 * flags from slice to slice until the last one calls endPass.
 */
#include "app/core/session/PresenceSync.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <optional>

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
  // Differs from the state in two rows: do-not-disturb sorts as Away, and the default row as
  // Available.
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
    // Numbers outside the known range land here too; visit checks the range before it applies the
    // row.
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

// Runs again for each slice of a walk, so it renews the time and the notice decision but leaves
// the flags and lists alone.
void PresenceSync::beginPass(Pass& w) {
  w.now = mNow();
  const QDateTime start = mSession.startSessionTime();
  // Whole seconds are compared with a strict ">", so notices start at 11 s; without a valid start
  // time there are none.
  w.showNotices =
      mSettings.boolValue(keys::kUseGrowl, true) && start.isValid() && start.secsTo(w.now) > kQuietSeconds;
  w.model = &mSession.contactModel();
  w.records = &mSession.presenceRecords();
}

void PresenceSync::visit(const ContactEntry& old, Pass& w) {
  const QString& chatId = old.jabberId;
  ContactEntry entry = old;
  const auto record = w.records->constFind(chatId);
  if (record == w.records->constEnd()) {
    // Silently offline; nothing is announced.
    entry.statusSort = ContactPresence::Offline;
    entry.state = ContactPresence::Offline;
    entry.statusNote.clear();
    // Keeps the first offline time. A later pass then builds an equal entry, and no row changes.
    if (!entry.statusOfflineTime.isValid()) entry.statusOfflineTime = w.now;
    if (!(entry == old)) w.quiet.append(std::move(entry));
    return;
  }
  const QString note = record->value(QStringLiteral("statusNote")).toString();
  const bool voice = record->value(QStringLiteral("sipVoiceSupport")).toBool();
  const QString version = record->value(QStringLiteral("clientVersion")).toString();
  const QString hash = record->value(QStringLiteral("avatarSha1Hash")).toString();
  if (entry.statusNote != note) entry.statusNote = note, w.changed = true;
  if (entry.sipVoiceSupport != voice) entry.sipVoiceSupport = voice, w.changed = true;
  if (entry.clientVersion != version) entry.clientVersion = version, w.changed = true;
  if (entry.avatarSha1Hash != hash) entry.avatarSha1Hash = hash, w.changed = true;

  const QVariant stateValue = record->value(QStringLiteral("state"));
  // A record without a state gives -1, which is not known: the note, version, hash and voice flag
  // are still taken over, the state stays.
  const auto presence = static_cast<KORV_PRESENCE_STATE>(stateValue.isValid() ? stateValue.toInt() : -1);
  const Mapping map = mappingFor(presence);
  const bool known = presence >= korvane::KORVPS_OFFLINE && presence <= korvane::KORVPS_ON_THE_PHONE;
  // An entry that has no state yet differs from every mapped one, so its first known report counts
  // as a change, even an offline one.
  if (known && entry.state != map.noChangeState) {
    const bool wasOffline = !old.state || *old.state == ContactPresence::Offline;
    entry.state = map.state;
    entry.statusSort = map.statusSort;
    // With a record note "busy" and a change to do-not-disturb, the note is cleared here. The
    // repeated visit finds "" against "busy" and puts it back; the state is equal by then, so the
    // id is not added again.
    if (!map.keepsNote) entry.statusNote.clear();
    if (presence == korvane::KORVPS_IDLE) entry.statusIdleTime = w.now;
    w.changed = true;
    // The new state may clear the note the record still holds: looked at
    // again by the next synchronisation, as a walk over every contact did.
    w.again.append(chatId);

    std::optional<Notice> notice;
    if (w.showNotices) {
      const QString name = mSession.displayNameForContact(old).value_or(QString());
      notice = Notice{map.notice, name.toHtmlEscaped(), map.noticeNote ? note.toHtmlEscaped() : QString(), {}};
      // Holds copies of the function and the id, so the picture can still be built after this
      // visit has ended.
      if (mNoticeImage) notice->image = [image = mNoticeImage, chatId] { return image(chatId); };
    }
    if (presence == korvane::KORVPS_OFFLINE) {
      entry.statusOfflineTime = w.now;
      w.wentOffline = true;
      if (notice) mNotifier.post(*notice);
      // The model is updated before the signal, so a slot that reads the contact sees the new
      // state.
      w.model->updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
      emit contactWentOffline(chatId);
      return;
    }
    // Coming from offline outranks the new state: offline to away is announced as came online, and
    // contactHasStatus is not emitted.
    if (wasOffline) {
      entry.statusOnlineTime = w.now;
      w.cameOnline = true;
      if (notice) {
        notice->kind = Notice::Kind::ContactCameOnline;
        notice->note = presence <= korvane::KORVPS_EXTENDED_AWAY ? note.toHtmlEscaped() : QString();
        mNotifier.post(*notice);
      }
      w.model->updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
      emit contactCameOnline(chatId);
      return;
    }
    if (notice) mNotifier.post(*notice);
    w.model->updateContact(chatId, [&entry](ContactEntry& e) { e = entry; });
    emit contactHasStatus(chatId, map.chatStatus, note);
    return;
  }
  // Reached when the state is unchanged or unknown. Differences in the other fields wait here and
  // are applied together.
  if (!(entry == old)) w.quiet.append(std::move(entry));
}

void PresenceSync::endPass(Pass& w, bool all, bool notify) {
  w.model->updateContacts(w.quiet);
  w.quiet.clear();
  // One sound at most for a pass, and login wins: three contacts coming and one going play just
  // the login sound.
  if (w.cameOnline) {
    mSounds.playSoundWithPrefsKey(keys::kContactLoginSound);
  } else if (w.wentOffline) {
    mSounds.playSoundWithPrefsKey(keys::kContactLogoutSound);
  }
  if (!w.again.isEmpty()) {
    for (const QString& chatId : std::as_const(w.again)) mSession.markPresenceChanged(chatId);
    mSession.syncChangedPresence(notify);
  }
  // The names only change with the list, which rebuilds it itself.
  if (all) mSession.rebuildDisplayContacts();
  if (w.changed && notify) emit mSession.contactsChanged();
}

void PresenceSync::DoSyncPresenceToContact(bool notify) {
  QSet<QString> marked;
  if (mSession.takeChangedPresence(&marked)) {
    // Every contact once after a whole new list, in slices: a large roster
    // walked in one go held the main thread for longer than a frame. Each
    // contact is read when its turn comes, so a change meanwhile is kept.
    // A new whole list restarts the walk.
    const bool running = mWalk != nullptr;
    if (!running) mWalk = std::make_unique<Walk>();
    mWalk->chatIds.clear();
    mSession.contactModel().forEachContact([this](const ContactEntry& entry) { mWalk->chatIds.append(entry.jabberId); });
    mWalk->next = 0;
    // A restart must not lose an earlier caller's wish to be notified.
    mWalk->notify = mWalk->notify || notify;
    // A running walk has its next slice queued already; a call here would start a second chain of
    // slices.
    if (!running) continueWalk();
    return;
  }
  Pass w;
  beginPass(w);
  for (const QString& chatId : std::as_const(marked)) {
    // The copy matters: visit keeps references into the entry it is given while it writes the same
    // contact in the model.
    if (const ContactEntry* entry = w.model->findContact(chatId)) visit(ContactEntry(*entry), w);
  }
  endPass(w, false, notify);
}

void PresenceSync::continueWalk() {
  if (!mWalk) return;
  Pass& w = mWalk->pass;
  beginPass(w);
  QElapsedTimer spent;
  spent.start();
  const qsizetype first = mWalk->next;
  const qsizetype end = std::min(first + mWalk->slice, mWalk->chatIds.size());
  for (; mWalk->next < end; ++mWalk->next) {
    if (const ContactEntry* entry = w.model->findContact(mWalk->chatIds[mWalk->next])) visit(ContactEntry(*entry), w);
  }
  if (mWalk->next < mWalk->chatIds.size()) {
    // Applied now, so what the rows show follows the walk.
    w.model->updateContacts(w.quiet);
    w.quiet.clear();
    const qint64 ns = std::max<qint64>(spent.nsecsElapsed(), 1);
    // Scales the slice to the time budget: 10 contacts in 2 ms give 10 * 6 / 2 = 30 for the next
    // slice, 100 in 30 ms give 20. The time includes applying the entries above.
    mWalk->slice = std::clamp<qsizetype>(qsizetype((end - first) * kWalkSliceNs / ns), kWalkSliceLeast, kWalkSliceMost);
    QTimer::singleShot(0, this, [this] { continueWalk(); });
    return;
  }
  // Taken out of mWalk first, because endPass calls the session and emits signals: a new whole
  // list arriving from there must find no walk running, or it would refill this one and no slice
  // would follow.
  const std::unique_ptr<Walk> done = std::move(mWalk);
  endPass(done->pass, true, done->notify);
}

}  // namespace velto
