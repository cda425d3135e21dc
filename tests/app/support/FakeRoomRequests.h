#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/session/RoomRequests.h"

namespace velto {

// Room requests the window tests inspect: every join is held until
// `answerJoin(i, ...)` answers it (while its receiver lives); invitations
// are recorded as "room ids,joined reason".
struct FakeRoomRequests : RoomRequests {
  struct Join {
    QString roomId;
    QPointer<QObject> receiver;
    Done done;
  };
  std::vector<Join> joins;
  QStringList invites;

  void createMultiUserChat(const QString& roomId, QObject* receiver, Done done) override {
    joins.push_back({roomId, receiver, std::move(done)});
  }
  void inviteToMultiUserChat(const QString& roomId, const QStringList& invitees, const std::optional<QString>& reason,
                             QObject*, std::function<void()> done) override {
    invites.append(roomId + QLatin1Char(' ') + invitees.join(QLatin1Char(',')) + QLatin1Char(' ') +
                   reason.value_or(QString()));
    if (done) done();
  }

  QStringList joinedRooms() const {
    QStringList rooms;
    for (const Join& j : joins) rooms.append(j.roomId);
    return rooms;
  }
  void answerJoin(size_t i, bool success, const QString& error) {
    Join& j = joins.at(i);
    if (j.done && j.receiver) std::exchange(j.done, {})(success, error);
  }
};

}  // namespace velto
