/*
 * Turns the engine's notifications into typed Qt signals. A single observer receives them, finds
 * the handler by the notification's name, and the handler copies the fields into an event struct
 * while still on the posting thread. The event is then queued to this object's thread and emitted
 * there, so receivers work on their own copy. Video frames differ: their bytes go into a mailbox,
 * and only a short ready signal is queued.
 */
#include "app/core/bridge/EngineEvents.h"

#include <algorithm>
#include <limits>

#include "engine/facade/KorvaneNotifications.h"

namespace velto {

using korvane::Value;

namespace {

QString text(const Value& info, std::string_view key) { return QString::fromStdString(info[key].toString()); }

// A missing key and a null value both give nullopt, while an empty text stays a text, so receivers
// can tell "not sent" from "sent empty".
std::optional<QString> optionalText(const Value& info, std::string_view key) {
  const Value* v = info.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return QString::fromStdString(v->toString());
}

int number(const Value& info, std::string_view key) { return static_cast<int>(info[key].toInt()); }
qint64 longNumber(const Value& info, std::string_view key) { return info[key].toInt(); }

template <typename Kind>
Kind kind(const Value& info, std::string_view key) {
  return static_cast<Kind>(number(info, key));
}

// A kind sent as a 64-bit number: one no int holds is no kind (-1), never an alias of one.
template <typename Kind>
Kind wideKind(const Value& info, std::string_view key) {
  // The range is tested on the 64-bit number before narrowing: 4294967297 cast straight to int
  // would usually come out as 1, a valid-looking kind, but here it gives -1.
  const qint64 n = longNumber(info, key);
  const bool fits = n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max();
  return static_cast<Kind>(fits ? static_cast<int>(n) : -1);
}

std::optional<Value> optionalValue(const Value& info, std::string_view key) {
  const Value* v = info.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return *v;
}

RosterContact rosterContact(const Value& c) {
  RosterContact contact;
  contact.jabberId = text(c, "jabber_id");
  contact.sipUri = text(c, "sip_uri");
  contact.subscriptionState = number(c, "subscription_state");
  contact.displayInRoster = c["displayInRoster"].toBool();
  contact.nickName = text(c, "nick_name");
  for (const Value& group : c["groups"].toList()) contact.groups << QString::fromStdString(group.toString());
  return contact;
}

}  // namespace

// Posts the event to this object's thread. The lambda owns the event until delivery, and Qt
// discards calls still pending when this object is destroyed. The connection is queued even if the
// caller is already on that thread, so no receiver runs inside the engine's own call.
template <typename Event, typename Signal>
void EngineEvents::queue(Signal signal, Event event) {
  QMetaObject::invokeMethod(
      this, [this, signal, event = std::move(event)] { emit(this->*signal)(event); }, Qt::QueuedConnection);
}

EngineEvents::EngineEvents(korvane::NotificationCenter& center, const void* sender, QObject* parent)
    : QObject(parent), mCenter(center) {
  using namespace korvane;
  // One handler per notification name. Handlers run on the posting thread, so they should only
  // copy values and queue; work on the session or the windows belongs in the receivers of the
  // signals.
  mHandlers = {
      {KorvaneNetworkEventNotification,
       [this](const Value& i) { queue(&EngineEvents::networkEvent,
                                             NetworkEvent{kind<KORV_NETWORK_EVENT_TYPE>(i, "event"), text(i, "description")}); }},
      {KorvaneSessionStateNotification,
       [this](const Value& i) {
         queue(&EngineEvents::sessionStateEvent,
               SessionStateEvent{kind<KORV_SESSION_STATE>(i, "event"), number(i, "userAgentId"), optionalText(i, "callID"),
                                 optionalText(i, "dialogID")});
       }},
      {KorvaneSessionStatusCodeNotification,
       [this](const Value& i) {
         queue(&EngineEvents::sessionStatusCode,
               SessionStatusCodeEvent{number(i, "code"), text(i, "text"), number(i, "userAgentId")});
       }},
      {KorvaneAudioDeviceIntensityNotification,
       [this](const Value& i) {
         // The engine's range is 0 to 9; anything else is kept inside it.
         const int level = static_cast<int>(std::clamp<qint64>(longNumber(i, "level"), 0, 9));
         // The level is clamped before it is narrowed, so 12 gives 9 and a huge number can't wrap
         // around. A device other than the microphone counts as the speaker. The slot comes under
         // "userAgent" here, not "userAgentId".
         queue(&EngineEvents::audioLevel, AudioLevelEvent{number(i, "device") == KORV_AUDIO_DEVICE_MICROPHONE, level, number(i, "userAgent")});
       }},
      {KorvaneClientEventNotification,
       [this](const Value& i) {
         queue(&EngineEvents::clientEvent, ClientEvent{kind<KORV_CLIENT_EVENT_TYPE>(i, "event"), number(i, "userAgentId")});
       }},
      {KorvaneBuddyListNotification,
       [this](const Value& i) {
         PresenceEvent e{wideKind<KORV_PRESENCE_STATE>(i, "state"), number(i, "userAgentId"), text(i, "userId"),
                         optionalText(i, "statusNote"), optionalText(i, "resourceId"), std::nullopt};
         // One of these three keys is enough to create the capabilities; "sipVideoSupport" alone
         // leaves them unset.
         if (i.contains("sipVoiceSupport") || i.contains("clientVersion") || i.contains("avatarSha1Hash")) {
           e.capabilities = PeerCapabilities{i["sipVoiceSupport"].toBool(), i["sipVideoSupport"].toBool(),
                                             text(i, "clientVersion"), text(i, "avatarSha1Hash")};
         }
         queue(&EngineEvents::presenceEvent, std::move(e));
       }},
      {KorvaneInstantMessageNotification,
       [this](const Value& i) {
         queue(&EngineEvents::instantMessage,
               InstantMessageEvent{wideKind<KORV_IM_TYPE>(i, "type"), optionalText(i, "message"), optionalText(i, "timestamp"),
                                   optionalText(i, "userId"), optionalText(i, "chatId")});
       }},
      {KorvaneChatStateNotification,
       [this](const Value& i) {
         queue(&EngineEvents::chatState, ChatStateEvent{wideKind<KORV_PRESENCE_CHAT_STATE>(i, "state"), text(i, "userId")});
       }},
      {KorvaneMultiUserChatNotification,
       [this](const Value& i) {
         queue(&EngineEvents::groupChatEvent,
               GroupChatEvent{kind<KORV_TEXT_MUC_EVENTS>(i, "mucEvent"), kind<KORV_TEXT_MUC_EVENTS>(i, "affiliation"),
                              kind<KORV_TEXT_MUC_EVENTS>(i, "role"),
                              optionalText(i, "userId"), optionalText(i, "mucId"), optionalText(i, "nickname"),
                              optionalText(i, "statusCodeOrReason"), optionalText(i, "timestamp")});
       }},
      {KorvaneFileTransferNotification,
       [this](const Value& i) {
         FileTransferEvent e;
         e.status = kind<KORV_FILETRANSFER_STATUS>(i, "status");
         e.filename = optionalText(i, "filename");
         e.jid = text(i, "jid");
         e.description = text(i, "desc");
         e.transferId = text(i, "tid");
         // Looked up with find, so that a missing key leaves the member unset instead of reading
         // as false.
         if (const Value* from = i.find("fromContact")) e.fromContact = from->toBool();
         // A negative size must be refused before the cast: -1 as quint64 would be
         // 18446744073709551615. A refused size stays unset, and the event is still sent.
         if (const Value* size = i.find("size"); size && size->isInt() && size->toInt() >= 0)
           e.size = static_cast<quint64>(size->toInt());
         queue(&EngineEvents::fileTransferEvent, std::move(e));
       }},
      {KorvaneRosterNotification,
       [this](const Value& i) {
         RosterEvent e;
         e.event = kind<KORV_ROSTER_EVENT>(i, "event");
         e.userAgentId = static_cast<unsigned>(i["userAgentId"].toInt());
         e.errorType = optionalText(i, "errorType");
         e.errorCode = optionalText(i, "errorCode");
         for (const Value& c : i["contactList"].toList()) e.contacts << rosterContact(c);
         queue(&EngineEvents::rosterEvent, std::move(e));
       }},
      {KorvaneProfilePairNotification,
       [this](const Value& i) {
         // The three parts are independent, and each is left out when missing or null. The
         // profiles are copied as whole values, so the event doesn't refer back to the
         // notification.
         queue(&EngineEvents::profilePair, ProfilePairEvent{optionalValue(i, "profile"),
                                                            optionalValue(i, "shadowProfile"),
                                                            optionalText(i, "error")});
       }},
      {KorvaneRenderFrameNotification,
       [this](const Value& i) {
         const auto& bytes = i["kKVFrame"].toBytes();
         // The stated size is held between 0 and the bytes that really came: 500 stated with 300
         // present copies 300. Without this the copy below could read past the buffer.
         const qint64 size = std::clamp<qint64>(i["kKVSize"].toInt(), 0, static_cast<qint64>(bytes.size()));
         const bool local = i["kKVLocal"].toBool();
         // A deep copy, because `bytes` belongs to the notification and the mailbox keeps the
         // frame beyond this call.
         QByteArray frame(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(size));
         // The size is taken only as a pair of positive numbers; the view checks it against the bytes.
         const qint64 width = i["kKVWidth"].toInt();
         const qint64 height = i["kKVHeight"].toInt();
         // Both sides must be from 1 to 16384, otherwise both go on as 0: 1920 by 0 is passed as 0
         // by 0. The limit also lets them fit an int.
         const bool sized = width > 0 && height > 0 && width <= 16384 && height <= 16384;
         if (mFrames.put(local ? FrameMailbox::Stream::Local : FrameMailbox::Stream::Remote, std::move(frame),
                         sized ? int(width) : 0, sized ? int(height) : 0)) {
           // Queued only when put returns true. The signal names the stream and carries no bytes;
           // these stay in the mailbox.
           QMetaObject::invokeMethod(this, [this, local] { emit videoFrameReady(local); }, Qt::QueuedConnection);
         }
       }},
  };
  // Must come after the table is filled: from here on a notification may arrive on another thread
  // and look up its handler.
  mObserver = mCenter.addObserver("", sender, [this](const korvane::Notification& n) { observe(n); });
}

// The observer's callback holds `this`, so it has to be removed before the members are destroyed.
EngineEvents::~EngineEvents() { stop(); }

// May be called more than once; later calls find no observer and return. Events queued before the
// stop are still delivered while this object lives.
void EngineEvents::stop() {
  if (!mObserver) return;
  mCenter.removeObserver(*mObserver);
  mObserver.reset();
}

void EngineEvents::observe(const korvane::Notification& notification) {
  // A notification whose name has no handler is ignored.
  auto it = mHandlers.find(notification.name);
  if (it != mHandlers.end()) it->second(notification.userInfo);
}

}  // namespace velto
