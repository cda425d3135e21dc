/*
 * Keeps the participants of one room in step with join, leave and invitation events, and builds,
 * checks and shortens room and inviter ids. Joined people and pending invitations share one
 * vector: invite() adds a pending entry, join() turns it into a joined one or adds a new one,
 * leave() drops joined entries only and removePending() pending ones only. Ids are compared
 * ignoring case, nicknames exactly. A pointer from find() points into that vector, so a later
 * change of the participants can invalidate it.
 */
#include "app/core/chat/GroupChatRoom.h"

#include <QCoreApplication>

#include <algorithm>

#include "app/core/services/CJabberID.h"

namespace velto {

namespace {

QString roomBareOf(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? id : id.left(slash);
}

bool roomSameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

// A room that hides real ids names the occupant by its nickname alone, or by
// the room's own address with it: no id to cut at a "/".
bool GroupChatRoom::isNicknameOnly(const QString& userId, const QString& nickname) const {
  // Tested before any cutting: a nickname "a/b" given as the id would otherwise be taken for the
  // id "a".
  if (!nickname.isEmpty() && userId == nickname) return true;
  const QString bare = roomBareOf(userId);
  return bare.isEmpty() || roomSameId(bare, mRoomId);
}

QString GroupChatRoom::join(const QString& userId, const QString& nickname, bool* arrived) {
  QString bare = roomBareOf(userId);
  // "<room>/ann" with nickname "ann" is filed under "ann". Without a nickname the whole text is
  // kept, since the bare room address would merge all such occupants into one.
  if (isNicknameOnly(userId, nickname)) bare = nickname.isEmpty() ? userId : nickname;
  auto it = findById(bare);
  // Read before the entry is changed below: a pending person counts as arriving, and the pending
  // flag is about to be cleared.
  if (arrived) *arrived = it == mParticipants.end() || it->pending;
  if (it == mParticipants.end()) {
    mParticipants.push_back(MucContactObject{});
    // push_back() may move the vector's storage, so the old iterator cannot be used.
    it = mParticipants.end() - 1;
    it->userId = bare;
  }
  it->resource = nickname;
  it->pending = false;
  sort();
  // The id is returned rather than an iterator because sort() may have moved the entry. It has
  // this event's spelling; an entry already listed keeps its own.
  return bare;
}

bool GroupChatRoom::leave(const QString& userId, const QString& nickname) {
  const auto before = mParticipants.size();
  const bool nicknameOnly = isNicknameOnly(userId, nickname);
  // Left empty when only a nickname is known, so that the match below goes by nickname alone.
  const QString bare = nicknameOnly ? QString() : roomBareOf(userId);
  // Without a nickname, the room's own address carries it as the resource.
  const qsizetype slash = userId.indexOf(QLatin1Char('/'));
  QString nick = nickname;
  if (nick.isEmpty() && slash >= 0 && roomSameId(userId.left(slash), mRoomId)) nick = userId.mid(slash + 1);
  std::erase_if(mParticipants, [&](const MucContactObject& p) {
    if (p.pending) return false;
    // Either the nickname or the id is enough to drop a joined entry.
    if (!nick.isEmpty() && p.resource == nick) return true;
    return !bare.isEmpty() && roomSameId(p.userId, bare);
  });
  return mParticipants.size() != before;
}

bool GroupChatRoom::invite(const QString& bareId) {
  if (bareId.isEmpty() || findById(bareId) != mParticipants.end()) return false;
  MucContactObject p;
  p.userId = bareId;
  p.pending = true;
  mParticipants.push_back(p);
  sort();
  return true;
}

bool GroupChatRoom::removePending(const QString& bareId) {
  auto it = findById(bareId);
  if (it == mParticipants.end() || !it->pending) return false;
  mParticipants.erase(it);
  return true;
}

void GroupChatRoom::setTyping(const QString& bareId, korvane::KORV_PRESENCE_CHAT_STATE state) {
  auto it = findById(bareId);
  if (it != mParticipants.end()) it->presenceChatState = state;
}

bool GroupChatRoom::hasParticipant(const QString& bareId) const { return find(bareId) != nullptr; }

const MucContactObject* GroupChatRoom::find(const QString& bareId) const {
  for (const MucContactObject& p : mParticipants)
    if (roomSameId(p.userId, bareId)) return &p;
  return nullptr;
}

QString GroupChatRoom::idForNickname(const QString& nickname) const {
  // Pending people are passed over, as invite() gives them no nickname to match.
  for (const MucContactObject& p : mParticipants)
    if (!p.pending && p.resource == nickname) return p.userId;
  return nickname;
}

void GroupChatRoom::sort() { std::stable_sort(mParticipants.begin(), mParticipants.end(), MucContactObject::sortParticipants); }

std::vector<MucContactObject>::iterator GroupChatRoom::findById(const QString& bareId) {
  return std::find_if(mParticipants.begin(), mParticipants.end(),
                      [&](const MucContactObject& p) { return roomSameId(p.userId, bareId); });
}

std::optional<QString> GroupChatRoom::roomIdFor(const QString& typed, const QString& chatDomain) {
  const QString name = typed.trimmed();
  if (name.isEmpty()) return std::nullopt;
  const QString id = name.contains(QLatin1Char('@')) ? name : name + QStringLiteral("@conference.") + chatDomain;
  // Checked after the domain is added, so both forms of input pass the same test. Outer blanks
  // were trimmed, but "my room" is refused here.
  if (!isUsableRoomId(id)) return std::nullopt;
  return id;
}

bool GroupChatRoom::isUsableRoomId(const QString& roomId) {
  if (roomId.contains(QLatin1Char('/')) || roomId.contains(QLatin1Char(' ')) || roomId.count(QLatin1Char('@')) != 1)
    return false;
  const CJabberID id = CJabberID::Make(roomId);
  return id.IsValid() && !id.GetName().isEmpty() && !id.GetDomain().isEmpty() && id.GetResource().isEmpty();
}

QString GroupChatRoom::roomShown(const QString& roomId, const QString& chatDomain) {
  const qsizetype at = roomId.indexOf(QLatin1Char('@'));
  if (at < 0) return roomId;
  const QString domain = roomId.mid(at + 1);
  // An empty chat domain would leave just "conference." to compare with, so the id is then shown
  // whole.
  if (!chatDomain.isEmpty() && roomSameId(domain, QStringLiteral("conference.") + chatDomain)) return roomId.left(at);
  return roomId;
}

QString GroupChatRoom::inviterOf(const QString& userId, const QString& roomId) {
  const qsizetype slash = userId.indexOf(QLatin1Char('/'));
  if (slash < 0 || !roomSameId(userId.left(slash), roomId)) return userId;
  const QString nickname = userId.mid(slash + 1);
  // A nickname without "@" is no chat id. The full "<room>/ann" is returned, from which the
  // three-argument inviterShown() can still take "ann".
  return nickname.contains(QLatin1Char('@')) ? nickname : userId;
}

QString GroupChatRoom::inviterShown(const QString& inviterId, const QString& chatDomain) {
  const CJabberID id = CJabberID::Make(inviterId);
  if (!id.IsValid()) return roomBareOf(inviterId);
  if (!chatDomain.isEmpty() && roomSameId(id.GetDomain(), chatDomain)) return id.GetName();
  return id.GetFullName();
}

QString GroupChatRoom::inviterShown(const QString& inviterId, const QString& roomId, const QString& chatDomain) {
  const qsizetype slash = inviterId.indexOf(QLatin1Char('/'));
  // Needs text on both sides of the slash; "<room>/" has no nickname to show and goes to the
  // two-argument form.
  if (slash > 0 && slash + 1 < inviterId.size() && roomSameId(inviterId.left(slash), roomId))
    return inviterId.mid(slash + 1);
  return inviterShown(inviterId, chatDomain);
}

QString GroupChatRoom::invitationText(const QString& displayName, const QString& inviter, const QString& room) {
  // The arguments go into one arg() call, which replaces in a single pass. With chained calls, a
  // "%2" inside a display name would be filled in as well.
  if (!displayName.isEmpty())
    return QCoreApplication::translate("GroupChatRoom",
                                       "%1 <%2> has invited you to join the chat room \u201C%3\u201D.  Would you like "
                                       "to accept the invitation?")
        .arg(displayName, inviter, room);
  return QCoreApplication::translate(
             "GroupChatRoom", "%1 has invited you to join the chat room \u201C%2\u201D.  Would you like to accept the invitation?")
      .arg(inviter, room);
}

}  // namespace velto
