#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/presence/NowPlaying.h"
#include "app/core/presence/PresenceRequests.h"
#include "app/core/presence/StatusEntries.h"

namespace velto {

class Settings;

class IdleClock;
class SessionState;

// The user's own presence: the entries of the status menus, the one chosen,
// the custom note, the restore at session start and the automatic status
// (idle, away, on the phone, back), stepped by tick() on the window's 2 s
// grid when secondsUntilDue() says a rule may apply (tests call it with a
// fake IdleClock). Presence goes out
// through PresenceRequests, which answers later on the main thread; when the
// engine refuses, the selection goes back to the one in force and
// presenceFailed carries the reason. The saved keys ("savedState",
// "savedXmppState", "savedNote") are written once the engine took the
// choice. Main thread; owned by the window that shows the menus.
class StatusMachine : public QObject {
  Q_OBJECT

 public:
  using PresenceDone = PresenceRequests::Done;
  // All borrowed; each must outlive the machine.
  struct Parts {
    Settings* settings = nullptr;
    IdleClock* idle = nullptr;  // none: never idle or away by itself
    const SessionState* session = nullptr;  // none: logged out, no call
    const NowPlaying* music = nullptr;      // none: no track to show
    PresenceRequests* requests = nullptr;   // none: nothing sent
  };
  // The automatic status in force.
  enum Dynamic { None = 0, AutoAway = 1, Idle = 2, OnThePhone = 3 };

  explicit StatusMachine(Parts parts, QObject* parent = nullptr);

  const std::vector<StatusEntry>& entries() const { return mEntries; }
  // How many of the entries the menus show (Idle only while idle).
  size_t offered() const { return status::offeredCount(mEntries, mDynamic == Idle); }
  int selectedIndex() const { return mSelected; }
  const StatusEntry* selected() const;
  int statusIndex() const { return mStatusIndex; }
  int dynamicState() const { return mDynamic; }
  int indexOf(const QString& uuid) const;

  // The entries again from the user's own.
  void rebuild(const QVariantList& customStatus);
  // A status item was chosen (its index); a custom entry asks for the sheet.
  void changeStatus(int index);
  void acceptCustomStatus(bool away, const QString& note);
  void restoreSavedStatus();
  void tick();
  // How much more idle time until tick() may act by itself: 0 when it may act
  // now, or must look at every tick (idle or away by itself, to see the user
  // come back, unless the IdleClock tells input; a call that ended); nothing
  // when only a change of the selection, the session, a call, the preferences
  // or input the clock tells of can make it act.
  std::optional<qint64> secondsUntilDue() const;
  // The length of the limits' minute ("showIdleStatusMinutes",
  // "autoAwayStatusMinutes"): 60 seconds; tests on a real idle source make
  // it short.
  void setSecondsPerMinute(qint64 seconds) {
    mSecondsPerMinute = seconds > 0 ? seconds : 60;
    emit rulesChanged();
  }
  // The user's own entries changed: rebuilt, the choice kept or its group's default.
  void customStatusChanged(const QVariantList& customStatus);
  // The music player's track changed.
  void updateStatusForMusic();

 signals:
  void menusChanged();
  void selectionChanged(int index);
  void customSheetRequested(bool away, const QString& note);
  void presenceFailed(const QString& reason);
  void presenceAccepted();
  // What secondsUntilDue() answers may have changed without a selection change
  // (also input the idle clock told of, and the automatic status settings).
  void rulesChanged();

 private:
  struct Snapshot {
    int selected = -1;
    int statusIndex = -1;
    int dynamic = None;
    QString savedAvailable;
  };
  struct Save {
    QString uuid;
    int state = 0;
    QString note;
    bool keepEmptyNote = false;
  };
  Snapshot snapshot() const { return Snapshot{mSelected, mStatusIndex, mDynamic, mSavedAvailable}; }
  void send(int state, const QString& note, const Snapshot& before, std::optional<Save> save);
  void sendEntry(const StatusEntry& entry, const Snapshot& before);
  void applyDoNotDisturb(const QString& uuid);
  void select(int index);
  QString savedNote() const;
  bool hasSavedNote() const;
  bool loggedIn() const;
  bool callActive() const;
  // The session names a second account: do-not-disturb goes to its agent too.
  bool hasSecondary() const;
  QString track() const { return mParts.music ? mParts.music->currentTrackDescription() : QString(); }

  Parts mParts;
  std::vector<StatusEntry> mEntries;
  int mSelected = -1;
  int mStatusIndex = -1;
  int mDynamic = None;
  QString mSavedAvailable;
  quint64 mSequence = 0;
  qint64 mSecondsPerMinute = 60;
  // The presence the engine last took: sent again after a refusal, as the
  // engine keeps a refused state for its next connection.
  std::optional<std::pair<int, QString>> mInForce;
};

}  // namespace velto
