#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactPresence.h"
#include "app/core/session/Notifier.h"

namespace velto {

class ContactListModel;
class Settings;

class LoginSession;

// Brings the session's presence records (one per chat id, kept by the engine
// handlers) to the contact entries: display state and sort status, status
// note, client version, avatar hash and voice support; tells open chats
// (signals), shows desktop notices, plays the contact login or logout sound
// and rebuilds the display list. Only entries that change are touched, so a
// new note of one contact is one row change, and that change is what the
// contact lists repaint from (no redraw of a whole window).
// Notices are shown only with the preference "kUseGrowl" (default on) and more
// than 10 s after the session began; their texts are escaped, and their
// pictures built only when a notice is shown.
// Main thread only; the session, settings, notifier and sound player must
// outlive it.
class PresenceSync : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;
  struct Options {
    Clock now;  // UTC; the system clock when empty
    // A contact's notice picture (its avatar); called only for a shown notice.
    std::function<QImage(const QString& chatId)> noticeImage;
  };

  PresenceSync(LoginSession& session, Settings& settings, Notifier& notifier, SoundPlayer& sounds,
               Options options, QObject* parent = nullptr);

  // One synchronisation now; "contactsChanged" when something changed and notify.
  void DoSyncPresenceToContact(bool notify);

 signals:
  // For the chat windows.
  void contactCameOnline(const QString& chatId);
  void contactWentOffline(const QString& chatId);
  void contactHasStatus(const QString& chatId, velto::ContactPresence status, const QString& note);

 private:
  // What one pass over contacts found, told at its end.
  struct Pass {
    QDateTime now;
    bool showNotices = false;
    ContactListModel* model = nullptr;
    const QHash<QString, QVariantMap>* records = nullptr;
    bool changed = false;
    bool cameOnline = false;
    bool wentOffline = false;
    QStringList again;
    QList<ContactEntry> quiet;  // changes nothing is told of, applied together
  };
  // The walk over every contact after a whole new list, a slice an event-loop turn.
  struct Walk {
    QStringList chatIds;
    qsizetype next = 0;
    qsizetype slice = kWalkSliceLeast;  // grows to the budget from the first slice's cost
    bool notify = false;
    Pass pass;
  };
  // A slice is sized by what the one before cost: a contact costs more, the
  // longer the list its sort places it in and the slower the machine.
  static constexpr qsizetype kWalkSliceMost = 200;
  static constexpr qsizetype kWalkSliceLeast = 10;
  static constexpr qint64 kWalkSliceNs = 6'000'000;

  void beginPass(Pass& pass);
  void visit(const ContactEntry& old, Pass& pass);
  void endPass(Pass& pass, bool all, bool notify);
  void continueWalk();

  LoginSession& mSession;
  Settings& mSettings;
  Notifier& mNotifier;
  SoundPlayer& mSounds;
  Clock mNow;
  std::function<QImage(const QString&)> mNoticeImage;
  std::unique_ptr<Walk> mWalk;  // while a walk runs
};

}  // namespace velto
