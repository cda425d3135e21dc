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

#include "app/core/chat/ChatObject.h"
#include "app/core/session/ChatRequests.h"
#include "app/core/session/ContactPresence.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/chat/PendingChats.h"

namespace velto {

class Settings;

class ChatSessions;
class ContactDirectory;
class HistoryStore;
class SessionState;

Q_DECLARE_LOGGING_CATEGORY(lcChatSessions)  // "velto.chat.sessions"

enum class ChatKind { OneToOne, Room, Sms };

class SmsChatPort;

// One open conversation: its kind, its id (the peer's bare id, the room id,
// the SMS chat's id) and its state without views (ChatObject: read and
// selected, the peer's and the user's typing, the transcript's grouping).
// Owned by ChatSessions.
class ChatSession {
 public:
  ChatSession(ChatKind kind, const QString& id, const QDateTime& born, quint64 serial)
      : mKind(kind), mSerial(serial), mState(id, born) {
    if (kind == ChatKind::Room) mPeople = std::make_shared<GroupChatRoom>(id);
  }

  ChatKind kind() const { return mKind; }
  const QString& id() const { return mState.uid(); }
  // Never reused: an answer that comes after the chat closed finds no chat.
  quint64 serial() const { return mSerial; }
  ChatObject& state() { return mState; }
  const ChatObject& state() const { return mState; }
  // A room's: the user's nickname in it.
  const QString& ownNickname() const { return mOwnNickname; }
  void setOwnNickname(const QString& nickname) { mOwnNickname = nickname; }
  // A room's people (shared with the room's list, which may outlive the
  // chat by a moment); null for other kinds.
  const std::shared_ptr<GroupChatRoom>& people() const { return mPeople; }
  // A room's: whether our own join came; its subject as the room set it last.
  bool joined() const { return mJoined; }
  void setJoined(bool joined) { mJoined = joined; }
  const QString& subject() const { return mSubject; }
  void setSubject(const QString& subject) { mSubject = subject; }

  // A room's own messages between the send and the room's echo: those
  // stored when the engine took them, with the history's place before each
  // (their echo is not stored again; it is shown at that place), and
  // echoes that came first (their send is not stored again). Each bounded.
  struct RoomSends {
    std::deque<std::pair<QString, QString>> storedAwaitingEcho;
    std::deque<QString> echoedAwaitingSend;
  };
  RoomSends& roomSends() { return mRoomSends; }

  // An SMS chat's: its recipients (listed, or being priced to join) and the
  // chat that shows it.
  const QStringList& recipients() const { return mRecipients; }
  void setRecipients(QStringList ids) { mRecipients = std::move(ids); }
  SmsChatPort* smsPort() const { return mSmsPort; }
  void setSmsPort(SmsChatPort* port) { mSmsPort = port; }

 private:
  ChatKind mKind;
  quint64 mSerial;
  ChatObject mState;
  QString mOwnNickname;
  std::shared_ptr<GroupChatRoom> mPeople;
  bool mJoined = false;
  QString mSubject;
  RoomSends mRoomSends;
  QStringList mRecipients;
  SmsChatPort* mSmsPort = nullptr;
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
  // A room's echo of ours stored before it came: its entry's place in the
  // history; empty: at the end.
  QString historyPoint = {};
};

// An SMS chat as the conversations see it: the chat window's SMS tab is
// one. While it is one of the conversations (ChatSessions::openSms) it is
// an open ChatSession of kind Sms, which keeps its id and recipients and
// gets the gateway's replies. Main thread.
class SmsChatPort {
 public:
  virtual ~SmsChatPort();
  virtual QString smsChatId() const = 0;
  // Its recipients' ids: listed, or being priced to join.
  virtual QStringList smsRecipients() const = 0;
  // A line for its transcript (a reply, the user's sent text, a result).
  virtual void showSmsLine(const ChatLine& line) = 0;
  // The conversations it is one of; null while it is none.
  ChatSessions* conversations() const { return mConversations; }

 protected:
  SmsChatPort() = default;
  SmsChatPort(const SmsChatPort&) = delete;
  SmsChatPort& operator=(const SmsChatPort&) = delete;
  // Its recipients changed: the conversations take them again.
  void smsRecipientsChanged();

 private:
  friend class ChatSessions;
  ChatSessions* mConversations = nullptr;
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
  // Something came in that the user is not looking at.
  virtual void attention() = 0;
  // The chat's message field (a one-to-one tab's, a room's) holds text.
  virtual bool fieldHasText(const ChatSession& chat) const = 0;
  // An unsent message's text back in the chat's field, when it is empty.
  virtual void putBack(ChatSession& chat, const QString& text) = 0;
  // The person behind a nickname of the open room `roomId`: nothing when no
  // such room is open, empty when the room names no one so.
  virtual std::optional<QString> roomOccupant(const QString& roomId, const QString& nickname) const = 0;
  // A new SMS chat with the sender as its one recipient (a typed number),
  // made one of the conversations (openSms); null when none could be made.
  virtual SmsChatPort* openSmsChat(const QString& senderId, const QString& number) = 0;
  // The SMS chat got a message: its tab unread unless the user looks at it.
  virtual void smsActivity(ChatSession& chat) = 0;
};

// The open conversations of the chat window and every rule on them but
// drawing: where an incoming message goes (the user's own echo dropped, a
// room occupant's private message to the person, replies from the SMS
// gateway to their SMS chat, new senders past the tab bound waiting in
// PendingChats), delayed stamps, the typing states on the injected clock,
// sends (refused while logged out, for an empty text, or to an SMS id;
// an unsent one marked with its text put back), rooms' people, join, leave
// and subject lines, presence lines, and every history write (one-to-one
// chats in the peer's folder, rooms in their "muc" folder, SMS chats
// never). The window (ChatSessionsView) draws.
// Owned by the chat window; main thread.
class ChatSessions : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    const SessionState* session = nullptr;   // required; outlives the model
    ChatRequests* requests = nullptr;        // required; outlives the model
    Settings* settings = nullptr;  // required; outlives the model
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
  ChatSession* findSms(const QString& chatId) const;  // any case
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
  // Why the text cannot go out in the chat now; none: it can. An SMS chat
  // sends its own (paid, priced) way.
  std::optional<QString> sendRefusal(const ChatSession* chat, const QString& text) const;
  // Sends it, the user's typing ended. A one-to-one message is shown at
  // once and stored once it went out; a room's is shown when the room
  // echoes it (roomMessage) and stored once. Not sent: the mark ("This
  // message was not sent: ...") and the text back in an empty field. The
  // answer comes to `receiver` (while it lives) and then to `done`. False:
  // refused, `done` told why.
  bool send(ChatSession& chat, const QString& text, QObject* receiver, ChatRequests::Done done);
  // A message that did not go out while its chat had no tab: the chat opens
  // behind the others with the mark and the text; the chat, or null.
  ChatSession* messageNotSent(const QString& uid, const QString& text);

  // The user typed in the chat's field (a room's field emptied announces
  // nothing: the pending pause says active).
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
  // The room's events; each false for a room not open. The lines go to the
  // view as notices (names isolated, never markup): our own join "You have
  // joined the chat room." once, another's arrival once (a presence of
  // someone present is none), a leave, a subject set, said or removed.
  bool roomJoined(const QString& roomId, const QString& userId, const QString& nickname);
  bool roomLeft(const QString& roomId, const QString& userId, const QString& nickname);
  bool roomInvited(const QString& roomId, const QString& chatId);
  // True when the subject changed (`nickname`: who set it, empty: the room).
  bool roomSubject(const QString& roomId, const QString& nickname, const QString& subject);
  // An occupant's typing; ours, which the room passes back, is no news.
  // True when a participant's state was set.
  bool roomChatState(const QString& roomId, const QString& nickname, korvane::KORV_PRESENCE_CHAT_STATE state);

  // SMS chats: each is a conversation of kind Sms while it is open (the
  // chat window's SMS tabs). Null when the chat has no id, or another SMS
  // chat has that id, or it is open already.
  ChatSession* openSms(SmsChatPort& chat);
  void closeSms(SmsChatPort& chat);
  ChatSession* smsSessionOf(const SmsChatPort& chat) const;
  // Every recipient of an SMS send answered. The lines to show: the text
  // once as the user's when any went out, then each recipient's result in
  // order; `taken` is whether anything went out (else the text stays in
  // the field). Nothing of it is stored.
  struct SmsResult {
    QString recipient;  // as the line names them
    bool sent = false;
    QString reason;     // why not, in words
  };
  struct SmsOutcome {
    std::vector<ChatLine> lines;
    bool taken = false;
  };
  static SmsOutcome smsSendOutcome(const QString& text, const QList<SmsResult>& results, const QDateTime& when);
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
  void takeSmsRecipients(SmsChatPort& chat);
  void sendToRoom(ChatSession& room, const QString& text, QObject* receiver, ChatRequests::Done done);
  QString roomNameFor(const QString& id) const;
  friend class SmsChatPort;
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
