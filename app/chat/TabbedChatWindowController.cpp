/*
 * Runs the window that shows chats as tabs: one-to-one chats, which it draws itself, and hosted
 * pages such as rooms and SMS chats, which bring their own widget. A tab is an entry in mTabBar
 * and a page in mStack at the same index, and the code that adds, moves or removes one must keep
 * the two in step. The conversations live in ChatSessions, which calls back through SessionsView
 * to open tabs and show lines, while typed text goes to it through sendMessage and textChanged.
 * Hosted pages are found in mHosted by widget and asked through their port. The close commands
 * meet in endTab.
 */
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
#include "app/chat/EmoticonButton.h"
#include "app/chat/TranscriptBackfill.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/PeerText.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"

namespace velto {

Q_LOGGING_CATEGORY(lcChatWindow, "velto.chat.window")

namespace {

constexpr const char* kChatWindowFrameKey = keys::kTabbedChatWindowFrame;
constexpr int kPrintDotsPerInch = 300;  // sharp on paper

QString chatBareId(const QString& id) { return ChatSessions::bareOf(id); }

}  // namespace

HostedChatPort::~HostedChatPort() = default;

namespace {

// A hosted chat's port, or the defaults when its host gave none.
HostedChatPort& portOf(const HostedChat& chat) {
  // One shared object stands in for each missing port, so callers need no null check. It must hold
  // no state, as all such chats would share it.
  struct NoPort final : HostedChatPort {};
  static NoPort none;
  return chat.port ? *chat.port : none;
}

}  // namespace

// What the conversations ask of the window: its tabs and drawing.
class TabbedChatWindowController::SessionsView : public ChatSessionsView {
 public:
  explicit SessionsView(TabbedChatWindowController& window) : w(window) {}

  int tabCount() const override { return w.chatCount(); }
  void openTab(ChatSession& chat, bool select) override { w.addChatTab(chat, select); }
  void showLine(ChatSession& chat, const ChatLine& line) override {
    // Only one-to-one chats are drawn by this window. A hosted chat's line goes to its port, and a
    // line for a chat that has no tab is dropped.
    if (chat.kind() != ChatKind::OneToOne) {
      if (const HostedChat* hosted = hostedOf(chat)) portOf(*hosted).showLine(line);
      return;
    }
    ChatTabView* view = w.viewOf(chat);
    if (!view) return;
    if (line.notice)
      w.renderAdmin(view, line.text, line.when);
    else
      w.renderMessage(view, line.text, line.senderId, line.own, line.when, line.historical, line.entryId);
  }
  void sendAnswered(ChatSession& chat, const QString& entryId, bool sent) override {
    // The entry is found by the id renderMessage gave it when it was drawn as pending. A sent
    // message gets an empty note.
    if (ChatTabView* view = w.viewOf(chat))
      view->transcript()->markEntry(entryId, sent, sent ? QString() : TabbedChatWindowController::tr("Not sent"));
  }
  void refresh(ChatSession& chat) override {
    if (ChatTabView* view = w.viewOf(chat)) w.refreshTab(view);
  }
  bool inFront(const ChatSession& chat) const override {
    // A hosted chat keeps no selected flag of its own here, so its page is compared with the
    // current one. A one-to-one chat carries the flag selectIndex sets. Either way the window must
    // be active too.
    if (chat.kind() != ChatKind::OneToOne) {
      const QWidget* page = w.findHostedChat(chat.id());
      return page && w.currentPage() == page && w.isActiveWindow();
    }
    return chat.state().isSelected() && w.isActiveWindow();
  }
  void attention() override { QApplication::alert(&w); }
  bool fieldHasText(const ChatSession& chat) const override {
    const QPlainTextEdit* field = fieldOf(chat);
    return field && !field->toPlainText().isEmpty();
  }
  void putBack(ChatSession& chat, const QString& text) override {
    QPlainTextEdit* field = fieldOf(chat);
    // Text the user has typed since the send is not overwritten: the unsent text returns only to
    // an empty field.
    if (field && field->toPlainText().isEmpty()) field->setPlainText(text);
  }
  std::optional<QString> roomOccupant(const QString& roomId, const QString& nickname) const override {
    // A room that is not open makes the lookup end at constEnd, since a null page is never a key.
    // Nothing is then returned, which differs from what an open room's port answers for a nickname
    // it does not know.
    const auto room = w.mHosted.constFind(w.findHostedChat(roomId));
    if (room == w.mHosted.constEnd() || room->chat.kind != HostedChat::Kind::Group) return std::nullopt;
    return portOf(room->chat).occupantId(nickname);
  }
  SmsChatPort* openSmsChat(const QString& senderId, const QString& number) override {
    return w.mParts.openSmsChat ? w.mParts.openSmsChat(senderId, number) : nullptr;
  }
  void smsActivity(ChatSession& chat) override {
    if (QWidget* page = w.findHostedChat(chat.id())) w.hostedChatActivity(page);
  }

 private:
  const HostedChat* hostedOf(const ChatSession& chat) const {
    const auto it = w.mHosted.constFind(w.findHostedChat(chat.id()));
    return it == w.mHosted.constEnd() ? nullptr : &it->chat;
  }
  QPlainTextEdit* fieldOf(const ChatSession& chat) const {
    if (chat.kind() == ChatKind::OneToOne) {
      const ChatTabView* view = w.viewOf(chat);
      return view ? view->input() : nullptr;
    }
    const HostedChat* hosted = hostedOf(chat);
    return hosted ? hosted->field : nullptr;
  }

  TabbedChatWindowController& w;
};

QString TabbedChatWindowController::timeText(const QDateTime& when) {
  // A time of 15:07 UTC is first turned into local time, so at UTC+1 it reads 4:07 PM under an
  // English locale.
  return QLocale().toString(when.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

TabbedChatWindowController::TabbedChatWindowController(Parts parts, QWidget* parent)
    : QMainWindow(parent), mParts(std::move(parts)), mTabBar(new ChatTabBar), mStack(new QStackedWidget) {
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
    // The bar has already moved its tab, and the page follows. Between removal and insertion the
    // stack is one short (2 pages for 3 tabs), which looks just like a page its owner deleted;
    // mMovingTab keeps the handler below from dropping a tab. The current index is set again
    // because taking the page out may have changed which one shows.
    QWidget* w = mStack->widget(from);
    mMovingTab = true;
    mStack->removeWidget(w);
    mStack->insertWidget(to, w);
    mMovingTab = false;
    mStack->setCurrentIndex(mTabBar->currentIndex());
  });
  // A page its owner deleted takes its tab along.
  connect(mStack, &QStackedWidget::widgetRemoved, this, [this](int index) {
    // More tabs than pages, with neither flag set, means the page went away by itself. The index
    // is the one the page had in the stack, which is also its tab's.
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
  // Qt reports Tab with Shift held as Key_Backtab, so the shortcut is bound to that, while the
  // menu shows the keys as Tab.
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] {
    // Adding the count before taking one off keeps the value from going negative: from tab 0 of 3
    // it is (0 + 3 - 1) % 3, tab 2.
    if (chatCount() > 1) mTabBar->setCurrentIndex((mTabBar->currentIndex() + chatCount() - 1) % chatCount());
  });

  ChatSessions::Parts model;
  // The conversations get addresses, not copies, so the session, settings, contacts and the rest
  // must outlive mSessions.
  model.session = &mParts.session;
  model.requests = &mParts.requests;
  model.settings = &mParts.settings;
  model.contacts = &mParts.contacts;
  model.history = mParts.history;
  model.nowMs = mParts.nowMs;
  model.now = mParts.now;
  model.maxMessageTabs = mParts.maxMessageTabs;
  mSessions = std::make_unique<ChatSessions>(std::move(model));
  mSessionsView = std::make_unique<SessionsView>(*this);
  // The view has to be in place before a conversation opens, because tabs are made only when the
  // conversations call openTab on it.
  mSessions->setView(mSessionsView.get());
  connect(mSessions.get(), &ChatSessions::backgroundMessageArrived, this,
          &TabbedChatWindowController::backgroundMessageArrived);
  connect(mSessions.get(), &ChatSessions::messageNotificationEnded, this,
          &TabbedChatWindowController::messageNotificationEnded);
  connect(mSessions.get(), &ChatSessions::unreadChanged, this, &TabbedChatWindowController::updateUnread);

  // The timer fires once for the nearest deadline, and runTypingTimers then arms it for the next
  // one.
  mTypingTimer.setSingleShot(true);
  connect(&mTypingTimer, &QTimer::timeout, this, &TabbedChatWindowController::runTypingTimers);

  // Loaded ahead of the renderer and the toolbar, as both are built from this list.
  mEmoticons = EmoticonList::load(mParts.transcripts.resourcesFolder() + QStringLiteral("/Emoticons/EmoticonList.json"));
  loadRenderer();
  mStyleReload.setSingleShot(true);
  // The style's name and its variant are two settings. A zero interval waits for the event loop,
  // so changing both in a row reloads the transcripts once.
  mStyleReload.setInterval(0);
  connect(&mStyleReload, &QTimer::timeout, this, &TabbedChatWindowController::reloadStyle);
  connect(&mParts.settings, &Settings::changed, this, [this](const QString& key) {
    if (mStoringStyle) return;
    if (key == QLatin1String(keys::kChatMessageStyle) || key == QLatin1String(keys::kChatMessageVariant))
      mStyleReload.start();
  });
  buildCommands();
  resize(560, 480);
  const QByteArray frame = mParts.settings.frame(kChatWindowFrameKey);
  // Without a usable saved frame the window is centred. On a free area of 1920 by 1040 at the
  // origin, the 560 by 480 window lands at 680, 280.
  if (frame.isEmpty() || !restoreGeometry(frame)) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  }
  mRestoring = false;
}

TabbedChatWindowController::~TabbedChatWindowController() {
  // A window that is hidden was either closed, which saved its frame, or never shown, and stores
  // nothing here.
  if (isVisible()) saveFrame();
  // The transcripts go before the profile they were made with; the tabs
  // go with the window, nobody is told.
  mRemovingTab = true;
  // Detached first, so the conversations do not call into a window that is being taken apart. The
  // flag above keeps the stack's removal handler from editing the bar while the pages are deleted.
  mSessions->setView(nullptr);
  while (mStack->count() > 0) delete mStack->widget(0);
  for (const QString& token : std::as_const(mAvatarTokens)) {
    if (!token.isEmpty()) mParts.transcripts.handler().removeAvatar(token);
  }
}

void TabbedChatWindowController::saveFrame() {
  // The constructor clears mRestoring as its last step, so geometry that is still being set up is
  // not stored as the user's choice.
  if (mRestoring) return;
  mParts.settings.setFrame(kChatWindowFrameKey, saveGeometry());
}

qint64 TabbedChatWindowController::nowMs() const {
  if (mParts.nowMs) return mParts.nowMs();
  // The fallback counts from its first use and is shared by all windows of this class. It is no
  // time of day; only the difference between two readings means something.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

ChatTabView* TabbedChatWindowController::viewOf(const ChatSession& chat) const {
  // A view belongs to the conversation whose state object it shows, so the addresses are compared
  // and not the ids. Hosted pages give a null view and are passed over.
  for (int i = 0; i < chatCount(); ++i)
    if (ChatTabView* view = chatAt(i); view && &view->chat() == &chat.state()) return view;
  return nullptr;
}

ChatSession* TabbedChatWindowController::sessionOf(const ChatTabView* view) const {
  if (!view) return nullptr;
  // The way back from viewOf. The result is null when the conversation behind the view is no
  // longer among the open ones.
  for (ChatSession* chat : mSessions->chats())
    if (&chat->state() == &view->chat()) return chat;
  return nullptr;
}

QDateTime TabbedChatWindowController::now() const { return mParts.now ? mParts.now() : QDateTime::currentDateTime(); }

void TabbedChatWindowController::loadRenderer() {
  const QString styles = mParts.transcripts.resourcesFolder() + QStringLiteral("/Message Styles");
  Settings& settings = mParts.settings;
  const QString name = settings.stringValue(keys::kChatMessageStyle, QStringLiteral("Bezier"));
  const QString variant = settings.stringValue(keys::kChatMessageVariant);
  // Three outcomes are handled. With no style at all a default-made one serves, and the settings
  // stay as they are. With the wanted style all is used as loaded. With a substitute, its name is
  // stored in place of the missing one.
  std::optional<MessageStyle> style = MessageStyle::load(styles, name, variant);
  if (!style) {
    qCWarning(lcChatWindow) << "No message style in" << styles;
    style = MessageStyle();
  } else if (style->name != name) {
    // A style that is gone is replaced by "Simple" for good.
    // This is the reload that change asks for: it starts none of its own.
    mStoringStyle = true;
    settings.setString(keys::kChatMessageStyle, style->name);
    // The variant was chosen for the style that is gone, so it is dropped together with it.
    settings.remove(keys::kChatMessageVariant);
    mStoringStyle = false;
  }
  mRenderer = std::make_unique<TranscriptRenderer>(std::move(*style), mEmoticons.table(),
                                                   settings.boolValue(keys::kShowEmoticons, true));
}

void TabbedChatWindowController::reloadStyle() {
  // A reload called directly also covers the one that may still be waiting on the timer.
  mStyleReload.stop();
  loadRenderer();
  for (int i = 0; i < chatCount(); ++i) {
    ChatTabView* view = chatAt(i);
    if (!view) continue;
    // The page starts empty again, so the first redrawn message must not join a predecessor, and
    // its day line has to come back.
    view->chat().grouping().reset();
    view->chat().resetDayLine();
    view->transcript()->loadPage(*mRenderer);
    // What the tab showed, again, in the new style.
    for (const ChatObject::ShownEntry& e : view->chat().takeShown()) {
      // Both render calls record the entry anew. That is why the old list is taken out of the chat
      // before the loop; otherwise each reload would add a second copy of what was shown.
      if (e.admin) {
        renderAdmin(view, e.text, e.when);
      } else {
        renderMessage(view, e.text, e.sender, e.own, e.when, e.historical);
      }
    }
  }
  emit styleReloaded();
}

int TabbedChatWindowController::chatCount() const { return mStack->count(); }

QString TabbedChatWindowController::shownName(const ChatObject& chat) const {
  // A name that looks like another person's, whose chat is open or who is
  // known to the directory (a contact's name taken by a stranger), shows the id.
  if (mParts.contacts.nameLooksLikeAnother(chat.uid(), chat.displayName()))
    return LookalikeNames::withId(chat.uid(), chat.displayName());
  // Names are compared among the open one-to-one chats as well, because two strangers may share a
  // name the directory does not know.
  LookalikeNames names;
  for (int i = 0; i < chatCount(); ++i) {
    if (const ChatTabView* view = chatAt(i)) names.add(view->chat().uid(), view->chat().displayName());
  }
  names.add(chat.uid(), chat.displayName());
  return names.shown(chat.uid(), chat.displayName());
}

void TabbedChatWindowController::refreshTabNames() {
  // A tab's name depends on the other open chats, so a new tab or a changed name means going over
  // all of them. Hosted tabs keep the title their host gave.
  for (int i = 0; i < chatCount(); ++i) {
    if (const ChatTabView* view = chatAt(i)) mTabBar->setChatTabName(i, shownName(view->chat()));
  }
}

ChatTabView* TabbedChatWindowController::chatAt(int index) const {
  // The answer is null for an index out of range and for a hosted page alike. Callers use it to
  // tell the two kinds of tab apart, so a null here does not mean there is no tab.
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
  // The total counts chats, not messages: 2 unread one-to-one tabs, 1 unread room and 3
  // conversations still waiting for a tab make 6.
  int n = 0;
  for (int i = 0; i < chatCount(); ++i) n += chatAt(i) && chatAt(i)->chat().isUnread() ? 1 : 0;
  for (const HostedTab& tab : mHosted) n += tab.unread ? 1 : 0;
  return n + mSessions->pendingCount();
}

QString TabbedChatWindowController::ownId() const { return mParts.session.jabberId().value_or(QString()); }

QString TabbedChatWindowController::nameFor(const QString& uid) const { return mSessions->nameFor(uid); }

ChatTabView* TabbedChatWindowController::openChat(const QString& uid, bool select) {
  // The tab comes into being inside open(), when the conversations call openTab, so viewOf can
  // find it right after. The result is null when the conversation is refused.
  ChatSession* chat = mSessions->open(uid, select);
  return chat ? viewOf(*chat) : nullptr;
}

void TabbedChatWindowController::addChatTab(ChatSession& chat, bool select) {
  auto* view = new ChatTabView(chat.state(), mParts.transcripts, mEmoticons);
  connect(view->transcript(), &TranscriptView::linkActivated, this,
          [this](const QUrl& url) { mParts.opener.open(url); });
  connect(view->input(), &ChatInputField::submitted, this, [this, view](const QString& text) {
    // A refused text stays in the field. Logged out, the user hears a beep; logged in, an admin
    // line gives the reason, except for a text that is empty or only spaces (3 spaces in a text of
    // size 3), which is passed over in silence.
    if (const std::optional<QString> why = mSessions->sendRefusal(sessionOf(view), text)) {
      // Kept in the field for when the login is back.
      if (!mParts.session.isLoggedIn()) {
        QApplication::beep();
      } else if (text.count(QLatin1Char(' ')) != text.size()) {
        // A text that cannot go out from here says why.
        renderAdmin(view, tr("This message was not sent: %1").arg(*why), now());
      }
      return;
    }
    // Emptied before it goes: a failure puts the text back.
    view->input()->clear();
    sendMessage(text, view);
  });
  connect(view->input(), &QPlainTextEdit::textChanged, this, [this, view] { textChanged(view); });
  SpellCheckedField::attach(view->input(), mParts.spelling);
  // The page goes in before its tab. The first tab added to an empty bar becomes current at once,
  // and selectIndex then has to find a page at that index.
  mStack->addWidget(view);
  const int index = mTabBar->addChatTab(shownName(chat.state()));
  refreshTabNames();
  // The entry limit and the history loader are set up before the page loads and the first entries
  // are drawn.
  boundTranscript(view);
  view->transcript()->loadPage(*mRenderer);
  refreshTab(view);
  if (select || chatCount() == 1) mTabBar->setCurrentIndex(index);
  if (chatCount() == 1) show();
}

ChatTabView* TabbedChatWindowController::showChatForUser(const QString& uid) {
  if (uid.isEmpty()) return nullptr;
  ChatTabView* view = openChat(uid, true);
  if (!view) return nullptr;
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
  // At most one chat carries the selected flag. None does while a hosted page is in front or no
  // tab is left.
  for (int i = 0; i < chatCount(); ++i)
    if (ChatTabView* v = chatAt(i)) v->chat().setSelected(i == index);
  ChatTabView* view = chatAt(index);
  if (!view) {
    QWidget* page = mStack->widget(index);
    if (const auto it = mHosted.find(page); page && it != mHosted.end()) {
      mStack->setCurrentWidget(page);
      // Cleared before the icon is drawn and the total sent out, since both read this flag.
      it->unread = false;
      refreshHostedTab(page);
      updateUnread();
      // A room's message notice is over once the user looks at it.
      if (it->chat.kind == HostedChat::Kind::Group) emit messageNotificationEnded(it->chat.chatId);
      if (it->chat.focus) it->chat.focus->setFocus();
    }
    updateTitle();
    return;
  }
  mStack->setCurrentWidget(view);
  view->chat().setUnread(false);
  emit messageNotificationEnded(view->chat().uid());
  refreshTab(view);
  updateUnread();
  updateTitle();
  // In a window in the background this only names the widget that takes the
  // keys once the window is activated, so typing goes into the chat at once.
  view->input()->setFocus();
}

void TabbedChatWindowController::updateTitle() {
  if (const HostedChat* hosted = currentHosted()) {
    setWindowTitle(PeerText::oneLine(hosted->windowTitle.isEmpty() ? hosted->title : hosted->windowTitle));
    return;
  }
  ChatTabView* view = currentChat();
  setWindowTitle(view ? shownName(view->chat()) : tr("Chat"));
}

// Null means either no tab or a one-to-one chat in front, which is how the commands below choose
// between the port and the window's own work.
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
  // A hosted chat has no single peer, so only its kind and its unread mark decide the icon, and no
  // presence is filled in.
  ChatTabIconRule::Facts facts;
  facts.kind = it->chat.kind == HostedChat::Kind::Sms ? ChatTabIconRule::Kind::Sms : ChatTabIconRule::Kind::Group;
  facts.unread = it->unread;
  mTabBar->setChatTabState(index, facts);
}

bool TabbedChatWindowController::addHostedChat(HostedChat chat, bool select) {
  if (!chat.page) return false;
  // A chat that is already open, its id compared without case, is brought to the front instead.
  // False tells the caller that the page it passed was not taken over, so it still has to dispose
  // of it.
  if (QWidget* existing = findHostedChat(chat.chatId)) {
    selectPage(existing);
    return false;
  }
  QWidget* page = chat.page;
  // Read out now, because the chat is moved into mHosted below and its title is needed after that.
  const QString title = chat.title;
  // Known before the tab exists: a first tab is selected as it is added.
  SmsChatPort* sms = chat.sms;
  mHosted.insert(page, HostedTab{std::move(chat), false});
  // By the time this signal arrives the widget part of the page is gone. The pointer serves only
  // as the key and must not be used for more.
  connect(page, &QObject::destroyed, this, [this](QObject* gone) { mHosted.remove(gone); });
  // An SMS chat is one of the conversations while its tab is open.
  if (sms) mSessions->openSms(*sms);
  mStack->addWidget(page);
  const int index = mTabBar->addChatTab(PeerText::oneLine(title));
  refreshHostedTab(page);
  if (select || chatCount() == 1) {
    // Setting the index the bar already has sends no signal, so the selection work is called
    // directly. That is the case for the first tab, which the bar selects by itself.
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
  // A plain close is the same as the user's. When the session ended, the peers are not told, the
  // port hears so, and no waiting conversation is opened in the freed place.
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
  // There are three cases. A page in front of the user needs nothing. One selected in an inactive
  // window only asks for attention. One behind another tab is marked unread as well.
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
  // The id itself is replaced, not just the label, so findHostedChat finds the tab under the new
  // id from now on and no longer under the old one.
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
  if (it == mHosted.constEnd()) return {};
  // The port decides who is meant. An SMS chat names its selected recipient, and an empty answer
  // leaves the person commands without a target.
  return portOf(it->chat).person();
}

void TabbedChatWindowController::refreshTab(ChatTabView* view) {
  const int index = mStack->indexOf(view);
  if (index < 0) return;
  const ChatObject& chat = view->chat();
  ChatTabIconRule::Facts facts;
  // A text-message number has no presence: it shows as an SMS chat.
  if (mParts.session.isSmsChatId(chat.uid())) facts.kind = ChatTabIconRule::Kind::Sms;
  facts.unread = chat.isUnread();
  facts.peerChatState = chat.peerChatState();
  // The contact list's presence; a peer who is no contact is not shown gone.
  facts.setPeer(mParts.contacts, chat.uid());
  mTabBar->setChatTabState(index, facts);
  view->showPeerState(PeerText::isolated(shownName(chat)));
}

void TabbedChatWindowController::updateUnread() { emit unreadChatsChanged(unreadCount()); }

void TabbedChatWindowController::receiveMessage(const QString& text, const QString& from, const QString& chatId,
                                                const QString& timestamp, bool isMuc) {
  mSessions->receive(text, from, chatId, timestamp, isMuc);
}

bool TabbedChatWindowController::sendMessage(const QString& text, ChatTabView* view, SendDone done) {
  // The stack is asked first because it only compares the pointer. sessionOf reads from the view,
  // which must not happen with one that was closed in the meantime.
  ChatSession* chat = mStack->indexOf(view) >= 0 ? sessionOf(view) : nullptr;
  if (!chat) {
    if (done) done(false, tr("the chat is closed"));
    return false;
  }
  const bool sent = mSessions->send(*chat, text, this, std::move(done));
  // Sending may change which typing notice is due, so the timer is set again.
  scheduleTyping();
  return sent;
}

void TabbedChatWindowController::sendMessageTo(const QString& text, const QString& uid, SendDone done) {
  // The checks run before anything is opened, and each refusal is reported through done when one
  // was given. After that an open chat is selected and takes the focus, while a new one is opened
  // without being selected. The message goes out in both cases.
  if (!mParts.session.isLoggedIn()) {
    if (done) done(false, tr("not logged in"));
    return;
  }
  const QString bare = chatBareId(uid);
  if (bare.isEmpty()) {
    if (done) done(false, tr("no such chat"));
    return;
  }
  // A text message is paid: it goes out from its SMS chat only.
  if (mParts.session.isSmsChatId(bare)) {
    if (done) done(false, tr("an SMS goes out from its SMS chat"));
    return;
  }
  ChatTabView* view = findChat(bare);
  if (view) {
    mTabBar->setCurrentIndex(mStack->indexOf(view));
    updateUnread();
    view->input()->setFocus();
    sendMessage(text, view, std::move(done));
    return;
  }
  view = openChat(bare, false);
  if (!view) {
    if (done) done(false, tr("no such chat"));
    return;
  }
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
  // The window is shown only when the conversations took the failure up; otherwise nothing changes
  // on screen.
  if (!mSessions->messageNotSent(uid, text)) return;
  updateUnread();
  show();
}

void TabbedChatWindowController::boundTranscript(ChatTabView* view) {
  view->transcript()->setEntryLimit(TranscriptView::kChatEntryLimit);
  // Without a stored history for this id there is nothing to read older entries from, so no loader
  // is made.
  if (!mSessions->keepsHistory(view->chat().uid())) return;
  TranscriptBackfill::Render render;
  // Entries read back from the history are grouped with the object passed in, not with the chat's
  // own. Filling in older lines thus leaves the grouping of the newest ones alone.
  render.message = [this, view](const HistoryStore::Entry& e, TranscriptGrouping& grouping) {
    TranscriptRenderer::Message m;
    m.text = e.text;
    m.own = !e.received;
    m.historical = true;
    const QString sender = m.own ? ownId() : view->chat().uid();
    m.name = m.own ? nameFor(ownId()) : view->chat().displayName();
    m.time = timeText(e.when);
    m.consecutive = grouping.take(m.own, true, sender);
    m.avatarToken = avatarToken(sender);
    return mRenderer->messageFragment(m);
  };
  render.day = [this](const QDate& day) {
    return mRenderer->adminFragment(QLocale().toString(day, QLocale::LongFormat), QString());
  };
  new TranscriptBackfill(*view->transcript(), *mParts.history, view->chat().uid(), {}, std::move(render));
}

void TabbedChatWindowController::dayLine(ChatTabView* view, const QDateTime& when) {
  // The day is the local one: a message of 23:30 UTC belongs to the next day at UTC+1.
  const QDate day = when.toLocalTime().date();
  if (!view->chat().takeDayLine(day)) return;
  // Tells the grouping that something came between, so the next message starts a new block instead
  // of joining the one above the day line.
  view->chat().grouping().admin();
  view->transcript()->appendFragment(
      mRenderer->adminFragment(QLocale().toString(day, QLocale::LongFormat), QString()), false);
}

void TabbedChatWindowController::renderMessage(ChatTabView* view, const QString& text, const QString& senderId, bool own,
                                               const QDateTime& when, bool historical, const QString& entryId) {
  // The day line comes first, both on the page and in the grouping: it may end the running block,
  // and take() below must see that. take() also moves the grouping on, so it is called once per
  // message.
  dayLine(view, when);
  TranscriptRenderer::Message m;
  m.text = text;
  m.own = own;
  m.historical = historical;
  m.name = own ? nameFor(ownId()) : view->chat().displayName();
  m.time = timeText(when);
  // Kept so that reloadStyle can draw the message again. The last value marks it as a message, not
  // an admin line.
  view->chat().recordShown({text, senderId, when, own, historical, false});
  m.consecutive = view->chat().grouping().take(own, historical, senderId);
  m.avatarToken = avatarToken(own ? ownId() : view->chat().uid());
  // An id is passed for a message whose answer is still due. It is drawn as pending until
  // sendAnswered finds it by that id.
  if (!entryId.isEmpty()) {
    m.entryId = entryId;
    m.pendingText = tr("Sending…");
  }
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
  // No id, no picture and a picture that cannot be written as PNG all give an empty token.
  // Otherwise each call registers the data under a new token, so a changed picture gets a new
  // address.
  const QImage image = uid.isEmpty() ? QImage() : mParts.contacts.avatarImage(uid);
  if (image.isNull()) return {};
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return {};
  const QString token = mParts.transcripts.newToken(QStringLiteral("avatar"));
  mParts.transcripts.handler().setAvatar(token, {"image/png", png});
  return token;
}

QString TabbedChatWindowController::avatarToken(const QString& uid) {
  const QString key = uid.toLower();
  // An empty token is remembered too, so a person without a picture is not looked up again for
  // each message. profileChanged replaces it once there is one.
  if (const auto it = mAvatarTokens.constFind(key); it != mAvatarTokens.constEnd()) return *it;
  const QString token = makeAvatar(uid);
  mAvatarTokens.insert(key, token);
  return token;
}

void TabbedChatWindowController::profileChanged(const QString& userId) {
  const QString selfId = ownId();
  // The own id is empty while there is no login, and must not match then.
  const bool own = !selfId.isEmpty() && ChatObject::sameId(selfId, chatBareId(userId));
  ChatTabView* chat = findChat(chatBareId(userId));
  // The id as the window knows it, whatever the case it came in.
  const QString uid = own ? selfId : chat ? chat->chat().uid() : chatBareId(userId);
  if (chat) chat->chat().setDisplayName(nameFor(uid));
  // Anyone's new name may look like an open chat's, which then shows its id.
  refreshTabNames();
  updateTitle();
  // What the peer's profile names (numbers) decides some items.
  if (chat && chat == currentChat()) validateToolbar();
  const QString key = uid.toLower();
  const auto known = mAvatarTokens.constFind(key);
  if (known == mAvatarTokens.constEnd()) return;  // never shown: made when first needed
  const QString old = *known;
  // The new picture is registered before the pages switch to it, and the old one is removed only
  // after the last page has switched. In another order a page could ask for a picture that is not
  // there.
  const QString token = makeAvatar(uid);
  if (token.isEmpty()) return;  // no picture now: the one shown stays
  mAvatarTokens.insert(key, token);
  if (old.isEmpty()) return;  // shown without a picture; the next messages have it
  // A new address, so the page loads the new picture.
  const QString from = QStringLiteral("velto-res://avatar/") + old;
  const QString to = QStringLiteral("velto-res://avatar/") + token;
  for (int i = 0; i < chatCount(); ++i) {
    // The own picture appears in all one-to-one chats, a peer's only in the chat with that peer.
    if (chatAt(i) && (own || chatAt(i) == chat)) chatAt(i)->transcript()->replaceAvatar(from, to);
  }
  // Anyone may speak in any room: each room's transcript swaps the picture it shows.
  for (const HostedTab& hosted : std::as_const(mHosted))
    if (hosted.chat.kind == HostedChat::Kind::Group && hosted.chat.transcript)
      hosted.chat.transcript->replaceAvatar(from, to);
  mParts.transcripts.handler().removeAvatar(old);
}

void TabbedChatWindowController::contactCameOnline(const QString& uid) { mSessions->contactCameOnline(uid); }

void TabbedChatWindowController::contactWentOffline(const QString& uid) { mSessions->contactWentOffline(uid); }

void TabbedChatWindowController::contactHasStatus(const QString& uid, ContactPresence status, const QString& note) {
  mSessions->contactHasStatus(uid, status, note);
}

void TabbedChatWindowController::updateChatState(const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state) {
  mSessions->peerChatState(userId, state);
}

void TabbedChatWindowController::textChanged(ChatTabView* view) {
  if (ChatSession* chat = sessionOf(view)) mSessions->textChanged(*chat);
  scheduleTyping();
}

void TabbedChatWindowController::runTypingTimers() {
  mSessions->runTypingTimers();
  scheduleTyping();
}

void TabbedChatWindowController::scheduleTyping() {
  const std::optional<qint64> next = mSessions->nextTypingDeadline();
  if (!next) {
    mTypingTimer.stop();
    return;
  }
  // A deadline at 5000 seen at 4200 waits 800 ms, and one already past fires at once. A wait of 90
  // seconds is cut to 60, after which runTypingTimers sets the rest. The cut also keeps the value
  // within an int.
  mTypingTimer.start(static_cast<int>(std::clamp<qint64>(*next - nowMs(), 0, 60000)));
}

void TabbedChatWindowController::removeTabAt(int index) {
  QWidget* page = mStack->widget(index);
  // The flag keeps the stack's handler from taking out a second tab, as the bar is one ahead for a
  // moment. The page goes first, so that when the bar announces its new current tab, the indexes
  // already agree. The page itself is not deleted here.
  mRemovingTab = true;
  mStack->removeWidget(page);
  mTabBar->removeTab(index);
  mRemovingTab = false;
}

void TabbedChatWindowController::endTab(int index, bool tellPeers, bool sessionEnded) {
  QWidget* page = mStack->widget(index);
  if (!page) return;
  if (ChatTabView* view = chatAt(index)) {
    // Looked up while the view still exists, because the search compares the view's chat. The view
    // is then deleted before the conversation closes, since it shows that conversation's state.
    ChatSession* chat = sessionOf(view);
    removeTabAt(index);
    delete view;
    // The peer hears we are gone; the notice ends.
    mSessions->close(chat, tellPeers);
    return;
  }
  std::shared_ptr<HostedChatPort> closed;
  if (const auto it = mHosted.find(page); it != mHosted.end()) {
    // Taken out of the entry so that the port survives its removal. It is told last, when the tab
    // can no longer be found in the window.
    closed = std::move(it->chat.port);
    if (it->chat.sms) mSessions->closeSms(*it->chat.sms);
    mHosted.erase(it);
  }
  removeTabAt(index);
  page->hide();
  // The entry is already erased, so the later destruction of the page has nothing left to report
  // to this window.
  disconnect(page, nullptr, this, nullptr);
  if (closed) closed->closed(sessionEnded);
  // Later: the close may have come from inside the page.
  page->deleteLater();
}

void TabbedChatWindowController::closeTab(int index) {
  if (index < 0 || index >= chatCount()) return;
  endTab(index, true, false);
  // A waiting conversation may take the freed place. It has to come before the count below, or the
  // window would close although a chat was still due to open.
  mSessions->openNextPending();
  scheduleTyping();
  updateUnread();
  updateTitle();
  validateToolbar();
  if (chatCount() == 0) close();
}

void TabbedChatWindowController::closeAllTabs() {
  while (chatCount() > 0) endTab(0, false, true);
  // Waiting conversations are dropped, not opened. The window is then hidden rather than closed,
  // so no question is asked and no peer or room is told.
  mSessions->forgetPending();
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
  // The questions do not block: the first close is refused and a box opened, and accepting it sets
  // mCloseConfirmed and closes again. That second close gets through here.
  if (mCloseConfirmed || chatCount() == 0) return true;
  // While a question is open, another attempt to close brings it forward instead of asking twice.
  if (mCloseQuestion) {
    mCloseQuestion->raise();
    return false;
  }
  // Unread chats are asked about before the number of tabs, and the count includes conversations
  // without a tab. A single chat with nothing unread closes without a question.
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
  if (chatCount() > 1 && mParts.settings.boolValue(ChatCloseConfirm::kWarnOnManyTabsKey, true)) {
    QMessageBox* box = ChatCloseConfirm::askManyChats(this, chatCount());
    connect(box, &QMessageBox::finished, this, [this, box](int) {
      if (box->clickedButton() != ChatCloseConfirm::acceptButton(box)) return;
      // The tick counts only together with accepting; cancelling the box leaves the setting as it
      // was.
      if (box->checkBox() && box->checkBox()->isChecked()) {
        mParts.settings.setBool(ChatCloseConfirm::kWarnOnManyTabsKey, false);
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
  // The consent holds for one close. The window may be shown again, and its next close asks
  // afresh.
  mCloseConfirmed = false;
  saveFrame();
  // Every conversation ends with the window; the peers hear we are gone
  // and the rooms that we left.
  while (chatCount() > 0) endTab(0, true, false);
  mSessions->forgetPending();
  mTypingTimer.stop();
  updateUnread();
  event->accept();
}

void TabbedChatWindowController::buildCommands() {
  mToolbar = new ChatWindowToolbar(mEmoticons, this);
  addToolBar(Qt::TopToolBarArea, mToolbar);
  connect(mToolbar, &ChatWindowToolbar::triggered, this, [this](ChatToolbarItem item) {
    // A hosted chat gets the command first. Only when its port does not take it does the window
    // run its own version.
    if (HostedChat* hosted = currentHosted(); hosted && portOf(*hosted).command(item)) return;
    runToolbarItem(item, *this);
  });
  connect(mToolbar, &ChatWindowToolbar::emoticonChosen, this, &TabbedChatWindowController::insertEmoticon);

  using A = ChatMenuAction;
  mChatMenu = menuBar()->addMenu(tr("&Chat"));
  auto add = [this](QMenu* menu, A which, const QString& title, auto slot) {
    QAction* action = menu->addAction(title);
    // The action is filed under its number, from which validateMenu later gets back the rule to
    // apply.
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
  // These are the toolbar's own actions, not copies, so choosing one here does the same as
  // choosing it there.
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
  // A port that supplies its own facts settles the whole toolbar. Otherwise the facts come from
  // the session and the person the current tab stands for.
  if (const std::optional<ChatToolbarFacts> own = hosted ? portOf(*hosted).toolbarFacts() : std::nullopt) {
    mToolbar->validate(*own);
    if (mPrinting) mToolbar->itemAction(ChatToolbarItem::Print)->setEnabled(false);
    return;
  }
  ChatTabView* view = currentChat();
  const QString person = currentPerson();
  ChatToolbarFacts facts = sessionToolbarFacts(mParts.session, mParts.contacts, person);
  facts.hasConversation = view != nullptr || hosted != nullptr;
  facts.isSms = hosted ? hosted->kind == HostedChat::Kind::Sms : view && mParts.session.isSmsChatId(person);
  if (person.isEmpty())
    facts.person.reset();
  else
    facts.person = person;
  if (facts.ownId.isEmpty()) facts.ownId = ownId();
  mToolbar->validate(facts);
  // Applied after the rules, which know nothing of a running print and would enable the item
  // again.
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
  // The general rules run first and the lines after the loop override them for this window, so the
  // order must stay.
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
  menuAction(ChatMenuAction::ClearChat)->setEnabled(haveChat && (!hosted || portOf(*hosted).clears()));
  menuAction(ChatMenuAction::Print)->setEnabled(haveChat && !mPrinting);
  menuAction(ChatMenuAction::InsertEmoticon)->setEnabled(haveChat && !mToolbar->emoticonMenu()->isEmpty());
  menuAction(ChatMenuAction::ToggleToolbar)->setText(mToolbar->isVisible() ? tr("Hide Toolbar") : tr("Show Toolbar"));
}

// Nothing is asked for when the tab stands for nobody, such as an SMS chat with several recipients
// and none selected.
void TabbedChatWindowController::showProfile() {
  if (const QString person = currentPerson(); !person.isEmpty()) emit profileRequested(person);
}

void TabbedChatWindowController::call(bool video) {
  const QString person = currentPerson();
  if (person.isEmpty()) return;
  const QString target = chatCallTarget(person, mParts.contacts);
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
  // The target is fixed before the dialog opens. Chats go on running behind it, and a change of
  // tab there must not send the file to someone else.
  const QString target = view ? view->chat().fullUid() : person;
  const QString path = mParts.chooseFile ? mParts.chooseFile()
                                         : QFileDialog::getOpenFileName(this, tr("Select"), QDir::homePath());
  // The tab may have closed while the dialog was up.
  if (path.isEmpty() || !page) return;
  emit fileOfferRequested(path, target);
}

void TabbedChatWindowController::startMultiChat() { emit groupChatRequested(); }

void TabbedChatWindowController::showHistory() {
  // Unlike the profile, the history is asked for even with an empty person.
  emit historyRequested(currentPerson());
}

void TabbedChatWindowController::insertEmoticon(const QString& code) {
  if (HostedChat* hosted = currentHosted()) {
    // The port chooses the place in a hosted chat's field; a one-to-one chat gets the code at the
    // cursor.
    if (!code.isEmpty()) portOf(*hosted).insertEmoticon(code);
    return;
  }
  ChatTabView* view = currentChat();
  if (!view || code.isEmpty()) return;
  emoticonbutton::insertAtCursor(view->input(), code);
}

void TabbedChatWindowController::clearChat() {
  if (HostedChat* hosted = currentHosted()) {
    if (portOf(*hosted).clears()) portOf(*hosted).clear();
    return;
  }
  ChatTabView* view = currentChat();
  if (!view) return;
  // With the grouping and the day line reset, the next message starts a fresh block under its
  // date.
  view->chat().grouping().reset();
  view->chat().resetDayLine();
  // The result is thrown away on purpose: entries left in the list would come back at the next
  // change of style.
  view->chat().takeShown();
  view->transcript()->loadPage(*mRenderer);
}

bool TabbedChatWindowController::printDocument(QPrinter* printer) {
  if (mPrinting) return false;
  // The web transcript of the selected tab.
  auto transcriptNow = [this]() -> TranscriptView* {
    if (ChatTabView* view = currentChat()) return view->transcript();
    const HostedChat* hosted = currentHosted();
    return hosted ? hosted->transcript : nullptr;
  };
  if (!transcriptNow()) return false;
  // True means only that printing has begun; printFinished brings the result. A printer passed in
  // by the caller must live until then, while the window's own is held in mOwnPrinter.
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
        // The tab was closed before the page answered. The flag and the printer are released here,
        // since the print itself never starts.
        if (!transcript) {
          mPrinting = false;
          mOwnPrinter.reset();
          validateToolbar();
          emit printFinished(false);
          return;
        }
        // Held in shared memory so that the handler can cut its own connection. Left connected, it
        // would run again at the next print of the same transcript.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(transcript, &QWebEngineView::printFinished, this, [this, transcript, connection](bool ok) {
          QObject::disconnect(*connection);
          if (transcript)
            transcript->transcriptPage()->runJavaScript(QStringLiteral(
                "(function () { var c = document.getElementById('contents');"
                " if (c) c.style.position = c.veltoPositionBeforePrint || ''; })()"));
          // Printing runs on after print() returns, so the printer may be released only at this
          // point.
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
  // The event comes when the window gains activity and when it loses it; only the gain counts.
  // Messages in the current chat or room are then in view, so their notices end.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    validateToolbar();
    if (ChatTabView* view = currentChat()) emit messageNotificationEnded(view->chat().uid());
    if (const HostedChat* hosted = currentHosted(); hosted && hosted->kind == HostedChat::Kind::Group)
      emit messageNotificationEnded(hosted->chatId);
  }
}

}  // namespace velto
