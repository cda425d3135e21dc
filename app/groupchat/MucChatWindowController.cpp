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

#include "app/groupchat/MucChatView.h"
#include "app/widgets/PlainText.h"
#include "platform/Preferences.h"

namespace velto {

Q_LOGGING_CATEGORY(lcGroupChat, "velto.chat.group")

namespace {

constexpr const char* kMucFrameKey = "GroupChatWindow";

// A toolbar picture painted here: a rounded square with the item's letter.
QIcon mucToolbarIcon(const QString& letter, const QColor& color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRoundedRect(QRectF(3, 3, 26, 26), 6, 6);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(15);
  p.setFont(font);
  p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, letter);
  return QIcon(pixmap);
}

QString mucTimeText(const QDateTime& when) { return QLocale().toString(when.toLocalTime().time(), QLocale::ShortFormat); }

}  // namespace

MucChatWindowController::MucChatWindowController(Hooks hooks, QWidget* parent) : QMainWindow(parent), mHooks(std::move(hooks)) {
  setObjectName(QStringLiteral("GroupChatWindow"));
  setWindowTitle(tr("Group Chat"));
  mTabs = new QTabWidget(this);
  mTabs->setTabsClosable(true);
  mTabs->setDocumentMode(true);
  mTabs->setAccessibleName(tr("Group chats"));
  setCentralWidget(mTabs);
  connect(mTabs, &QTabWidget::tabCloseRequested, this, &MucChatWindowController::closeRoom);
  connect(mTabs, &QTabWidget::currentChanged, this, [this] {
    validateToolbar();
    if (MucChatView* view = currentRoom())
      setWindowTitle(GroupChatRoom::roomShown(view->room().roomId(), mHooks.chatDomain ? mHooks.chatDomain() : QString()));
  });
  buildToolbar();
  buildContextMenu();
  mTypingTimer.setSingleShot(true);
  connect(&mTypingTimer, &QTimer::timeout, this, &MucChatWindowController::runTypingTimers);
  auto* closeTab = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
  connect(closeTab, &QShortcut::activated, this, [this] {
    if (mTabs->count() > 0) closeRoom(mTabs->currentIndex());
  });
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), this);
  connect(next, &QShortcut::activated, this, [this] {
    if (mTabs->count() > 1) mTabs->setCurrentIndex((mTabs->currentIndex() + 1) % mTabs->count());
  });
  auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
  connect(previous, &QShortcut::activated, this, [this] {
    if (mTabs->count() > 1) mTabs->setCurrentIndex((mTabs->currentIndex() + mTabs->count() - 1) % mTabs->count());
  });
  resize(620, 420);
  if (mHooks.preferences) {
    const QByteArray frame = QByteArray::fromBase64(QByteArray::fromStdString(mHooks.preferences->stringValue(kMucFrameKey, "")));
    if (!frame.isEmpty()) restoreGeometry(frame);
  }
  validateToolbar();
}

MucChatWindowController::~MucChatWindowController() = default;

void MucChatWindowController::buildToolbar() {
  mToolbar = new QToolBar(tr("Chat Toolbar"), this);
  mToolbar->setObjectName(QStringLiteral("ChatWindowToolbar2"));
  mToolbar->setMovable(false);
  mToolbar->setFloatable(false);
  mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mToolbar->setIconSize(QSize(32, 32));
  addToolBar(Qt::TopToolBarArea, mToolbar);
  struct Item {
    ChatToolbarItem item;
    const char* label;
    const char* tip;
    const char* letter;
    QColor color;
  };
  const Item items[] = {
      {ChatToolbarItem::Profile, "Profile", "Show a profile window for the selected person", "P", QColor(70, 110, 170)},
      {ChatToolbarItem::Call, "Call", "Call the selected person", "C", QColor(60, 150, 80)},
      {ChatToolbarItem::VideoCall, "Video Call", "Video Call the selected person", "V", QColor(40, 130, 140)},
      {ChatToolbarItem::SendFile, "Send File", "Send a file to the selected person", "F", QColor(170, 120, 40)},
      {ChatToolbarItem::Emoticon, "Emoticon", "Insert an emoticon into outgoing message", ":)", QColor(200, 160, 30)},
      {ChatToolbarItem::History, "History", "Show the chat history window", "H", QColor(110, 90, 150)},
      {ChatToolbarItem::GroupChat, "Group Chat", "Start a new group chat", "G", QColor(150, 70, 110)},
      {ChatToolbarItem::Print, "Print", "Print the chat messages for this window", "Pr", QColor(90, 90, 90)},
  };
  for (const Item& i : items) {
    if (i.item == ChatToolbarItem::History) {
      auto* spacer = new QWidget(mToolbar);
      spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      mToolbar->addWidget(spacer);
    }
    QAction* action = mToolbar->addAction(mucToolbarIcon(QString::fromUtf8(i.letter), i.color), tr(i.label));
    action->setToolTip(tr(i.tip));
    action->setObjectName(QString::fromUtf8(i.label).remove(QLatin1Char(' ')) + QStringLiteral("ToolbarItem"));
    if (QWidget* button = mToolbar->widgetForAction(action)) button->setAccessibleName(tr(i.label));
    mToolbarActions[size_t(i.item)] = action;
  }
  using I = ChatToolbarItem;
  connect(toolbarAction(I::Profile), &QAction::triggered, this, &MucChatWindowController::showProfile);
  connect(toolbarAction(I::Call), &QAction::triggered, this, [this] { call(false); });
  connect(toolbarAction(I::VideoCall), &QAction::triggered, this, [this] { call(true); });
  connect(toolbarAction(I::SendFile), &QAction::triggered, this, &MucChatWindowController::sendFile);
  connect(toolbarAction(I::GroupChat), &QAction::triggered, this, &MucChatWindowController::startMultiChat);
  connect(toolbarAction(I::History), &QAction::triggered, this, &MucChatWindowController::showHistory);
  connect(toolbarAction(I::Print), &QAction::triggered, this, [this] { printDocument(); });
  connect(toolbarAction(I::Emoticon), &QAction::triggered, this, [this] {
    if (MucChatView* view = currentRoom()) {
      view->input()->insert(view->input()->text().endsWith(QLatin1Char(' ')) || view->input()->text().isEmpty()
                                ? QStringLiteral(":)")
                                : QStringLiteral(" :)"));
      view->input()->setFocus();
    }
  });
}

void MucChatWindowController::buildContextMenu() {
  using A = ChatMenuAction;
  mContextMenu = new QMenu(this);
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
  MucChatView* view = findRoom(roomId);
  if (!view) {
    view = new MucChatView(roomId, [this](const QString& id) { return nameFor(id); });
    const QString title = GroupChatRoom::roomShown(roomId, mHooks.chatDomain ? mHooks.chatDomain() : QString());
    const int index = mTabs->addTab(view, widgets::escapeMnemonics(title));
    mTabs->setTabToolTip(index, widgets::plainToolTip(roomId));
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
  }
  if (select) mTabs->setCurrentWidget(view);
  show();
  raise();
  activateWindow();
  validateToolbar();
  return view;
}

MucChatView* MucChatWindowController::findRoom(const QString& roomId) const {
  for (int i = 0; i < mTabs->count(); ++i) {
    auto* view = static_cast<MucChatView*>(mTabs->widget(i));
    if (view->room().roomId().compare(roomId, Qt::CaseInsensitive) == 0) return view;
  }
  return nullptr;
}

MucChatView* MucChatWindowController::currentRoom() const { return static_cast<MucChatView*>(mTabs->currentWidget()); }
int MucChatWindowController::roomCount() const { return mTabs->count(); }
MucChatView* MucChatWindowController::roomAt(int index) const { return static_cast<MucChatView*>(mTabs->widget(index)); }

QStringList MucChatWindowController::roomIds() const {
  QStringList ids;
  for (int i = 0; i < mTabs->count(); ++i) ids.append(roomAt(i)->room().roomId());
  return ids;
}

QStringList MucChatWindowController::roomsWithout(const QString& chatId) const {
  QStringList ids;
  for (int i = 0; i < mTabs->count(); ++i)
    if (!roomAt(i)->room().hasParticipant(chatId)) ids.append(roomAt(i)->room().roomId());
  return ids;
}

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
  const QString own = mHooks.ownId ? mHooks.ownId() : QString();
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
  if (!isActiveWindow() || currentRoom() != view) QApplication::alert(this);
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
  if (mHooks.ownId && id.compare(mHooks.ownId(), Qt::CaseInsensitive) == 0) return;
  view->room().setTyping(id, state);
  view->participantsChanged();
}

void MucChatWindowController::sendFrom(MucChatView* view, const QString& text) {
  // A message ends the typing: nothing more is announced until the next keystroke.
  view->typing().messageSent();
  scheduleTyping();
  if (!mHooks.sendMessage || (mHooks.loggedIn && !mHooks.loggedIn())) {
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

void MucChatWindowController::closeRoom(int index) {
  MucChatView* view = roomAt(index);
  if (!view) return;
  const QString room = view->room().roomId();
  view->typing().cleanup();
  mTabs->removeTab(index);
  view->deleteLater();
  if (mHooks.leaveRoom) mHooks.leaveRoom(room);
  if (mTabs->count() == 0) hide();
  scheduleTyping();
  validateToolbar();
}

void MucChatWindowController::closeAllRooms() {
  while (mTabs->count() > 0) {
    QWidget* w = mTabs->widget(0);
    mTabs->removeTab(0);
    delete w;
  }
  mTypingTimer.stop();
  hide();
}

QString MucChatWindowController::selectedPerson() const {
  MucChatView* view = currentRoom();
  return view ? view->selectedParticipant() : QString();
}

ChatToolbarFacts MucChatWindowController::toolbarFacts() const {
  ChatToolbarFacts f;
  f.sipRegistered = mHooks.sipRegistered && mHooks.sipRegistered();
  f.xmppRegistered = mHooks.xmppRegistered && mHooks.xmppRegistered();
  f.loggedIn = mHooks.loggedIn && mHooks.loggedIn();
  f.hasConversation = currentRoom() != nullptr;
  f.ownId = mHooks.ownId ? mHooks.ownId() : QString();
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
  const ChatToolbarFacts f = toolbarFacts();
  for (size_t i = 0; i < mToolbarActions.size(); ++i)
    if (mToolbarActions[i]) mToolbarActions[i]->setEnabled(validateChatToolbarItem(ChatToolbarItem(i), f));
  // The emoticon item inserts into the field of the open room.
  toolbarAction(ChatToolbarItem::Emoticon)->setEnabled(currentRoom() != nullptr);
}

ChatMenuFacts MucChatWindowController::menuFacts() const {
  ChatMenuFacts f;
  MucChatView* view = currentRoom();
  f.openConversations = roomCount();
  f.groupOrSms = view != nullptr;
  f.selectedRows = view ? view->selectedRows() : 0;
  f.participant = selectedPerson();
  f.ownId = mHooks.ownId ? mHooks.ownId() : QString();
  f.chatDomain = mHooks.chatDomain ? mHooks.chatDomain() : QString();
  f.callActive = mHooks.callActive && mHooks.callActive();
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
  const QString domain = mHooks.chatDomain ? mHooks.chatDomain() : QString();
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
  QPrintDialog dialog(&own, this);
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
  if (!mHooks.sendChatState || (mHooks.loggedIn && !mHooks.loggedIn())) return;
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

void MucChatWindowController::saveFrame() {
  if (mHooks.preferences) mHooks.preferences->setValue(kMucFrameKey, saveGeometry().toBase64().toStdString());
}

void MucChatWindowController::closeEvent(QCloseEvent* event) {
  saveFrame();
  // Closing the window leaves every room.
  while (mTabs->count() > 0) closeRoom(0);
  event->accept();
}

}  // namespace velto
