#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "app/core/session/ContactPresence.h"

namespace velto {

// What the status machine sends: the user's presence and do-not-disturb per
// user agent. The session's requests run them on the request runner
// (presence on a serial lane, in the order chosen); tests give a fake that
// holds them. Main thread.
class PresenceRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~PresenceRequests() = default;

  // Answered on the main thread while `receiver` lives and the login is the
  // same; a refusal (no login) is a failure.
  virtual void setPresenceState(ContactPresence state, const QString& note, QObject* receiver, Done done) = 0;
  // A failure is logged.
  virtual void setDoNotDisturb(bool on, unsigned userAgentId) = 0;

 protected:
  PresenceRequests() = default;
  PresenceRequests(const PresenceRequests&) = default;
  PresenceRequests& operator=(const PresenceRequests&) = default;
};

}  // namespace velto
