#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/core/chat/MucContactObject.h"

namespace velto {

// The people of one group chat, as the room's events report them: an
// occupant joins under a nickname (the engine joins us under our bare chat
// id), leaves under it, and an invited person stays pending until someone
// with that id joins. Participants are kept sorted (joined first, then by
// id). Room ids and the texts that name rooms and inviters live here too.
// Main thread; a value.
class GroupChatRoom {
 public:
  explicit GroupChatRoom(QString roomId) : mRoomId(std::move(roomId)) {}

  const QString& roomId() const { return mRoomId; }
  const std::vector<MucContactObject>& participants() const { return mParticipants; }

  // From a join event: `userId` as the engine gives it (the occupant's real
  // id, or, in a room that hides them, the nickname itself or the room
  // address with it), `nickname` the occupant's, kept whole ("/" and all).
  // Returns the participant's bare id; `arrived` says whether the person was
  // not in the room before (a presence update of someone present is not).
  QString join(const QString& userId, const QString& nickname, bool* arrived = nullptr);
  // From a leave event; true when someone was dropped.
  bool leave(const QString& userId, const QString& nickname);
  // Pending until the person joins; nothing when already there.
  bool invite(const QString& bareId);
  // Takes a pending invitation back (locally); joined people stay.
  bool removePending(const QString& bareId);
  void setTyping(const QString& bareId, korvane::KORV_PRESENCE_CHAT_STATE state);
  bool hasParticipant(const QString& bareId) const;
  const MucContactObject* find(const QString& bareId) const;
  // The id a room's message names by nickname (the nickname itself when unknown).
  QString idForNickname(const QString& nickname) const;
  void clear() { mParticipants.clear(); }

  // The room for a typed name: the name as it is when it has "@", else
  // "name@conference.<domain>". Nothing for a name that is not a usable
  // room address (blanks, "/", an empty part).
  static std::optional<QString> roomIdFor(const QString& typed, const QString& chatDomain);
  // A room id from outside (an invitation) that we can join.
  static bool isUsableRoomId(const QString& roomId);
  // The room's user part when it is on our own conference domain, else the whole id.
  static QString roomShown(const QString& roomId, const QString& chatDomain);
  // Who sent an invitation: a room passing one on names the inviter as its
  // occupant (room/nickname, our nicknames being chat ids); else the id given.
  static QString inviterOf(const QString& userId, const QString& roomId);
  // The inviter's user part when on our domain, else user@domain.
  static QString inviterShown(const QString& inviterId, const QString& chatDomain);
  // The same for an invitation passed on by `roomId`: an occupant whose
  // nickname is no chat id (another client's) is named by that nickname,
  // not by the room's address.
  static QString inviterShown(const QString& inviterId, const QString& roomId, const QString& chatDomain);
  // The question of the invitation window.
  static QString invitationText(const QString& displayName, const QString& inviterShown, const QString& roomShown);

 private:
  bool isNicknameOnly(const QString& userId, const QString& nickname) const;
  void sort();
  std::vector<MucContactObject>::iterator findById(const QString& bareId);

  QString mRoomId;
  std::vector<MucContactObject> mParticipants;
};

}  // namespace velto
