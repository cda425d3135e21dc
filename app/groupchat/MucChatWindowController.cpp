#include "app/groupchat/MucChatWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTimeZone>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QTextDocument>

#include <algorithm>

#include "app/chat/ChatWindowToolbar.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/widgets/PlainText.h"
#include "platform/Preferences.h"

namespace velto {

Q_LOGGING_CATEGORY(lcGroupChat, "velto.chat.group")

namespace {

QString mucTimeText(const QDateTime& when) { return QLocale().toString(when.toLocalTime().time(), QLocale::ShortFormat); }

}  // namespace

MucChatWindowController::MucChatWindowController(Hooks hooks, QObject* parent)
    : QObject(parent), mHooks(std::move(hooks)), mWindow(mHooks.chatWindow) {
  Q_ASSERT(mWindow && mHooks.session);
  buildContextMenu();
  mTypingTimer.setSingleShot(true);
  connect(&mTypingTimer, &QTimer::timeout, this, &MucChatWindowController::runTypingTimers);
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
  if (!view || code.isEmpty()) return;
  QLineEdit* field = view->input();
  const QString before = field->text().left(field->cursorPosition());
  field->insert(!before.isEmpty() && !before.back().isSpace() ? QLatin1Char(' ') + code : code);
  field->setFocus();
}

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
  connect(mContextMenu, &QMenu::aboutToShow, this, &MucChatWindowController::validateParticipantMenu);
}

QAction* MucChatWindowController::menuAction(ChatMenuAction action) const { return mMenuActions[size_t(action)]; }

MucChatView* MucChatWindowController::openRoom(const QString& roomId, bool select) {
  if (!mWindow) return nullptr;
  MucChatView* view = findRoom(roomId);
  if (view) {
    if (select) mWindow->selectPage(view);
    return view;
  }
  view = new MucChatView(roomId, [this](const QString& id) { return nameFor(id); });
  connect(view, &MucChatView::sendRequested, this, [this, view](const QString& text) { sendFrom(view, text); });
  connect(view->input(), &QLineEdit::textChanged, this, [this, view] { typingChanged(view); });
  connect(view, &MucChatView::contactsDropped, this, [this, view](const QStringList& ids) {
    if (mHooks.inviteWindow) mHooks.inviteWindow(ids, view->room().roomId());
  });
  connect(view, &MucChatView::inviteRequested, this, [this, view] {
    if (mHooks.inviteWindow) mHooks.inviteWindow({}, view->room().roomId());
  });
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
  tab.toolbarFacts = [this] { return toolbarFacts(); };
  tab.person = [this] { return selectedPerson(); };
  tab.command = [this](ChatToolbarItem item) { command(item); };
  tab.insertEmoticon = [this](const QString& code) { insertEmoticon(code); };
  tab.clear = [this] { clearChat(); };
  tab.print = [this](QPrinter* printer) { return printDocument(printer); };
  QPointer<MucChatView> guard = view;
  tab.occupantId = [guard](const QString& nickname) {
    if (!guard || nickname.isEmpty()) return QString();
    const QString id = guard->room().idForNickname(nickname);
    return id == nickname && !guard->room().hasParticipant(id) ? QString() : id;
  };
  tab.closed = [this, guard](bool sessionEnded) {
    if (guard) roomClosed(guard, sessionEnded);
  };
  mRooms.append(view);
  if (!mWindow->addHostedChat(std::move(tab), select)) {
    // An SMS chat with that id has the tab.
    mRooms.removeAll(view);
    delete view;
    return nullptr;
  }
  return view;
}

MucChatView* MucChatWindowController::findRoom(const QString& roomId) const {
  for (const QPointer<MucChatView>& view : mRooms)
    if (view && view->room().roomId().compare(roomId, Qt::CaseInsensitive) == 0) return view;
  return nullptr;
}

MucChatView* MucChatWindowController::currentRoom() const {
  if (!mWindow) return nullptr;
  QWidget* page = mWindow->currentPage();
  for (const QPointer<MucChatView>& view : mRooms)
    if (view && view == page) return view;
  return nullptr;
}

int MucChatWindowController::roomCount() const { return int(mRooms.size()); }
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

QStringList MucChatWindowController::roomsWithout(const QString& chatId) const {
  QStringList ids;
  for (int i = 0; i < roomCount(); ++i)
    if (!roomAt(i)->room().hasParticipant(chatId)) ids.append(roomAt(i)->room().roomId());
  return ids;
}

QString MucChatWindowController::ownId() const { return mHooks.session->jabberId().value_or(QString()); }

QString MucChatWindowController::chatDomain() const { return mHooks.session->xmppDomain().value_or(QString()); }

QString MucChatWindowController::nameFor(const QString& id) const {
  const QString name = mHooks.displayName ? mHooks.displayName(id) : QString();
  if (!name.isEmpty()) return name;
  const qsizetype at = id.indexOf(QLatin1Char('@'));
  return at > 0 ? id.left(at) : id;
}

void MucChatWindowController::userJoined(const QString& userId, const QString& nickname, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view) return;
  bool arrived = false;
  const QString id = view->room().join(userId, nickname, &arrived);
  const QString own = ownId();
  if (id.compare(own, Qt::CaseInsensitive) == 0) {
    if (!view->joined()) view->appendNotice(tr("You have joined the chat room."));
    view->setJoined(true);
  } else if (arrived) {
    view->appendNotice(tr("%1 has joined the chat room.").arg(nameFor(id)));
  }
  view->participantsChanged();
  validateToolbar();
}

void MucChatWindowController::userLeft(const QString& userId, const QString& nickname, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view) return;
  const QString id = view->room().idForNickname(nickname.isEmpty() ? userId : nickname);
  if (!view->room().leave(userId, nickname)) return;
  view->appendNotice(tr("%1 has left the chat room.").arg(nameFor(id)));
  view->participantsChanged();
  validateToolbar();
}

void MucChatWindowController::userInvited(const QString& chatId, const QString& roomId) {
  MucChatView* view = findRoom(roomId);
  if (!view || !view->room().invite(chatId)) return;
  view->participantsChanged();
}

void MucChatWindowController::receiveMessage(const QString& text, const QString& from, const QString& roomId,
                                             const QString& timestamp) {
  MucChatView* view = findRoom(roomId);
  if (!view) {
    qCInfo(lcGroupChat) << "message for a room not open dropped";
    return;
  }
  QDateTime when = QDateTime::currentDateTime();
  if (!timestamp.isEmpty()) {
    QDateTime stamp = QDateTime::fromString(timestamp, QStringLiteral("yyyyMMddTHH:mm:ss"));
    if (!stamp.isValid()) stamp = QDateTime::fromString(timestamp, Qt::ISODate);
    if (stamp.isValid()) {
      stamp.setTimeSpec(Qt::UTC);
      when = stamp;
    }
  }
  // The room names the sender by nickname: ours is our bare chat id.
  const QString id = view->room().idForNickname(from);
  view->appendMessage(mucTimeText(when), nameFor(id), text);
  if (mWindow) mWindow->hostedChatActivity(view);
}

void MucChatWindowController::roomError(const QString& roomId, const QString& reason) {
  MucChatView* view = findRoom(roomId);
  if (!view) return;
  view->appendNotice(reason.isEmpty() ? tr("The chat room reported an error.")
                                      : tr("The chat room reported an error: %1").arg(reason));
}

void MucChatWindowController::updateChatState(const QString& roomId, const QString& nickname, int state) {
  MucChatView* view = findRoom(roomId);
  if (!view) return;
  const QString id = view->room().idForNickname(nickname);
  // The room passes our own announcements back to us: they are not news.
  if (id.compare(ownId(), Qt::CaseInsensitive) == 0) return;
  view->room().setTyping(id, state);
  view->participantsChanged();
}

void MucChatWindowController::sendFrom(MucChatView* view, const QString& text) {
  // A message ends the typing: nothing more is announced until the next keystroke.
  view->typing().messageSent();
  scheduleTyping();
  if (!mHooks.sendMessage || !mHooks.session->isLoggedIn()) {
    view->appendNotice(tr("This message was not sent: %1").arg(text));
    return;
  }
  QPointer<MucChatView> guard = view;
  // The room echoes our message back; it is shown when it comes.
  mHooks.sendMessage(text, view->room().roomId(), [guard, text](bool success, const QString&) {
    if (guard && !success) {
      guard->appendNotice(QObject::tr("This message was not sent: %1").arg(text));
      if (guard->input()->text().isEmpty()) guard->input()->setText(text);
    }
  });
}

void MucChatWindowController::closeRoom(int index) { closeRoom(roomAt(index)); }

void MucChatWindowController::closeRoom(MucChatView* view) {
  // The window's close of the tab comes back through roomClosed.
  if (view && mWindow) mWindow->closePage(view);
}

void MucChatWindowController::roomClosed(MucChatView* view, bool sessionEnded) {
  const QString room = view->room().roomId();
  view->typing().cleanup();
  mRooms.removeAll(view);
  if (!sessionEnded && mHooks.leaveRoom) mHooks.leaveRoom(room);
  scheduleTyping();
}

void MucChatWindowController::closeAllRooms() {
  const QList<QPointer<MucChatView>> rooms = mRooms;
  for (const QPointer<MucChatView>& view : rooms) {
    if (!view) continue;
    view->typing().cleanup();
    mRooms.removeAll(view);
    // Out of its tab without the leave.
    if (mWindow) mWindow->closePage(view, true);
  }
  mRooms.clear();
  mTypingTimer.stop();
}

QString MucChatWindowController::selectedPerson() const {
  MucChatView* view = currentRoom();
  return view ? view->selectedParticipant() : QString();
}

ChatToolbarFacts MucChatWindowController::toolbarFacts() const {
  ChatToolbarFacts f;
  f.sipRegistered = mHooks.session->sipClientRegistered();
  f.xmppRegistered = mHooks.session->xmppClientRegistered();
  f.loggedIn = mHooks.session->isLoggedIn();
  f.hasConversation = currentRoom() != nullptr;
  f.ownId = ownId();
  const QString person = selectedPerson();
  if (!person.isEmpty()) {
    f.person = person;
    f.supportsCalling = mHooks.supportsCalling && mHooks.supportsCalling(person);
    f.supportsFileTransfer = mHooks.supportsFileTransfer && mHooks.supportsFileTransfer(person);
    f.supportsVideo = mHooks.supportsVideo && mHooks.supportsVideo(person);
  }
  return f;
}

void MucChatWindowController::validateToolbar() {
  if (mWindow) mWindow->validateToolbar();
}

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
    f.participantPending = p && p->pending;
    if (mHooks.phoneNumber) {
      f.sip = mHooks.phoneNumber(f.participant, QStringLiteral("sip"));
      f.home = mHooks.phoneNumber(f.participant, QStringLiteral("home"));
      f.mobile = mHooks.phoneNumber(f.participant, QStringLiteral("mobile"));
    }
    f.supportsIM = mHooks.supportsIM && mHooks.supportsIM(f.participant);
    f.supportsFileTransfer = mHooks.supportsFileTransfer && mHooks.supportsFileTransfer(f.participant);
    f.isContact = mHooks.isContact && mHooks.isContact(f.participant);
    for (int i = 0; i < roomCount(); ++i)
      if (roomAt(i) != view && !roomAt(i)->room().hasParticipant(f.participant)) ++f.inviteOffers;
  }
  return f;
}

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
  mAddSeparator->setVisible(menuAction(ChatMenuAction::AddToContactList)->isVisible());
  mRemoveSeparator->setVisible(menuAction(ChatMenuAction::RemoveFromMuc)->isVisible());
  mInviteMenu->clear();
  MucChatView* current = currentRoom();
  if (f.participant.isEmpty()) return;
  for (int i = 0; i < roomCount(); ++i) {
    MucChatView* view = roomAt(i);
    if (view == current || view->room().hasParticipant(f.participant)) continue;
    const QString room = view->room().roomId();
    const qsizetype at = room.indexOf(QLatin1Char('@'));
    QAction* item = mInviteMenu->addAction(widgets::escapeMnemonics(at > 0 ? room.left(at) : room));
    item->setData(room);
    connect(item, &QAction::triggered, this, [this, room] { inviteSelectedTo(room); });
  }
}

void MucChatWindowController::runMenuAction(ChatMenuAction action) {
  using A = ChatMenuAction;
  const ChatMenuFacts f = menuFacts();
  if (!validateChatMenuAction(action, f).enabled) return;
  const QString p = f.participant;
  const qsizetype at = p.indexOf(QLatin1Char('@'));
  const QString user = at > 0 ? p.left(at) : QString();
  const bool ownDomain = at > 0 && p.mid(at + 1).compare(f.chatDomain, Qt::CaseInsensitive) == 0;
  switch (action) {
    case A::CallComputer:
      if (mHooks.call) mHooks.call(ownDomain ? user : f.sip, false, false);
      return;
    case A::CallPhone:
      if (mHooks.call) mHooks.call(f.home, false, false);
      return;
    case A::CallMobile:
      if (mHooks.call) mHooks.call(f.mobile, false, false);
      return;
    case A::LeaveVoicemail:
      if (mHooks.call) mHooks.call(user, false, true);
      return;
    case A::SendInstantMessage:
      if (mHooks.chatWith) mHooks.chatWith(p);
      return;
    case A::SendFile: sendFile(); return;
    case A::ShowProfile: showProfile(); return;
    case A::AddToContactList:
      if (mHooks.addContact) mHooks.addContact(p);
      return;
    case A::RemoveFromMuc:
      if (MucChatView* view = currentRoom(); view && view->room().removePending(p)) view->participantsChanged();
      return;
    case A::InviteToGroupChat:
      if (mHooks.inviteWindow) mHooks.inviteWindow({p}, QString());
      return;
    default: return;
  }
}

void MucChatWindowController::inviteSelectedTo(const QString& roomId) {
  const QString p = selectedPerson();
  if (!p.isEmpty() && mHooks.inviteWindow) mHooks.inviteWindow({p}, roomId);
}

void MucChatWindowController::showProfile() {
  const QString p = selectedPerson();
  if (!p.isEmpty() && mHooks.showProfile) mHooks.showProfile(p);
}

void MucChatWindowController::call(bool video) {
  const QString p = selectedPerson();
  if (p.isEmpty() || !mHooks.call) return;
  const QString domain = chatDomain();
  const qsizetype at = p.indexOf(QLatin1Char('@'));
  QString target;
  if (at > 0 && p.mid(at + 1).compare(domain, Qt::CaseInsensitive) == 0) {
    target = p.left(at);
  } else if (mHooks.phoneNumber) {
    for (const char* kind : {"sip", "home", "mobile"}) {
      target = mHooks.phoneNumber(p, QString::fromLatin1(kind));
      if (!target.isEmpty()) break;
    }
  }
  if (!target.isEmpty()) mHooks.call(target, video, false);
}

void MucChatWindowController::sendFile() {
  MucChatView* view = currentRoom();
  const QString p = selectedPerson();
  if (!view || p.isEmpty() || !mHooks.chooseFile || !mHooks.sendFile) return;
  const QString path = mHooks.chooseFile();
  if (path.isEmpty()) return;
  mHooks.sendFile(path, p);
}

void MucChatWindowController::startMultiChat() {
  if (mHooks.inviteWindow) mHooks.inviteWindow({}, QString());
}

void MucChatWindowController::showHistory() {
  if (mHooks.showHistory) mHooks.showHistory(selectedPerson());
}

void MucChatWindowController::clearChat() {
  if (MucChatView* view = currentRoom()) view->clearTranscript();
}

bool MucChatWindowController::printDocument(QPrinter* printer) {
  MucChatView* view = currentRoom();
  if (!view) return false;
  auto print = [view](QPrinter& target) {
    target.setPageMargins(QMarginsF(24, 24, 24, 24), QPageLayout::Point);
    view->transcript()->document()->print(&target);
  };
  if (printer) {
    print(*printer);
    return true;
  }
  QPrinter own;
  QPrintDialog dialog(&own, mWindow);
  if (dialog.exec() != QDialog::Accepted) return false;
  print(own);
  return true;
}

qint64 MucChatWindowController::typingNow() const {
  if (mHooks.nowMs) return mHooks.nowMs();
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

void MucChatWindowController::announce(MucChatView* view, const std::vector<int>& states) {
  // Logged out, the states still move, so the next keystroke after the
  // login does not announce composing until a pause has passed.
  if (!mHooks.sendChatState || !mHooks.session->isLoggedIn()) return;
  for (int state : states) mHooks.sendChatState(state, view->room().roomId());
}

void MucChatWindowController::typingChanged(MucChatView* view) {
  // An emptied field (a sent message, the user's own deletion) announces
  // nothing: the pending pause says active.
  if (view->input()->text().isEmpty()) return;
  announce(view, view->typing().textChanged(typingNow()));
  scheduleTyping();
}

void MucChatWindowController::runTypingTimers() {
  const qint64 now = typingNow();
  for (int i = 0; i < roomCount(); ++i) {
    MucChatView* view = roomAt(i);
    announce(view, view->typing().advance(now, !view->input()->text().isEmpty()));
  }
  scheduleTyping();
}

void MucChatWindowController::scheduleTyping() {
  std::optional<qint64> next;
  for (int i = 0; i < roomCount(); ++i) {
    const std::optional<qint64> due = roomAt(i)->typing().nextDeadline();
    if (due && (!next || *due < *next)) next = due;
  }
  if (!next) {
    mTypingTimer.stop();
    return;
  }
  mTypingTimer.start(static_cast<int>(std::clamp<qint64>(*next - typingNow(), 0, 60000)));
}

}  // namespace velto
