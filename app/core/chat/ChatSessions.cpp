/*
 * Routes messages, chat states and presence between the requests, the view and the history for
 * one-to-one, room and SMS conversations. An incoming message enters through receive(), which
 * shows it in a chat, parks it in mPending while the tabs are full, or passes it to an SMS chat;
 * room traffic has its own entry points. A send is finished in a callback that finds its chat
 * again by serial number, since the chat may have closed meanwhile. mChats owns the conversations,
 * while SMS ports hang on plain pointers that are cleared when either side goes. View and history
 * are optional and tested before use.
 */
#include "app/core/chat/ChatSessions.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimeZone>

#include <algorithm>

#include "app/core/session/ContactDirectory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/PeerText.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

Q_LOGGING_CATEGORY(lcChatSessions, "velto.chat.sessions")

namespace {

bool sessionsSameId(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// A number as the SMS gateway sends it as its user part: digits, a leading "+" allowed.
bool isGatewayNumber(const QString& number) {
  // Only one leading "+" is dropped, so "+" alone is refused as empty and "++1" fails the digit
  // test below.
  const QStringView digits = number.startsWith(QLatin1Char('+')) ? QStringView(number).mid(1) : QStringView(number);
  if (digits.isEmpty() || digits.size() > 32) return false;
  // The range is spelled out because QChar::isDigit() would also accept the decimal digits of
  // other scripts.
  return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

}  // namespace

ChatSessions::ChatSessions(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {
  Q_ASSERT(mParts.session && mParts.requests && mParts.settings);
}

// Without this, a port destroyed later would call closeSms() on an object that is gone.
ChatSessions::~ChatSessions() {
  // The SMS chats outlive their conversations.
  for (const auto& c : mChats)
    if (c->smsPort()) c->smsPort()->mConversations = nullptr;
}

// The port unregisters itself, so that no session keeps a pointer to it. mConversations is null
// when the port was not registered or its session was closed first.
SmsChatPort::~SmsChatPort() {
  if (mConversations) mConversations->closeSms(*this);
}

void SmsChatPort::smsRecipientsChanged() {
  if (mConversations) mConversations->takeSmsRecipients(*this);
}

// Gives the time to show for a message: the current time for an empty or unreadable stamp,
// otherwise the parsed one. The compact form is tried first, then ISO 8601.
QDateTime ChatSessions::messageTime(const QString& stamp, const QDateTime& now) {
  if (stamp.isEmpty()) return now;
  QDateTime t = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HH:mm:ss"));
  // The compact form carries no zone and fromString() reads it as local time, so the same date and
  // clock time are taken over as UTC: a stamp ending in T10:00:00 means 10:00 UTC.
  if (t.isValid()) return QDateTime(t.date(), t.time(), QTimeZone::utc());
  t = QDateTime::fromString(stamp, Qt::ISODateWithMs);
  if (t.isValid()) return t;
  qCWarning(lcChatSessions) << "Unreadable message stamp; shown as now";
  return now;
}

// Splits at the first slash, as resourceOf() does, so the two halves fit together: "a@b/c/d" gives
// "a@b" here and "c/d" there. An id without a slash is returned whole.
QString ChatSessions::bareOf(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? id : id.left(slash);
}

QString ChatSessions::resourceOf(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : id.mid(slash + 1);
}

// Milliseconds for the typing deadlines, which are only compared with each other. Without a clock
// in mParts, one timer started at the first call serves all instances, so the values are unrelated
// to the time of day and do not jump when the system clock is set.
qint64 ChatSessions::nowMs() const {
  if (mParts.nowMs) return mParts.nowMs();
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

QDateTime ChatSessions::now() const { return mParts.now ? mParts.now() : QDateTime::currentDateTime(); }

QString ChatSessions::ownId() const { return mParts.session->jabberId().value_or(QString()); }

// The contact list's name wins, then the user part of the id, then the id as given, so the result
// is empty only for an empty uid.
QString ChatSessions::nameFor(const QString& uid) const {
  if (mParts.contacts) {
    if (const QString name = mParts.contacts->displayName(uid); !name.isEmpty()) return name;
  }
  if (const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(uid); parsed && !parsed->user.isEmpty()) {
    return parsed->user;
  }
  return uid;
}

ChatSession* ChatSessions::find(const QString& uid) const {
  for (const auto& c : mChats)
    if (c->kind() == ChatKind::OneToOne && sessionsSameId(c->id(), uid)) return c.get();
  return nullptr;
}

ChatSession* ChatSessions::findRoom(const QString& roomId) const {
  for (const auto& c : mChats)
    if (c->kind() == ChatKind::Room && sessionsSameId(c->id(), roomId)) return c.get();
  return nullptr;
}

ChatSession* ChatSessions::findSms(const QString& chatId) const {
  for (const auto& c : mChats)
    if (c->kind() == ChatKind::Sms && sessionsSameId(c->id(), chatId)) return c.get();
  return nullptr;
}

// Callbacks keep the serial instead of a pointer, which would dangle once the chat is closed.
// Numbers come from ++mNextSerial and are not reused, so a chat reopened with the same person is
// not mistaken for the old one.
ChatSession* ChatSessions::bySerial(quint64 serial) const {
  for (const auto& c : mChats)
    if (c->serial() == serial) return c.get();
  return nullptr;
}

// A copy of the list, so a caller can loop over it while chats are added. The pointers are still
// owned by mChats and go bad when their chat is closed.
std::vector<ChatSession*> ChatSessions::chats() const {
  std::vector<ChatSession*> out;
  for (const auto& c : mChats) out.push_back(c.get());
  return out;
}

// An empty uid stands for a room, whose messages are stored under the room id; it passes the SMS
// test without asking the session. A true result also means that mParts.history is not null, which
// roomMessage() relies on.
bool ChatSessions::keepsHistory(const QString& uid) const {
  if (!mParts.history || !mParts.settings->boolValue(keys::kSaveChatHistory, true)) return false;
  // Text messages are never stored.
  return uid.isEmpty() || !mParts.session->isSmsChatId(uid);
}

void ChatSessions::store(const QString& uid, const QString& roomId, const QString& text, const QString& senderId,
                         const QDateTime& when) {
  if (keepsHistory(uid)) mParts.history->append(uid, roomId, text, senderId, when);
}

// Adds a chat without looking for an existing one; open() does that first. The chat is in mChats
// and has its name before the view hears of it, and the history lines come last because they need
// the tab. skipNewestHistory is the number of newest stored messages the caller will show itself.
ChatSession* ChatSessions::makeChat(const QString& uid, bool select, int skipNewestHistory) {
  mChats.push_back(std::make_unique<ChatSession>(ChatKind::OneToOne, bareOf(uid), now(), ++mNextSerial));
  ChatSession* chat = mChats.back().get();
  chat->state().setDisplayName(nameFor(chat->id()));
  if (mView) mView->openTab(*chat, select);
  showHistoryLines(*chat, skipNewestHistory);
  return chat;
}

void ChatSessions::showHistoryLines(ChatSession& chat, int skipNewest) {
  if (!mView || !mParts.history || mParts.session->isSmsChatId(chat.id()) ||
      !mParts.settings->boolValue(keys::kShowHistoryLines, true)) {
    return;
  }
  int lines = mParts.settings->intValue(keys::kHistoryLinesCount, 5);
  // A setting out of range falls back to 5 instead of being moved to the nearest limit.
  if (lines < 1 || lines > 99) lines = 5;
  QList<HistoryStore::Entry> entries = mParts.history->recentMessages(chat.id(), std::min(99, lines + skipNewest));
  // Asks for the skipped messages too and then cuts them off the end, which needs the store to
  // list the newest last. With 5 lines and 3 to skip, 8 are requested: 8 found leave 5, 4 found
  // leave 1, and 2 found would give -1, which the outer max turns into 0.
  entries.resize(std::max<qsizetype>(0, std::min<qsizetype>(lines, entries.size() - skipNewest)));
  for (const HistoryStore::Entry& e : entries) {
    const bool own = !e.received;
    mView->showLine(chat, {e.text, own ? ownId() : chat.id(), e.when, own, true, false});
  }
}

// Returns the open chat if there is one, and then ignores `select`. A conversation waiting in
// mPending is taken out of there and opened with its messages, so it is not left waiting beside
// its own tab. Null only for an id with an empty bare part.
ChatSession* ChatSessions::open(const QString& uid, bool select) {
  const QString bare = bareOf(uid);
  if (bare.isEmpty()) return nullptr;
  if (ChatSession* existing = find(bare)) return existing;
  if (std::optional<PendingChats::Chat> pending = mPending.take(bare)) return openPending(std::move(*pending), select);
  return makeChat(bare, select, 0);
}

ChatSession* ChatSessions::openPending(PendingChats::Chat pending, bool select) {
  // Its messages are stored already: the newest stored lines are shown live below.
  const int stored = keepsHistory(pending.uid) ? static_cast<int>(pending.messages.size()) + pending.dropped : 0;
  // Dropped messages count as well, because receive() stores those too. With 3 kept and 2 dropped,
  // the history lines stop 5 messages before the end: the 3 are shown below and the 2 are
  // mentioned in the notice.
  ChatSession* chat = makeChat(pending.uid, select, stored);
  if (!pending.resource.isEmpty()) chat->state().setResource(pending.resource);
  if (!select) chat->state().setUnread(true);
  if (mView) {
    for (const PendingChats::Message& m : pending.messages) mView->showLine(*chat, {m.text, chat->id(), m.when});
    if (pending.dropped > 0) {
      notice(*chat, tr("%n later message(s) of this chat are in the chat history only.", nullptr, pending.dropped),
             now());
    }
    mView->refresh(*chat);
  }
  return chat;
}

// Opens at most one waiting chat for each call, unselected, and only while there is room for
// another tab. A limit below 1 is treated as 1, as in receive().
void ChatSessions::openNextPending() {
  if (mView && mView->tabCount() >= std::max(1, mParts.maxMessageTabs)) return;
  if (std::optional<PendingChats::Chat> next = mPending.take()) openPending(std::move(*next), false);
}

// Ends a chat; a pointer that is not in mChats is ignored, as it is compared but not dereferenced.
// The gone state needs the chat's address, so it is sent before the erase.
void ChatSessions::close(ChatSession* chat, bool tellPeer) {
  const auto it = std::find_if(mChats.begin(), mChats.end(), [chat](const auto& c) { return c.get() == chat; });
  if (it == mChats.end()) return;
  chat->state().typing().cleanup();
  if (tellPeer && chat->kind() == ChatKind::OneToOne) sendState(korvane::KORVCS_GONE, *chat);
  if (SmsChatPort* port = chat->smsPort()) port->mConversations = nullptr;
  // Copied because the erase destroys the chat the id belongs to. The signal comes last, when
  // find() no longer returns the chat. The caller's pointer is dead from here on.
  const QString uid = chat->id();
  mChats.erase(it);
  emit messageNotificationEnded(uid);
}

void ChatSessions::notice(ChatSession& chat, const QString& text, const QDateTime& when) {
  if (mView) mView->showLine(chat, {text, QString(), when, false, false, true});
}

// Takes a one-to-one or SMS message through these steps: work out the real sender, drop our own,
// hand SMS on, then either park the message or show it. The order matters, since the later steps
// look chats up by the sender found first.
void ChatSessions::receive(const QString& text, const QString& from, const QString& roomId, const QString& stamp,
                           bool isMuc) {
  if (isMuc || !roomId.isEmpty()) {
    qCInfo(lcChatSessions) << "Group chat message not shown in a one-to-one tab";
    return;
  }
  QString sender = from;
  // A private message from a room's occupant comes from the room's address
  // with the nickname: it is the person's, when the room knows who that is.
  if (mView) {
    // Three outcomes: no value leaves the sender as it came; an id with "@" replaces it, so the
    // message joins that person's own chat; anything else is only logged, and the chat is then
    // kept under the room's address with the nickname as its resource.
    if (const std::optional<QString> person = mView->roomOccupant(bareOf(from), resourceOf(from))) {
      if (person->contains(QLatin1Char('@')))
        sender = *person;
      else
        qCInfo(lcChatSessions) << "Private message from an occupant the room does not name";
    }
  }
  const QString bare = bareOf(sender);
  if (bare.isEmpty()) return;
  // Our own message coming back.
  if (const QString own = ownId(); !own.isEmpty() && sessionsSameId(own, bare)) return;
  const QDateTime when = messageTime(stamp, now());
  // Only the SMS gateway opens SMS chats; "(sms)" in a text from anyone else is just text.
  if (mParts.session->isSmsChatId(bare)) {
    routeSms(text, bare, when);
    return;
  }
  const QString resource = resourceOf(sender);
  const bool wasOpen = find(bare) != nullptr;
  const int tabs = mView ? mView->tabCount() : static_cast<int>(mChats.size());
  // The tab limit applies only to a new chat. A sender who is already waiting goes on waiting even
  // if a tab has become free, so that a new message does not overtake the earlier ones.
  if (!wasOpen && (tabs >= std::max(1, mParts.maxMessageTabs) || mPending.contains(bare))) {
    // No tab for it now: it waits, kept in the history meanwhile.
    const PendingChats::Added added = mPending.add(bare, resource, {text, when});
    if (added == PendingChats::Added::Dropped) {
      qCWarning(lcChatSessions) << "Too many conversations waiting for a tab; a message is in the history only";
    } else if (added == PendingChats::Added::NewSender) {
      emit backgroundMessageArrived(bare, nameFor(bare), text);
      if (mView) mView->attention();
      emit unreadChanged();
    }
    // Stored whatever add() answered, dropped messages included. openPending() counts on this when
    // it works out how many history lines to skip.
    store(bare, {}, text, bare, when);
    return;
  }
  ChatSession* chat = open(bare, false);
  ChatObject& state = chat->state();
  if (!resource.isEmpty()) state.setResource(resource);
  const bool inFront = mView && mView->inFront(*chat);
  // Unread follows the selection, while the alert follows inFront(): a selected chat that is not
  // in front gets the alert but no unread mark.
  if (!state.isSelected()) state.setUnread(true);
  if (!inFront) {
    emit backgroundMessageArrived(chat->id(), state.displayName(), text);
    if (mView) mView->attention();
  }
  // A message ends the peer's typing.
  if (state.peerChatState() == korvane::KORVCS_COMPOSING || state.peerChatState() == korvane::KORVCS_PAUSED)
    state.setPeerChatState(korvane::KORVCS_ACTIVE, nowMs());
  if (mView) {
    mView->refresh(*chat);
    mView->showLine(*chat, {text, chat->id(), when});
  }
  emit unreadChanged();
  // Stored only now because open() may have just filled the new tab with the newest history lines;
  // stored earlier, this message would appear twice.
  store(chat->id(), {}, text, chat->id(), when);
}

// Finds the SMS chat for a message by its recipients, has the view open one if there is none, and
// drops the message with a warning if that gives no session.
void ChatSessions::routeSms(const QString& text, const QString& senderId, const QDateTime& when) {
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(senderId);
  const QString number = parsed ? parsed->user : QString();
  if (!isGatewayNumber(number)) {
    qCWarning(lcChatSessions) << "A message from the SMS gateway without a number is dropped";
    return;
  }
  ChatSession* target = nullptr;
  for (const auto& c : mChats) {
    // A chat may have several recipients, so its own id is not enough to go by. If the number is
    // in more than one chat, the one opened first gets the message.
    if (c->kind() == ChatKind::Sms && c->recipients().contains(senderId, Qt::CaseInsensitive)) {
      target = c.get();
      break;
    }
  }
  if (!target && mView) {
    // The port returned by the view is of use only once it has been registered through openSms();
    // otherwise smsSessionOf() gives null and the message ends at the warning below.
    if (SmsChatPort* opened = mView->openSmsChat(senderId, number)) target = smsSessionOf(*opened);
  }
  if (!target || !target->smsPort()) {
    qCWarning(lcChatSessions).noquote() << QStringLiteral("ERROR:Creating contact with price,jabberID = %1").arg(senderId);
    return;
  }
  // Not stored: SMS chats keep no history.
  target->smsPort()->showSmsLine({text, senderId, when});
  const bool inFront = mView && mView->inFront(*target);
  if (mView) mView->smsActivity(*target);
  if (!inFront) {
    emit backgroundMessageArrived(senderId, number, text);
    if (mView) mView->attention();
  }
  emit unreadChanged();
}

// Registers a port and links both sides: the session points to the port to show lines, and the
// port points back here to report changes and its own end. Returns null, with nothing changed, for
// an empty id, a port already registered, or an id that already has a session.
ChatSession* ChatSessions::openSms(SmsChatPort& chat) {
  const QString id = chat.smsChatId();
  if (id.isEmpty() || chat.mConversations || findSms(id)) return nullptr;
  mChats.push_back(std::make_unique<ChatSession>(ChatKind::Sms, id, now(), ++mNextSerial));
  ChatSession* session = mChats.back().get();
  session->state().setDisplayName(id.section(QLatin1Char('@'), 0, 0));
  session->setSmsPort(&chat);
  chat.mConversations = this;
  session->setRecipients(chat.smsRecipients());
  return session;
}

ChatSession* ChatSessions::smsSessionOf(const SmsChatPort& chat) const {
  for (const auto& c : mChats)
    if (c->smsPort() == &chat) return c.get();
  return nullptr;
}

void ChatSessions::closeSms(SmsChatPort& chat) {
  if (ChatSession* session = smsSessionOf(chat)) close(session, false);
  // close() has cleared this already if there was a session; this covers a port without one, whose
  // destructor then has nothing left to do.
  chat.mConversations = nullptr;
}

void ChatSessions::takeSmsRecipients(SmsChatPort& chat) {
  if (ChatSession* session = smsSessionOf(chat)) session->setRecipients(chat.smsRecipients());
}

// Turns the results for each recipient into transcript lines. With one sent and one failed there
// are three: the text as ours, then one notice for each result. If all failed, the text is left
// out and `taken` is false; the same holds for an empty list, but without any notice.
ChatSessions::SmsOutcome ChatSessions::smsSendOutcome(const QString& text, const QList<SmsResult>& results,
                                                      const QDateTime& when) {
  SmsOutcome out;
  out.taken = std::any_of(results.begin(), results.end(), [](const SmsResult& r) { return r.sent; });
  // The text once, as ours, when it went out to anyone; then each result.
  if (out.taken) out.lines.push_back({text, QString(), when, true});
  for (const SmsResult& r : results) {
    out.lines.push_back({r.sent ? tr("Sent to %1").arg(r.recipient) : tr("Not sent to %1: %2").arg(r.recipient, r.reason),
                         QString(), when, false, false, true});
  }
  return out;
}

// Gives the reason a text cannot be sent, or nothing when it can. The first reason that applies
// wins, so a closed chat is reported before a missing login.
std::optional<QString> ChatSessions::sendRefusal(const ChatSession* chat, const QString& text) const {
  if (!chat || !bySerial(chat->serial())) return tr("the chat is closed");
  if (!mParts.session->isLoggedIn()) return tr("not logged in");
  // Only the space character counts as blank here: "   " is refused, while a lone line break
  // passes in a one-to-one chat and is caught for rooms by the next test.
  if (text.isEmpty() || text.count(QLatin1Char(' ')) == text.size()) return tr("the message is empty");
  // A room's blanks of any kind are no message.
  if (chat->kind() == ChatKind::Room && text.trimmed().isEmpty()) return tr("the message is empty");
  // A text message is paid and priced: only its SMS chat sends one, its own way.
  if (chat->kind() == ChatKind::Sms || mParts.session->isSmsChatId(chat->id()))
    return tr("an SMS goes out from its SMS chat");
  return std::nullopt;
}

// True means that the request was handed over, not that the message arrived; that comes later
// through `done`. On a refusal `done` is called before this returns, and the typing state and
// transcript stay as they were.
bool ChatSessions::send(ChatSession& chat, const QString& text, QObject* receiver, ChatRequests::Done done) {
  if (const std::optional<QString> why = sendRefusal(&chat, text)) {
    if (done) done(false, *why);
    return false;
  }
  // Drops the running pause and inactive deadlines, so no paused state follows the message, and
  // lets the next keystroke announce composing again.
  chat.state().typing().messageSent();
  if (chat.kind() == ChatKind::Room) {
    sendToRoom(chat, text, receiver, std::move(done));
    return true;
  }
  const QDateTime when = now();
  // The line is shown at once, before the answer is known. The id is unique within this object and
  // lets sendAnswered() name this very line, even if the same text was sent twice.
  const QString entryId = QStringLiteral("send-%1").arg(++mNextSend);
  if (mView) mView->showLine(chat, {text, ownId(), when, true, false, false, entryId});
  const quint64 serial = chat.serial();
  const QString uid = chat.id();
  // The answer may come after this object or the chat is gone. The guarded pointer covers the
  // first and the serial the second; text, uid and time are copied, so a message sent from a chat
  // closed since is still stored.
  QPointer<ChatSessions> self(this);
  mParts.requests->sendMessage(
      text, chat.state().fullUid(), std::nullopt, receiver,
      [self, serial, uid, text, when, entryId, done = std::move(done)](bool success, const QString& error) {
        if (self) {
          // Only what went out is history.
          if (success) self->store(uid, {}, text, QString(), when);
          ChatSession* target = self->bySerial(serial);
          if (target && self->mView) self->mView->sendAnswered(*target, entryId, success);
          if (!success && target && self->mView) {
            // Marked in the transcript, the text back in an empty field.
            self->notice(*target, tr("This message was not sent: %1").arg(text), self->now());
            self->mView->putBack(*target, text);
          }
        }
        // Outside the test for `self`, so the caller gets its answer even when this object no
        // longer exists.
        if (done) done(success, error);
      });
  return true;
}

// Unlike a one-to-one send, nothing is shown here: roomMessage() makes the line when the echo
// arrives. A failed send has no echo, so the notice and the text put back are the only trace of
// it.
void ChatSessions::sendToRoom(ChatSession& room, const QString& text, QObject* receiver, ChatRequests::Done done) {
  const quint64 serial = room.serial();
  const QString roomId = room.id();
  QPointer<ChatSessions> self(this);
  // The room echoes it back; it is shown then, and stored once (now or at
  // the echo, whichever is first).
  mParts.requests->sendMessage(
      text, std::nullopt, roomId, receiver,
      [self, serial, roomId, text, done = std::move(done)](bool success, const QString& error) {
        if (self) {
          if (success) self->roomMessageSent(roomId, text);
          ChatSession* target = self->bySerial(serial);
          if (!success && target && self->mView) {
            self->notice(*target, tr("This message was not sent: %1").arg(text), self->now());
            self->mView->putBack(*target, text);
          }
        }
        if (done) done(success, error);
      });
}

// Reports a failed message whose chat is not open by opening that chat. Returns null without doing
// anything if the chat is open already, the uid is empty or we are logged out. Without a view the
// chat is still returned, but with no notice.
ChatSession* ChatSessions::messageNotSent(const QString& uid, const QString& text) {
  if (uid.isEmpty() || find(bareOf(uid)) || !mParts.session->isLoggedIn()) return nullptr;
  ChatSession* chat = open(uid, false);
  if (!chat || !mView) return chat;
  notice(*chat, tr("This message was not sent: %1").arg(text), now());
  mView->putBack(*chat, text);
  if (!chat->state().isSelected()) chat->state().setUnread(true);
  mView->refresh(*chat);
  emit unreadChanged();
  return chat;
}

void ChatSessions::sendState(korvane::KORV_PRESENCE_CHAT_STATE state, const ChatSession& chat) {
  // Logged out, the states still move, so the next keystroke after the
  // login does not announce composing until a pause has passed.
  if (!mParts.session->isLoggedIn()) return;
  // A person is addressed by the full id with its resource when one is known, a room by its id
  // alone. For an SMS chat neither branch applies and nothing goes out.
  if (chat.kind() == ChatKind::OneToOne)
    mParts.requests->sendChatState(state, chat.state().fullUid(), std::nullopt);
  else if (chat.kind() == ChatKind::Room)
    mParts.requests->sendChatState(state, std::nullopt, chat.id());
}

// Called for a change of the input field. The typing state returns composing only for the first
// change of a burst; later ones merely move the pause deadline.
void ChatSessions::textChanged(ChatSession& chat) {
  if (chat.kind() == ChatKind::Sms) return;
  // A room's field emptied (a send, the user's own deletion) announces
  // nothing: the pending pause says active.
  if (chat.kind() == ChatKind::Room && (!mView || !mView->fieldHasText(chat))) return;
  for (const auto s : chat.state().typing().textChanged(nowMs())) sendState(s, chat);
}

// Fires the deadlines that are due; the caller times it by nextTypingDeadline(). The clock is read
// once, so all chats are judged by the same moment.
void ChatSessions::runTypingTimers() {
  const qint64 at = nowMs();
  for (ChatSession* chat : chats()) {
    if (chat->kind() == ChatKind::Sms) continue;
    bool paused = false;
    // Without a view the field counts as empty, so a pause then announces active instead of
    // paused.
    const bool hasText = mView && mView->fieldHasText(*chat);
    for (const auto s : chat->state().typing().advance(at, hasText, &paused)) sendState(s, *chat);
    if (paused && chat->kind() == ChatKind::OneToOne) {
      chat->state().resetPeerAfterPause(at);
      if (mView) mView->refresh(*chat);
    }
  }
}

// The earliest deadline of all chats, or nothing when none is running. SMS chats need no
// exception, because textChanged() leaves them before a deadline is set.
std::optional<qint64> ChatSessions::nextTypingDeadline() const {
  std::optional<qint64> next;
  for (const auto& c : mChats) {
    const std::optional<qint64> due = c->state().typing().nextDeadline();
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void ChatSessions::peerChatState(const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state) {
  ChatSession* chat = find(bareOf(userId));
  // The comparison relies on the enum's order, from active up to gone; values outside that range
  // are ignored, as are people without an open chat.
  if (!chat || state < korvane::KORVCS_ACTIVE || state > korvane::KORVCS_GONE) return;
  chat->state().setPeerChatState(state, nowMs());
  if (mView) mView->refresh(*chat);
}

// Finds the chat in which a change of presence should be mentioned. The view is refreshed even
// when null comes back for a new chat, since the tab shows the peer either way.
ChatSession* ChatSessions::presenceChat(const QString& uid) {
  ChatSession* chat = find(bareOf(uid));
  if (!chat) return nullptr;
  if (mView) mView->refresh(*chat);
  // The presence that comes with a new chat is no news.
  if (chat->state().bornDate().secsTo(now()) < 15) return nullptr;
  return chat;
}

namespace {
// The peer's name (and note) in a sentence of ours: each in its own isolate.
QString presenceNameOf(const ChatObject& chat) {
  const QString name = PeerText::oneLine(chat.displayName());
  // A name of fewer than two characters is replaced by the uid, so the sentence still says who is
  // meant.
  return PeerText::isolated(name.size() >= 2 ? name : chat.uid());
}
}  // namespace

void ChatSessions::contactCameOnline(const QString& uid) {
  if (ChatSession* chat = presenceChat(uid)) notice(*chat, tr("%1 has come online.").arg(presenceNameOf(chat->state())), now());
}

void ChatSessions::contactWentOffline(const QString& uid) {
  ChatSession* chat = presenceChat(uid);
  if (!chat) return;
  notice(*chat, tr("%1 has gone offline.").arg(presenceNameOf(chat->state())), now());
  // Someone offline cannot be typing. presenceChat() refreshed the view with the old state, so it
  // is refreshed again after this change.
  chat->state().setPeerChatState(korvane::KORVCS_INACTIVE, nowMs());
  if (mView) mView->refresh(*chat);
}

void ChatSessions::contactHasStatus(const QString& uid, ContactPresence status, const QString& note) {
  // Keeps other values away from the switch, whose default would announce them as do not disturb.
  // A note is shown only for available and away.
  if (status < ContactPresence::Available || status > ContactPresence::DoNotDisturb) return;
  ChatSession* chat = presenceChat(uid);
  if (!chat) return;
  const QString name = presenceNameOf(chat->state());
  const QString shownNote = PeerText::isolated(note);
  const QDateTime when = now();
  switch (status) {
    case ContactPresence::Available:
      notice(*chat, tr("%1 is available.").arg(name), when);
      if (!shownNote.isEmpty()) notice(*chat, tr("  Status Message: %1").arg(shownNote), when);
      break;
    case ContactPresence::OnThePhone:
      notice(*chat, tr("%1 is on the phone.").arg(name), when);
      break;
    case ContactPresence::Idle:
      notice(*chat, tr("%1 went idle.").arg(name), when);
      break;
    case ContactPresence::Away:
      notice(*chat, tr("%1 went away.").arg(name), when);
      if (!shownNote.isEmpty()) notice(*chat, tr("  Away Message: %1").arg(shownNote), when);
      break;
    default:
      notice(*chat, tr("%1 is in \u201Cdo not disturb\u201D mode.").arg(name), when);
      break;
  }
}

// Opening a room that is already open keeps its chat and only updates our nickname, by which
// isOwnInRoom() recognises our messages. No tab is requested from the view here, unlike in
// makeChat().
ChatSession* ChatSessions::openRoom(const QString& roomId, const QString& ownNickname) {
  const QString room = bareOf(roomId);
  if (room.isEmpty()) return nullptr;
  ChatSession* chat = findRoom(room);
  if (!chat) {
    mChats.push_back(std::make_unique<ChatSession>(ChatKind::Room, room, now(), ++mNextSerial));
    chat = mChats.back().get();
    chat->state().setDisplayName(nameFor(room));
  }
  chat->setOwnNickname(ownNickname);
  return chat;
}

void ChatSessions::closeRoom(const QString& roomId) {
  if (ChatSession* chat = findRoom(bareOf(roomId))) close(chat, false);
}

namespace {

// Takes one `text` out of the list; false when it is not there.
bool takeText(std::deque<QString>& list, const QString& text) {
  // Takes the first match only, so the same text sent twice is ticked off once for each echo or
  // answer.
  const auto it = std::find(list.begin(), list.end(), text);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// The same for a text with its history place; the place, or nothing.
std::optional<QString> takeText(std::deque<std::pair<QString, QString>>& list, const QString& text) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == text; });
  if (it == list.end()) return std::nullopt;
  QString point = it->second;
  list.erase(it);
  return point;
}

// Bounds the lists in case an echo or an answer stays away. The oldest entry goes first, and once
// gone it can no longer be matched.
template <typename T>
void addBounded(std::deque<T>& list, T item) {
  list.push_back(std::move(item));
  while (list.size() > ChatSessions::kMaxRoomSendsTracked) list.pop_front();
}

}  // namespace

bool ChatSessions::isOwnInRoom(const QString& roomId, const QString& nickname) const {
  const ChatSession* room = findRoom(bareOf(roomId));
  if (!room || nickname.isEmpty()) return false;
  const QString own = ownId();
  // A member may be named by nickname or by full id, so both are compared, without regard to case.
  // When our own id is unknown, only the nickname counts.
  return sessionsSameId(nickname, room->ownNickname()) || (!own.isEmpty() && sessionsSameId(bareOf(nickname), own));
}

// Tells whether a replayed message is among the last kReplayLookback stored ones, by text and
// second. Our own entries do not count. mParts.history must not be null; the caller asks
// keepsHistory() first.
bool ChatSessions::roomHistoryHolds(const ChatSession& room, const QString& text, const QDateTime& when) const {
  const QList<HistoryStore::Entry> stored =
      mParts.history->messagesBefore(QString(), room.id(), mParts.history->endPoint(QString(), room.id()),
                                     kReplayLookback);
  // The file keeps whole seconds.
  const qint64 second = when.toSecsSinceEpoch();
  return std::any_of(stored.begin(), stored.end(), [&](const HistoryStore::Entry& e) {
    return e.received && e.when.toSecsSinceEpoch() == second && e.text == text;
  });
}

// Turns a room message into a line for the caller to show, and stores it unless it is stored
// already. Nothing comes back only when the room is not open.
std::optional<ChatLine> ChatSessions::roomMessage(const QString& roomId, const QString& text, const QString& from,
                                                  const QString& stamp) {
  ChatSession* room = findRoom(bareOf(roomId));
  if (!room) {
    qCInfo(lcChatSessions) << "A message for a room that is not open";
    return std::nullopt;
  }
  const QString nickname = resourceOf(from);
  ChatLine line;
  line.text = text;
  line.when = messageTime(stamp, now());
  if (nickname.isEmpty()) {
    // The room's own word (its subject, a notice): shown, not anyone's message.
    line.notice = true;
    return line;
  }
  // A stamp marks a message the room repeats from its past; live ones come without it.
  const bool replay = !stamp.isEmpty();
  if (isOwnInRoom(room->id(), nickname)) {
    line.own = true;
    line.senderId = ownId();
    // A replay of ours was stored when it went out.
    if (replay) return line;
    // The answer to a send and its echo may come in either order, and whichever is first stores
    // the text. If the answer was first, the text waits in storedAwaitingEcho and only its history
    // place is taken over here. If the echo is first, it is stored now and left in
    // echoedAwaitingSend, so that roomMessageSent() does not store it again.
    ChatSession::RoomSends& sends = room->roomSends();
    if (const std::optional<QString> point = takeText(sends.storedAwaitingEcho, text)) {
      line.historyPoint = *point;
    } else {
      store(QString(), room->id(), text, QString(), line.when);
      addBounded(sends.echoedAwaitingSend, text);
    }
    return line;
  }
  line.senderId = nickname;
  // Stored under the person the room names by the nickname, when it does.
  QString person = nickname;
  if (mView) {
    if (const std::optional<QString> id = mView->roomOccupant(room->id(), nickname); id && !id->isEmpty()) person = *id;
  }
  // A live message is stored without a search, so a person who writes the same text twice gets two
  // entries. For a replay, keepsHistory() is asked before the search, which needs the store.
  if (!replay || !keepsHistory(QString()) || !roomHistoryHolds(*room, text, line.when))
    store(QString(), room->id(), text, person, line.when);
  // The room's past, replayed as we join, is no news.
  if (!replay && (!mView || !mView->inFront(*room))) {
    emit backgroundMessageArrived(room->id(), person.contains(QLatin1Char('@')) ? nameFor(person) : person, text);
  }
  return line;
}

// The other half of the pairing in roomMessage(). True when the answer came before the echo and
// the text was handled here; false when the echo was first, the room is closed or the text is
// empty.
bool ChatSessions::roomMessageSent(const QString& roomId, const QString& text) {
  ChatSession* room = findRoom(bareOf(roomId));
  if (!room || text.isEmpty()) return false;
  ChatSession::RoomSends& sends = room->roomSends();
  // Its echo came first and was stored then.
  if (takeText(sends.echoedAwaitingSend, text)) return false;
  // Where its entry goes: its echo is shown at that place.
  const QString point =
      keepsHistory(QString()) ? HistoryStore::pointText(mParts.history->endPoint(QString(), room->id())) : QString();
  // The place is read before this call, because the append moves the end of the history.
  store(QString(), room->id(), text, QString(), now());
  // Queued even when no history is kept, with an empty place: the echo must still find its match,
  // or it would wait in echoedAwaitingSend for an answer that has already come.
  addBounded(sends.storedAwaitingEcho, std::pair<QString, QString>(text, point));
  return true;
}

QString ChatSessions::roomNameFor(const QString& id) const {
  if (mParts.contacts) {
    if (const QString name = mParts.contacts->displayName(id); !name.isEmpty()) return name;
  }
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  // "ann@host" becomes "ann"; an id that starts with "@" or has none is kept whole, so the name is
  // not cut to nothing.
  return at > 0 ? id.left(at) : id;
}

bool ChatSessions::roomJoined(const QString& roomId, const QString& userId, const QString& nickname) {
  ChatSession* room = findRoom(bareOf(roomId));
  if (!room) return false;
  bool arrived = false;
  const QString id = room->people()->join(userId, nickname, &arrived);
  const QString own = ownId();
  if (!own.isEmpty() && sessionsSameId(id, own)) {
    // The notice depends on the flag set just below, so further presences of our own do not repeat
    // it.
    if (!room->joined()) notice(*room, tr("You have joined the chat room."), now());
    room->setJoined(true);
  } else if (arrived) {
    // A presence of someone already in the room is no second join.
    notice(*room, tr("%1 has joined the chat room.").arg(PeerText::isolated(roomNameFor(id))), now());
  }
  return true;
}

bool ChatSessions::roomLeft(const QString& roomId, const QString& userId, const QString& nickname) {
  ChatSession* room = findRoom(bareOf(roomId));
  if (!room) return false;
  // Looked up before leave() takes the person out, as the notice needs the id afterwards. Without
  // a nickname, the user id is looked up in its place.
  const QString id = room->people()->idForNickname(nickname.isEmpty() ? userId : nickname);
  if (!room->people()->leave(userId, nickname)) return false;
  notice(*room, tr("%1 has left the chat room.").arg(PeerText::isolated(roomNameFor(id))), now());
  return true;
}

bool ChatSessions::roomInvited(const QString& roomId, const QString& chatId) {
  ChatSession* room = findRoom(bareOf(roomId));
  return room && room->people()->invite(chatId);
}

bool ChatSessions::roomSubject(const QString& roomId, const QString& nickname, const QString& subject) {
  ChatSession* room = findRoom(bareOf(roomId));
  // A subject that is merely repeated gives no second notice. It is recorded before the notices,
  // an empty one too, so a removal is announced once.
  if (!room || room->subject() == subject) return false;
  room->setSubject(subject);
  if (subject.isEmpty()) {
    notice(*room, tr("The subject has been removed."), now());
  } else if (nickname.isEmpty()) {
    notice(*room, tr("The subject is: %1").arg(PeerText::isolated(subject)), now());
  } else {
    notice(*room, tr("%1 has set the subject: %2")
                      .arg(PeerText::isolated(roomNameFor(room->people()->idForNickname(nickname))),
                           PeerText::isolated(subject)),
           now());
  }
  return true;
}

bool ChatSessions::roomChatState(const QString& roomId, const QString& nickname,
                                 korvane::KORV_PRESENCE_CHAT_STATE state) {
  ChatSession* room = findRoom(bareOf(roomId));
  if (!room) return false;
  const QString id = room->people()->idForNickname(nickname);
  // The room passes our own announcements back to us: they are not news.
  const QString own = ownId();
  // We are recognised by the id behind the nickname or by the nickname itself, since either may be
  // unknown. False tells the caller that nobody's typing state has changed.
  if ((!own.isEmpty() && sessionsSameId(id, own)) || isOwnInRoom(room->id(), nickname)) return false;
  room->people()->setTyping(id, state);
  return true;
}

}  // namespace velto
