/*
 * Turns engine notifications into typed Qt signals. One observer receives the notifications,
 * observe() picks a handler from mHandlers by name, and the handler copies the fields into an
 * event struct while the notification is still at hand. queue() then posts the struct to this
 * object's thread, where the signal is emitted. Video takes another path: the frame goes into
 * mFrames and the posted signal says only which stream has one. The handler table is filled before
 * the observer is registered and is only read by observe() afterwards.
 */
#include "app/core/EngineEvents.h"

#include <algorithm>

#include "engine/facade/KorvaneNotifications.h"

namespace velto {

using korvane::Value;

namespace {

QString text(const Value& info, std::string_view key) { return QString::fromStdString(info[key].toString()); }

// A missing key and a null value both give nullopt, while an empty string stays a present value,
// so receivers can tell "not sent" from "sent empty".
std::optional<QString> optionalText(const Value& info, std::string_view key) {
  const Value* v = info.find(key);
  if (!v || v->isNull()) return std::nullopt;
  return QString::fromStdString(v->toString());
}

// Narrows to int; fields that are qint64 in their event go through longNumber() instead.
int number(const Value& info, std::string_view key) { return static_cast<int>(info[key].toInt()); }
qint64 longNumber(const Value& info, std::string_view key) { return info[key].toInt(); }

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

// The lambda owns its copy of the event, so nothing refers back to the notification once the
// handler returns. The queued connection runs it in the event loop of this object's thread, and Qt
// discards calls still pending when the object is destroyed.
template <typename Event, typename Signal>
void EngineEvents::queue(Signal signal, Event event) {
  QMetaObject::invokeMethod(
      this, [this, signal, event = std::move(event)] { emit(this->*signal)(event); }, Qt::QueuedConnection);
}

EngineEvents::EngineEvents(korvane::NotificationCenter& center, const void* sender, QObject* parent)
    : QObject(parent), mCenter(center) {
  using namespace korvane;
  mHandlers = {
      {KorvaneNetworkEventNotification,
       [this](const Value& i) { queue(&EngineEvents::networkEvent, NetworkEvent{number(i, "event"), text(i, "description")}); }},
      {KorvaneSessionStateNotification,
       [this](const Value& i) {
         queue(&EngineEvents::sessionStateEvent,
               SessionStateEvent{number(i, "event"), number(i, "userAgentId"), optionalText(i, "callID"),
                                 optionalText(i, "dialogID")});
       }},
      {KorvaneClientEventNotification,
       [this](const Value& i) {
         queue(&EngineEvents::clientEvent, ClientEvent{number(i, "event"), number(i, "userAgentId")});
       }},
      {KorvaneBuddyListNotification,
       [this](const Value& i) {
         PresenceEvent e{longNumber(i, "state"), number(i, "userAgentId"), text(i, "userId"),
                         optionalText(i, "statusNote"), optionalText(i, "resourceId"), std::nullopt};
         // One of these three keys is enough to fill the whole struct; sipVideoSupport alone does
         // not create it.
         if (i.contains("sipVoiceSupport") || i.contains("clientVersion") || i.contains("avatarSha1Hash")) {
           e.capabilities = PeerCapabilities{i["sipVoiceSupport"].toBool(), i["sipVideoSupport"].toBool(),
                                             text(i, "clientVersion"), text(i, "avatarSha1Hash")};
         }
         queue(&EngineEvents::presenceEvent, std::move(e));
       }},
      {KorvaneInstantMessageNotification,
       [this](const Value& i) {
         queue(&EngineEvents::instantMessage,
               InstantMessageEvent{longNumber(i, "type"), optionalText(i, "message"), optionalText(i, "timestamp"),
                                   optionalText(i, "userId"), optionalText(i, "chatId")});
       }},
      {KorvaneChatStateNotification,
       [this](const Value& i) {
         queue(&EngineEvents::chatState, ChatStateEvent{longNumber(i, "state"), text(i, "userId")});
       }},
      {KorvaneMultiUserChatNotification,
       [this](const Value& i) {
         queue(&EngineEvents::groupChatEvent,
               GroupChatEvent{number(i, "mucEvent"), number(i, "affiliation"), number(i, "role"),
                              optionalText(i, "userId"), optionalText(i, "mucId"), optionalText(i, "nickname"),
                              optionalText(i, "statusCodeOrReason"), optionalText(i, "timestamp")});
       }},
      {KorvaneFileTransferNotification,
       [this](const Value& i) {
         FileTransferEvent e;
         e.status = number(i, "status");
         e.filename = optionalText(i, "filename");
         e.jid = text(i, "jid");
         e.description = text(i, "desc");
         e.transferId = text(i, "tid");
         // Without the key the member stays unset, which is different from false.
         if (const Value* from = i.find("fromContact")) e.fromContact = from->toBool();
         queue(&EngineEvents::fileTransferEvent, std::move(e));
       }},
      {KorvaneRosterNotification,
       [this](const Value& i) {
         RosterEvent e;
         e.event = number(i, "event");
         e.userAgentId = static_cast<unsigned>(i["userAgentId"].toInt());
         e.errorType = optionalText(i, "errorType");
         e.errorCode = optionalText(i, "errorCode");
         for (const Value& c : i["contactList"].toList()) e.contacts << rosterContact(c);
         queue(&EngineEvents::rosterEvent, std::move(e));
       }},
      {KorvaneProfilePairNotification,
       [this](const Value& i) {
         queue(&EngineEvents::profilePair, ProfilePairEvent{optionalValue(i, "profile"),
                                                            optionalValue(i, "shadowProfile"),
                                                            optionalText(i, "error")});
       }},
      {KorvaneRenderFrameNotification,
       [this](const Value& i) {
         const auto& bytes = i["kKVFrame"].toBytes();
         // The announced size is limited to the bytes really there: 5000 announced with 4000
         // present copies 4000, and a negative size copies none.
         const qint64 size = std::clamp<qint64>(i["kKVSize"].toInt(), 0, static_cast<qint64>(bytes.size()));
         const bool local = i["kKVLocal"].toBool();
         // This constructor makes a deep copy, so the frame does not depend on the notification's
         // buffer.
         QByteArray frame(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(size));
         // The size is taken only as a pair of positive numbers; the view checks it against the bytes.
         const qint64 width = i["kKVWidth"].toInt();
         const qint64 height = i["kKVHeight"].toInt();
         // One bad side discards both: 640 by 0 is passed on as 0 by 0. The upper bound also keeps
         // the casts to int in range.
         const bool sized = width > 0 && height > 0 && width <= 16384 && height <= 16384;
         // The result of put() decides whether a signal is posted, so a stored frame does not
         // always bring its own signal.
         if (mFrames.put(local ? FrameMailbox::Stream::Local : FrameMailbox::Stream::Remote, std::move(frame),
                         sized ? int(width) : 0, sized ? int(height) : 0)) {
           QMetaObject::invokeMethod(this, [this, local] { emit videoFrameReady(local); }, Qt::QueuedConnection);
         }
       }},
  };
  // Registered last, because a notification may arrive on an engine thread as soon as the observer
  // exists.
  mObserver = mCenter.addObserver("", sender, [this](const korvane::Notification& n) { observe(n); });
}

EngineEvents::~EngineEvents() { stop(); }

// Resetting the token makes a second call harmless, as when the destructor follows an explicit
// stop(). Events already posted are still emitted while the object lives.
void EngineEvents::stop() {
  if (!mObserver) return;
  mCenter.removeObserver(*mObserver);
  mObserver.reset();
}

void EngineEvents::observe(const korvane::Notification& notification) {
  auto it = mHandlers.find(notification.name);
  // Notifications whose name has no entry in the table are ignored.
  if (it != mHandlers.end()) it->second(notification.userInfo);
}

}  // namespace velto
