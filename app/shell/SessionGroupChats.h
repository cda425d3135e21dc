#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

#include "app/core/rules/RosterContactMenu.h"

namespace velto {

class Settings;

class AppController;
class ContactDirectory;
class EngineEvents;
class EngineNotificationHandlers;
class HistoryStore;
class LoginSession;
class MainWindowController;
class MucChatWindowController;
class ProgramState;
class SafeOpener;
class SessionRequests;
class SoundPlayer;
class SpellChecking;
class TabbedChatWindowController;
class TranscriptProfile;
struct GroupChatEvent;
struct RoomInvitation;

// The login's group chats: the rooms (tabs of the login's chat window), the
// create/join/invite windows and the invitation windows, fed by the session's room events and opened
// from the menu's Group Chat, the contact actions and the room window's own
// commands. Made after the main window; everything goes at the session's
// end. The room window's requests go to the main window's signals and to
// historyRequested / addContactRequested. Main thread.
class SessionGroupChats : public QObject {
  Q_OBJECT

 public:
  struct Parts {
    AppController* controller = nullptr;
    MainWindowController* mainWindow = nullptr;
    TabbedChatWindowController* chatWindow = nullptr;  // required: the rooms' tabs go there
    LoginSession* session = nullptr;
    SessionRequests* requests = nullptr;
    EngineNotificationHandlers* handlers = nullptr;
    EngineEvents* events = nullptr;
    // Names, numbers and the contact rules of the rooms' people and inviters (required).
    ContactDirectory* contacts = nullptr;
    // The open rooms the invite windows read (required).
    const ProgramState* program = nullptr;
    Settings* settings = nullptr;
    SoundPlayer* sounds = nullptr;
    // The rooms' transcripts and the opener of their links (required), their
    // chat history and their fields' spell checking (none: not kept, not checked).
    TranscriptProfile* transcripts = nullptr;
    SafeOpener* opener = nullptr;
    HistoryStore* history = nullptr;
    SpellChecking* spelling = nullptr;
    QString processName = QStringLiteral("Velto5");
  };

  explicit SessionGroupChats(Parts parts, QObject* parent = nullptr);
  ~SessionGroupChats() override;

  // The rooms' controller (made on first use).
  MucChatWindowController& roomWindow();
  // The create/join window (no room) or the invite window for the room.
  void showInviteWindow(const QStringList& users, const QString& roomId);
  void showInvitation(const RoomInvitation& invitation);
  // Joins the room and opens its tab.
  void openRoom(const QString& roomId, bool create);
  // The open rooms with their participants (the roster's invite submenu).
  QList<rostermenu::OpenGroupChat> openGroupChats() const;
  bool hasRoom(const QString& roomId) const;

 signals:
  void historyRequested(const QString& chatId);
  // A participant's Add Contact: the add-contact window preset with the id.
  void addContactRequested(const QString& chatId);

 private:
  void roomEvent(const GroupChatEvent& event);
  void inviteJoinStarted(const QString& roomId);
  void inviteJoinRefused(const QString& roomId, const QString& error);
  void inviteJoinEnded(const QString& roomId, const QString& message);
  void invitationsSent(const QString& roomId, const QStringList& ids);

  Parts mParts;
  QPointer<AppController> mController;
  QPointer<MainWindowController> mMainWindow;  // the session may delete it first
  QPointer<MucChatWindowController> mWindow;
};

}  // namespace velto
