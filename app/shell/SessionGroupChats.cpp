#include "app/shell/SessionGroupChats.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "app/chat/TabbedChatWindowController.h"
#include "app/core/ContactListModel.h"
#include "app/core/ContactNames.h"
#include "app/core/ContactUtils.h"
#include "app/core/EngineEvents.h"
#include "app/core/EngineNotificationHandlers.h"
#include "app/core/GroupChatRoom.h"
#include "app/core/LoginSession.h"
#include "app/core/MenuRules.h"
#include "app/core/Notifier.h"
#include "app/core/ProfileCache.h"
#include "app/core/RecentMultiChatRooms.h"
#include "app/core/SessionRequests.h"
#include "app/groupchat/ChatInvitationWindowController.h"
#include "app/groupchat/GroupChatInviteWindowController.h"
#include "app/groupchat/MucChatView.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/ContactsView.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"

namespace velto {

SessionGroupChats::SessionGroupChats(Parts parts, QObject* parent)
    : QObject(parent), mParts(std::move(parts)), mController(mParts.controller), mMainWindow(mParts.mainWindow) {
  if (AppController* controller = mParts.controller)
    controller->setMenuTarget(MenuCommand::GroupChat, this, [this] { showInviteWindow({}, QString()); });
  if (MainWindowController* main = mParts.mainWindow) {
    if (ContactActions* actions = main->contactActions()) {
      connect(actions, &ContactActions::groupChatWindowRequested, this, [this] { showInviteWindow({}, QString()); });
      connect(actions, &ContactActions::inviteToGroupChatRequested, this,
              [this](const QString& chatId, const QString& roomId) { showInviteWindow({chatId}, roomId); });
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
    connect(handlers, &EngineNotificationHandlers::mucUserJoined, this,
            [this](const QString& userId, const QString& nickname, const QString& mucId, const QString&) {
              // A join the create/join window waits for is remembered there, as typed.
              bool windowJoin = false;
              for (GroupChatInviteWindowController* w : GroupChatInviteWindowController::openWindows()) {
                windowJoin = windowJoin || (w->waitingToJoin() && w->roomId().compare(mucId, Qt::CaseInsensitive) == 0);
                w->userJoined(userId, mucId);
              }
              if (mWindow) mWindow->userJoined(userId, nickname, mucId);
              // Rooms joined otherwise (an accepted invitation) are offered next time too.
              const QString own = mParts.session ? mParts.session->jabberId().value_or(QString()) : QString();
              const QString bare = userId.section(QLatin1Char('/'), 0, 0);
              if (!windowJoin && mParts.preferences && !own.isEmpty() && bare.compare(own, Qt::CaseInsensitive) == 0)
                RecentMultiChatRooms::rememberJoined(
                    *mParts.preferences,
                    GroupChatRoom::roomShown(mucId, mParts.session->xmppDomain().value_or(QString())));
            });
    connect(handlers, &EngineNotificationHandlers::mucUserLeft, this,
            [this](const QString& userId, const QString& mucId, const QString&) {
              if (mWindow) mWindow->userLeft(userId, QString(), mucId);
            });
    connect(handlers, &EngineNotificationHandlers::chatInvitation, this, &SessionGroupChats::showInvitation);
    // A room occupant's typing state names it as room/nickname.
    connect(handlers, &EngineNotificationHandlers::chatStateChanged, this, [this](const QString& userId, int state) {
      const qsizetype slash = userId.indexOf(QLatin1Char('/'));
      if (!mWindow || slash < 0) return;
      if (mWindow->findRoom(userId.left(slash))) mWindow->updateChatState(userId.left(slash), userId.mid(slash + 1), state);
    });
    connect(handlers, &EngineNotificationHandlers::messageReceived, this,
            [this](const QString& message, const QString& from, const QString& chatId, const QString& timestamp, bool isMuc) {
              if (isMuc && mWindow) mWindow->receiveMessage(message, from, chatId, timestamp);
            });
  }
  if (EngineEvents* events = mParts.events) connect(events, &EngineEvents::groupChatEvent, this, &SessionGroupChats::roomEvent);
}

SessionGroupChats::~SessionGroupChats() {
  if (mController) mController->clearMenuTarget(MenuCommand::GroupChat);
  if (mMainWindow)
    if (ContactActions* actions = mMainWindow->contactActions()) actions->setGroupChatOffers({});
  for (auto* w : GroupChatInviteWindowController::openWindows()) delete w;
  for (auto* w : ChatInvitationWindowController::openWindows()) delete w;
  if (mWindow) {
    mWindow->closeAllRooms();
    delete mWindow.data();
  }
}

void SessionGroupChats::roomEvent(const GroupChatEvent& event) {
  // Event 8: the room refused us or failed; the handlers leave it alone.
  if (event.mucEvent != 8) return;
  const QString room = event.mucId.value_or(QString());
  const QString reason = event.statusCodeOrReason.value_or(QString());
  for (GroupChatInviteWindowController* w : GroupChatInviteWindowController::openWindows()) w->joinFailed(room, reason);
  if (mWindow) mWindow->roomError(room, reason);
}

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

MucChatWindowController& SessionGroupChats::roomWindow() {
  if (mWindow) return *mWindow;
  LoginSession* session = mParts.session;
  ProfileCache* profiles = mParts.profiles;
  SessionRequests* requests = mParts.requests;
  QPointer<MainWindowController> main = mMainWindow;
  MucChatWindowController::Hooks h;
  h.chatWindow = mParts.chatWindow;
  h.preferences = mParts.preferences;
  h.processName = mParts.processName;
  h.session = session;
  h.displayName = [profiles](const QString& id) {
    return profiles ? ContactNames::displayNameForProfile(profiles->displayProfileForUserId(id)).value_or(QString()) : QString();
  };
  h.isContact = [session](const QString& id) { return session->findContactByJabberId(id) != nullptr; };
  h.supportsIM = [session](const QString& id) { return ContactUtils::SupportsIM(id, session->contactDomains()); };
  h.supportsFileTransfer = [session](const QString& id) {
    return ContactUtils::SupportsFileTransfer(id, session->contactDomains());
  };
  h.supportsVideo = [session](const QString& id) { return ContactUtils::SupportsVideo(id, session->contactDomains()); };
  h.supportsCalling = [main](const QString& id) {
    return main && main->contactsView() && ContactUtils::SupportsCalling(id, main->contactsView()->contactContext());
  };
  h.phoneNumber = [profiles](const QString& id, const QString& kind) {
    if (!profiles) return QString();
    return ContactNames::phoneNumbersForProfile(profiles->displayProfileForUserId(id)).value(kind).toString();
  };
  h.sendMessage = [this, requests](const QString& text, const QString& room, MucChatWindowController::Done done) {
    requests->sendMessage(text, std::nullopt, room, mWindow, std::move(done));
  };
  h.leaveRoom = [this, requests](const QString& room) { requests->leaveMultiUserChat(room, this, {}); };
  h.sendChatState = [requests](int state, const QString& room) { requests->sendChatState(state, std::nullopt, room); };
  h.nowMs = mParts.chatClockMs;
  h.call = [main](const QString& target, bool video, bool voicemail) {
    if (!main) return;
    CallRequest r;
    r.number = target;
    r.isVideoCall = video;
    r.directToVoicemail = voicemail;
    emit main->callRequested(r);
    main->showWindow();
  };
  h.showProfile = [main](const QString& id) {
    if (main) emit main->viewProfileRequested(id);
  };
  h.chatWith = [main](const QString& id) {
    if (main) emit main->chatRequested(id);
  };
  h.sendFile = [main](const QString& path, const QString& id) {
    if (main) emit main->fileTransferRequested(path, id);
  };
  h.addContact = [this](const QString& id) { emit addContactRequested(id); };
  h.showHistory = [this](const QString& id) { emit historyRequested(id); };
  h.inviteWindow = [this](const QStringList& users, const QString& room) { showInviteWindow(users, room); };
  h.chooseFile = [this] {
    return QFileDialog::getOpenFileName(mParts.chatWindow, tr("Select"), QDir::homePath());
  };
  Q_ASSERT(mParts.chatWindow);
  mWindow = new MucChatWindowController(std::move(h));
  return *mWindow;
}

void SessionGroupChats::openRoom(const QString& roomId, bool create) {
  MucChatWindowController& window = roomWindow();
  window.openRoom(roomId);
  QPointer<MucChatWindowController> guard = mWindow;
  auto done = [guard, roomId](bool success, const QString& error) {
    if (guard && !success) guard->roomError(roomId, error);
  };
  if (create)
    mParts.requests->createMultiUserChat(roomId, mWindow, done);
  else
    mParts.requests->joinMultiUserChat(roomId, mWindow, done);
}

void SessionGroupChats::showInviteWindow(const QStringList& users, const QString& roomId) {
  LoginSession* session = mParts.session;
  ProfileCache* profiles = mParts.profiles;
  GroupChatInviteWindowController::Hooks h;
  h.preferences = mParts.preferences;
  h.session = session;
  h.contacts = [session, profiles] {
    QList<GroupChatInviteWindowController::Contact> list;
    for (const ContactEntry& e : session->contactModel().contacts()) {
      if (e.jabberId.isEmpty() || !ContactUtils::SupportsIM(e.jabberId, session->contactDomains())) continue;
      if (profiles && ContactUtils::IsSystemEntry(profiles->displayProfileForUserId(e.jabberId))) continue;
      list.append({e.jabberId, e.nameSort.isEmpty() ? e.jabberId : e.nameSort, e.state.value_or(-1)});
    }
    return list;
  };
  h.participants = [this](const QString& room) {
    QStringList ids;
    if (mWindow)
      if (MucChatView* view = mWindow->findRoom(room))
        for (const MucContactObject& p : view->room().participants()) ids.append(p.userId);
    return ids;
  };
  h.join = [this](const QString& room, GroupChatInviteWindowController::Done done) {
    MucChatWindowController& window = roomWindow();
    window.openRoom(room);
    QPointer<MucChatWindowController> guard = mWindow;
    mParts.requests->createMultiUserChat(room, mWindow, [guard, room, done = std::move(done)](bool success, const QString& error) {
      if (guard && !success) guard->roomError(room, error);
      if (done) done(success, error);
    });
  };
  h.invite = [this](const QString& room, const QStringList& ids, const QString& reason) {
    mParts.requests->inviteToMultiUserChat(room, ids, reason.isEmpty() ? std::nullopt : std::optional<QString>(reason), this, {});
    for (const QString& id : ids) roomWindow().userInvited(id, room);
  };
  h.joinEnded = [this](const QString& room, const QString& message) {
    if (mWindow)
      if (MucChatView* view = mWindow->findRoom(room)) view->appendNotice(message);
  };
  GroupChatInviteWindowController::showWindowWithUsers(users, roomId, std::move(h));
}

void SessionGroupChats::showInvitation(const QString& userId, const QString& reason, const QString& mucId) {
  LoginSession* session = mParts.session;
  ProfileCache* profiles = mParts.profiles;
  SoundPlayer* sounds = mParts.sounds;
  ChatInvitationWindowController::Hooks h;
  h.session = session;
  h.displayName = [profiles](const QString& id) {
    return profiles ? ContactNames::displayNameForProfile(profiles->displayProfileForUserId(id)).value_or(QString()) : QString();
  };
  h.accept = [this](const QString& room) { openRoom(room, false); };
  // Once per burst: the sound and the attention request until the user comes.
  h.alert = [sounds] {
    if (sounds) sounds->playSoundWithPrefsKey(QStringLiteral("alert_sound"));
    QApplication::alert(nullptr, 0);
  };
  ChatInvitationWindowController::showChatInvitation(userId, reason, mucId, std::move(h));
}

}  // namespace velto
