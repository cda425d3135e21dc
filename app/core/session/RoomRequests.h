#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

// What the create/join/invite window sends: the join of a room (made when
// new) and the invitations to it. The session's requests run them on the
// request runner; window tests give a fake that holds them. Answers come on
// the main thread while `receiver` lives. Main thread.
class RoomRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~RoomRequests() = default;

  // Join, and a room made for us opens to others.
  virtual void createMultiUserChat(const QString& roomId, QObject* receiver, Done done) = 0;
  // One invitation per invitee, in list order; one completion.
  virtual void inviteToMultiUserChat(const QString& roomId, const QStringList& invitees,
                                     const std::optional<QString>& reason, QObject* receiver,
                                     std::function<void()> done) = 0;

 protected:
  RoomRequests() = default;
  RoomRequests(const RoomRequests&) = default;
  RoomRequests& operator=(const RoomRequests&) = default;
};

}  // namespace velto
