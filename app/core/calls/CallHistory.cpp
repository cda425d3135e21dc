/*
 * Keeps one master list of calls and messages and derives the dialed, received and missed lists
 * from it. Stored and downloaded calls go into the master list without the old ones, and split()
 * then rebuilds the derived lists, so a change made only to a derived list is lost at the next
 * rebuild. Messages also live in a hash by SMS id; after updateSmsHistory() they reach the master
 * list only through syncSmsList(). Two dates remember how far the downloads have come.
 */
#include "app/core/calls/CallHistory.h"

#include <algorithm>
#include <limits>

#include "app/core/services/CommonUtils.h"
#include "app/core/services/ContactNames.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SessionLog.h"

namespace velto {

CallHistory::CallHistory(Clock now) : mNow(std::move(now)) {
  if (!mNow) mNow = [] { return QDateTime::currentDateTimeUtc(); };
}

void CallHistory::clear() {
  mCalls.clear();
  mDialed.clear();
  mReceived.clear();
  mMissed.clear();
  mConnected.clear();
  mSms.clear();
  mMostRecentCallListDate = {};
  mMostRecentSmsListDate = {};
}

// An item without a valid time is never too old, nor is one exactly at the window's edge or dated
// in the future.
bool CallHistory::isTooOld(const CallListItem& item) const {
  const QDateTime t = item.utcTime();
  return t.isValid() && t.secsTo(mNow()) > kWindowSeconds;
}

void CallHistory::sortNewestFirst(QList<CallListItem>& items) {
  // Times are parsed once; the text of an SMS item's start time is its local
  // send time, so comparing texts would mix zones and formats.
  std::vector<std::pair<qint64, qsizetype>> keys;
  keys.reserve(size_t(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QDateTime t = items[i].utcTime();
    // Items without a valid time get the smallest key and land at the end; the stable sort leaves
    // equal times in their former order.
    keys.emplace_back(t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), i);
  }
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  QList<CallListItem> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.append(std::move(items[key.second]));
  items = std::move(sorted);
}

// Rebuilds the three lists in the order of mCalls. mSms is not cleared: messages are only added or
// overwritten there, and only when routeSms is set.
void CallHistory::split(bool routeSms) {
  mDialed.clear();
  mReceived.clear();
  mMissed.clear();
  for (const CallListItem& item : mCalls) {
    switch (item.type) {
      case CallRecordType::Received:
        mReceived.append(item);
        break;
      case CallRecordType::Missed:
        mMissed.append(item);
        break;
      case CallRecordType::Sms:
        if (routeSms && !item.smsId.isEmpty()) mSms.insert(item.smsId, item);
        break;
      case CallRecordType::Dialed:
      case CallRecordType::Toll:
        mDialed.append(item);
        break;
    }
  }
}

void CallHistory::load(const QList<CallListItem>& stored, const QDateTime& mostRecentCallListDate) {
  clear();
  for (const CallListItem& item : stored) {
    if (!isTooOld(item)) mCalls.append(item);
  }
  split();
  sortNewestFirst(mCalls);
  sortNewestFirst(mDialed);
  sortNewestFirst(mReceived);
  sortNewestFirst(mMissed);
  mMostRecentCallListDate = mostRecentCallListDate.isValid() ? mostRecentCallListDate.toUTC() : QDateTime();
}

void CallHistory::updateCallList(const QList<CallListItem>& downloaded) {
  // Positions of the first item of each dialog id, so a download of
  // thousands merges without a scan per item.
  QHash<QString, qsizetype> at;
  at.reserve(mCalls.size() + downloaded.size());
  mCalls.reserve(mCalls.size() + downloaded.size());
  // Walks backwards because insert() overwrites: with the same id at positions 2 and 5, position 2
  // is written last and stays.
  for (qsizetype i = mCalls.size() - 1; i >= 0; --i) {
    if (mCalls[i].hasDialogId()) at.insert(mCalls[i].dialogId, i);
  }
  for (CallListItem item : downloaded) {
    const QString duration = item.durationString;
    if (item.type == CallRecordType::Received && (duration.isEmpty() || duration == QLatin1String("??:??:??"))) {
      item.type = CallRecordType::Missed;  // received without a duration: missed
    }
    const auto same = item.hasDialogId() ? at.constFind(item.dialogId) : at.constEnd();
    if (same != at.constEnd()) {
      // Replacing in place keeps the positions in `at` valid; an id repeated within one download
      // ends with its last item.
      mCalls[*same] = std::move(item);
    } else {
      if (item.hasDialogId()) at.insert(item.dialogId, mCalls.size());
      mCalls.append(std::move(item));
    }
  }

  QDateTime mostRecent = mMostRecentCallListDate;
  QDateTime refresh;
  QList<CallListItem> kept;
  kept.reserve(mCalls.size());
  for (CallListItem& item : mCalls) {
    if (isTooOld(item)) continue;
    const QDateTime t = item.utcTime();
    if (item.needsRefreshing && t.isValid()) {
      // The service still changes this one: fetch again from just before it.
      const QDateTime candidate = t.addSecs(-1);
      if (!refresh.isValid() || candidate < refresh) refresh = candidate;
    } else if (t.isValid() && (!mostRecent.isValid() || t > mostRecent)) {
      mostRecent = t;
    }
    kept.append(std::move(item));
  }
  mCalls = std::move(kept);
  // The date steps back to just before the earliest item still changing. With calls at 10:00:00
  // (needs refreshing) and 10:05:00, mostRecent is 10:05:00 and refresh 09:59:59, so 09:59:59
  // becomes the date.
  if (mostRecent.isValid() && refresh.isValid() && refresh < mostRecent) mostRecent = refresh;
  if (mostRecent.isValid()) mMostRecentCallListDate = mostRecent;

  split();
  sortNewestFirst(mCalls);
  sortNewestFirst(mReceived);
  sortNewestFirst(mMissed);
  sortNewestFirst(mDialed);
}

bool CallHistory::makeCompatibleWithCallItem(CallListItem& sms, const SmsContext& context) {
  sms.type = CallRecordType::Sms;
  // Sharing one id lets applyDeletions() find a message by dialogId as it does a call.
  sms.dialogId = sms.smsId;
  sms.remoteNumber = sms.smsToNumber;
  sms.startTime = sms.smsSendtimeLocal;
  if (sms.smsToJid.isEmpty()) {
    if (sms.smsToNumber.isEmpty()) {
      qCWarning(lcHistory).noquote() << "Exception setting obj for key:sms_to_jid" << "(no recipient number)";
      return false;
    }
    sms.smsToJid = CommonUtils::MakeSMSJabberID(sms.smsToNumber, context.xmppDomain);
  }
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(sms.smsToJid);
  sms.remoteVelto = parts ? parts->user : QString();
  // The callback sees the item with its number, address and user already filled in, so it must run
  // after those steps. Without a name from it, the number is shown, else the user part.
  QString name = context.displayName ? context.displayName(sms) : QString();
  if (name.isEmpty()) name = sms.smsToNumber.isEmpty() ? sms.remoteVelto : sms.smsToNumber;
  sms.displayName = name;
  return true;
}

void CallHistory::updateSmsHistory(const QList<CallListItem>& downloaded, const SmsContext& context) {
  for (CallListItem item : downloaded) {
    if (item.smsId.isEmpty()) continue;
    if (!makeCompatibleWithCallItem(item, context)) continue;
    mSms.insert(item.smsId, std::move(item));
  }
  // Recomputed from all messages still held, not raised from the earlier date; when none has a
  // valid time, the earlier date stays.
  QDateTime newest;
  for (auto it = mSms.begin(); it != mSms.end();) {
    if (isTooOld(*it)) {
      it = mSms.erase(it);
      continue;
    }
    const QDateTime t = it->utcTime();
    if (t.isValid() && (!newest.isValid() || t > newest)) newest = t;
    ++it;
  }
  // The next download starts at the newest message the service gave, in
  // its own clock, not at our local "now".
  if (newest.isValid()) mMostRecentSmsListDate = newest;
}

void CallHistory::syncSmsList() {
  if (mSms.isEmpty()) return;
  // Removing the ids held in mSms before appending them keeps a repeated call from listing
  // messages twice. A message absent from mSms is left alone in mCalls.
  mCalls.removeIf([this](const CallListItem& c) { return c.isSms() && mSms.contains(c.smsId); });
  mCalls.append(smsHistoryList());
  sortNewestFirst(mCalls);
}

void CallHistory::applyDeletions(const QList<CallListItem>& items, const QList<bool>& deleted) {
  for (qsizetype i = 0; i < items.size(); ++i) {
    const CallListItem& item = items[i];
    // A missing flag counts as not deleted: with 3 items and 2 flags, the third is kept and
    // logged.
    if (i < deleted.size() && deleted[i] && item.hasDialogId()) {
      auto at = std::find_if(mCalls.begin(), mCalls.end(),
                             [&item](const CallListItem& c) { return c.dialogId == item.dialogId; });
      if (at != mCalls.end()) mCalls.erase(at);
    } else if (i >= deleted.size() || !deleted[i]) {
      qCInfo(lcHistory).noquote() << "the service kept call item" << item.dialogId;
    }
    // Must come before syncSmsList(), which would otherwise put a deleted message back into
    // mCalls.
    if (!item.smsId.isEmpty()) mSms.remove(item.smsId);
  }
  syncSmsList();
  // An SMS the service kept stays listed but has left the SMS history.
  split(false);
}

// Copies the matches of this moment; later updates do not refresh them until the list is built
// again. An item matches only when its number or address equals the cleaned key exactly, so "+49
// (30) 1" looks for "+49301".
void CallHistory::buildConnectedUserCallList(const QString& callNumber) {
  mConnected.clear();
  if (callNumber.isEmpty()) return;
  const QChar first = callNumber.front();
  const QString key = (first == u'+' || first.isDigit()) ? SIPController::cleanupNumericString(callNumber)
                                                          : SIPController::cleanupDialNumber(callNumber);
  if (key.isEmpty()) return;
  for (const CallListItem& item : mCalls) {
    const QString& address = item.remoteCallAddress.isEmpty() ? item.remoteVelto : item.remoteCallAddress;
    if (item.remoteNumber == key || address == key) mConnected.append(item);
  }
}

QList<CallListItem> CallHistory::smsHistoryList() const {
  QList<CallListItem> list = mSms.values();
  // Hash order differs between runs: order by id first, then by time.
  std::sort(list.begin(), list.end(), [](const CallListItem& a, const CallListItem& b) { return a.smsId < b.smsId; });
  sortNewestFirst(list);
  return list;
}

std::optional<CallListItem> CallHistory::smsHistoryAt(int index) const {
  // The sorted list has as many items as mSms, so this check covers at(). The list is rebuilt and
  // sorted for each call; a loop over the messages should take smsHistoryList() once.
  if (index < 0 || index >= mSms.size()) return std::nullopt;
  return smsHistoryList().at(index);
}

}  // namespace velto
