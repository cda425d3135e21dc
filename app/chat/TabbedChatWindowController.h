#pragma once

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/chat/ChatTabBar.h"
#include "app/chat/EmoticonList.h"
#include "app/core/session/ChatRequests.h"
#include "app/core/chat/ChatToolbarRules.h"
#include "app/core/session/SessionState.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "app/core/chat/ChatSessions.h"

class QMenu;
class QPlainTextEdit;
class QPrinter;

namespace velto {

class ChatTabBar;
class ChatTabView;
class ChatWindowToolbar;
class ContactDirectory;
class HistoryStore;
class SafeOpener;
class Settings;
class SpellChecking;
class TranscriptProfile;
class TranscriptView;

// What the chat window asks of the one who runs a hosted conversation (a
// group room, an SMS chat): the toolbar and the Chat menu for its tab, and
// what its conversation says to it. Each default is what the window does
// for a host that has nothing of its own. Main thread.
class HostedChatPort {
 public:
  virtual ~HostedChatPort();
  // The toolbar's facts; none: the session's and the contact rules' for person().
  virtual std::optional<ChatToolbarFacts> toolbarFacts() const { return std::nullopt; }
  // Whom the toolbar's commands act on (empty: no one).
  virtual QString person() const { return {}; }
  // A toolbar item chosen; false: the window runs its own command on person().
  virtual bool command(ChatToolbarItem item) { return (void)item, false; }
  virtual void insertEmoticon(const QString& code) { (void)code; }
  // Whether the tab can be cleared (the Chat menu's Clear), and the clearing.
  virtual bool clears() const { return false; }
  virtual void clear() {}
  // The tab closed; the page is deleted next. At the session's end
  // (`sessionEnded`) nothing more is said to anyone.
  virtual void closed(bool sessionEnded) { (void)sessionEnded; }
  // A group room's occupant by nickname: the person's bare chat id, empty
  // when the room knows no one by it. A private message from the room's
  // address and a nickname is that person's.
  virtual QString occupantId(const QString& nickname) const { return (void)nickname, QString(); }
  // A room's: a line its conversation gives it (a join, a leave, the
  // subject, a message not sent).
  virtual void showLine(const ChatLine& line) { (void)line; }

 protected:
  HostedChatPort() = default;
  HostedChatPort(const HostedChatPort&) = default;
  HostedChatPort& operator=(const HostedChatPort&) = default;
};

// A conversation that has a tab of the chat window but is run by someone
// else: a group room or an SMS chat. The window shows its page, keeps its
// tab (name, unread mark, selection, closing) and runs the toolbar and the
// Chat menu for it through its port.
struct HostedChat {
  enum class Kind { Group, Sms };
  Kind kind = Kind::Group;
  QString chatId;       // at most one group or SMS tab per id, whatever the case
  QString title;        // the tab's name
  QString windowTitle;  // the window's while the tab is selected; empty: the title
  QWidget* page = nullptr;   // the window takes it
  QWidget* focus = nullptr;  // takes the keys when the tab is selected
  // The host's side; none: the defaults of HostedChatPort. The window keeps
  // it until the tab closed.
  std::shared_ptr<HostedChatPort> port;
  // Printed as a one-to-one chat's transcript.
  TranscriptView* transcript = nullptr;
  // A room's message field: the conversations read it for the typing
  // states and put an unsent text back into it.
  QPlainTextEdit* field = nullptr;
  // An SMS chat's: one of the conversations while its tab is open (replies
  // from the SMS gateway go to the one that lists the sender).
  SmsChatPort* sms = nullptr;
};

Q_DECLARE_LOGGING_CATEGORY(lcChatWindow)  // "velto.chat.window"

// The chat window: one tab per one-to-one conversation, with its
// transcript, the peer's typing line and the input field, and the tabs of
// the group and SMS chats it hosts. It draws what its conversations
// (ChatSessions, which it owns) say: they decide where each message goes,
// what is sent and stored; the window keeps the tabs, focus and menus. Peer text is only ever rendered
// escaped (TranscriptRenderer) and links open through the safe opener. Keys: Return sends, Shift+Return
// breaks the line, Ctrl+W closes the tab, Ctrl+Shift+W the window, Ctrl+Tab
// and Ctrl+Shift+Tab move between tabs. Main thread.
class TabbedChatWindowController : public QMainWindow {
  Q_OBJECT

 public:
  using SendDone = ChatRequests::Done;
  static constexpr int kDefaultMaxMessageTabs = 16;
  // The references and the borrowed pointers outlive the window.
  struct Parts {
    // The window's settings: its place, the message style (reloaded when
    // Settings says "chatMessageStyle" or "chatMessageVariant" changed).
    Settings& settings;
    TranscriptProfile& transcripts;  // outlives the window
    HistoryStore* history = nullptr;  // none: nothing stored
    // The login's own id, state and contacts' presence; SMS chats (its
    // isSmsChatId) are never written to the history. Outlives the window.
    const SessionState& session;
    // The people in the chats: names (none: the id's user part), pictures
    // (the user's own under the own id), numbers, and what the contact rules
    // allow with them, for the toolbar. Outlives the window.
    const ContactDirectory& contacts;
    // Where messages and typing states go; the window is the answers'
    // receiver. Outlives the window.
    ChatRequests& requests;
    // Opens the transcripts' links. Outlives the window.
    SafeOpener& opener;
    std::function<qint64()> nowMs{};    // a steady clock; default: the process's
    std::function<QDateTime()> now{};   // the wall clock; default: the system's
    // Tabs the window opens on its own for messages from new senders; past
    // it their conversations wait (PendingChats) until a tab closes or the
    // user opens one.
    int maxMessageTabs = kDefaultMaxMessageTabs;
    // A reply from the SMS gateway whose sender no SMS chat lists: a new SMS
    // chat (a hosted tab) with the sender (its number) as the recipient;
    // null when none could be made. None: such replies are dropped (logged).
    std::function<SmsChatPort*(const QString& senderId, const QString& number)> openSmsChat{};
    // The file to offer (empty: cancelled); none: the open dialog over the window.
    std::function<QString()> chooseFile{};
    // The input fields' spell checking; none: no checking. Outlives the window.
    SpellChecking* spelling = nullptr;
  };

  explicit TabbedChatWindowController(Parts parts, QWidget* parent = nullptr);
  ~TabbedChatWindowController() override;

  // Opens (or brings forward) the one-to-one chat with `uid` and shows the window.
  ChatTabView* showChatForUser(const QString& uid);
  // A message from the engine (ChatSessions::receive). Group messages are not shown here.
  void receiveMessage(const QString& text, const QString& from, const QString& chatId, const QString& timestamp,
                      bool isMuc);
  // A peer's typing state, as the engine tells it.
  void updateChatState(const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state);
  // Sends the text in the chat (what Return in its field does); `done`
  // hears whether it went out (also when nothing was sent, and why). False:
  // refused at once (closed, logged out, empty), nothing sent.
  bool sendMessage(const QString& text, ChatTabView* chat, SendDone done = {});
  // A message from outside the window (a link, a second start): the peer's
  // tab is selected, or opened behind the others, and the text sent in it.
  void sendMessageTo(const QString& text, const QString& uid, SendDone done = {});
  void closeTab(int index);
  // The session ended: every tab closes, the window hides.
  void closeAllTabs();
  // Closes every group and SMS tab, as the session's end does (no word to the rooms).
  void closeMultiUserChats();

  // A group or SMS conversation gets its tab (selected when `select`, or
  // when it is the only one) and the window shows. False, and the page is
  // not taken, when a group or SMS tab with that chat id is open: that tab
  // is selected.
  bool addHostedChat(HostedChat chat, bool select);
  // The group or SMS tab's page for the chat id (case-insensitive), else null.
  QWidget* findHostedChat(const QString& chatId) const;
  const HostedChat* hostedChat(QWidget* page) const;
  // Selects the tab of the page and brings the window forward.
  void selectPage(QWidget* page);
  // Closes the page's tab as its close button does; `sessionEnded`: as the
  // session's end does (its owner is told so and says nothing to anyone).
  void closePage(QWidget* page, bool sessionEnded = false);
  // Something came in a hosted tab: marked unread, with the attention
  // request, unless the user is looking at it.
  void hostedChatActivity(QWidget* page);
  // The tab is named by the chat id, the window by the id's user part.
  void updateTabName(QWidget* page, const QString& chatId);
  int tabIndexOf(QWidget* page) const { return mStack->indexOf(page); }
  // The selected tab's page (null: no tab).
  QWidget* currentPage() const { return mStack->widget(mTabBar->currentIndex()); }
  // Fires the typing timers due on the `nowMs` clock (the window's timer calls it).
  void runTypingTimers();
  // The typing timer runs to the conversations' next deadline (after a
  // change the window did not see: a room's field).
  void scheduleTyping();
  // A contact's presence changed: a line in its open chat, unless the chat
  // was opened less than 15 s ago (the presence that came with it).
  void contactCameOnline(const QString& uid);
  void contactWentOffline(const QString& uid);
  // A contact's presence other than coming online or going offline.
  void contactHasStatus(const QString& uid, velto::ContactPresence status, const QString& note);
  // A person's profile (picture, name) changed: their pictures in the
  // transcripts are replaced, their tab renamed.
  void profileChanged(const QString& uid);
  // The templates load again from the settings and every transcript is
  // shown again in the style. Runs by itself once, from the event loop, after
  // a new style or variant ("chatMessageStyle", "chatMessageVariant") was
  // stored through Settings (the Chat pane stores both at once).
  void reloadStyle();
  // A reload is due (a style key changed and the event loop has not run it yet).
  bool styleReloadPending() const { return mStyleReload.isActive(); }
  // A message to `uid` that did not go out. A tab still open for it was
  // told by its own send; otherwise (closed meanwhile, or sent from
  // outside the window) its chat opens behind the others with the mark and
  // the text back in the field.
  void messageNotSent(const QString& uid, const QString& text, const QString& error);

  // The question asked before the window closes, while it is open.
  QMessageBox* closeQuestion() const { return mCloseQuestion; }
  ChatTabBar* tabBar() const { return mTabBar; }
  // Every tab, of every kind; chatAt is null for a group or SMS tab.
  int chatCount() const;
  ChatTabView* chatAt(int index) const;
  ChatTabView* findChat(const QString& uid) const;
  ChatTabView* currentChat() const;
  // Unread tabs and waiting conversations.
  int unreadCount() const;
  // Conversations from new senders waiting for a tab.
  int pendingChatCount() const { return mSessions->pendingCount(); }
  // The conversations the window shows; the group-chat windows keep their rooms here too.
  ChatSessions& sessions() { return *mSessions; }
  // The chat history the conversations write (none: nothing stored).
  HistoryStore* history() const { return mParts.history; }
  const TranscriptRenderer& renderer() const { return *mRenderer; }
  const EmoticonList& emoticons() const { return mEmoticons; }
  // A message's time as the transcript shows it ("1:05 PM", the user's locale).
  static QString timeText(const QDateTime& when);
  // The picture token of a person (the user's own under the own id), made
  // on first use ("" for none); the rooms' transcripts use them too.
  QString avatarToken(const QString& uid);

  // The toolbar and the window's Chat and Conversation menus; the
  // Conversation menu holds the toolbar's own items.
  ChatWindowToolbar* toolbar() const { return mToolbar; }
  QMenu* chatMenu() const { return mChatMenu; }
  QAction* menuAction(ChatMenuAction action) const;
  // Applies the rules to the selected conversation (the shell calls it when
  // a registration or the login changed).
  void validateToolbar();
  void validateMenu();

  // Commands on the selected conversation's peer.
  void showProfile();
  void call(bool video);
  void sendFile();
  void startMultiChat();
  void showHistory();
  // Puts the text at the field's cursor, after its selection.
  void insertEmoticon(const QString& code);
  // Empties the transcript (what the tab showed is gone from it).
  void clearChat();
  // Prints the selected transcript; with no printer given, through the
  // print dialog. The page is printed asynchronously: printFinished tells
  // the outcome. False when nothing is printed (no conversation, a print
  // running, the dialog cancelled). The printer must outlive the print.
  bool printDocument(QPrinter* printer = nullptr);
  bool isPrinting() const { return mPrinting; }
  void toggleToolbarShown();

 signals:
  // A message arrived for a chat the user is not looking at (`name`: the
  // sender's as the tab shows it).
  void backgroundMessageArrived(const QString& uid, const QString& name, const QString& text);
  // The user is looking at the chat now: its message notice is over.
  void messageNotificationEnded(const QString& uid);
  // Unread tabs and waiting conversations, after each change that may move it.
  void unreadChatsChanged(int count);
  void profileRequested(const QString& uid);
  // A number or account to dial, voice or video.
  void callRequested(const QString& target, bool video);
  void fileOfferRequested(const QString& path, const QString& target);
  // The history browser for the person (empty: the whole history).
  void historyRequested(const QString& uid);
  // The create/join window with no one and no room.
  void groupChatRequested();
  void printFinished(bool success);
  // The style was loaded again (renderer() is new): the rooms show their
  // transcripts again in it.
  void styleReloaded();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class SessionsView;
  friend class SessionsView;
  // The one-to-one chat's tab: the open one, or one the conversations open.
  ChatTabView* openChat(const QString& uid, bool select);
  // A tab for a conversation the model opened.
  void addChatTab(ChatSession& chat, bool select);
  ChatTabView* viewOf(const ChatSession& chat) const;
  ChatSession* sessionOf(const ChatTabView* view) const;
  void selectIndex(int index);
  void renderMessage(ChatTabView* view, const QString& text, const QString& senderId, bool own,
                     const QDateTime& when, bool historical, const QString& entryId = {});
  void renderAdmin(ChatTabView* view, const QString& text, const QDateTime& when);
  void dayLine(ChatTabView* view, const QDateTime& when);
  void textChanged(ChatTabView* view);
  void refreshTab(ChatTabView* view);
  void updateUnread();
  void updateTitle();
  // A chat's name as its tab and title show it (the display rule, the id
  // beside a name another open chat would look the same as).
  QString shownName(const ChatObject& chat) const;
  void refreshTabNames();
  // The user's bare chat id; empty while the session has none.
  QString ownId() const;
  QString nameFor(const QString& uid) const;
  qint64 nowMs() const;
  QDateTime now() const;
  void loadRenderer();
  void saveFrame();
  // True when the window may close now; else a question was put.
  bool mayClose();

  // The tab's page keeps its newest entries; older ones come back from the history.
  void boundTranscript(ChatTabView* view);
  QString makeAvatar(const QString& uid);

  void buildCommands();
  // Takes the tab and its page out of the window (the page is not deleted).
  void removeTabAt(int index);
  // Closes the tab at `index` of any kind without asking.
  void endTab(int index, bool tellPeers, bool sessionEnded);
  // The person the toolbar acts on in the selected tab.
  QString currentPerson() const;
  HostedChat* currentHosted();
  void refreshHostedTab(QWidget* page);
  ChatMenuFacts menuFacts() const;

  Parts mParts;
  EmoticonList mEmoticons;
  std::unique_ptr<TranscriptRenderer> mRenderer;
  ChatTabBar* mTabBar;
  QStackedWidget* mStack;
  QTimer mTypingTimer;
  QTimer mStyleReload;         // single shot: one reload for the keys of one change
  bool mStoringStyle = false;  // loadRenderer replaces a style that is gone
  std::unique_ptr<ChatSessions> mSessions;
  std::unique_ptr<SessionsView> mSessionsView;
  QPointer<QMessageBox> mCloseQuestion;
  QHash<QString, QString> mAvatarTokens;  // lower-cased id -> token
  bool mCloseConfirmed = false;
  bool mRestoring = true;
  ChatWindowToolbar* mToolbar = nullptr;
  QMenu* mChatMenu = nullptr;
  QHash<int, QAction*> mMenuActions;  // by ChatMenuAction
  std::unique_ptr<QPrinter> mOwnPrinter;  // the print dialog's, while it prints
  bool mPrinting = false;
  struct HostedTab {
    HostedChat chat;
    bool unread = false;
  };
  QHash<QObject*, HostedTab> mHosted;  // by page
  bool mMovingTab = false;
  bool mRemovingTab = false;
};

}  // namespace velto
