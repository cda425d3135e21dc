/*
 * Takes the engine's events, which arrive here as signals, and either brings the login session up
 * to date or emits a signal for whoever shows the matter. Presence is merged into the session's
 * record for the user, and what follows depends on whether that merge changed anything. A whole
 * roster goes straight to the session, while single roster changes pass through a queue that calls
 * back into the session. Profiles go to the update queue or, without one, to the cache. Video
 * frames are pulled from the events' mailbox when announced, and the time of the last peer frame
 * decides when the peer's view goes blank.
 */
#include "app/core/bridge/EngineNotificationHandlers.h"

#include "app/core/services/CLogger.h"
#include "app/core/services/CommonUtils.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactUpdateQueue.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

using namespace korvane;

Q_LOGGING_CATEGORY(lcEngineHandlers, "velto.engine.handlers")

namespace {

const QString kState = QStringLiteral("state");
const QString kStatusNote = QStringLiteral("statusNote");
const QString kVoice = QStringLiteral("sipVoiceSupport");
const QString kVersion = QStringLiteral("clientVersion");
const QString kHash = QStringLiteral("avatarSha1Hash");

// Stores `now` under `key`; true when it differs from the stored text
// (ignoring case). A missing text on either side is the empty text.
bool storeText(QVariantMap& record, const QString& key, const QString& now) {
  // A key that is not there yet reads as empty text, so a first report without a note is no
  // change. With "AB12" stored and "ab12" reported the answer is false, yet the new spelling is
  // stored.
  const bool same = record.value(key).toString().compare(now, Qt::CaseInsensitive) == 0;
  record.insert(key, now.isNull() ? QString(QLatin1String("")) : now);
  return !same;
}

// Shared by whole rosters and single pushes, so both give the session entries of the same form.
// The subscription state is kept as decimal text: 3 becomes "3".
ContactEntry entryOf(const RosterContact& contact) {
  ContactEntry entry;
  entry.jabberId = contact.jabberId;
  entry.sipUri = contact.sipUri;
  entry.subscriptionState = QString::number(contact.subscriptionState);
  entry.displayInRoster = contact.displayInRoster;
  entry.nickName = contact.nickName;
  entry.groups = contact.groups;
  return entry;
}

}  // namespace

EngineNotificationHandlers::EngineNotificationHandlers(EngineEvents& events, LoginSession& session,
                                                       RequestRunner& runner, Clock now, QObject* parent)
    : QObject(parent),
      mEvents(events),
      mSession(session),
      mRunner(runner),
      mNow(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      mRosterChanges({[&session](const ContactEntry& entry) { session.applyRosterContact(entry); },
                      [&session](const QString& chatId) { session.dropRosterContact(chatId); },
                      [&session] { session.settleRosterChanges(); }}) {
  // With this object as receiver, Qt drops the connections when it is destroyed.
  connect(&events, &EngineEvents::networkEvent, this, &EngineNotificationHandlers::networkEventNotify);
  connect(&events, &EngineEvents::clientEvent, this, &EngineNotificationHandlers::clientEventHandle);
  connect(&events, &EngineEvents::presenceEvent, this, &EngineNotificationHandlers::buddyListHandle);
  connect(&events, &EngineEvents::instantMessage, this, &EngineNotificationHandlers::instantMessageHandle);
  connect(&events, &EngineEvents::groupChatEvent, this, &EngineNotificationHandlers::mucHandle);
  connect(&events, &EngineEvents::rosterEvent, this, &EngineNotificationHandlers::rosterHandle);
  connect(&events, &EngineEvents::chatState, this, &EngineNotificationHandlers::chatStateHandle);
  connect(&events, &EngineEvents::profilePair, this, &EngineNotificationHandlers::profilePairHandle);
  connect(&events, &EngineEvents::videoFrameReady, this, &EngineNotificationHandlers::videoFrameRenderHandle);
}

EngineNotificationHandlers::~EngineNotificationHandlers() = default;

// Held in a QPointer, which turns null when the cache is destroyed, so each use tests it first.
// Null may also be passed.
void EngineNotificationHandlers::setProfileCache(ProfileCache* cache) { mProfileCache = cache; }

void EngineNotificationHandlers::setUpdateQueue(ContactUpdateQueue* queue) { mUpdateQueue = queue; }

// ---- network ----

void EngineNotificationHandlers::networkEventNotify(const NetworkEvent& event) {
  // Each network event settles the flag: one other than SIP over TCP clears it.
  mSession.setIsUsingTCP(event.event == KORVNET_SIP_OVER_TCP);
}

void EngineNotificationHandlers::clientEventHandle(const ClientEvent& event) {
  // The engine says nothing of the relays by network event: ask it once the
  // primary SIP client is registered.
  if (event.event == KORVCET_SIP_CLIENT_REGISTERED && event.userAgentId == 0) requestTransportFlag();
}

void EngineNotificationHandlers::requestTransportFlag() {
  mRunner.runSession(
      RequestRunner::Lane::Pool, this,
      [](EngineFacade& facade) {
        RequestResult result;
        // Here success carries the answer itself, not whether the request worked: false means that
        // the relays are not in use.
        result.success = facade.isUsingZavZur(0);
        return result;
      },
      [this](const RequestResult& result) {
        // A refused request holds no answer, so the flag stays as it was instead of being cleared.
        if (!result.refused) mSession.setIsUsingTCP(result.success);
      });
}

// ---- presence ----

bool EngineNotificationHandlers::ShouldUpdateContactDisplay(QVariantMap& record, const PresenceEvent& report,
                                                            bool* avatarChanged) {
  // There is no early return: each field is compared and stored even after a difference is found,
  // so the record matches the report for the next comparison.
  bool changed = false;
  if (!CommonUtils::IsEqualNSNumber(record.value(kState), QVariant(qint64(report.state)))) {
    record.insert(kState, qint64(report.state));
    changed = true;
  }
  // Missing texts are empty: a contact without a note has not changed it.
  if (storeText(record, kStatusNote, report.statusNote.value_or(QString()))) changed = true;
  // Voice support is stored but does not count as a change. A report without capabilities leaves
  // the old value in place, while the version and the hash below become empty.
  if (report.capabilities) record.insert(kVoice, report.capabilities->sipVoiceSupport);
  const QString version = report.capabilities ? report.capabilities->clientVersion : QString();
  if (storeText(record, kVersion, version)) changed = true;
  const QString hash = report.capabilities ? report.capabilities->avatarSha1Hash : QString();
  const bool newHash = storeText(record, kHash, hash);
  if (avatarChanged) *avatarChanged = newHash;
  return changed || newHash;
}

void EngineNotificationHandlers::buddyListHandle(const PresenceEvent& event) {
  if (event.state < KORVPS_OFFLINE) return;
  // A request the engine did not approve itself: the user decides.
  if (event.state == KORV_ROSTER_ITEM_SUBSCRIPTION_REQUEST_IGNORED) {
    // Emitted ahead of the checks below, so a request gets through even when the session has no
    // user data.
    emit subscriptionRequest(event.userId);
    return;
  }
  if (event.state > KORVPS_ON_THE_PHONE || event.userId.isEmpty()) return;
  if (!mSession.hasUserData()) return;
  // Must be a reference: the filter writes into the session's own record, and so an identical
  // second report ends at the check below.
  QVariantMap& record = mSession.presenceRecord(event.userId);
  bool avatarChanged = false;
  if (!ShouldUpdateContactDisplay(record, event, &avatarChanged)) return;
  // A hash that disappears is a change too: with "AB" stored, a report without capabilities stores
  // empty text, and the cache is called with that. This comes before the contact test, so it also
  // happens for users who are not in the list.
  if (avatarChanged && mProfileCache) {
    mProfileCache->processAvatarSha1Hash(record.value(kHash).toString(), event.userId);
  }
  if (!mSession.findContactByJabberId(event.userId)) {
    qCInfo(lcEngineHandlers).noquote() << "presence of" << event.userId << "who is not a contact: kept, nothing shown";
    return;
  }
  mSession.syncChangedPresence(true);
}

// ---- chat ----

void EngineNotificationHandlers::instantMessageHandle(const InstantMessageEvent& event) {
  ChatMessage message{event.userId.value_or(QString()), std::nullopt, event.message.value_or(QString()),
                      event.timestamp.value_or(QString())};
  if (event.type == KORVIM_GROUPCHAT) {
    // A group message without a chat id gets an empty room, not none, so receivers can still tell
    // it from a one-to-one message.
    message.room = event.chatId.value_or(QString());
  } else if (event.type != KORVIM_CHAT) {
    return;
  }
  emit messageReceived(message);
}

void EngineNotificationHandlers::mucHandle(const GroupChatEvent& event) {
  const RoomPresence presence{event.userId.value_or(QString()), event.nickname.value_or(QString()),
                              event.mucId.value_or(QString()), event.timestamp.value_or(QString())};
  switch (event.mucEvent) {
    case KORVTM_PRESENT: emit mucUserJoined(presence); break;
    case KORVTM_LEFT: emit mucUserLeft(presence); break;
    case KORVTM_HEADLINE:
      // An invitation kept by the server while we were away is not shown again.
      if (!presence.stamp.isEmpty()) return;
      // The invitation window asks for the user's attention when it comes up.
      emit chatInvitation(RoomInvitation{presence.user, event.statusCodeOrReason.value_or(QString()), presence.room});
      break;
    default: break;
  }
}

void EngineNotificationHandlers::chatStateHandle(const ChatStateEvent& event) {
  if (event.state < KORVCS_ACTIVE || event.state > KORVCS_GONE || event.userId.isEmpty()) return;
  emit chatStateChanged(event.userId, event.state);
}

// ---- roster ----

void EngineNotificationHandlers::rosterHandle(const RosterEvent& event) {
  const bool hasFirst = !event.contacts.isEmpty();
  switch (event.event) {
    case KORV_ROSTER_RECEIVED: {
      QList<ContactEntry> entries;
      entries.reserve(event.contacts.size());
      for (const RosterContact& contact : event.contacts) entries.append(entryOf(contact));
      // The whole roster is newer than any push still waiting.
      mRosterChanges.clear();
      mSession.updateContacts(entries);
      break;
    }
    case KORV_ROSTER_ITEM_UPDATED: {
      // A push is read for its first contact only; without a contact or an id there is nothing to
      // apply.
      if (!hasFirst || event.contacts.first().jabberId.isEmpty()) return;
      const ContactEntry entry = entryOf(event.contacts.first());
      const QString group = entry.firstGroup();
      // Only logged here; the entry is queued whether or not its group is known.
      if (!group.isEmpty() && !mSession.contactModel().indexOfGroup(group).isValid()) {
        qCInfo(lcEngineHandlers).noquote() << "roster push of" << entry.jabberId << "names the unknown group" << group
                                           << ": the group is added";
      }
      mRosterChanges.add(entry);
      break;
    }
    case KORV_ROSTER_ITEM_REMOVED:
      if (!hasFirst || event.contacts.first().jabberId.isEmpty()) return;
      // Queued like an update: dropping the contact directly would let an update still waiting for
      // it bring it back.
      mRosterChanges.remove(event.contacts.first().jabberId);
      break;
    case KORV_ROSTER_ERROR:
      if (!hasFirst || event.contacts.first().jabberId.isEmpty()) return;
      emit rosterError(event.contacts.first().jabberId, event.errorCode.value_or(QString()));
      break;
    default: break;
  }
}

// ---- profiles ----

void EngineNotificationHandlers::profilePairHandle(const ProfilePairEvent& event) {
  if (event.error || !event.profile) {
    if (mProfileCache) mProfileCache->noteFailedRequest(event.error.value_or(QStringLiteral("no profile")));
    return;
  }
  QVariantMap pair{{QStringLiteral("profile"), toVariantMap(*event.profile)}};
  // The key is left out unless the shadow profile is a dictionary.
  if (event.shadowProfile && event.shadowProfile->isDict()) {
    pair.insert(QStringLiteral("shadowProfile"), toVariantMap(*event.shadowProfile));
  }
  // The queue has precedence; the cache handles the pair itself only when no queue is set. With
  // neither, the pair is dropped.
  if (mUpdateQueue) {
    mUpdateQueue->AddToProfileUpdateQueue(pair);
  } else if (mProfileCache) {
    mProfileCache->HandleProfileUpdate(pair);
  }
}

// ---- video ----

void EngineNotificationHandlers::videoFrameRenderHandle(bool local) {
  // The frame is taken before the quitting test because a new one is announced only when the box
  // was empty; one left inside would silence its stream.
  const std::optional<VideoFrame> frame =
      mEvents.takeFrame(local ? FrameMailbox::Stream::Local : FrameMailbox::Stream::Remote);
  if (!frame) return;
  if (mSession.clientStatus() == ClientStatus::Quitting) {
    CLogger::Log(QStringLiteral("**videoFrameRender while app is quitting - returning"));
    return;
  }
  const QDateTime now = mNow();
  if (!local) {
    // Set before the age test below, so a peer frame has age 0 and never counts as late. It is the
    // local frames that find the peer silent.
    mLastRemoteFrame = now;
  } else {
    emit localVideoFrame(*frame);
  }
  // No peer frame for a second or more: the peer's view goes blank.
  if (mLastRemoteFrame.isValid() && std::abs(mLastRemoteFrame.msecsTo(now)) >= 1000) {
    // With the last peer frame at 10.0 s, a local frame at 10.4 s does nothing, and one at 11.0 s
    // blanks the view, as does each later one until the peer sends again. Before the first peer
    // frame the time is invalid and nothing is blanked. The absolute value makes a clock set back
    // by a second or more count as well.
    emit remoteFrameBlank();
  } else if (!local) {
    // Without a function set, the peer's video counts as not accepted, and each of its frames
    // blanks the view instead of being shown.
    if (mRemoteVideoAccepted && mRemoteVideoAccepted()) {
      emit remoteVideoFrame(*frame);
    } else {
      emit remoteFrameBlank();
    }
  }
}

}  // namespace velto
