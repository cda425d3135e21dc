#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>
#include <optional>

#include "app/core/calls/CallListItem.h"

namespace velto {

// The call and SMS history of one login: the call list (SMS items included
// once synchronised), the dialed, received and missed lists split from it,
// the calls with the current call's peer, and the SMS history by SMS id.
// Items older than 30 days are dropped; lists are newest first by the
// item's UTC time (undated items last, in their order). The session owns it
// and turns its lists into models and files.
// Main thread only.
class CallHistory {
 public:
  // The current time (UTC); tests pass a clock of their own.
  using Clock = std::function<QDateTime()>;
  // What an SMS record needs from outside: the chat domain (for the SMS chat
  // id of a number) and the display name of its recipient.
  struct SmsContext {
    QString xmppDomain;
    std::function<QString(const CallListItem&)> displayName;
  };

  static constexpr qint64 kWindowSeconds = 2'592'000;  // 30 days

  explicit CallHistory(Clock now = {});

  // Empties every list and forgets both dates.
  void clear();
  // Refills from the stored call list (window and split applied).
  void load(const QList<CallListItem>& stored, const QDateTime& mostRecentCallListDate);
  // Merges downloaded call items; moves the most-recent call-list date.
  void updateCallList(const QList<CallListItem>& downloaded);
  // Enters downloaded SMS records; the most-recent SMS date becomes the
  // newest SMS item's UTC time.
  void updateSmsHistory(const QList<CallListItem>& downloaded, const SmsContext& context);
  // Puts the SMS history into the call list, each message once.
  void syncSmsList();
  // The end of a deletion: items the service deleted leave the call list;
  // every item leaves the SMS history. deleted[i] answers items[i].
  void applyDeletions(const QList<CallListItem>& items, const QList<bool>& deleted);
  // The call-list items with the given number, in call-list order.
  void buildConnectedUserCallList(const QString& callNumber);

  const QList<CallListItem>& callList() const { return mCalls; }
  const QList<CallListItem>& dialedCallList() const { return mDialed; }
  const QList<CallListItem>& receivedCallList() const { return mReceived; }
  const QList<CallListItem>& missedCallList() const { return mMissed; }
  const QList<CallListItem>& connectedUserCallList() const { return mConnected; }
  // The SMS history, newest first.
  QList<CallListItem> smsHistoryList() const;
  int smsHistoryCount() const { return int(mSms.size()); }
  std::optional<CallListItem> smsHistoryAt(int index) const;

  // Invalid when not known.
  QDateTime mostRecentCallListDate() const { return mMostRecentCallListDate; }
  QDateTime mostRecentSmsListDate() const { return mMostRecentSmsListDate; }

  static void sortNewestFirst(QList<CallListItem>& items);
  // Makes an SMS record fit for the call list.
  static bool makeCompatibleWithCallItem(CallListItem& sms, const SmsContext& context);

 private:
  bool isTooOld(const CallListItem& item) const;
  // Routes the call list into the three lists and, with routeSms, its SMS
  // items into the SMS history.
  void split(bool routeSms = true);

  Clock mNow;
  QList<CallListItem> mCalls;
  QList<CallListItem> mDialed;
  QList<CallListItem> mReceived;
  QList<CallListItem> mMissed;
  QList<CallListItem> mConnected;
  QHash<QString, CallListItem> mSms;  // by "sms_id"
  QDateTime mMostRecentCallListDate;
  QDateTime mMostRecentSmsListDate;
};

}  // namespace velto
