/*
 * Keeps the user's chosen status, lets calls and idle time override it, and sends the result as a
 * presence request. Both a menu choice and tick() take a snapshot, move the selection where needed
 * and go through send(), whose late answer either records the state as in force or puts the
 * snapshot back. mStatusIndex holds the user's choice while mSelected also follows the automatic
 * status, and mDynamic says which automatic status applies. secondsUntilDue() repeats the
 * conditions of tick() to tell when the next step can come, so the two have to be changed
 * together.
 */
#include "app/core/presence/StatusMachine.h"

#include <QPointer>

#include <algorithm>

#include "app/core/presence/IdleClock.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

using namespace status;

StatusMachine::StatusMachine(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {
  Q_ASSERT(mParts.settings);
  // Input told by the clock, or a changed rule, may make the next tick act.
  if (mParts.idle) {
    // The clock is borrowed and keeps this callback, so it holds a QPointer rather than a bare
    // this.
    mParts.idle->onIdleFellBelow = [self = QPointer<StatusMachine>(this)] {
      if (self) emit self->rulesChanged();
    };
  }
  connect(mParts.settings, &Settings::changed, this, [this](const QString& key) {
    for (const char* rule : {keys::kShowIdleStatus, keys::kShowIdleStatusMinutes, keys::kAutoAwayStatus,
                             keys::kAutoAwayStatusMinutes, keys::kOnPhoneStatus})
      if (key == QLatin1String(rule)) {
        emit rulesChanged();
        return;
      }
  });
  mEntries = buildStatusArray({});
  mSelected = mStatusIndex = 0;
  // The chat agent starts with the saved state and note.
  const Settings& p = *mParts.settings;
  mInForce = std::make_pair(p.has(keys::kSavedXmppState) ? p.intValue(keys::kSavedXmppState) : kAvailable,
                            p.stringValue(keys::kSavedNote));
}

// The pointer goes into mEntries and dangles after rebuild(); an index out of range, such as the
// -1 of indexOf(), gives null.
const StatusEntry* StatusMachine::selected() const {
  if (mSelected < 0 || size_t(mSelected) >= mEntries.size()) return nullptr;
  return &mEntries[size_t(mSelected)];
}

int StatusMachine::indexOf(const QString& uuid) const {
  for (size_t i = 0; i < mEntries.size(); ++i) {
    if (!mEntries[i].isSeparator() && mEntries[i].uuid == uuid) return int(i);
  }
  return -1;
}

void StatusMachine::rebuild(const QVariantList& customStatus) {
  // Ids are copied before mEntries is replaced. One new Available entry moves Away from index 5 to
  // 6, and the lookup by id finds it there; an id that is gone falls back to 0, Available.
  const QString selectedId = selected() ? selected()->uuid : QString();
  const QString chosenId =
      mStatusIndex >= 0 && size_t(mStatusIndex) < mEntries.size() ? mEntries[size_t(mStatusIndex)].uuid : QString();
  mEntries = buildStatusArray(customStatus);
  // Indexes move with the user's entries: the choices follow their ids.
  const int sel = indexOf(selectedId);
  const int chosen = indexOf(chosenId);
  mSelected = sel >= 0 ? sel : 0;
  mStatusIndex = chosen >= 0 ? chosen : 0;
  emit menusChanged();
}

void StatusMachine::select(int index) {
  mSelected = index;
  emit selectionChanged(index);
}

QString StatusMachine::savedNote() const {
  return mParts.settings->stringValue(keys::kSavedNote);
}

bool StatusMachine::hasSavedNote() const { return mParts.settings->has(keys::kSavedNote); }

bool StatusMachine::loggedIn() const { return mParts.session && mParts.session->isLoggedIn(); }

bool StatusMachine::callActive() const { return mParts.session && mParts.session->isCallActive(); }

bool StatusMachine::hasSecondary() const {
  const std::optional<SecondaryAccount> account = mParts.session ? mParts.session->secondaryAccount() : std::nullopt;
  return account && !account->userName.isEmpty();
}

void StatusMachine::send(int state, const QString& note, const Snapshot& before, std::optional<Save> save) {
  if (!mParts.requests) return;
  // Numbers each change so that a late answer can tell whether it is still the newest: if 4 is
  // refused after 5 went out, the selection of 5 stays and only presenceFailed is emitted.
  const quint64 sequence = ++mSequence;
  QPointer<StatusMachine> self = this;
  mParts.requests->setPresenceState(ContactPresence(state), note, this, [self, sequence, before, save, state, note](bool success, const QString& error) {
    if (!self) return;
    if (success) {
      self->mInForce = std::make_pair(state, note);
      if (save) {
        Settings& p = *self->mParts.settings;
        p.setString(keys::kSavedState, save->uuid);
        // save->state can differ from the state sent: Available chosen during a call goes out as
        // on the phone but is saved as Available.
        p.setInt(keys::kSavedXmppState, save->state);
        // A custom status stores even an empty note; for other entries an empty note removes the
        // key, so no earlier note survives.
        if (!save->note.isEmpty() || save->keepEmptyNote) {
          p.setString(keys::kSavedNote, save->note);
        } else {
          p.remove(keys::kSavedNote);
        }
      }
      emit self->presenceAccepted();
      return;
    }
    // Only the newest change is undone: a later one replaced it already.
    if (sequence == self->mSequence) {
      // Compared before mDynamic is restored: offered() depends on it, and the menus change only
      // when Idle appears or goes.
      const bool menus = (self->mDynamic == Idle) != (before.dynamic == Idle);
      self->mStatusIndex = before.statusIndex;
      self->mDynamic = before.dynamic;
      self->mSavedAvailable = before.savedAvailable;
      if (menus) emit self->menusChanged();
      self->select(before.selected);
      if (self->mInForce && self->mParts.requests) {
        // This request takes no new sequence number and ignores its answer, so a second refusal
        // cannot start another round.
        self->mParts.requests->setPresenceState(ContactPresence(self->mInForce->first), self->mInForce->second, self,
                                                [](bool, const QString&) {});
      }
    }
    emit self->presenceFailed(error);
  });
}

// Sends a chosen entry and has it saved once accepted. For iTunes the track goes out as the note,
// yet the Save carries the entry's own empty note, so savedNote is removed rather than set to the
// track.
void StatusMachine::sendEntry(const StatusEntry& entry, const Snapshot& before) {
  if (!entry.state) return;
  const int state = *entry.state;
  Save save{entry.uuid, state, entry.statusNote, false};
  if (callActive() && mDynamic == OnThePhone && state == kAvailable) {
    send(kOnThePhone, entry.statusNote, before, save);
  } else if (entry.uuid == kMusicId) {
    send(state, track(), before, save);
  } else {
    send(state, entry.statusNote, before, save);
  }
}

void StatusMachine::applyDoNotDisturb(const QString& uuid) {
  if (!mParts.requests) return;
  const bool on = uuid == kDndId;
  mParts.requests->setDoNotDisturb(on, 0);
  if (hasSecondary()) mParts.requests->setDoNotDisturb(on, 1);
}

void StatusMachine::changeStatus(int index) {
  if (index < 0 || size_t(index) >= mEntries.size() || mEntries[size_t(index)].isSeparator()) return;
  // A copy, because slots run by select() may rebuild mEntries.
  const StatusEntry entry = mEntries[size_t(index)];
  if (entry.uuid == kAvailableCustomId || entry.uuid == kAwayCustomId) {
    // The menus stay on the entry in force until the sheet is accepted.
    select(mStatusIndex);
    const QString saved = mParts.settings->stringValue(keys::kSavedState);
    // The sheet gets the old note only if the last saved status was a custom one; otherwise
    // savedNote belongs to another entry.
    const bool custom = saved == kAvailableCustomId || saved == kAwayCustomId;
    emit customSheetRequested(entry.uuid == kAwayCustomId, custom && hasSavedNote() ? savedNote() : QString());
    return;
  }
  const Snapshot before = snapshot();
  mStatusIndex = index;
  select(index);
  sendEntry(entry, before);
  applyDoNotDisturb(entry.uuid);
}

void StatusMachine::acceptCustomStatus(bool away, const QString& note) {
  const QString uuid = away ? kAwayCustomId : kAvailableCustomId;
  const int index = indexOf(uuid);
  if (index < 0) return;
  const Snapshot before = snapshot();
  mStatusIndex = index;
  select(index);
  int state = away ? kAway : kAvailable;
  if (!away && callActive() && mDynamic == OnThePhone) state = kOnThePhone;
  // The note comes from the sheet, as the custom entries themselves have none. The saved state is
  // Available or Away even when on the phone is sent.
  send(state, note, before, Save{uuid, away ? kAway : kAvailable, note, true});
  if (mParts.requests) {
    mParts.requests->setDoNotDisturb(false, 0);
    if (hasSecondary()) mParts.requests->setDoNotDisturb(false, 1);
  }
}

void StatusMachine::restoreSavedStatus() {
  if (!mParts.settings->has(keys::kSavedState)) return;
  const QString uuid = mParts.settings->stringValue(keys::kSavedState);
  // Searching only the offered part leaves out Idle, which is an automatic status and no choice to
  // restore.
  const size_t count = status::offeredCount(mEntries, false);
  int index = -1;
  for (size_t i = 0; i < count; ++i) {
    if (!mEntries[i].isSeparator() && mEntries[i].uuid == uuid) {
      index = int(i);
      break;
    }
  }
  if (index < 0) return;
  const Snapshot before = snapshot();
  const StatusEntry entry = mEntries[size_t(index)];
  mStatusIndex = index;
  select(index);
  QString note = entry.statusNote;
  if (uuid == kAvailableCustomId || uuid == kAwayCustomId) note = savedNote();
  if (uuid == kMusicId) note = track();
  // The chat agent started with the saved state and note already.
  if (entry.state && (!mParts.settings->has(keys::kSavedXmppState) || uuid == kMusicId)) {
    send(*entry.state, note, before, std::nullopt);
  }
  applyDoNotDisturb(uuid);
}

// Takes at most one automatic step per call and sends the outcome. Order decides: a call comes
// before away, and away before idle, so with the default limits 600 s without input gives Idle and
// 1800 s gives Away. The user's choice in mStatusIndex and the saved keys stay as they are.
void StatusMachine::tick() {
  const StatusEntry* sel = selected();
  if (!sel || !sel->state) return;
  if (!loggedIn()) return;
  const qint64 idle = mParts.idle ? mParts.idle->idleSeconds().value_or(0) : 0;
  const Settings& p = *mParts.settings;
  const bool showIdle = p.boolValue(keys::kShowIdleStatus, true);
  const qint64 idleLimit = qint64(p.intValue(keys::kShowIdleStatusMinutes, 10)) * mSecondsPerMinute;
  const bool autoAway = p.boolValue(keys::kAutoAwayStatus, true);
  const qint64 awayLimit = qint64(p.intValue(keys::kAutoAwayStatusMinutes, 30)) * mSecondsPerMinute;
  const bool onPhone = p.boolValue(keys::kOnPhoneStatus, true);
  const bool call = callActive();
  const int s = *sel->state;
  const Snapshot before = snapshot();

  if (call && onPhone && mDynamic != OnThePhone && (s == kAvailable || s == kIdle)) {
    mDynamic = OnThePhone;
    send(kOnThePhone, sel->statusNote, before, std::nullopt);
    return;
  }
  auto backToAvailable = [this] {
    // The remembered entry may have been deleted meanwhile; then plain Available is used.
    const int index = indexOf(mSavedAvailable.isEmpty() ? kAvailableId : mSavedAvailable);
    select(index >= 0 ? index : indexOf(kAvailableId));
  };
  if (autoAway && idle >= awayLimit && mDynamic != AutoAway && mDynamic != OnThePhone &&
      (s == kAvailable || s == kIdle)) {
    mDynamic = AutoAway;
    // From Idle the entry left earlier is already remembered, and storing the Idle id here would
    // lose it.
    if (s == kAvailable) mSavedAvailable = sel->uuid;
    emit menusChanged();
    select(indexOf(kAwayId));
  } else if (showIdle && idle >= idleLimit && mDynamic != Idle && mDynamic != OnThePhone && s == kAvailable) {
    mDynamic = Idle;
    mSavedAvailable = sel->uuid;
    emit menusChanged();
    select(indexOf(kIdleId));
  } else if (!call && mDynamic == OnThePhone) {
    // The call did not move the selection, so sending the selected entry again below is enough.
    mDynamic = None;
  } else if ((idle < awayLimit || !autoAway) && mDynamic == AutoAway && s == kAway) {
    mDynamic = None;
    backToAvailable();
  } else if ((idle < idleLimit || !showIdle) && mDynamic == Idle && s == kIdle) {
    mDynamic = None;
    emit menusChanged();
    backToAvailable();
  } else {
    return;
  }

  const StatusEntry* now = selected();
  if (!now || !now->state) return;
  const QString savedState = p.stringValue(keys::kSavedState);
  QString note = now->statusNote;
  switch (*now->state) {
    // Idle carries the note of the available entry it replaced, so that note stays in view.
    case kIdle: {
      const int index = indexOf(mSavedAvailable.isEmpty() ? kAvailableId : mSavedAvailable);
      note = index >= 0 ? mEntries[size_t(index)].statusNote : QString();
      break;
    }
    case kAvailable:
      // The entries for custom text and iTunes have no note of their own; savedState tells which
      // source applies.
      if (savedState == kAvailableCustomId && hasSavedNote()) note = savedNote();
      else if (savedState == kMusicId) note = track();
      break;
    case kAway:
      if (savedState == kAwayCustomId && hasSavedNote()) note = savedNote();
      break;
    default:
      break;
  }
  // No Save, so the settings keep the user's own choice and a restart returns to it rather than to
  // an automatic status.
  send(*now->state, note, before, std::nullopt);
}

std::optional<qint64> StatusMachine::secondsUntilDue() const {
  const StatusEntry* sel = selected();
  if (!sel || !sel->state || !loggedIn()) return std::nullopt;
  const Settings& p = *mParts.settings;
  const bool call = callActive();
  const int s = *sel->state;
  if (call && p.boolValue(keys::kOnPhoneStatus, true) && mDynamic != OnThePhone && (s == kAvailable || s == kIdle)) {
    return 0;
  }
  if (mDynamic == OnThePhone) {
    if (call) return std::nullopt;  // only the call's end changes it
    return 0;
  }
  if (mDynamic != None) {
    // Away or idle by itself ends when input comes. A clock that tells input
    // as it comes spares the look at every tick: the first tick after it acts.
    const bool away = mDynamic == AutoAway && s == kAway && p.boolValue(keys::kAutoAwayStatus, true);
    const bool idling = mDynamic == Idle && s == kIdle && p.boolValue(keys::kShowIdleStatus, true);
    // Due now: without a clock the return has to be polled, and with its rule switched off the
    // automatic status ends at the next tick.
    if (!mParts.idle || (!away && !idling)) return 0;
    const qint64 awayLimit = qint64(p.intValue(keys::kAutoAwayStatusMinutes, 30)) * mSecondsPerMinute;
    const qint64 idleLimit = qint64(p.intValue(keys::kShowIdleStatusMinutes, 10)) * mSecondsPerMinute;
    const qint64 back = away ? awayLimit : idleLimit;
    // Back already: no watch (it would fire at once, and again at each plan).
    if (mParts.idle->idleSeconds().value_or(0) < back) return 0;
    if (!mParts.idle->watchIdleBelow(back)) return 0;
    // Read again once watched, so input in between is not missed.
    const qint64 idle = mParts.idle->idleSeconds().value_or(0);
    if (idle < back) return 0;
    // Idle turns away at the away limit.
    if (idling && p.boolValue(keys::kAutoAwayStatus, true)) return std::max<qint64>(0, awayLimit - idle);
    // Nothing is due by time: the clock's callback emits rulesChanged() when input comes.
    return std::nullopt;
  }
  const qint64 idle = mParts.idle ? mParts.idle->idleSeconds().value_or(0) : 0;
  std::optional<qint64> due;
  // Keeps the nearest limit. Available with 240 s idle and the default limits leaves 1560 s to
  // Away and 360 s to Idle, so 360 is returned; a limit already passed gives 0.
  const auto limit = [&](bool on, const char* minutesKey, int fallback) {
    if (!on) return;
    const qint64 left = std::max<qint64>(0, qint64(p.intValue(QString::fromLatin1(minutesKey), fallback)) * mSecondsPerMinute - idle);
    due = due ? std::min(*due, left) : left;
  };
  limit(p.boolValue(keys::kAutoAwayStatus, true) && (s == kAvailable || s == kIdle), keys::kAutoAwayStatusMinutes, 30);
  limit(p.boolValue(keys::kShowIdleStatus, true) && s == kAvailable, keys::kShowIdleStatusMinutes, 10);
  return due;
}

void StatusMachine::customStatusChanged(const QVariantList& customStatus) {
  const StatusEntry* sel = selected();
  // Copied, since rebuild() invalidates sel.
  const QString uuid = sel ? sel->uuid : QString();
  const int state = sel ? sel->state.value_or(-1) : -1;  // -1: no state
  const Snapshot before = snapshot();
  rebuild(customStatus);
  int index = indexOf(uuid);
  if (index < 0 && state == kAvailable) index = indexOf(kAvailableId);
  if (index < 0 && state == kAway) index = indexOf(kAwayId);
  if (index < 0) return;
  mStatusIndex = index;
  select(index);
  // Sent even when the entry was kept, since its note may have been edited.
  sendEntry(mEntries[size_t(index)], before);
}

void StatusMachine::updateStatusForMusic() {
  const StatusEntry* sel = selected();
  // While an automatic status applies a new track is held back; tick() reads the current one on
  // the return to Available.
  if (!loggedIn() || mDynamic != None || !sel || sel->uuid != kMusicId) return;
  send(kAvailable, track(), snapshot(), std::nullopt);
}

}  // namespace velto
