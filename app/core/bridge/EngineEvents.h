#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/core/bridge/EngineEventTypes.h"
#include "app/core/bridge/FrameMailbox.h"
#include "engine/facade/NotificationCenter.h"

namespace velto {

// Turns the engine's notifications into typed signals on the main thread.
// It observes one NotificationCenter for one sender (the facade). On the
// engine thread that posts, it only copies the notification's data into its
// typed struct and queues one signal to its own (main) thread, so signals are
// emitted there one per notification, in posting order; it never calls the
// facade and never waits for the main thread. Video frames instead go to a
// latest-frame mailbox per stream, announced by videoFrameReady() only when
// the box was empty; takeFrame() reads it. The notifications the application
// does nothing with (media state, helpful string, media type, rendezvous,
// conference) are taken and dropped here.
//
// Threads: made, used and destroyed on the main thread. The destructor (or
// stop()) removes the observer and waits for callbacks running on engine
// threads, so none can reach a destroyed object.
class EngineEvents : public QObject {
  Q_OBJECT

 public:
  // `center` must outlive this object; `sender` is compared by address only.
  EngineEvents(korvane::NotificationCenter& center, const void* sender, QObject* parent = nullptr);
  ~EngineEvents() override;

  // Stops observing; signals already queued are still emitted.
  void stop();

  std::optional<VideoFrame> takeFrame(FrameMailbox::Stream stream) { return mFrames.take(stream); }
  const FrameMailbox& frames() const { return mFrames; }

 signals:
  void networkEvent(const velto::NetworkEvent& event);
  void sessionStateEvent(const velto::SessionStateEvent& event);
  void clientEvent(const velto::ClientEvent& event);
  void sessionStatusCode(const velto::SessionStatusCodeEvent& event);
  // The engine sends these a few times a second during a call.
  void audioLevel(const velto::AudioLevelEvent& event);
  void presenceEvent(const velto::PresenceEvent& event);
  void instantMessage(const velto::InstantMessageEvent& event);
  void chatState(const velto::ChatStateEvent& event);
  void groupChatEvent(const velto::GroupChatEvent& event);
  void fileTransferEvent(const velto::FileTransferEvent& event);
  void rosterEvent(const velto::RosterEvent& event);
  void profilePair(const velto::ProfilePairEvent& event);
  // A frame waits in the mailbox of this stream (true: the own camera).
  void videoFrameReady(bool local);

 private:
  using Handler = std::function<void(const korvane::Value&)>;
  void observe(const korvane::Notification& notification);
  // Queues `emitter` to run on this object's thread.
  template <typename Event, typename Signal>
  void queue(Signal signal, Event event);

  korvane::NotificationCenter& mCenter;
  std::optional<korvane::NotificationCenter::ObserverId> mObserver;
  std::unordered_map<std::string, Handler> mHandlers;  // filled once, read on engine threads
  FrameMailbox mFrames;
};

}  // namespace velto
