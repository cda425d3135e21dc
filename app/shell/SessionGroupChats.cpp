/*
 * Connects a login's group chats to the rest of the shell. Engine notifications arrive through the
 * constructor's connections and go on to the open invite windows and to one room window, whose
 * pointer mWindow stays empty until roomWindow() makes it. Handlers that only report on a room
 * drop the news while that pointer is empty, whereas opening a room or recording an invitation
 * makes the window. Requests raised in the room window leave as main window signals or as this
 * object's own. The destructor takes back the registered callbacks and deletes the windows.
 */
#include "app/shell/SessionGroupChats.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "app/chat/TabbedChatWindowController.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/chat/GroupChatRoom.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/MenuRules.h"
#include "app/core/session/Notifier.h"
#include "app/core/chat/RecentMultiChatRooms.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

// The guarded pointers are read from mParts, since parts has been moved from by then. This relies
// on mParts being declared before them in the class.
SessionGroupChats::SessionGroupChats(Parts parts, QObject* parent)
    : QObject(parent), mParts(std::move(parts)), mController(mParts.controller), mMainWindow(mParts.mainWindow) {
  if (AppController* controller = mParts.controller)
    controller->setMenuTarget(MenuCommand::GroupChat, this, [this] { showInviteWindow({}, QString()); });
  if (MainWindowController* main = mParts.mainWindow) {
    if (ContactActions* actions = main->contactActions()) {
      connect(actions, &ContactActions::groupChatWindowRequested, this, [this] { showInviteWindow({}, QString()); });
      connect(actions, &ContactActions::inviteToGroupChatRequested, this,
              [this](const QString& chatId, const QString& roomId) { showInviteWindow({chatId}, roomId); });
      // The offers callback is a plain function with no connection context to end it, so the
      // guarded pointer makes a late call return an empty list.
      QPointer<SessionGroupChats> self = this;
      actions->setGroupChatOffers([self](const QString& chatId) {
        QList<ContactActions::GroupChatOffer> offers;
        if (!self || !self->mWindow) return offers;
        for (const QString& room : self->mWindow->roomsWithout(chatId)) {
          const qsizetype at = room.indexOf(QLatin1Char('@'));
          offers.append({room, at > 0 ? room.left(at) : room});
        }
        return offers;
      });
    }
  }
  if (EngineNotificationHandlers* handlers = mParts.handlers) {
    connect(handlers, &EngineNotificationHandlers::mucUserJoined, this, [this](const RoomPresence& joined) {
      const QString& userId = joined.user;
      const QString& mucId = joined.room;
      // A join the create/join window waits for is remembered there, as typed.
      bool windowJoin = false;
      for (GroupChatInviteWindowController* w : GroupChatInviteWindowController::openWindows()) {
        // The wait is read before userJoined() tells the same window, so the flag describes it as
        // it stood when the join arrived. The loop goes on after a match because the other windows
        // must hear of the join too.
        windowJoin = windowJoin || (w->waitingToJoin() && w->roomId().compare(mucId, Qt::CaseInsensitive) == 0);
        w->userJoined(userId, mucId);
      }
      if (mWindow) mWindow->userJoined(userId, joined.nickname, mucId);
      // Rooms joined otherwise (an accepted invitation) are offered next time too.
      const QString own = mParts.session ? mParts.session->jabberId().value_or(QString()) : QString();
      const QString bare = userId.section(QLatin1Char('/'), 0, 0);
      if (!windowJoin && mParts.settings && !own.isEmpty() && bare.compare(own, Qt::CaseInsensitive) == 0)
        RecentMultiChatRooms::rememberJoined(
            *mParts.settings,
            GroupChatRoom::roomShown(mucId, mParts.session->xmppDomain().value_or(QString())));
    });
    connect(handlers, &EngineNotificationHandlers::mucUserLeft, this, [this](const RoomPresence& left) {
      if (mWindow) mWindow->userLeft(left.user, left.nickname, left.room);
    });
    connect(handlers, &EngineNotificationHandlers::chatInvitation, this, &SessionGroupChats::showInvitation);
    // A room occupant's typing state names it as room/nickname.
    connect(handlers, &EngineNotificationHandlers::chatStateChanged, this,
            [this](const QString& userId, korvane::KORV_PRESENCE_CHAT_STATE state) {
              const qsizetype slash = userId.indexOf(QLatin1Char('/'));
              if (!mWindow || slash < 0) return;
              // An ordinary contact's id can carry a slash and a resource too, so the part before
              // it must name an open room.
              if (mWindow->findRoom(userId.left(slash)))
                mWindow->updateChatState(userId.left(slash), userId.mid(slash + 1), state);
            });
    connect(handlers, &EngineNotificationHandlers::messageReceived, this, [this](const ChatMessage& message) {
      if (message.room && mWindow) mWindow->receiveMessage(message.text, message.from, *message.room, message.stamp);
    });
  }
  if (EngineEvents* events = mParts.events) connect(events, &EngineEvents::groupChatEvent, this, &SessionGroupChats::roomEvent);
}

// The guarded copies are used because the controller or the main window may already be gone, when
// the raw pointers in mParts would dangle.
SessionGroupChats::~SessionGroupChats() {
  if (mController) mController->clearMenuTarget(MenuCommand::GroupChat);
  if (mMainWindow)
    if (ContactActions* actions = mMainWindow->contactActions()) actions->setGroupChatOffers({});
  for (auto* w : GroupChatInviteWindowController::openWindows()) delete w;
  for (auto* w : ChatInvitationWindowController::openWindows()) delete w;
  if (mWindow) {
    mWindow->closeAllRooms();
    // If closing the rooms has already destroyed the window, the guarded pointer reads as null and
    // the delete does nothing.
    delete mWindow.data();
  }
}

// Acts on subject changes and errors and returns on other events. statusCodeOrReason holds the
// subject's text in the first case and the failure's reason in the second; absent values become
// empty strings.
void SessionGroupChats::roomEvent(const GroupChatEvent& event) {
  const QString room = event.mucId.value_or(QString());
  // The room's subject (its text where a status goes); the handlers leave it alone.
  if (event.mucEvent == korvane::KORVTM_SUBJECT) {
    if (mWindow)
      mWindow->subjectChanged(room, event.nickname.value_or(QString()), event.statusCodeOrReason.value_or(QString()));
    return;
  }
  // The room refused us or failed; the handlers leave it alone too.
  if (event.mucEvent != korvane::KORVTM_ERROR) return;
  const QString reason = event.statusCodeOrReason.value_or(QString());
  for (GroupChatInviteWindowController* w : GroupChatInviteWindowController::openWindows()) w->joinFailed(room, reason);
  if (mWindow) mWindow->roomError(room, reason);
}

// Builds a new list on each call, so a result already handed out does not follow later joins and
// leaves. Without a room window the list is empty.
QList<rostermenu::OpenGroupChat> SessionGroupChats::openGroupChats() const {
  QList<rostermenu::OpenGroupChat> rooms;
  if (!mWindow) return rooms;
  for (int i = 0; i < mWindow->roomCount(); ++i) {
    const GroupChatRoom& room = mWindow->roomAt(i)->room();
    rostermenu::OpenGroupChat open{room.roomId(), {}};
    for (const MucContactObject& person : room.participants()) open.participants.append(person.userId);
    rooms.append(std::move(open));
  }
  return rooms;
}

bool SessionGroupChats::hasRoom(const QString& roomId) const { return mWindow && mWindow->findRoom(roomId); }

// The connections sit after the early return so that they are made once per window; a second pass
// on the same window would send its requests twice. If the window is destroyed, mWindow reads as
// null and the next call makes and connects a new one.
MucChatWindowController& SessionGroupChats::roomWindow() {
  if (mWindow) return *mWindow;
  MucChatWindowController::Hooks h;
  h.chatWindow = mParts.chatWindow;
  h.settings = mParts.settings;
  h.processName = mParts.processName;
  h.session = mParts.session;
  h.contacts = mParts.contacts;
  h.requests = mParts.requests;
  h.transcripts = mParts.transcripts;
  h.opener = mParts.opener;
  h.spelling = mParts.spelling;
  h.chooseFile = [this] {
    // A cancelled dialog gives an empty string, which is returned as it is.
    return QFileDialog::getOpenFileName(mParts.chatWindow, tr("Select"), QDir::homePath());
  };
  Q_ASSERT(mParts.chatWindow);
  mWindow = new MucChatWindowController(std::move(h));
  // The room window is made on the first room: what it asks for is connected here, with it.
  MucChatWindowController* window = mWindow;
  connect(window, &MucChatWindowController::callRequested, this,
          [this](const QString& target, bool video, bool voicemail) {
            // The main window can go before the room window, so it is checked when the signal
            // arrives, not when the connection is made.
            MainWindowController* main = mMainWindow;
            if (!main) return;
            CallRequest r;
            r.number = target;
            r.isVideoCall = video;
            r.directToVoicemail = voicemail;
            emit main->callRequested(r);
            main->showWindow();
          });
  connect(window, &MucChatWindowController::profileRequested, this, [this](const QString& id) {
    if (mMainWindow) emit mMainWindow->viewProfileRequested(id);
  });
  connect(window, &MucChatWindowController::chatRequested, this, [this](const QString& id) {
    if (mMainWindow) emit mMainWindow->chatRequested(id);
  });
  connect(window, &MucChatWindowController::fileOfferRequested, this, [this](const QString& path, const QString& id) {
    if (mMainWindow) emit mMainWindow->fileTransferRequested(path, id);
  });
  connect(window, &MucChatWindowController::addContactRequested, this, &SessionGroupChats::addContactRequested);
  connect(window, &MucChatWindowController::historyRequested, this, &SessionGroupChats::historyRequested);
  connect(window, &MucChatWindowController::inviteWindowRequested, this, &SessionGroupChats::showInviteWindow);
  return *mWindow;
}

void SessionGroupChats::openRoom(const QString& roomId, bool create) {
  MucChatWindowController& window = roomWindow();
  // The tab is opened before the request goes out, so a refusal has a tab to appear in.
  window.openRoom(roomId);
  // The answer may come after the window has closed, and the guard then drops it. Success needs
  // nothing here, as participants arrive through the join notifications.
  QPointer<MucChatWindowController> guard = mWindow;
  auto done = [guard, roomId](bool success, const QString& error) {
    if (guard && !success) guard->roomError(roomId, error);
  };
  if (create)
    mParts.requests->createMultiUserChat(roomId, mWindow, done);
  else
    mParts.requests->joinMultiUserChat(roomId, mWindow, done);
}

// Session, contacts, program and requests are dereferenced here and must be set; settings is
// passed on as a pointer.
void SessionGroupChats::showInviteWindow(const QStringList& users, const QString& roomId) {
  Q_ASSERT(mParts.session && mParts.contacts && mParts.program && mParts.requests);
  GroupChatInviteWindowController* w = GroupChatInviteWindowController::showWindowWithUsers(
      users, roomId, {*mParts.session, *mParts.contacts, *mParts.program, *mParts.requests, mParts.settings});
  // What the window does reaches the room's tab (once per window: it may be one brought forward).
  connect(w, &GroupChatInviteWindowController::joinStarted, this, &SessionGroupChats::inviteJoinStarted,
          Qt::UniqueConnection);
  connect(w, &GroupChatInviteWindowController::joinRefused, this, &SessionGroupChats::inviteJoinRefused,
          Qt::UniqueConnection);
  connect(w, &GroupChatInviteWindowController::joinEnded, this, &SessionGroupChats::inviteJoinEnded,
          Qt::UniqueConnection);
  connect(w, &GroupChatInviteWindowController::invited, this, &SessionGroupChats::invitationsSent,
          Qt::UniqueConnection);
}

// Opens only the tab and sends no join request, unlike openRoom(). It makes the room window if
// needed, so a later refusal or end has somewhere to be reported.
void SessionGroupChats::inviteJoinStarted(const QString& roomId) { roomWindow().openRoom(roomId); }

void SessionGroupChats::inviteJoinRefused(const QString& roomId, const QString& error) {
  if (mWindow) mWindow->roomError(roomId, error);
}

void SessionGroupChats::inviteJoinEnded(const QString& roomId, const QString& message) {
  if (mWindow)
    if (MucChatView* view = mWindow->findRoom(roomId)) mWindow->showNotice(view, message);
}

void SessionGroupChats::invitationsSent(const QString& roomId, const QStringList& ids) {
  // roomWindow() is called inside the loop, so an empty list does not make the window.
  for (const QString& id : ids) roomWindow().userInvited(id, roomId);
}

void SessionGroupChats::showInvitation(const RoomInvitation& invitation) {
  // The callback joins the invited room without creating it. It holds a bare this, so the
  // invitation windows must not outlive this object; the destructor deletes the open ones.
  ChatInvitationWindowController::Services services{*mParts.session, *mParts.contacts, mParts.sounds,
                                                    [this](const QString& room) { openRoom(room, false); }};
  ChatInvitationWindowController::showChatInvitation(invitation.from, invitation.reason, invitation.room, services);
}

}  // namespace velto
