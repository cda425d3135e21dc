#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolBar>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/ChatToolbarRules.h"
#include "app/core/SessionState.h"

class QPrinter;

namespace platform {
class Preferences;
}

namespace velto {

class MucChatView;
class TabbedChatWindowController;

Q_DECLARE_LOGGING_CATEGORY(lcGroupChat)  // "velto.chat.group"

// The group chats of a login: one tab of the chat window per room, with its
// transcript and participants; the window's toolbar ("ChatWindowToolbar2")
// acts on the room's selected participant while a room's tab is selected,
// each item validated by ChatToolbarRules; and the participants' context
// menu. It reaches the engine and the other windows only through `Hooks`.
// Room events come in through userJoined / userLeft / receiveMessage /
// roomError; a closed tab leaves its room. Main thread.
class MucChatWindowController : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(bool success, const QString& error)>;
  struct Hooks {
    // The window the rooms' tabs go in (required); the rooms go with it.
    TabbedChatWindowController* chatWindow = nullptr;
    platform::Preferences* preferences = nullptr;
    // The own id, chat domain, login, registrations and call (required;
    // outlives the window).
    const SessionState* session = nullptr;
    std::function<QString(const QString& id)> displayName;
    std::function<bool(const QString& id)> isContact;
    std::function<bool(const QString& id)> supportsIM;
    std::function<bool(const QString& id)> supportsFileTransfer;
    std::function<bool(const QString& id)> supportsCalling;
    std::function<bool(const QString& id)> supportsVideo;
    // "sip", "home", "mobile" of the person's profile.
    std::function<QString(const QString& id, const QString& kind)> phoneNumber;
    std::function<void(const QString& text, const QString& roomId, Done done)> sendMessage;
    std::function<void(const QString& roomId)> leaveRoom;
    // The user's own typing state to the room (0 active, 1 composing,
    // 2 paused, 3 inactive); sent only while logged in.
    std::function<void(int state, const QString& roomId)> sendChatState;
    // The typing clock (a steady clock in ms); default: the process's.
    std::function<qint64()> nowMs;
    std::function<void(const QString& target, bool video, bool voicemail)> call;
    std::function<void(const QString& id)> showProfile;
    std::function<void(const QString& id)> chatWith;
    std::function<void(const QString& path, const QString& id)> sendFile;
    std::function<void(const QString& id)> addContact;
    std::function<void(const QString& id)> showHistory;  // empty id: the whole history
    // The create/join/invite window: no users and no room to create or join.
    std::function<void(const QStringList& users, const QString& roomId)> inviteWindow;
    std::function<QString()> chooseFile;  // empty: cancelled
    QString processName = QStringLiteral("Velto5");
  };

  explicit MucChatWindowController(Hooks hooks, QObject* parent = nullptr);
  ~MucChatWindowController() override;

  TabbedChatWindowController* chatWindow() const;
  // Opens (or brings forward) the room's tab and shows the chat window.
  MucChatView* openRoom(const QString& roomId, bool select = true);
  MucChatView* findRoom(const QString& roomId) const;
  MucChatView* currentRoom() const;
  int roomCount() const;
  MucChatView* roomAt(int index) const;
  QStringList roomIds() const;
  // Rooms the person is not in (the invite submenus).
  QStringList roomsWithout(const QString& chatId) const;

  // Room events.
  void userJoined(const QString& userId, const QString& nickname, const QString& roomId);
  void userLeft(const QString& userId, const QString& nickname, const QString& roomId);
  void userInvited(const QString& chatId, const QString& roomId);
  void receiveMessage(const QString& text, const QString& from, const QString& roomId, const QString& timestamp);
  void roomError(const QString& roomId, const QString& reason);
  void updateChatState(const QString& roomId, const QString& nickname, int state);
  // Fires the typing announcements due on the `nowMs` clock (the window's timer calls it).
  void runTypingTimers();

  // Closes the tab and leaves its room (`index` among the rooms).
  void closeRoom(int index);
  void closeRoom(MucChatView* view);
  int roomIndex(const MucChatView* view) const;
  // The session ended: every room closes without a word to the engine.
  void closeAllRooms();

  void validateToolbar();
  // The participants' context menu as it would open now (rules applied).
  QMenu* participantMenu() const { return mContextMenu; }
  void validateParticipantMenu();
  // The chat window's toolbar items.
  QAction* toolbarAction(ChatToolbarItem item) const;
  QAction* menuAction(ChatMenuAction action) const;
  QToolBar* toolbar() const;

  // Commands (toolbar, menus).
  void showProfile();
  void call(bool video);
  void sendFile();
  void startMultiChat();
  void showHistory();
  void clearChat();
  // Prints the transcript; with no printer given, through the print dialog.
  bool printDocument(QPrinter* printer = nullptr);
  void inviteSelectedTo(const QString& roomId);
  void insertEmoticon(const QString& code);

 private:
  void buildContextMenu();
  void command(ChatToolbarItem item);
  // The room's tab closed: the room is left unless the session ended.
  void roomClosed(MucChatView* view, bool sessionEnded);
  ChatToolbarFacts toolbarFacts() const;
  ChatMenuFacts menuFacts() const;
  QString selectedPerson() const;
  QString nameFor(const QString& id) const;
  // The session's, empty while it has none.
  QString ownId() const;
  QString chatDomain() const;
  void sendFrom(MucChatView* view, const QString& text);
  void runMenuAction(ChatMenuAction action);
  void typingChanged(MucChatView* view);
  void scheduleTyping();
  void announce(MucChatView* view, const std::vector<int>& states);
  qint64 typingNow() const;

  Hooks mHooks;
  QPointer<TabbedChatWindowController> mWindow;
  QTimer mTypingTimer;
  QList<QPointer<MucChatView>> mRooms;  // in the order they opened
  std::unique_ptr<QMenu> mOwnedMenu;
  QMenu* mContextMenu = nullptr;
  QMenu* mInviteMenu = nullptr;
  std::array<QAction*, 19> mMenuActions{};
  QAction* mAddSeparator = nullptr;
  QAction* mRemoveSeparator = nullptr;
};

}  // namespace velto
