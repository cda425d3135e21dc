/*
 * Runs the group chat rooms that live as tabs in the shared chat window. Room events come in by
 * room id, are matched to an open view, go through ChatSessions, which holds the conversation, and
 * reach the view when there is something to show. Toolbar and menu commands act on the room in
 * front and its single selected participant, and mostly leave as signals. A tab's closing ends in
 * roomClosed(), which drops the view, ends the conversation and sends the leave request unless the
 * session is over. The window is held weakly, so methods check it before use.
 */
#include "app/groupchat/MucChatWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTimeZone>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>

#include <algorithm>

#include "app/chat/ChatInputField.h"
#include "app/chat/ChatWindowToolbar.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptBackfill.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/PeerText.h"
#include "app/core/chat/ChatSessions.h"
#include "app/core/services/SafeOpener.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/groupchat/MucChatView.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

Q_LOGGING_CATEGORY(lcGroupChat, "velto.chat.group")

MucChatWindowController::MucChatWindowController(Hooks hooks, QObject* parent)
    : QObject(parent), mHooks(std::move(hooks)), mWindow(mHooks.chatWindow) {
  // These hooks are required and are used later without a check. The file chooser is not among
  // them: sendFile() tests for it.
  Q_ASSERT(mWindow && mHooks.session && mHooks.contacts && mHooks.requests && mHooks.transcripts && mHooks.opener);
  buildContextMenu();
  connect(mWindow, &TabbedChatWindowController::styleReloaded, this, &MucChatWindowController::reloadStyle);
}

MucChatWindowController::~MucChatWindowController() {
  // The rooms' tabs go with their controller, as at the session's end (over
  // a copy: each close takes its room out of the list).
  const QList<QPointer<MucChatView>> rooms = mRooms;
  for (const QPointer<MucChatView>& view : rooms)
    if (view && mWindow) mWindow->closePage(view, true);
}

QAction* MucChatWindowController::toolbarAction(ChatToolbarItem item) const {
  return mWindow && mWindow->toolbar() ? mWindow->toolbar()->itemAction(item) : nullptr;
}

TabbedChatWindowController* MucChatWindowController::chatWindow() const { return mWindow; }

QToolBar* MucChatWindowController::toolbar() const { return mWindow ? mWindow->toolbar() : nullptr; }

void MucChatWindowController::command(ChatToolbarItem item) { runToolbarItem(item, *this); }

void MucChatWindowController::insertEmoticon(const QString& code) {
  MucChatView* view = currentRoom();
  if (view && !code.isEmpty()) view->insertEmoticon(code);
}

// Each action is stored under its enum value, which lets validateParticipantMenu() walk the array
// and turn an index back into a ChatMenuAction. The menu is owned through mOwnedMenu because this
// controller is not a widget and cannot be its parent.
void MucChatWindowController::buildContextMenu() {
  using A = ChatMenuAction;
  mOwnedMenu = std::make_unique<QMenu>();
  mContextMenu = mOwnedMenu.get();
  auto add = [this](A a, const QString& title) {
    QAction* action = mContextMenu->addAction(title);
    mMenuActions[size_t(a)] = action;
    connect(action, &QAction::triggered, this, [this, a] { runMenuAction(a); });
    return action;
  };
  add(A::CallComputer, tr("Call"));
  add(A::CallPhone, tr("Call Home"));
  add(A::CallMobile, tr("Call Mobile"));
  add(A::LeaveVoicemail, tr("Leave Voicemail"));
  mContextMenu->addSeparator();
  add(A::SendInstantMessage, tr("Send Instant Message"));
  add(A::SendFile, tr("Send File\u2026"));
  add(A::ShowProfile, tr("View Profile"));
  mInviteMenu = mContextMenu->addMenu(tr("Invite to Group Chat"));
  mMenuActions[size_t(A::InviteSubmenu)] = mInviteMenu->menuAction();
  mAddSeparator = mContextMenu->addSeparator();
  add(A::AddToContactList, tr("Add to Contact List\u2026"));
  mRemoveSeparator = mContextMenu->addSeparator();
  add(A::RemoveFromMuc, tr("Remove from Group Chat"));
  // Rooms, selection and login can change between two openings, so the state of the items is
  // worked out each time the menu is about to show.
  connect(mContextMenu, &QMenu::aboutToShow, this, &MucChatWindowController::validateParticipantMenu);
}

QAction* MucChatWindowController::menuAction(ChatMenuAction action) const { return mMenuActions[size_t(action)]; }

// The toolbar and menu act on the selected room (its tab is the one in
// front); the room's own lines and its close go to its view while it lives.
class MucChatWindowController::RoomTab final : public HostedChatPort {
 public:
  RoomTab(MucChatWindowController& rooms, MucChatView* view) : mRooms(rooms), mView(view) {}

  std::optional<ChatToolbarFacts> toolbarFacts() const override { return mRooms.toolbarFacts(); }
  QString person() const override { return mRooms.selectedPerson(); }
  bool command(ChatToolbarItem item) override {
    mRooms.command(item);
    return true;
  }
  void insertEmoticon(const QString& code) override { mRooms.insertEmoticon(code); }
  bool clears() const override { return true; }
  void clear() override { mRooms.clearChat(); }
  void closed(bool sessionEnded) override {
    if (mView) mRooms.roomClosed(mView, sessionEnded);
  }
  // Getting the nickname itself back counts as an id only if the room has such a participant. For
  // "bob" answered with "bob", the result is "bob" when that id is in the room and empty when it
  // is not.
  QString occupantId(const QString& nickname) const override {
    if (!mView || nickname.isEmpty()) return QString();
    const QString id = mView->room().idForNickname(nickname);
    return id == nickname && !mView->room().hasParticipant(id) ? QString() : id;
  }
  void showLine(const ChatLine& line) override {
    if (mView) mRooms.showLine(mView, line);
  }

 private:
  MucChatWindowController& mRooms;
  QPointer<MucChatView> mView;
};

// Returns the room's existing tab, brought forward if asked, or makes one. The result is null when
// the window is gone, the conversation cannot be opened or the window refuses the tab.
MucChatView* MucChatWindowController::openRoom(const QString& roomId, bool select) {
  if (!mWindow) return nullptr;
  MucChatView* view = findRoom(roomId);
  if (view) {
    if (select) mWindow->selectPage(view);
    return view;
  }
  // The room's conversation holds its people; the engine joins us under
  // our bare chat id: that is our nickname.
  ChatSessions& sessions = mWindow->sessions();
  // Remembered so that a refused tab closes only a conversation this call opened, and leaves one
  // that was already there alone.
  const bool wasOpen = sessions.findRoom(roomId) != nullptr;
  ChatSession* session = sessions.openRoom(roomId, ownId());
  if (!session) return nullptr;
  view = new MucChatView(session->people(), [this](const QString& id) { return nameFor(id); }, *mHooks.transcripts,
                         mWindow->emoticons());
  connect(view, &MucChatView::sendRequested, this, [this, view](const QString& text) { sendFrom(view, text); });
  connect(view->input(), &QPlainTextEdit::textChanged, this, [this, view] { typingChanged(view); });
  SafeOpener* opener = mHooks.opener;
  connect(view->transcript(), &TranscriptView::linkActivated, this, [opener](const QUrl& url) { opener->open(url); });
  SpellCheckedField::attach(view->input(), mHooks.spelling);
  connect(view, &MucChatView::contactsDropped, this,
          [this, view](const QStringList& ids) { emit inviteWindowRequested(ids, view->room().roomId()); });
  connect(view, &MucChatView::inviteRequested, this,
          [this, view] { emit inviteWindowRequested({}, view->room().roomId()); });
  // A scroll area reports the menu position in viewport coordinates, so the viewport has to do the
  // mapping to the screen.
  connect(view->participantsList(), &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
    validateParticipantMenu();
    mContextMenu->popup(view->participantsList()->viewport()->mapToGlobal(at));
  });
  connect(view->participantsList()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &MucChatWindowController::validateToolbar);
  HostedChat tab;
  tab.kind = HostedChat::Kind::Group;
  tab.chatId = roomId;
  tab.title = GroupChatRoom::roomShown(roomId, chatDomain());
  tab.page = view;
  tab.focus = view->input();
  tab.field = view->input();
  // The window prints the web transcript as it prints a one-to-one chat's.
  tab.transcript = view->transcript();
  tab.port = std::make_shared<RoomTab>(*this, view);
  // Listed before the tab is added, so that currentRoom() can already find the view if the window
  // asks for toolbar facts while selecting it.
  mRooms.append(view);
  if (!mWindow->addHostedChat(std::move(tab), select)) {
    // An SMS chat with that id has the tab.
    mRooms.removeAll(view);
    // The view was made without a parent and no tab took it, so it is deleted here. The port
    // watches it through a QPointer, which becomes null.
    delete view;
    if (!wasOpen) sessions.closeRoom(roomId);
    return nullptr;
  }
  boundTranscript(view);
  view->transcript()->loadPage(mWindow->renderer());
  return view;
}

// Sets the entry limit for the transcript and, if a history is kept, connects it to the store so
// that older lines can be drawn again. Without a store or with history off, only the limit
// applies. openRoom() calls this before the first page load.
void MucChatWindowController::boundTranscript(MucChatView* view) {
  view->transcript()->setEntryLimit(TranscriptView::kChatEntryLimit);
  HistoryStore* history = mWindow->history();
  if (!history || !mWindow->sessions().keepsHistory(QString())) return;
  TranscriptBackfill::Render render;
  // The render callbacks can outlive the window, so they hold it weakly and give an empty fragment
  // once it is gone.
  QPointer<TabbedChatWindowController> window = mWindow;
  // A stored line names its sender as written (a user part, a nickname):
  // shown as that, with no picture, rather than guessed to be someone.
  render.message = [this, window](const HistoryStore::Entry& e, TranscriptGrouping& grouping) {
    TranscriptRenderer::Message m;
    m.text = e.text;
    m.own = !e.received;
    m.historical = true;
    const QString sender = m.own ? ownId() : e.name;
    m.name = m.own ? nameFor(ownId()) : e.name;
    m.time = TabbedChatWindowController::timeText(e.when);
    // The grouping is the one passed in, not the view's own, so drawing older lines does not
    // change how the next live line is grouped.
    m.consecutive = grouping.take(m.own, true, sender);
    if (m.own && window) m.avatarToken = window->avatarToken(sender);
    return window ? window->renderer().messageFragment(m) : QString();
  };
  render.day = [window](const QDate& day) {
    return window ? window->renderer().adminFragment(QLocale().toString(day, QLocale::LongFormat), QString()) : QString();
  };
  new TranscriptBackfill(*view->transcript(), *history, QString(), view->room().roomId(), std::move(render));
  QPointer<MucChatView> guard = view;
  // A pinned point wins while receiveMessage() is showing a line. At other times the place is the
  // current end of the room's stored history.
  view->transcript()->setPointSource([this, guard] {
    if (!mPinnedPoint.isEmpty()) return mPinnedPoint;
    return guard ? historyPoint(guard) : QString();
  });
}

// Gives the place in the store where the room's history ends right now. Empty when there is no
// store or the transcript has no entry limit.
QString MucChatWindowController::historyPoint(const MucChatView* view) const {
  HistoryStore* history = mWindow ? mWindow->history() : nullptr;
  if (!history || !view->transcript()->entryLimit()) return {};
  return HistoryStore::pointText(history->endPoint(QString(), view->room().roomId()));
}

MucChatView* MucChatWindowController::findRoom(const QString& roomId) const {
  for (const QPointer<MucChatView>& view : mRooms)
    if (view && view->room().roomId().compare(roomId, Qt::CaseInsensitive) == 0) return view;
  return nullptr;
}

// Null also when the tab in front is some other kind of chat, which turns the room commands into
// no-ops there.
MucChatView* MucChatWindowController::currentRoom() const {
  if (!mWindow) return nullptr;
  QWidget* page = mWindow->currentPage();
  for (const QPointer<MucChatView>& view : mRooms)
    if (view && view == page) return view;
  return nullptr;
}

int MucChatWindowController::roomCount() const { return int(mRooms.size()); }
// Null for an index outside the list, and for a view that has been destroyed while still listed.
MucChatView* MucChatWindowController::roomAt(int index) const {
  return index >= 0 && index < mRooms.size() ? mRooms.at(index).data() : nullptr;
}
int MucChatWindowController::roomIndex(const MucChatView* view) const {
  for (int i = 0; i < mRooms.size(); ++i)
    if (mRooms.at(i) == view) return i;
  return -1;
}

QStringList MucChatWindowController::roomIds() const {
  QStringList ids;
  for (int i = 0; i < roomCount(); ++i) ids.append(roomAt(i)->room().roomId());
  return ids;
}

// The ids of the open rooms this person is not in yet.
QStringList MucChatWindowController::roomsWithout(const QString& chatId) const {
  QStringList ids;
  for (int i = 0; i < roomCount(); ++i)
    if (!roomAt(i)->room().hasParticipant(chatId)) ids.append(roomAt(i)->room().roomId());
  return ids;
}

QString MucChatWindowController::ownId() const { return mHooks.session->jabberId().value_or(QString()); }

QString MucChatWindowController::chatDomain() const { return mHooks.session->xmppDomain().value_or(QString()); }

QString MucChatWindowController::nameFor(const QString& id) const {
  const QString name = mHooks.contacts->displayName(id);
  if (!name.isEmpty()) return name;
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  return at > 0 ? id.left(at) : id;
}

// The conversation changes its list of people first. The view shares that list, so it only needs
// to reload. When the conversation reports false the view is left alone. Leaving, invitations and
// chat states follow the same pattern.
void MucChatWindowController::userJoined(const QString& userId, const QString& nickname, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow || !mWindow->sessions().roomJoined(view->room().roomId(), userId, nickname)) return;
  view->participantsChanged();
  validateToolbar();
}

void MucChatWindowController::userLeft(const QString& userId, const QString& nickname, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow || !mWindow->sessions().roomLeft(view->room().roomId(), userId, nickname)) return;
  view->participantsChanged();
  // The person who left may have been the selected one, on whom the toolbar's state depends.
  validateToolbar();
}

void MucChatWindowController::userInvited(const QString& chatId, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow || !mWindow->sessions().roomInvited(view->room().roomId(), chatId)) return;
  view->participantsChanged();
}

// Takes a room message from the engine to the transcript: the conversation turns it into a line,
// showLine() draws it, and the window is told of activity. The order of the steps matters, because
// the line's place in the history has to be known before it is stored.
void MucChatWindowController::receiveMessage(const QString& text, const QString& from, const QString& roomId,
                                             const QString& timestamp) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow) {
    qCInfo(lcGroupChat) << "message for a room not open dropped";
    return;
  }
  // The room names the sender by nickname alone; the conversations take its address.
  const QString room = view->room().roomId();
  const QString address = from.isEmpty() ? room : room + QLatin1Char('/') + from;
  // The line is stored before it is shown: its entry's place is before it.
  const QString point = historyPoint(view);
  const std::optional<ChatLine> line = mWindow->sessions().roomMessage(room, text, address, timestamp);
  // No line means the conversation has nothing to show for this message.
  if (!line) return;
  // Ours stored at the send: the place it was stored at.
  mPinnedPoint = line->historyPoint.isEmpty() ? point : line->historyPoint;
  showLine(view, *line);
  mPinnedPoint.clear();
  // Our own messages and the room's notices do not count as activity.
  if (!line->own && !line->notice) mWindow->hostedChatActivity(view);
}

// A message line from someone else carries a nickname, which is turned into an id here because
// names, pictures and grouping go by id.
void MucChatWindowController::showLine(MucChatView* view, const ChatLine& line) {
  if (line.notice)
    showAdmin(view, line.text, line.when);
  else
    showMessage(view, line.text, line.own ? ownId() : view->room().idForNickname(line.senderId), line.own, line.when);
}

// The error appears only as a line in the transcript. The tab stays open and the conversation is
// not touched.
void MucChatWindowController::roomError(const QString& roomId, const QString& reason) {
  MucChatView* view = findRoom(roomId);
  if (!view) return;
  showNotice(view, reason.isEmpty() ? tr("The chat room reported an error.")
                                    : tr("The chat room reported an error: %1").arg(reason));
}

void MucChatWindowController::subjectChanged(const QString& roomId, const QString& nickname, const QString& subject) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow || !mWindow->sessions().roomSubject(view->room().roomId(), nickname, subject)) return;
  view->setSubject(subject);
}

void MucChatWindowController::showNotice(MucChatView* view, const QString& text) {
  if (view) showAdmin(view, text, QDateTime::currentDateTime());
}

// Adds a date line when the local day changes. A message of 4 May 23:30 UTC belongs to 5 May for a
// reader at UTC+2. The grouping is told of the line, since it separates the messages on either
// side.
void MucChatWindowController::dayLine(MucChatView* view, const QDateTime& when) {
  const QDate day = when.toLocalTime().date();
  if (!view->takeDayLine(day)) return;
  view->grouping().admin();
  view->transcript()->appendFragment(
      mWindow->renderer().adminFragment(QLocale().toString(day, QLocale::LongFormat), QString()), false);
}

// The day line must come first, because it affects the grouping that decides whether this message
// joins the previous one. The entry is recorded as plain data, not as a finished fragment, so that
// reloadStyle() can draw it in another style.
void MucChatWindowController::showMessage(MucChatView* view, const QString& text, const QString& senderId, bool own,
                                          const QDateTime& when) {
  if (!mWindow) return;
  dayLine(view, when);
  TranscriptRenderer::Message m;
  m.text = text;
  m.own = own;
  m.name = nameFor(senderId);
  m.time = TabbedChatWindowController::timeText(when);
  view->recordShown({text, senderId, when, own, false, false});
  m.consecutive = view->grouping().take(own, false, senderId);
  m.avatarToken = mWindow->avatarToken(senderId);
  view->transcript()->appendFragment(mWindow->renderer().messageFragment(m), m.consecutive);
}

// Recorded without a sender and with the last flag set, by which reloadStyle() tells an admin line
// from a message. Day lines are not recorded, because the replay makes them again.
void MucChatWindowController::showAdmin(MucChatView* view, const QString& text, const QDateTime& when) {
  if (!mWindow) return;
  dayLine(view, when);
  view->recordShown({text, QString(), when, false, false, true});
  view->grouping().admin();
  view->transcript()->appendFragment(mWindow->renderer().adminFragment(text, TabbedChatWindowController::timeText(when)),
                                     false);
}

// Starts each room's transcript afresh and replays its recorded lines. Grouping and day line are
// reset first; otherwise the first replayed line would be treated as following the last one shown
// before, and its date could be missing.
void MucChatWindowController::reloadStyle() {
  for (int i = 0; i < roomCount(); ++i) {
    MucChatView* view = roomAt(i);
    view->grouping().reset();
    view->resetDayLine();
    view->transcript()->loadPage(mWindow->renderer());
    // What the room showed, again, in the new style.
    for (const ChatObject::ShownEntry& e : view->takeShown()) {
      if (e.admin) showAdmin(view, e.text, e.when);
      else showMessage(view, e.text, e.sender, e.own, e.when);
    }
  }
}

void MucChatWindowController::updateChatState(const QString& roomId, const QString& nickname,
                                             korvane::KORV_PRESENCE_CHAT_STATE state) {
  MucChatView* view = findRoom(roomId);
  if (!view || !mWindow || !mWindow->sessions().roomChatState(view->room().roomId(), nickname, state)) return;
  view->participantsChanged();
}

// Asks whether the text can go before touching the field, so a refused text stays where it was
// typed. The beep sounds only when the refusal comes with no login.
void MucChatWindowController::sendFrom(MucChatView* view, const QString& text) {
  ChatSessions* sessions = mWindow ? &mWindow->sessions() : nullptr;
  ChatSession* room = sessions ? sessions->findRoom(view->room().roomId()) : nullptr;
  if (!room) return;
  if (sessions->sendRefusal(room, text)) {
    // Kept in the field for when the login is back.
    if (!mHooks.session->isLoggedIn()) QApplication::beep();
    return;
  }
  // Taken: emptied before it goes; a failure puts the text back.
  view->input()->clear();
  // The controller is passed along as the context and the callback is left empty, so nothing here
  // waits for the outcome.
  sessions->send(*room, text, this, {});
  mWindow->scheduleTyping();
}

// An index out of range gives a null view, which the other overload ignores.
void MucChatWindowController::closeRoom(int index) { closeRoom(roomAt(index)); }

void MucChatWindowController::closeRoom(MucChatView* view) {
  // The window's close of the tab comes back through roomClosed.
  if (view && mWindow) mWindow->closePage(view);
}

// The last step of a tab's closing, reached through RoomTab. The view leaves the list first, so
// lookups made during the rest no longer find it. The leave request is sent only while the session
// lasts.
void MucChatWindowController::roomClosed(MucChatView* view, bool sessionEnded) {
  const QString room = view->room().roomId();
  mRooms.removeAll(view);
  // Its conversation ends: its pending typing states are dropped.
  if (mWindow) mWindow->sessions().closeRoom(room);
  if (!sessionEnded) mHooks.requests->leaveMultiUserChat(room, this, {});
  if (mWindow) mWindow->scheduleTyping();
}

// Closes the rooms without sending leave requests. It walks a copy because entries are removed on
// the way; when the close comes back through roomClosed(), removing the view a second time does
// nothing.
void MucChatWindowController::closeAllRooms() {
  const QList<QPointer<MucChatView>> rooms = mRooms;
  for (const QPointer<MucChatView>& view : rooms) {
    if (!view) continue;
    mRooms.removeAll(view);
    // Out of its tab without the leave.
    if (mWindow) mWindow->closePage(view, true);
  }
  mRooms.clear();
  if (mWindow) mWindow->scheduleTyping();
}

QString MucChatWindowController::selectedPerson() const {
  MucChatView* view = currentRoom();
  return view ? view->selectedParticipant() : QString();
}

// With no single participant selected the person is empty. hasConversation is set afterwards from
// the room in front, so it does not depend on a selection.
ChatToolbarFacts MucChatWindowController::toolbarFacts() const {
  const QString person = selectedPerson();
  // The one-to-one chat's rules for the selected participant (video needs our own camera too).
  ChatToolbarFacts f = sessionToolbarFacts(*mHooks.session, *mHooks.contacts, person);
  f.hasConversation = currentRoom() != nullptr;
  f.person = person;
  return f;
}

void MucChatWindowController::validateToolbar() {
  if (mWindow) mWindow->validateToolbar();
}

// Gathers what the menu rules need about the room in front and its selected participant. The
// contact facts and the offer count keep their defaults when no single person is selected.
ChatMenuFacts MucChatWindowController::menuFacts() const {
  ChatMenuFacts f;
  MucChatView* view = currentRoom();
  f.openConversations = roomCount();
  f.groupOrSms = view != nullptr;
  f.selectedRows = view ? view->selectedRows() : 0;
  f.participant = selectedPerson();
  f.ownId = ownId();
  f.chatDomain = chatDomain();
  f.callActive = mHooks.session->isCallActive();
  f.processName = mHooks.processName;
  if (!f.participant.isEmpty()) {
    const MucContactObject* p = view->room().find(f.participant);
    // The lookup may find nobody, which counts as not pending.
    f.participantPending = p && p->pending;
    const ContactDirectory& contacts = *mHooks.contacts;
    f.sip = contacts.phoneNumber(f.participant, QStringLiteral("sip"));
    f.home = contacts.phoneNumber(f.participant, QStringLiteral("home"));
    f.mobile = contacts.phoneNumber(f.participant, QStringLiteral("mobile"));
    f.supportsIM = contacts.supportsIM(f.participant);
    f.supportsFileTransfer = contacts.supportsFileTransfer(f.participant);
    f.isContact = contacts.isContact(f.participant);
    // Counts the other open rooms that lack this person. With three rooms open and the person in
    // the front one and one more, the count is 1. validateParticipantMenu() uses the same test, so
    // the submenu gets that many items.
    for (int i = 0; i < roomCount(); ++i)
      if (roomAt(i) != view && !roomAt(i)->room().hasParticipant(f.participant)) ++f.inviteOffers;
  }
  return f;
}

// Applies the menu rules to each action and fills the invite submenu again. An empty title from
// the rules leaves the current text as it is.
void MucChatWindowController::validateParticipantMenu() {
  const ChatMenuFacts f = menuFacts();
  for (size_t i = 0; i < mMenuActions.size(); ++i) {
    QAction* action = mMenuActions[i];
    if (!action) continue;
    const ChatMenuState s = validateChatMenuAction(ChatMenuAction(i), f);
    action->setEnabled(s.enabled);
    action->setVisible(s.visible);
    if (!s.title.isEmpty()) action->setText(s.title);
  }
  // Each separator follows the item below it, so that hiding the item leaves no stray line.
  mAddSeparator->setVisible(menuAction(ChatMenuAction::AddToContactList)->isVisible());
  mRemoveSeparator->setVisible(menuAction(ChatMenuAction::RemoveFromMuc)->isVisible());
  // Cleared before the check for a participant, so offers made for an earlier selection do not
  // remain when nobody is selected.
  mInviteMenu->clear();
  MucChatView* current = currentRoom();
  if (f.participant.isEmpty()) return;
  for (int i = 0; i < roomCount(); ++i) {
    MucChatView* view = roomAt(i);
    if (view == current || view->room().hasParticipant(f.participant)) continue;
    const QString room = view->room().roomId();
    const qsizetype at = room.indexOf(QLatin1Char('@'));
    // A single & in a menu text marks a shortcut letter, so it is escaped to appear as written.
    // Only the part before the @ is shown, in one line; the action works with the full room id.
    QAction* item = mInviteMenu->addAction(widgets::escapeMnemonics(PeerText::oneLine(at > 0 ? room.left(at) : room)));
    item->setData(room);
    // Captures the id and not the view, so the item stays usable if that room's tab closes while
    // the menu is open.
    connect(item, &QAction::triggered, this, [this, room] { inviteSelectedTo(room); });
  }
}

void MucChatWindowController::runMenuAction(ChatMenuAction action) {
  using A = ChatMenuAction;
  // The facts are read again at the click, because the person may have left or the login ended
  // since the menu was drawn. An action that is no longer enabled does nothing.
  const ChatMenuFacts f = menuFacts();
  if (!validateChatMenuAction(action, f).enabled) return;
  const QString p = f.participant;
  const qsizetype at = p.indexOf(QLatin1Char('@'));
  const QString user = at > 0 ? p.left(at) : QString();
  const bool ownDomain = at > 0 && p.mid(at + 1).compare(f.chatDomain, Qt::CaseInsensitive) == 0;
  switch (action) {
    case A::CallComputer: emit callRequested(ownDomain ? user : f.sip, false, false); return;
    case A::CallPhone: emit callRequested(f.home, false, false); return;
    case A::CallMobile: emit callRequested(f.mobile, false, false); return;
    case A::LeaveVoicemail: emit callRequested(user, false, true); return;
    case A::SendInstantMessage: emit chatRequested(p); return;
    case A::SendFile: sendFile(); return;
    case A::ShowProfile: showProfile(); return;
    case A::AddToContactList: emit addContactRequested(p); return;
    case A::RemoveFromMuc:
      // The view is reloaded only when removePending() reports that it removed someone.
      if (MucChatView* view = currentRoom(); view && view->room().removePending(p)) view->participantsChanged();
      return;
    // With an empty room id the request is for a new group chat, starting with this person.
    case A::InviteToGroupChat: emit inviteWindowRequested({p}, QString()); return;
    default: return;
  }
}

void MucChatWindowController::inviteSelectedTo(const QString& roomId) {
  const QString p = selectedPerson();
  if (!p.isEmpty()) emit inviteWindowRequested({p}, roomId);
}

void MucChatWindowController::showProfile() {
  const QString p = selectedPerson();
  if (!p.isEmpty()) emit profileRequested(p);
}

// Chooses what to dial. A participant on our own domain is called by user name; for others the
// first number found of sip, home and mobile is taken. Someone with only home and mobile numbers
// is called at home, and with no number at all nothing is emitted.
void MucChatWindowController::call(bool video) {
  const QString p = selectedPerson();
  if (p.isEmpty()) return;
  const QString domain = chatDomain();
  const qsizetype at = p.indexOf(QLatin1Char('@'));
  QString target;
  if (at > 0 && p.mid(at + 1).compare(domain, Qt::CaseInsensitive) == 0) {
    target = p.left(at);
  } else {
    for (const char* kind : {"sip", "home", "mobile"}) {
      target = mHooks.contacts->phoneNumber(p, QString::fromLatin1(kind));
      if (!target.isEmpty()) break;
    }
  }
  if (!target.isEmpty()) emit callRequested(target, video, false);
}

void MucChatWindowController::sendFile() {
  MucChatView* view = currentRoom();
  // The person is read before the file chooser opens, so the offer goes to whoever was selected
  // then, even if the selection changes meanwhile.
  const QString p = selectedPerson();
  if (!view || p.isEmpty() || !mHooks.chooseFile) return;
  const QString path = mHooks.chooseFile();
  if (path.isEmpty()) return;
  emit fileOfferRequested(path, p);
}

void MucChatWindowController::startMultiChat() { emit inviteWindowRequested({}, QString()); }

// The person is empty when no single participant is selected, and the request is sent all the
// same.
void MucChatWindowController::showHistory() { emit historyRequested(selectedPerson()); }

void MucChatWindowController::clearChat() {
  MucChatView* view = currentRoom();
  if (!view || !mWindow) return;
  view->grouping().reset();
  view->resetDayLine();
  // The recorded lines are thrown away as well, or the next reloadStyle() would bring them back.
  // Grouping and day line are reset so that the next message starts as the first one does.
  view->takeShown();
  view->transcript()->loadPage(mWindow->renderer());
}

// The window prints its current tab, so this goes ahead only when that tab is one of the rooms.
bool MucChatWindowController::printDocument(QPrinter* printer) {
  return currentRoom() && mWindow && mWindow->printDocument(printer);
}

// Runs at each change of the field, including the clear in sendFrom(). The conversation hears of
// the change first, then the window schedules its typing timers.
void MucChatWindowController::typingChanged(MucChatView* view) {
  if (!mWindow) return;
  if (ChatSession* room = mWindow->sessions().findRoom(view->room().roomId())) mWindow->sessions().textChanged(*room);
  mWindow->scheduleTyping();
}

void MucChatWindowController::runTypingTimers() {
  if (mWindow) mWindow->runTypingTimers();
}

}  // namespace velto
