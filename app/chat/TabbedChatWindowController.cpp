#include "app/chat/TabbedChatWindowController.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QScreen>
#include <QShortcut>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chat/ChatCloseConfirm.h"
#include "app/chat/ChatInputField.h"
#include "app/chat/ChatTabBar.h"
#include "app/chat/ChatTabView.h"
#include "app/chat/ChatWindowToolbar.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/ContactNames.h"
#include "app/core/HistoryStore.h"
#include "app/desktop/SpellCheckedField.h"
#include "platform/Preferences.h"

namespace velto {

Q_LOGGING_CATEGORY(lcChatWindow, "velto.chat.window")

namespace {

constexpr char kChatWindowFrameKey[] = "TabbedChatWindow";
constexpr int kPrintDotsPerInch = 300;  // sharp on paper

QString chatBareId(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? id : id.left(slash);
}

QString chatResourceOf(const QString& id) {
  const qsizetype slash = id.indexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : id.mid(slash + 1);
}

// A delayed-delivery stamp: "20261219T10:01:02" (UTC) or ISO 8601.
QDateTime chatStampTime(const QString& stamp) {
  if (stamp.isEmpty()) return {};
  QDateTime t = QDateTime::fromString(stamp, Qt::ISODate);
  if (!t.isValid()) {
    t = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd'T'HH:mm:ss"));
    if (t.isValid()) t.setTimeSpec(Qt::UTC);
  }
  return t;
}

}  // namespace

QString TabbedChatWindowController::timeText(const QDateTime& when) {
  return QLocale().toString(when.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

TabbedChatWindowController::TabbedChatWindowController(Parts parts, QWidget* parent)
    : QMainWindow(parent), mParts(std::move(parts)), mTabBar(new ChatTabBar), mStack(new QStackedWidget) {
  Q_ASSERT(mParts.session);
  setObjectName(QStringLiteral("TabbedChatWindow"));
  setAccessibleName(tr("Chat Window"));
  setWindowTitle(tr("Chat"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 2, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mTabBar);
  layout->addWidget(mStack, 1);
  setCentralWidget(central);
  mStack->setObjectName(QStringLiteral("chatPlaceholder"));

  connect(mTabBar, &QTabBar::currentChanged, this, &TabbedChatWindowController::selectIndex);
  connect(mTabBar, &ChatTabBar::closeRequested, this, &TabbedChatWindowController::closeTab);
  connect(mTabBar, &QTabBar::tabMoved, this, [this](int from, int to) {
    QWidget* w = mStack->widget(from);
    mMovingTab = true;
    mStack->removeWidget(w);
    mStack->insertWidget(to, w);
    mMovingTab = false;
    mStack->setCurrentIndex(mTabBar->currentIndex());
  });
  // A page its owner deleted takes its tab along.
  connect(mStack, &QStackedWidget::widgetRemoved, this, [this](int index) {
    if (mMovingTab || mRemovingTab || mTabBar->count() <= mStack->count()) return;
    mTabBar->removeTab(index);
    updateUnread();
    updateTitle();
  });

  auto shortcut = [this](const QKeySequence& keys, auto slot) {
    auto* s = new QShortcut(keys, this);
    s->setContext(Qt::WindowShortcut);
    connect(s, &QShortcut::activated, this, slot);
  };
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_W), [this] {
    if (mTabBar->currentIndex() >= 0) closeTab(mTabBar->currentIndex());
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), [this] { close(); });
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] {
    if (chatCount() > 1) mTabBar->setCurrentIndex((mTabBar->currentIndex() + 1) % chatCount());
  });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
    if (chatCount() > 1) mTabBar->setCurrentIndex((mTabBar->currentIndex() + chatCount() - 1) % chatCount());
  });

  mTypingTimer.setSingleShot(true);
  connect(&mTypingTimer, &QTimer::timeout, this, &TabbedChatWindowController::runTypingTimers);

  mEmoticons = EmoticonList::load(mParts.transcripts->resourcesFolder() + QStringLiteral("/Emoticons/EmoticonList.json"));
  loadRenderer();
  buildCommands();
  resize(560, 480);
  const std::string frame = mParts.preferences->stringValue(kChatWindowFrameKey);
  if (frame.empty() || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(frame)))) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  }
  mRestoring = false;
}

TabbedChatWindowController::~TabbedChatWindowController() {
  if (isVisible()) saveFrame();
  // The transcripts go before the profile they were made with; the tabs
  // go with the window, nobody is told.
  mRemovingTab = true;
  while (mStack->count() > 0) delete mStack->widget(0);
  for (const QString& token : std::as_const(mAvatarTokens)) {
    if (!token.isEmpty()) mParts.transcripts->handler().removeAvatar(token);
  }
}

void TabbedChatWindowController::saveFrame() {
  if (mRestoring) return;
  mParts.preferences->setValue(kChatWindowFrameKey, saveGeometry().toBase64().toStdString());
}

qint64 TabbedChatWindowController::nowMs() const {
  if (mParts.nowMs) return mParts.nowMs();
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

QDateTime TabbedChatWindowController::now() const { return mParts.now ? mParts.now() : QDateTime::currentDateTime(); }

void TabbedChatWindowController::loadRenderer() {
  const QString styles = mParts.transcripts->resourcesFolder() + QStringLiteral("/Message Styles");
  const QString name = QString::fromStdString(mParts.preferences->stringValue("chatMessageStyle", "Bezier"));
  const QString variant = QString::fromStdString(mParts.preferences->stringValue("chatMessageVariant"));
  std::optional<MessageStyle> style = MessageStyle::load(styles, name, variant);
  if (!style) {
    qCWarning(lcChatWindow) << "No message style in" << styles;
    style = MessageStyle();
  } else if (style->name != name) {
    // A style that is gone is replaced by "Simple" for good.
    mParts.preferences->setValue("chatMessageStyle", style->name.toStdString());
    mParts.preferences->remove("chatMessageVariant");
  }
  mRenderer = std::make_unique<TranscriptRenderer>(std::move(*style), mEmoticons.table(),
                                                   mParts.preferences->boolValue("showEmoticons", true));
}

void TabbedChatWindowController::reloadStyle() {
  loadRenderer();
  for (int i = 0; i < chatCount(); ++i) {
    ChatTabView* view = chatAt(i);
    if (!view) continue;
    view->chat().grouping().reset();
    view->chat().resetDayLine();
    view->transcript()->loadPage(*mRenderer);
    // What the tab showed, again, in the new style.
    for (const ChatObject::ShownEntry& e : view->chat().takeShown()) {
      if (e.admin) {
        renderAdmin(view, e.text, e.when);
      } else {
        renderMessage(view, e.text, e.sender, e.own, e.when, e.historical);
      }
    }
  }
}

void TabbedChatWindowController::chatStyleHasChanged() { reloadStyle(); }

int TabbedChatWindowController::chatCount() const { return mStack->count(); }

ChatTabView* TabbedChatWindowController::chatAt(int index) const {
  return qobject_cast<ChatTabView*>(mStack->widget(index));
}

ChatTabView* TabbedChatWindowController::findChat(const QString& uid) const {
  for (int i = 0; i < chatCount(); ++i) {
    if (chatAt(i) && ChatObject::sameId(chatAt(i)->chat().uid(), uid)) return chatAt(i);
  }
  return nullptr;
}

ChatTabView* TabbedChatWindowController::currentChat() const { return chatAt(mTabBar->currentIndex()); }

int TabbedChatWindowController::unreadCount() const {
  int n = 0;
  for (int i = 0; i < chatCount(); ++i) n += chatAt(i) && chatAt(i)->chat().isUnread() ? 1 : 0;
  for (const HostedTab& tab : mHosted) n += tab.unread ? 1 : 0;
  return n + mPending.senderCount();
}

QString TabbedChatWindowController::ownId() const { return mParts.session->jabberId().value_or(QString()); }

QString TabbedChatWindowController::nameFor(const QString& uid) const {
  if (mParts.displayName) {
    const QString name = mParts.displayName(uid);
    if (!name.isEmpty()) return name;
  }
  if (const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(uid); parsed && !parsed->user.isEmpty()) {
    return parsed->user;
  }
  return uid;
}

ChatTabView* TabbedChatWindowController::openChat(const QString& uid, bool select, int skipNewestHistory) {
  if (ChatTabView* existing = findChat(uid)) return existing;
  auto* view = new ChatTabView(ChatObject(chatBareId(uid), now()), *mParts.transcripts, mEmoticons);
  view->chat().setDisplayName(nameFor(view->chat().uid()));
  connect(view->transcript(), &TranscriptView::linkActivated, this, [this](const QUrl& url) {
    if (mParts.openLink) mParts.openLink(url);
  });
  connect(view->input(), &ChatInputField::submitted, this, [this, view](const QString& text) { sendMessage(text, view); });
  connect(view->input(), &QPlainTextEdit::textChanged, this, [this, view] { textChanged(view); });
  SpellCheckedField::attach(view->input(), mParts.spelling);
  mStack->addWidget(view);
  const int index = mTabBar->addChatTab(view->chat().displayName());
  view->transcript()->loadPage(*mRenderer);
  refreshTab(view);
  // The last lines of the newest history file, rendered from their text.
  const bool sms = mParts.session->isSmsChatId(view->chat().uid());
  if (mParts.history && !sms && mParts.preferences->boolValue("showHistoryLines", true)) {
    int lines = mParts.preferences->integerValue("historyLinesCount", 5);
    if (lines < 1 || lines > 99) lines = 5;
    QList<HistoryStore::Entry> entries =
        mParts.history->recentMessages(view->chat().uid(), std::min(99, lines + skipNewestHistory));
    entries.resize(std::max<qsizetype>(0, std::min<qsizetype>(lines, entries.size() - skipNewestHistory)));
    for (const HistoryStore::Entry& e : entries) {
      const bool own = !e.received;
      renderMessage(view, e.text, own ? ownId() : view->chat().uid(), own, e.when, true);
    }
  }
  if (select || chatCount() == 1) mTabBar->setCurrentIndex(index);
  return view;
}

ChatTabView* TabbedChatWindowController::showChatForUser(const QString& uid) {
  if (uid.isEmpty()) return nullptr;
  std::optional<PendingChats::Chat> pending = mPending.take(chatBareId(uid));
  ChatTabView* view = pending ? openPending(std::move(*pending), true) : openChat(uid, true);
  mTabBar->setCurrentIndex(mStack->indexOf(view));
  show();
  raise();
  activateWindow();
  view->input()->setFocus();
  return view;
}

void TabbedChatWindowController::selectIndex(int) {
  validateToolbar();
  // The bar may have moved the tab into view since it said which.
  const int index = mTabBar->currentIndex();
  for (int i = 0; i < chatCount(); ++i)
    if (ChatTabView* v = chatAt(i)) v->chat().setSelected(i == index);
  ChatTabView* view = chatAt(index);
  if (!view) {
    QWidget* page = mStack->widget(index);
    if (const auto it = mHosted.find(page); page && it != mHosted.end()) {
      mStack->setCurrentWidget(page);
      it->unread = false;
      refreshHostedTab(page);
      updateUnread();
      if (it->chat.focus) it->chat.focus->setFocus();
    }
    updateTitle();
    return;
  }
  mStack->setCurrentWidget(view);
  view->chat().setUnread(false);
  if (mParts.endNotification) mParts.endNotification(view->chat().uid());
  refreshTab(view);
  updateUnread();
  updateTitle();
  // In a window in the background this only names the widget that takes the
  // keys once the window is activated, so typing goes into the chat at once.
  view->input()->setFocus();
}

void TabbedChatWindowController::updateTitle() {
  if (const HostedChat* hosted = currentHosted()) {
    setWindowTitle(hosted->windowTitle.isEmpty() ? hosted->title : hosted->windowTitle);
    return;
  }
  ChatTabView* view = currentChat();
  setWindowTitle(view ? view->chat().displayName() : tr("Chat"));
}

HostedChat* TabbedChatWindowController::currentHosted() {
  QWidget* page = currentPage();
  const auto it = page ? mHosted.find(page) : mHosted.end();
  return it == mHosted.end() ? nullptr : &it->chat;
}

const HostedChat* TabbedChatWindowController::hostedChat(QWidget* page) const {
  const auto it = mHosted.constFind(page);
  return it == mHosted.constEnd() ? nullptr : &it->chat;
}

void TabbedChatWindowController::refreshHostedTab(QWidget* page) {
  const int index = mStack->indexOf(page);
  const auto it = mHosted.constFind(page);
  if (index < 0 || it == mHosted.constEnd()) return;
  mTabBar->setChatTabState(index, ChatTabIcon::Look::Online, it->unread);
}

bool TabbedChatWindowController::addHostedChat(HostedChat chat, bool select) {
  if (!chat.page) return false;
  if (QWidget* existing = findHostedChat(chat.chatId)) {
    selectPage(existing);
    return false;
  }
  QWidget* page = chat.page;
  const QString title = chat.title;
  // Known before the tab exists: a first tab is selected as it is added.
  mHosted.insert(page, HostedTab{std::move(chat), false});
  connect(page, &QObject::destroyed, this, [this](QObject* gone) { mHosted.remove(gone); });
  mStack->addWidget(page);
  const int index = mTabBar->addChatTab(title);
  refreshHostedTab(page);
  if (select || chatCount() == 1) {
    if (mTabBar->currentIndex() == index)
      selectIndex(index);
    else
      mTabBar->setCurrentIndex(index);
  }
  show();
  if (select) {
    raise();
    activateWindow();
  }
  validateToolbar();
  updateTitle();
  return true;
}

QWidget* TabbedChatWindowController::findHostedChat(const QString& chatId) const {
  for (int i = 0; i < chatCount(); ++i) {
    const auto it = mHosted.constFind(mStack->widget(i));
    if (it != mHosted.constEnd() && it->chat.chatId.compare(chatId, Qt::CaseInsensitive) == 0) return mStack->widget(i);
  }
  return nullptr;
}

void TabbedChatWindowController::selectPage(QWidget* page) {
  const int index = mStack->indexOf(page);
  if (index < 0) return;
  mTabBar->setCurrentIndex(index);
  show();
  raise();
  activateWindow();
}

void TabbedChatWindowController::closePage(QWidget* page, bool sessionEnded) {
  const int index = mStack->indexOf(page);
  if (index < 0) return;
  if (!sessionEnded) {
    closeTab(index);
    return;
  }
  endTab(index, false, true);
  updateUnread();
  updateTitle();
  validateToolbar();
  if (chatCount() == 0) close();
}

void TabbedChatWindowController::hostedChatActivity(QWidget* page) {
  const auto it = mHosted.find(page);
  if (it == mHosted.end()) return;
  const bool selected = currentPage() == page;
  if (selected && isActiveWindow()) return;
  if (!selected) it->unread = true;
  refreshHostedTab(page);
  updateUnread();
  QApplication::alert(this);
}

void TabbedChatWindowController::updateTabName(QWidget* page, const QString& chatId) {
  const int index = mStack->indexOf(page);
  const auto it = mHosted.find(page);
  if (index < 0 || it == mHosted.end()) return;
  it->chat.chatId = chatId;
  it->chat.title = chatId;
  const qsizetype at = chatId.indexOf(QLatin1Char('@'));
  it->chat.windowTitle = at > 0 ? chatId.left(at) : chatId;
  mTabBar->setChatTabName(index, chatId);
  updateTitle();
}

QString TabbedChatWindowController::currentPerson() const {
  if (ChatTabView* view = currentChat()) return view->chat().uid();
  QWidget* page = currentPage();
  const auto it = page ? mHosted.constFind(page) : mHosted.constEnd();
  if (it == mHosted.constEnd() || !it->chat.person) return {};
  return it->chat.person();
}

void TabbedChatWindowController::refreshTab(ChatTabView* view) {
  const int index = mStack->indexOf(view);
  if (index < 0) return;
  const ChatObject& chat = view->chat();
  ChatTabIcon::Look look = ChatTabIcon::Look::Offline;
  if (chat.peerChatState() == 1) {
    look = ChatTabIcon::Look::Typing;
  } else if (mParts.session->isContactOnline(chat.uid())) {
    look = ChatTabIcon::Look::Online;
  }
  mTabBar->setChatTabState(index, look, chat.isUnread());
  view->showPeerState(chat.displayName());
}

void TabbedChatWindowController::updateUnread() {
  if (mParts.unreadCountChanged) mParts.unreadCountChanged(unreadCount());
}

void TabbedChatWindowController::receiveMessage(const QString& text, const QString& from, const QString& chatId,
                                                const QString& timestamp, bool isMuc) {
  if (isMuc || !chatId.isEmpty()) {
    qCInfo(lcChatWindow) << "Group chat message not shown in a one-to-one tab";
    return;
  }
  QString sender = from;
  // A private message from a room's occupant comes from the room's address
  // with the nickname: it is the person's, when the room knows who that is.
  const auto room = mHosted.constFind(findHostedChat(chatBareId(from)));
  if (room != mHosted.constEnd() && room->chat.kind == HostedChat::Kind::Group) {
    const QString person = room->chat.occupantId ? room->chat.occupantId(chatResourceOf(from)) : QString();
    if (person.contains(QLatin1Char('@'))) sender = person;
    else qCInfo(lcChatWindow) << "Private message from an occupant the room does not name";
  }
  const QString bare = chatBareId(sender);
  if (bare.isEmpty()) return;
  // Our own message coming back.
  if (const std::optional<QString> own = mParts.session->jabberId(); own && ChatObject::sameId(*own, bare)) {
    return;
  }
  QDateTime when = chatStampTime(timestamp);
  if (!timestamp.isEmpty() && !when.isValid()) qCWarning(lcChatWindow) << "Unreadable message stamp; shown as now";
  if (!when.isValid()) when = now();

  const bool wasOpen = findChat(bare) != nullptr;
  const QString resource = chatResourceOf(sender);
  if (!wasOpen && (chatCount() >= std::max(1, mParts.maxMessageTabs) || mPending.contains(bare))) {
    // No web view for it now: it waits for a tab, kept in the history meanwhile.
    const PendingChats::Added added = mPending.add(bare, resource, {text, when});
    if (added == PendingChats::Added::Dropped) {
      qCWarning(lcChatWindow) << "Too many conversations waiting for a tab; a message is in the history only";
    } else if (added == PendingChats::Added::NewSender) {
      if (mParts.notifyBackground) mParts.notifyBackground(bare, nameFor(bare), text);
      QApplication::alert(this);
      updateUnread();
    }
    if (keepsHistory(bare)) mParts.history->append(bare, {}, text, bare, when);
    return;
  }
  ChatTabView* view = openChat(bare, false);
  if (!resource.isEmpty()) view->chat().setResource(resource);
  const bool inFront = view->chat().isSelected() && isActiveWindow();
  if (!view->chat().isSelected()) view->chat().setUnread(true);
  if (!inFront) {
    if (mParts.notifyBackground) mParts.notifyBackground(bare, view->chat().displayName(), text);
    QApplication::alert(this);
  }
  if (!wasOpen && chatCount() == 1) show();
  // A message ends the peer's typing.
  if (view->chat().peerChatState() == 1 || view->chat().peerChatState() == 2) view->chat().setPeerChatState(0, nowMs());
  refreshTab(view);
  updateUnread();
  renderMessage(view, text, bare, false, when, false);
  if (keepsHistory(bare)) mParts.history->append(bare, {}, text, bare, when);
}

void TabbedChatWindowController::sendMessage(const QString& text, ChatTabView* view, SendDone done) {
  auto notSent = [&done](const QString& why) {
    if (done) done(false, why);
  };
  if (!view || mStack->indexOf(view) < 0) return notSent(tr("the chat is closed"));
  if (!mParts.session->isLoggedIn()) return notSent(tr("not logged in"));
  if (text.isEmpty() || text.count(QLatin1Char(' ')) == text.size()) return notSent(tr("the message is empty"));
  view->chat().typing().messageSent();
  scheduleTyping();
  const QDateTime when = now();
  renderMessage(view, text, ownId(), true, when, false);
  if (!mParts.sendMessage) return notSent(tr("no chat connection"));
  QPointer<ChatTabView> target = view;
  const QString uid = view->chat().uid();
  mParts.sendMessage(text, view->chat().fullUid(),
                     [this, target, text, uid, when, done = std::move(done)](bool success, const QString& error) {
                       // Only what went out is history.
                       if (success && keepsHistory(uid)) mParts.history->append(uid, {}, text, QString(), when);
                       if (!success && target) {
                         // Marked in the transcript, the text back in an empty field.
                         renderAdmin(target, tr("This message was not sent: %1").arg(text), now());
                         if (target->input()->toPlainText().isEmpty()) target->input()->setPlainText(text);
                       }
                       if (done) done(success, error);
                     });
}

void TabbedChatWindowController::sendMessageTo(const QString& text, const QString& uid, SendDone done) {
  if (!mParts.session->isLoggedIn()) {
    if (done) done(false, tr("not logged in"));
    return;
  }
  const QString bare = chatBareId(uid);
  if (bare.isEmpty()) {
    if (done) done(false, tr("no such chat"));
    return;
  }
  ChatTabView* view = findChat(bare);
  if (view) {
    mTabBar->setCurrentIndex(mStack->indexOf(view));
    updateUnread();
    view->input()->setFocus();
    return sendMessage(text, view, std::move(done));
  }
  std::optional<PendingChats::Chat> pending = mPending.take(bare);
  view = pending ? openPending(std::move(*pending), false) : openChat(bare, false);
  // The only chat is the one on show; another waits behind, unread.
  if (chatCount() > 1) view->chat().setUnread(true);
  refreshTab(view);
  updateUnread();
  if (chatCount() == 1) show();
  QApplication::alert(this);
  if (view->chat().isSelected()) view->input()->setFocus();
  sendMessage(text, view, std::move(done));
}

void TabbedChatWindowController::messageNotSent(const QString& uid, const QString& text, const QString&) {
  if (uid.isEmpty() || findChat(uid)) return;
  if (!mParts.session->isLoggedIn()) return;
  ChatTabView* view = openChat(uid, false);
  if (!view) return;
  renderAdmin(view, tr("This message was not sent: %1").arg(text), now());
  if (view->input()->toPlainText().isEmpty()) view->input()->setPlainText(text);
  if (currentChat() != view) view->chat().setUnread(true);
  refreshTab(view);
  updateUnread();
  show();
}

ChatTabView* TabbedChatWindowController::openPending(PendingChats::Chat pending, bool select) {
  const int stored = keepsHistory(pending.uid) ? static_cast<int>(pending.messages.size()) + pending.dropped : 0;
  ChatTabView* view = openChat(pending.uid, select, stored);
  if (!pending.resource.isEmpty()) view->chat().setResource(pending.resource);
  if (!select) view->chat().setUnread(true);
  for (const PendingChats::Message& m : pending.messages) renderMessage(view, m.text, pending.uid, false, m.when, false);
  if (pending.dropped > 0) {
    renderAdmin(view, tr("%n later message(s) of this chat are in the chat history only.", nullptr, pending.dropped), now());
  }
  refreshTab(view);
  return view;
}

void TabbedChatWindowController::openNextPending() {
  if (chatCount() >= std::max(1, mParts.maxMessageTabs)) return;
  if (std::optional<PendingChats::Chat> next = mPending.take()) openPending(std::move(*next), false);
}

bool TabbedChatWindowController::keepsHistory(const QString& uid) const {
  if (!mParts.history || !mParts.preferences->boolValue("saveChatHistory", true)) return false;
  return !mParts.session->isSmsChatId(uid);
}

void TabbedChatWindowController::dayLine(ChatTabView* view, const QDateTime& when) {
  const QDate day = when.toLocalTime().date();
  if (!view->chat().takeDayLine(day)) return;
  view->chat().grouping().admin();
  view->transcript()->appendFragment(
      mRenderer->adminFragment(QLocale().toString(day, QLocale::LongFormat), QString()), false);
}

void TabbedChatWindowController::renderMessage(ChatTabView* view, const QString& text, const QString& senderId, bool own,
                                               const QDateTime& when, bool historical) {
  dayLine(view, when);
  TranscriptRenderer::Message m;
  m.text = text;
  m.own = own;
  m.historical = historical;
  m.name = own ? nameFor(ownId()) : view->chat().displayName();
  m.time = timeText(when);
  view->chat().recordShown({text, senderId, when, own, historical, false});
  m.consecutive = view->chat().grouping().take(own, historical, senderId);
  m.avatarToken = avatarToken(own ? ownId() : view->chat().uid());
  view->transcript()->appendFragment(mRenderer->messageFragment(m), m.consecutive);
}

void TabbedChatWindowController::renderAdmin(ChatTabView* view, const QString& text, const QDateTime& when) {
  dayLine(view, when);
  view->chat().recordShown({text, QString(), when, false, false, true});
  view->chat().grouping().admin();
  view->transcript()->appendFragment(
      mRenderer->adminFragment(text, timeText(when)), false);
}

QString TabbedChatWindowController::makeAvatar(const QString& uid) {
  const QImage image = mParts.avatarImage && !uid.isEmpty() ? mParts.avatarImage(uid) : QImage();
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  const QString token = mParts.transcripts->newToken(QStringLiteral("avatar"));
  mParts.transcripts->handler().setAvatar(token, {"image/png", png});
  return token;
}

QString TabbedChatWindowController::avatarToken(const QString& uid) {
  const QString key = uid.toLower();
  if (const auto it = mAvatarTokens.constFind(key); it != mAvatarTokens.constEnd()) return *it;
  const QString token = makeAvatar(uid);
  mAvatarTokens.insert(key, token);
  return token;
}

void TabbedChatWindowController::profileChanged(const QString& userId) {
  const QString selfId = ownId();
  const bool own = !selfId.isEmpty() && ChatObject::sameId(selfId, chatBareId(userId));
  ChatTabView* chat = findChat(chatBareId(userId));
  // The id as the window knows it, whatever the case it came in.
  const QString uid = own ? selfId : chat ? chat->chat().uid() : chatBareId(userId);
  if (chat) {
    chat->chat().setDisplayName(nameFor(uid));
    mTabBar->setChatTabName(mStack->indexOf(chat), chat->chat().displayName());
    updateTitle();
    // What the peer's profile names (numbers) decides some items.
    if (chat == currentChat()) validateToolbar();
  }
  const QString key = uid.toLower();
  const auto known = mAvatarTokens.constFind(key);
  if (known == mAvatarTokens.constEnd()) return;  // never shown: made when first needed
  const QString old = *known;
  const QString token = makeAvatar(uid);
  if (token.isEmpty()) return;  // no picture now: the one shown stays
  mAvatarTokens.insert(key, token);
  if (old.isEmpty()) return;  // shown without a picture; the next messages have it
  // A new address, so the page loads the new picture.
  const QString from = QStringLiteral("velto-res://avatar/") + old;
  const QString to = QStringLiteral("velto-res://avatar/") + token;
  for (int i = 0; i < chatCount(); ++i) {
    if (chatAt(i) && (own || chatAt(i) == chat)) chatAt(i)->transcript()->replaceAvatar(from, to);
  }
  mParts.transcripts->handler().removeAvatar(old);
}

ChatTabView* TabbedChatWindowController::presenceChat(const QString& userId) {
  ChatTabView* view = findChat(chatBareId(userId));
  if (!view) return nullptr;
  refreshTab(view);
  // The presence that comes with a new chat is no news.
  if (view->chat().bornDate().secsTo(now()) < 15) return nullptr;
  return view;
}

QString TabbedChatWindowController::presenceName(const ChatTabView* view) const {
  const QString& name = view->chat().displayName();
  return name.size() >= 2 ? name : view->chat().uid();
}

void TabbedChatWindowController::contactCameOnline(const QString& uid) {
  if (ChatTabView* view = presenceChat(uid)) renderAdmin(view, tr("%1 has come online.").arg(presenceName(view)), now());
}

void TabbedChatWindowController::contactWentOffline(const QString& uid) {
  ChatTabView* view = presenceChat(uid);
  if (!view) return;
  renderAdmin(view, tr("%1 has gone offline.").arg(presenceName(view)), now());
  view->chat().setPeerChatState(3, nowMs());
  refreshTab(view);
}

void TabbedChatWindowController::contactHasStatus(const QString& uid, int status, const QString& note) {
  if (status < 0 || status > 4) return;
  ChatTabView* view = presenceChat(uid);
  if (!view) return;
  const QString name = presenceName(view);
  const QDateTime when = now();
  switch (status) {
    case 0:
      renderAdmin(view, tr("%1 is available.").arg(name), when);
      if (!note.isEmpty()) renderAdmin(view, tr("  Status Message: %1").arg(note), when);
      break;
    case 1:
      renderAdmin(view, tr("%1 is on the phone.").arg(name), when);
      break;
    case 2:
      renderAdmin(view, tr("%1 went idle.").arg(name), when);
      break;
    case 3:
      renderAdmin(view, tr("%1 went away.").arg(name), when);
      if (!note.isEmpty()) renderAdmin(view, tr("  Away Message: %1").arg(note), when);
      break;
    default:
      renderAdmin(view, tr("%1 is in \u201Cdo not disturb\u201D mode.").arg(name), when);
      break;
  }
}

void TabbedChatWindowController::updateChatState(const QString& userId, int state) {
  ChatTabView* view = findChat(chatBareId(userId));
  if (!view || state < 0 || state > 4) return;
  view->chat().setPeerChatState(state, nowMs());
  refreshTab(view);
}

void TabbedChatWindowController::textChanged(ChatTabView* view) {
  const std::vector<int> states = view->chat().typing().textChanged(nowMs());
  const bool loggedIn = mParts.session->isLoggedIn();
  for (int s : states) {
    if (loggedIn && mParts.sendChatState) mParts.sendChatState(s, view->chat().fullUid());
  }
  scheduleTyping();
}

void TabbedChatWindowController::runTypingTimers() {
  const qint64 at = nowMs();
  const bool loggedIn = mParts.session->isLoggedIn();
  for (int i = 0; i < chatCount(); ++i) {
    ChatTabView* view = chatAt(i);
    if (!view) continue;
    bool paused = false;
    const std::vector<int> states = view->chat().typing().advance(at, !view->input()->toPlainText().isEmpty(), &paused);
    for (int s : states) {
      if (loggedIn && mParts.sendChatState) mParts.sendChatState(s, view->chat().fullUid());
    }
    if (paused) {
      view->chat().resetPeerAfterPause(at);
      refreshTab(view);
    }
  }
  scheduleTyping();
}

void TabbedChatWindowController::scheduleTyping() {
  std::optional<qint64> next;
  for (int i = 0; i < chatCount(); ++i) {
    if (!chatAt(i)) continue;
    const std::optional<qint64> due = chatAt(i)->chat().typing().nextDeadline();
    if (due && (!next || *due < *next)) next = due;
  }
  if (!next) {
    mTypingTimer.stop();
    return;
  }
  mTypingTimer.start(static_cast<int>(std::clamp<qint64>(*next - nowMs(), 0, 60000)));
}

void TabbedChatWindowController::removeTabAt(int index) {
  QWidget* page = mStack->widget(index);
  mRemovingTab = true;
  mStack->removeWidget(page);
  mTabBar->removeTab(index);
  mRemovingTab = false;
}

void TabbedChatWindowController::endTab(int index, bool tellPeers, bool sessionEnded) {
  QWidget* page = mStack->widget(index);
  if (!page) return;
  if (ChatTabView* view = chatAt(index)) {
    view->chat().typing().cleanup();
    if (tellPeers && (mParts.session->isLoggedIn()) && mParts.sendChatState)
      mParts.sendChatState(4, view->chat().fullUid());
    if (mParts.endNotification) mParts.endNotification(view->chat().uid());
    removeTabAt(index);
    delete view;
    return;
  }
  std::function<void(bool)> closed;
  if (const auto it = mHosted.find(page); it != mHosted.end()) {
    closed = std::move(it->chat.closed);
    mHosted.erase(it);
  }
  removeTabAt(index);
  page->hide();
  disconnect(page, nullptr, this, nullptr);
  if (closed) closed(sessionEnded);
  // Later: the close may have come from inside the page.
  page->deleteLater();
}

void TabbedChatWindowController::closeTab(int index) {
  if (index < 0 || index >= chatCount()) return;
  endTab(index, true, false);
  openNextPending();
  scheduleTyping();
  updateUnread();
  updateTitle();
  validateToolbar();
  if (chatCount() == 0) close();
}

void TabbedChatWindowController::closeAllTabs() {
  while (chatCount() > 0) endTab(0, false, true);
  mPending.clear();
  mTypingTimer.stop();
  updateUnread();
  hide();
}

void TabbedChatWindowController::closeMultiUserChats() {
  // Back to front over the tabs, since each close takes one out.
  for (int i = chatCount() - 1; i >= 0; --i)
    if (!chatAt(i)) endTab(i, false, true);
  scheduleTyping();
  updateUnread();
  updateTitle();
  validateToolbar();
  if (chatCount() == 0) close();
}

bool TabbedChatWindowController::mayClose() {
  if (mCloseConfirmed || chatCount() == 0) return true;
  if (mCloseQuestion) {
    mCloseQuestion->raise();
    return false;
  }
  if (unreadCount() > 0) {
    QMessageBox* box = ChatCloseConfirm::askUnread(this);
    connect(box, &QMessageBox::finished, this, [this, box](int) {
      if (box->clickedButton() != ChatCloseConfirm::acceptButton(box)) return;
      // The sheet goes away first.
      QTimer::singleShot(500, this, [this] {
        mCloseConfirmed = true;
        close();
      });
    });
    mCloseQuestion = box;
    box->open();
    return false;
  }
  if (chatCount() > 1 && mParts.preferences->boolValue(ChatCloseConfirm::kWarnOnManyTabsKey, true)) {
    QMessageBox* box = ChatCloseConfirm::askManyChats(this, chatCount());
    connect(box, &QMessageBox::finished, this, [this, box](int) {
      if (box->clickedButton() != ChatCloseConfirm::acceptButton(box)) return;
      if (box->checkBox() && box->checkBox()->isChecked()) {
        mParts.preferences->setBool(ChatCloseConfirm::kWarnOnManyTabsKey, false);
      }
      QTimer::singleShot(0, this, [this] {
        mCloseConfirmed = true;
        close();
      });
    });
    mCloseQuestion = box;
    box->open();
    return false;
  }
  return true;
}

void TabbedChatWindowController::closeEvent(QCloseEvent* event) {
  if (!mayClose()) {
    event->ignore();
    return;
  }
  mCloseConfirmed = false;
  saveFrame();
  // Every conversation ends with the window; the peers hear we are gone
  // and the rooms that we left.
  while (chatCount() > 0) endTab(0, true, false);
  mPending.clear();
  mTypingTimer.stop();
  updateUnread();
  event->accept();
}

void TabbedChatWindowController::buildCommands() {
  mToolbar = new ChatWindowToolbar(mEmoticons, this);
  addToolBar(Qt::TopToolBarArea, mToolbar);
  connect(mToolbar, &ChatWindowToolbar::triggered, this, [this](ChatToolbarItem item) {
    if (HostedChat* hosted = currentHosted(); hosted && hosted->command) {
      hosted->command(item);
      return;
    }
    runToolbarItem(item, *this);
  });
  connect(mToolbar, &ChatWindowToolbar::emoticonChosen, this, &TabbedChatWindowController::insertEmoticon);

  using A = ChatMenuAction;
  mChatMenu = menuBar()->addMenu(tr("&Chat"));
  auto add = [this](QMenu* menu, A which, const QString& title, auto slot) {
    QAction* action = menu->addAction(title);
    mMenuActions.insert(int(which), action);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  // Keys the window's own shortcuts already take are shown, and only
  // taken while the menu is open, so they never clash with them.
  auto showKeys = [](QAction* action, const QKeySequence& keys) {
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WidgetShortcut);
  };
  showKeys(add(mChatMenu, A::CloseChat, tr("Close Chat"),
               [this] {
                 if (mTabBar->currentIndex() >= 0) closeTab(mTabBar->currentIndex());
               }),
           QKeySequence(Qt::CTRL | Qt::Key_W));
  add(mChatMenu, A::ClearChat, tr("Clear Chat"), [this] { clearChat(); });
  mChatMenu->addSeparator();
  add(mChatMenu, A::Print, tr("&Print\u2026"), [this] { printDocument(); })->setShortcut(QKeySequence::Print);
  mChatMenu->addSeparator();
  QMenu* emoticons = mChatMenu->addMenu(tr("Insert Emoticon"));
  emoticons->addActions(mToolbar->emoticonMenu()->actions());
  mMenuActions.insert(int(A::InsertEmoticon), emoticons->menuAction());
  add(mChatMenu, A::ToggleToolbar, tr("Hide Toolbar"), [this] { toggleToolbarShown(); });
  mChatMenu->addSeparator();
  showKeys(add(mChatMenu, A::NextTab, tr("Select Next Tab"),
               [this] {
                 if (chatCount() > 1) mTabBar->setCurrentIndex((mTabBar->currentIndex() + 1) % chatCount());
               }),
           QKeySequence(Qt::CTRL | Qt::Key_Tab));
  showKeys(add(mChatMenu, A::PreviousTab, tr("Select Previous Tab"),
               [this] {
                 if (chatCount() > 1)
                   mTabBar->setCurrentIndex((mTabBar->currentIndex() + chatCount() - 1) % chatCount());
               }),
           QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab));
  connect(mChatMenu, &QMenu::aboutToShow, this, &TabbedChatWindowController::validateMenu);

  // The toolbar's items, for the keyboard: the same actions, so the same rules.
  QMenu* conversation = menuBar()->addMenu(tr("C&onversation"));
  conversation->setObjectName(QStringLiteral("conversationMenu"));
  using I = ChatToolbarItem;
  for (I item : {I::Profile, I::Call, I::VideoCall, I::SendFile}) conversation->addAction(mToolbar->itemAction(item));
  conversation->addSeparator();
  for (I item : {I::History, I::GroupChat}) conversation->addAction(mToolbar->itemAction(item));
  connect(conversation, &QMenu::aboutToShow, this, &TabbedChatWindowController::validateToolbar);
  validateToolbar();
}

QAction* TabbedChatWindowController::menuAction(ChatMenuAction action) const { return mMenuActions.value(int(action)); }

void TabbedChatWindowController::validateToolbar() {
  if (!mToolbar) return;
  HostedChat* hosted = currentHosted();
  if (hosted && hosted->toolbarFacts) {
    mToolbar->validate(hosted->toolbarFacts());
    if (mPrinting) mToolbar->itemAction(ChatToolbarItem::Print)->setEnabled(false);
    return;
  }
  ChatTabView* view = currentChat();
  const QString person = currentPerson();
  ChatToolbarFacts facts = mParts.toolbarFacts ? mParts.toolbarFacts(person) : ChatToolbarFacts();
  facts.hasConversation = view != nullptr || hosted != nullptr;
  facts.isSms = hosted ? hosted->kind == HostedChat::Kind::Sms : view && mParts.session->isSmsChatId(person);
  if (person.isEmpty())
    facts.person.reset();
  else
    facts.person = person;
  if (facts.ownId.isEmpty()) facts.ownId = ownId();
  mToolbar->validate(facts);
  if (mPrinting) mToolbar->itemAction(ChatToolbarItem::Print)->setEnabled(false);
}

ChatMenuFacts TabbedChatWindowController::menuFacts() const {
  ChatMenuFacts facts;
  facts.openConversations = chatCount();
  // One-to-one chats only here: the participant commands stay off.
  facts.groupOrSms = false;
  facts.ownId = ownId();
  return facts;
}

void TabbedChatWindowController::validateMenu() {
  const ChatMenuFacts facts = menuFacts();
  for (auto it = mMenuActions.cbegin(); it != mMenuActions.cend(); ++it) {
    const ChatMenuState state = validateChatMenuAction(ChatMenuAction(it.key()), facts);
    it.value()->setEnabled(state.enabled);
    it.value()->setVisible(state.visible);
  }
  const bool haveChat = chatCount() > 0;
  // Rules allow them always; without a conversation they have nothing to act on.
  menuAction(ChatMenuAction::CloseChat)->setEnabled(haveChat);
  const HostedChat* hosted = currentHosted();
  menuAction(ChatMenuAction::ClearChat)->setEnabled(haveChat && (!hosted || hosted->clear));
  menuAction(ChatMenuAction::Print)->setEnabled(haveChat && !mPrinting);
  menuAction(ChatMenuAction::InsertEmoticon)->setEnabled(haveChat && !mToolbar->emoticonMenu()->isEmpty());
  menuAction(ChatMenuAction::ToggleToolbar)->setText(mToolbar->isVisible() ? tr("Hide Toolbar") : tr("Show Toolbar"));
}

void TabbedChatWindowController::showProfile() {
  if (const QString person = currentPerson(); !person.isEmpty()) emit profileRequested(person);
}

void TabbedChatWindowController::call(bool video) {
  const QString person = currentPerson();
  if (person.isEmpty() || !mParts.callTarget) return;
  const QString target = mParts.callTarget(person);
  if (target.isEmpty()) {
    qCInfo(lcChatWindow) << "nothing to dial for the chat's peer";
    return;
  }
  emit callRequested(target, video);
}

void TabbedChatWindowController::sendFile() {
  QPointer<QWidget> page = currentPage();
  ChatTabView* view = currentChat();
  const QString person = currentPerson();
  if (!page || person.isEmpty()) return;
  const QString target = view ? view->chat().fullUid() : person;
  const QString path = mParts.chooseFile ? mParts.chooseFile()
                                         : QFileDialog::getOpenFileName(this, tr("Select"), QDir::homePath());
  // The tab may have closed while the dialog was up.
  if (path.isEmpty() || !page) return;
  emit fileOfferRequested(path, target);
}

void TabbedChatWindowController::startMultiChat() { emit groupChatRequested(); }

void TabbedChatWindowController::showHistory() {
  emit historyRequested(currentPerson());
}

void TabbedChatWindowController::insertEmoticon(const QString& code) {
  if (HostedChat* hosted = currentHosted()) {
    if (hosted->insertEmoticon && !code.isEmpty()) hosted->insertEmoticon(code);
    return;
  }
  ChatTabView* view = currentChat();
  if (!view || code.isEmpty()) return;
  ChatInputField* field = view->input();
  QTextCursor cursor = field->textCursor();
  if (cursor.hasSelection()) cursor.setPosition(cursor.selectionEnd());
  const QString before = field->toPlainText().left(cursor.position());
  const bool space = !before.isEmpty() && !before.back().isSpace();
  cursor.insertText(space ? QLatin1Char(' ') + code : code);
  field->setTextCursor(cursor);
  field->setFocus();
}

void TabbedChatWindowController::clearChat() {
  if (HostedChat* hosted = currentHosted()) {
    if (hosted->clear) hosted->clear();
    return;
  }
  ChatTabView* view = currentChat();
  if (!view) return;
  view->chat().grouping().reset();
  view->chat().resetDayLine();
  view->chat().takeShown();
  view->transcript()->loadPage(*mRenderer);
}

bool TabbedChatWindowController::printDocument(QPrinter* printer) {
  if (mPrinting) return false;
  if (HostedChat* hosted = currentHosted(); hosted && hosted->print) return hosted->print(printer);
  // The web transcript of the selected tab.
  auto transcriptNow = [this]() -> TranscriptView* {
    if (ChatTabView* view = currentChat()) return view->transcript();
    const HostedChat* hosted = currentHosted();
    return hosted ? hosted->transcript : nullptr;
  };
  if (!transcriptNow()) return false;
  if (!printer) {
    mOwnPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(mOwnPrinter.get(), this);
    dialog.setWindowTitle(tr("Print Chat"));
    if (dialog.exec() != QDialog::Accepted || !transcriptNow()) {
      mOwnPrinter.reset();
      return false;
    }
    printer = mOwnPrinter.get();
  }
  printer->setPageMargins(QMarginsF(24, 24, 24, 24), QPageLayout::Point);
  // WebEngine hands each page to the printer as an image at the printer's
  // resolution: at 1200 dpi an A4 page is a 550 MB image and seconds of work.
  if (printer->resolution() > kPrintDotsPerInch) printer->setResolution(kPrintDotsPerInch);
  mPrinting = true;
  validateToolbar();
  QPointer<TranscriptView> transcript = transcriptNow();
  // The page's fixed layout would print one screenful: static while it
  // prints (through the style object: the page's policy refuses style attributes).
  transcript->transcriptPage()->runJavaScript(
      QStringLiteral("(function () { var c = document.getElementById('contents'); if (!c) return false;"
                     " c.veltoPositionBeforePrint = c.style.position; c.style.position = 'static'; return true; })()"),
      [this, transcript, printer](const QVariant&) {
        if (!transcript) {
          mPrinting = false;
          mOwnPrinter.reset();
          validateToolbar();
          emit printFinished(false);
          return;
        }
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(transcript, &QWebEngineView::printFinished, this, [this, transcript, connection](bool ok) {
          QObject::disconnect(*connection);
          if (transcript)
            transcript->transcriptPage()->runJavaScript(QStringLiteral(
                "(function () { var c = document.getElementById('contents');"
                " if (c) c.style.position = c.veltoPositionBeforePrint || ''; })()"));
          mPrinting = false;
          mOwnPrinter.reset();
          validateToolbar();
          if (!ok) {
            auto* box = new QMessageBox(QMessageBox::Warning, tr("Print Chat"), tr("The chat could not be printed."),
                                        QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("ChatPrintFailed"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->open();
          }
          emit printFinished(ok);
        });
        transcript->print(printer);
      });
  return true;
}

void TabbedChatWindowController::toggleToolbarShown() { mToolbar->setVisible(!mToolbar->isVisible()); }

void TabbedChatWindowController::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    validateToolbar();
    if (ChatTabView* view = currentChat(); view && mParts.endNotification) mParts.endNotification(view->chat().uid());
  }
}

}  // namespace velto
