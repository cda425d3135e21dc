#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QToolBar>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/chat/ChatObject.h"
#include "app/core/session/ChatRequests.h"
#include "app/core/chat/ChatToolbarRules.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/SessionState.h"
#include "app/core/chat/ChatSessions.h"

class QPrinter;

namespace velto {

class Settings;

class MucChatView;
class SafeOpener;
class SpellChecking;
class TabbedChatWindowController;
class TranscriptProfile;

Q_DECLARE_LOGGING_CATEGORY(lcGroupChat)  // "velto.chat.group"

// The group chats of a login: one tab of the chat window per room, with its
// subject, transcript (in the chat window's message style: the room's echo
// of our messages as our own, joins, leaves, errors and subjects as admin
// lines; bounded like a one-to-one tab's, older lines back from the room's
// history on scrolling up), participants and message field. The rooms'
// rules (its people, echoes, stamps, what is stored, the notice of a
// message in the background, join, leave and subject lines, sends and their
// refusal, the typing states) are the chat window's conversations'
// (ChatSessions): each room is one of them while its tab is open; this
// draws what they say. The window's toolbar ("ChatWindowToolbar2")
// acts on the room's selected participant while a room's tab is selected,
// each item validated by ChatToolbarRules; and the participants' context
// menu. It reaches the engine through `Hooks::requests` and asks the program
// for the rest (calls, profiles, chats, files, contacts, history, the invite
// window) through its signals.
// Room events come in through userJoined / userLeft / receiveMessage /
// roomError; a closed tab leaves its room. Main thread.
class MucChatWindowController : public QObject {
  Q_OBJECT

 public:
  struct Hooks {
    // The window the rooms' tabs go in (required); the rooms go with it.
    TabbedChatWindowController* chatWindow = nullptr;
    Settings* settings = nullptr;
    // The own id, chat domain, login, registrations and call (required;
    // outlives the window).
    const SessionState* session = nullptr;
    // Names, numbers and what the contact rules allow with a participant
    // (required; outlives the window).
    const ContactDirectory* contacts = nullptr;
    // The leave of a closed room (required; outlives the window). A room's
    // messages and the user's typing states go out through the chat
    // window's conversations.
    ChatRequests* requests = nullptr;
    // The transcripts' browser profile (required; outlives the window).
    TranscriptProfile* transcripts = nullptr;
    // Opens the transcripts' links (required; outlives the window).
    SafeOpener* opener = nullptr;
    // The message fields' spell checking; none: no checking.
    SpellChecking* spelling = nullptr;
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
  // The room's subject (empty: none), set by the occupant `nickname` when
  // the room names one; a change is said in the transcript.
  void subjectChanged(const QString& roomId, const QString& nickname, const QString& subject);
  // A line of the room's own (a join that ended, an error) in its transcript.
  void showNotice(MucChatView* view, const QString& text);
  void updateChatState(const QString& roomId, const QString& nickname, korvane::KORV_PRESENCE_CHAT_STATE state);
  // Fires the typing announcements due on the chat window's clock (its timer calls it).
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

 signals:
  void callRequested(const QString& target, bool video, bool voicemail);
  void profileRequested(const QString& chatId);
  void chatRequested(const QString& chatId);
  void fileOfferRequested(const QString& path, const QString& chatId);
  void addContactRequested(const QString& chatId);
  void historyRequested(const QString& chatId);  // empty id: the whole history
  // The create/join/invite window: no users and no room to create or join.
  void inviteWindowRequested(const QStringList& users, const QString& roomId);

 private:
  class RoomTab;  // a room's side of its tab in the chat window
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
  // Return in the room's field: the conversation sends it (emptied once taken).
  void sendFrom(MucChatView* view, const QString& text);
  // A line of the room's conversation, drawn.
  void showLine(MucChatView* view, const ChatLine& line);
  // The room's transcript: a message (day line first when the day changed),
  // an admin line, and every room shown again after a style change.
  void showMessage(MucChatView* view, const QString& text, const QString& senderId, bool own, const QDateTime& when);
  void showAdmin(MucChatView* view, const QString& text, const QDateTime& when);
  void dayLine(MucChatView* view, const QDateTime& when);
  void reloadStyle();
  // The transcript keeps its newest lines; older ones come back from the room's history.
  void boundTranscript(MucChatView* view);
  // The room history's place now (where the next line is written); empty
  // when the room's lines are not read back.
  QString historyPoint(const MucChatView* view) const;
  void runMenuAction(ChatMenuAction action);
  void typingChanged(MucChatView* view);

  Hooks mHooks;
  QPointer<TabbedChatWindowController> mWindow;
  QList<QPointer<MucChatView>> mRooms;  // in the order they opened
  // While a line is being shown: its place in the history (it was stored
  // before it is shown), handed to the transcript instead of the end.
  QString mPinnedPoint;
  std::unique_ptr<QMenu> mOwnedMenu;
  QMenu* mContextMenu = nullptr;
  QMenu* mInviteMenu = nullptr;
  std::array<QAction*, 19> mMenuActions{};
  QAction* mAddSeparator = nullptr;
  QAction* mRemoveSeparator = nullptr;
};

}  // namespace velto
