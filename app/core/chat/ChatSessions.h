#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/ChatObject.h"
#include "app/core/ChatRequests.h"
#include "app/core/ContactPresence.h"
#include "app/core/chat/PendingChats.h"

namespace platform {
class Preferences;
}

namespace velto {

class ContactDirectory;
class HistoryStore;
class SessionState;

Q_DECLARE_LOGGING_CATEGORY(lcChatSessions)  // "velto.chat.sessions"

enum class ChatKind { OneToOne, Room, Sms };

// One open conversation: its kind, its id (the peer's bare id, the room id)
// and its state without views (ChatObject: read and selected, the peer's and
// the user's typing, the transcript's grouping). Owned by ChatSessions.
class ChatSession {
 public:
  ChatSession(ChatKind kind, const QString& id, const QDateTime& born, quint64 serial)
      : mKind(kind), mSerial(serial), mState(id, born) {}

  ChatKind kind() const { return mKind; }
  const QString& id() const { return mState.uid(); }
  // Never reused: an answer that comes after the chat closed finds no chat.
  quint64 serial() const { return mSerial; }
  ChatObject& state() { return mState; }
  const ChatObject& state() const { return mState; }
  // A room's: the user's nickname in it.
  const QString& ownNickname() const { return mOwnNickname; }
  void setOwnNickname(const QString& nickname) { mOwnNickname = nickname; }

  // A room's own messages between the send and the room's echo: those
  // stored when the engine took them (their echo is not stored again), and
  // echoes that came first (their send is not stored again). Each bounded.
  struct RoomSends {
    std::deque<QString> storedAwaitingEcho;
    std::deque<QString> echoedAwaitingSend;
  };
  RoomSends& roomSends() { return mRoomSends; }

 private:
  ChatKind mKind;
  quint64 mSerial;
  ChatObject mState;
  QString mOwnNickname;
  RoomSends mRoomSends;
};

// A line for a transcript: a message (the peer's, or the user's own) or a
// notice. The text is plain; the view escapes it.
struct ChatLine {
  QString text;
  QString senderId;  // bare id (a room's: the nickname); the own id for the user's
  QDateTime when;
  bool own = false;
  bool historical = false;
  bool notice = false;
  // The user's own live message: the id its entry carries until the send's
  // answer marks it sent or not sent; empty otherwise.
  QString entryId = {};
};

// An SMS chat as the conversations see it; the chat window's SMS tab is one.
// Main thread.
class SmsChatPort {
 public:
  virtual ~SmsChatPort() = default;
  virtual QString smsChatId() const = 0;
  // Listed as a recipient, or being priced to join.
  virtual bool listsRecipient(const QString& chatId) const = 0;
  // A recipient's reply, shown as theirs.
  virtual void showReceived(const QString& text, const QString& senderId, const QDateTime& when) = 0;

 protected:
  SmsChatPort() = default;
  SmsChatPort(const SmsChatPort&) = default;
  SmsChatPort& operator=(const SmsChatPort&) = default;
};

// What the conversations ask of the window that shows them. The calls come
// from inside ChatSessions' operations: the view must not call back into the
// operation that is running (it may read). Main thread.
class ChatSessionsView {
 public:
  virtual ~ChatSessionsView() = default;
  // Every tab of the window, of any kind: the bound on tabs opened for new senders.
  virtual int tabCount() const = 0;
  // The new one-to-one conversation gets its tab, in front when `select`.
  virtual void openTab(ChatSession& chat, bool select) = 0;
  virtual void showLine(ChatSession& chat, const ChatLine& line) = 0;
  // The answer to the own message shown with `entryId` came: it went out
  // (`sent`) or not; until then it is shown as pending.
  virtual void sendAnswered(ChatSession& chat, const QString& entryId, bool sent) = 0;
  // Its tab's look (unread, typing) changed.
  virtual void refresh(ChatSession& chat) = 0;
  // The user is looking at it: the selected tab of the active window.
  virtual bool inFront(const ChatSession& chat) const = 0;
  virtual bool inFront(const SmsChatPort& chat) const = 0;
  // Something came in that the user is not looking at.
  virtual void attention() = 0;
  virtual bool fieldHasText(const ChatSession& chat) const = 0;
  // An unsent message's text back in the chat's field, when it is empty.
  virtual void putBack(ChatSession& chat, const QString& text) = 0;
  // The person behind a nickname of the open room `roomId`: nothing when no
  // such room is open, empty when the room names no one so.
  virtual std::optional<QString> roomOccupant(const QString& roomId, const QString& nickname) const = 0;
  virtual QList<SmsChatPort*> smsChats() const = 0;
  // A new SMS chat with the sender as its one recipient (a typed number);
  // null when none could be made.
  virtual SmsChatPort* openSmsChat(const QString& senderId, const QString& number) = 0;
  // The SMS chat got a message: its tab unread unless the user looks at it.
  virtual void smsActivity(SmsChatPort& chat) = 0;
};

// The open conversations of the chat window and every rule on them but
// drawing: where an incoming message goes (the user's own echo dropped, a
// room occupant's private message to the person, replies from the SMS
// gateway to their SMS chat, new senders past the tab bound waiting in
// PendingChats), delayed stamps, the typing states on the injected clock,
// sends (refused while logged out, for an empty text, or to an SMS id;
// an unsent one marked with its text put back), presence lines, and every
// history write (one-to-one chats in the peer's folder, rooms in their
// "muc" folder, SMS chats never). The window (ChatSessionsView) draws.
// Owned by the chat window; main thread.
class ChatSessions : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    const SessionState* session = nullptr;   // required; outlives the model
    ChatRequests* requests = nullptr;        // required; outlives the model
    platform::Preferences* preferences = nullptr;  // required; outlives the model
    const ContactDirectory* contacts = nullptr;    // the names; none: the id's user part
    HistoryStore* history = nullptr;         // none: nothing stored
    std::function<qint64()> nowMs;           // a steady clock; default: the process's
    std::function<QDateTime()> now;          // the wall clock; default: the system's
    int maxMessageTabs = 16;                 // tabs opened on their own for new senders
  };

  explicit ChatSessions(Parts parts, QObject* parent = nullptr);
  ~ChatSessions() override;

  // The view must outlive the model, or be set to null first.
  void setView(ChatSessionsView* view) { mView = view; }

  // A delayed-delivery stamp ("20080102T03:04:05", UTC, or ISO 8601) as a
  // time; none given: `now`; unreadable: `now`, logged.
  static QDateTime messageTime(const QString& stamp, const QDateTime& now);
  static QString bareOf(const QString& id);
  static QString resourceOf(const QString& id);

  ChatSession* find(const QString& uid) const;  // one-to-one, by bare id, any case
  ChatSession* findRoom(const QString& roomId) const;
  ChatSession* bySerial(quint64 serial) const;
  std::vector<ChatSession*> chats() const;
  int pendingCount() const { return mPending.senderCount(); }
  QString nameFor(const QString& uid) const;
  QString ownId() const;
  // Whether the chat's lines are stored (history kept, not an SMS chat).
  bool keepsHistory(const QString& uid) const;

  // The one-to-one chat with `uid`: the open one, a waiting one given its
  // tab with its messages, or a new one. Null for an empty id.
  ChatSession* open(const QString& uid, bool select);
  // Its tab closed: typing stopped, the peer told we are gone (`tellPeer`),
  // the message notice ended. `chat` is gone after it.
  void close(ChatSession* chat, bool tellPeer);
  // Gives the oldest waiting conversation a tab, while the bound allows.
  void openNextPending();
  // The session ended: the waiting conversations are forgotten (stored already).
  void forgetPending() { mPending.clear(); }

  // A message from the engine (room messages go to the rooms' windows).
  void receive(const QString& text, const QString& from, const QString& roomId, const QString& stamp, bool isMuc);
  // Why the text cannot go out in the chat now; none: it can.
  std::optional<QString> sendRefusal(const ChatSession* chat, const QString& text) const;
  // Shows and sends it; stored once it went out. The answer comes to
  // `receiver` (while it lives) and then to `done`. False: refused, `done` told why.
  bool send(ChatSession& chat, const QString& text, QObject* receiver, ChatRequests::Done done);
  // A message that did not go out while its chat had no tab: the chat opens
  // behind the others with the mark and the text; the chat, or null.
  ChatSession* messageNotSent(const QString& uid, const QString& text);

  void textChanged(ChatSession& chat);
  // Fires the typing steps due on the clock.
  void runTypingTimers();
  std::optional<qint64> nextTypingDeadline() const;
  void peerChatState(const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state);

  void contactCameOnline(const QString& uid);
  void contactWentOffline(const QString& uid);
  // A contact's presence other than coming online or going offline.
  void contactHasStatus(const QString& uid, ContactPresence status, const QString& note);

  // Rooms, for the group-chat window: open one with the user's nickname
  // (again when it changes). Each message that comes in, `from` the
  // occupant's address "room/nickname", gives the line to show: nothing for
  // a room not open; the room's own word (no nickname) as a notice, not
  // stored; the room's echo of ours as our own. Our own words are shown
  // when the room echoes them (what the room took, in the room's order)
  // and stored once: when the engine took them (roomMessageSent) or at the
  // echo, whichever comes first. A stamped message is the room's replay of
  // its past: stored only when the room's history does not hold it yet
  // (ours never again). The sender is stored as the person the room names
  // by the nickname, else as the nickname. A message the user is not
  // looking at is told (backgroundMessageArrived, the room's id).
  ChatSession* openRoom(const QString& roomId, const QString& ownNickname);
  void closeRoom(const QString& roomId);
  std::optional<ChatLine> roomMessage(const QString& roomId, const QString& text, const QString& from,
                                      const QString& stamp);
  // True when it was stored now (its echo had not come yet).
  bool roomMessageSent(const QString& roomId, const QString& text);
  // Whether the nickname in the open room is the user's (its echoes of our
  // typing states are no news).
  bool isOwnInRoom(const QString& roomId, const QString& nickname) const;
  static constexpr size_t kMaxRoomSendsTracked = 64;
  // How far back a replayed line is looked for in the room's history.
  static constexpr int kReplayLookback = 200;

 signals:
  // A message for a chat the user is not looking at.
  void backgroundMessageArrived(const QString& uid, const QString& name, const QString& text);
  // The chat's message notice is over.
  void messageNotificationEnded(const QString& uid);
  // Unread chats or waiting conversations may have changed.
  void unreadChanged();

 private:
  qint64 nowMs() const;
  QDateTime now() const;
  void store(const QString& uid, const QString& roomId, const QString& text, const QString& senderId,
             const QDateTime& when);
  ChatSession* makeChat(const QString& uid, bool select, int skipNewestHistory);
  ChatSession* openPending(PendingChats::Chat pending, bool select);
  void showHistoryLines(ChatSession& chat, int skipNewest);
  void routeSms(const QString& text, const QString& senderId, const QDateTime& when);
  void sendState(korvane::KORV_PRESENCE_CHAT_STATE state, const ChatSession& chat);
  ChatSession* presenceChat(const QString& uid);
  void notice(ChatSession& chat, const QString& text, const QDateTime& when);
  bool roomHistoryHolds(const ChatSession& room, const QString& text, const QDateTime& when) const;

  Parts mParts;
  ChatSessionsView* mView = nullptr;
  std::vector<std::unique_ptr<ChatSession>> mChats;
  PendingChats mPending;
  quint64 mNextSerial = 0;
  quint64 mNextSend = 0;
};

}  // namespace velto
