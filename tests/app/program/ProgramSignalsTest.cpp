// Every signal an application class declares has a receiver in the composed
// program, logged in as alice with the windows of her menus opened: the
// objects reached from the top-level windows and from the program's own
// objects (and all their children), each signal a class in namespace velto
// declares itself. The few that may go unheard here say why below.
#include <QAction>
#include <QMetaMethod>
#include <QSet>

#include <iostream>
#include <map>
#include <type_traits>

#include "app/chat/TranscriptView.h"
#include "app/core/transfers/AppEvents.h"
#include "app/core/calls/CallStateMachine.h"
#include "app/core/session/ContactServices.h"
#include "app/core/session/ContactUpdateQueue.h"
#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/PresenceSync.h"
#include "app/core/session/ProfileCache.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/desktop/LogindIdle.h"
#include "app/desktop/MusicPlayer.h"
#include "app/desktop/DockController.h"
#include "app/groupchat/MucChatWindowController.h"
#include "app/shell/CallSession.h"
#include "app/shell/SessionAssistants.h"
#include "app/shell/SessionFileWindows.h"
#include "app/shell/SessionGroupChats.h"
#include "app/shell/SessionSms.h"
#include "app/shell/SessionVideoWindows.h"
#include "tests/app/program/ProgramTestbed.h"

namespace velto::programtest {
namespace {

// Signals that may have no receiver in this program, and why.
const std::map<QString, const char*>& allowedUnheard() {
  static const std::map<QString, const char*> list = {
      {"velto::CallStateMachine::placeAnswered(qulonglong,bool,QString)",
       "a control-socket call hears it only while it waits for the engine's answer"},
      {"velto::UserAgentManager::fileTransferStartFinished(bool,QString)",
       "the application only logs a failed start; tests wait for it"},
      {"velto::FileTransfers::transferRequestWasCancelled(QString)",
       "heard by a file request window while one is open; none is open here"},
      {"velto::HistoryWindowController::dayShown(QString)", "the window shows the day itself; tests wait for it"},
      {"velto::HistoryWindowController::refreshed()", "the window refreshes itself; tests wait for it"},
      {"velto::HistoryWindowController::pdfPrinted(QString,bool)",
       "the window tells a failed print itself; tests wait for the outcome"},
      {"velto::TabbedChatWindowController::printFinished(bool)",
       "the window tells a failed print itself; tests wait for the outcome"},
      {"velto::TranscriptView::pageReady()", "the view holds its fragments until then itself; tests wait for it"},
      {"velto::TranscriptView::olderWanted(QString)",
       "only a bounded chat tab that keeps its history hears it; other pages keep every entry and never ask"},
      {"velto::LoginDataRetrieval::stepFailed(QString)", "a failed step is written to the UI log; tests wait for it"},
      {"velto::LogindIdle::taken()", "the inhibitor holds itself; tests wait for it"},
      {"velto::LogindIdle::refused(QString)", "a refusal is logged; the call goes on without the inhibitor"},
      {"velto::MusicPlayer::stopChecked(bool)", "the player decides on its own; tests wait for it"},
      {"velto::MusicPlayer::fadeInFinished()", "the player fades in on its own; tests wait for it"},
      {"velto::MusicPlayer::resumeSkipped(QString)", "why a resume was skipped (another player runs); tests check it"},
      {"velto::MusicPlayer::volumeStepped(int)", "the fade's steps; tests follow them"},
  };
  return list;
}

// QObject::isSignalConnected is protected; its member pointer is not.
struct SignalPeek : QObject {
  static constexpr auto isConnected = &SignalPeek::isSignalConnected;
};

class ProgramSignals : public ProgramTestbed {
 protected:
  template <typename T>
  void add(T* object) {
    if constexpr (std::is_base_of_v<QObject, T>) {
      if (object) roots.insert(object);
    }
  }
  template <typename T>
  void add(T& object) {
    add(&object);
  }

  void collectRoots() {
    for (QWidget* w : QApplication::topLevelWidgets()) add(w);
    VeltoProgram& p = *program;
    add(p);
    ShellSession& s = p.shell();
    add(s);
    add(s.controller());
    add(s.controller().runner());
    add(s.controller().events());
    add(s.userAgents());
    add(s.retrieval());
    add(s.requests());
    add(s.core());
    add(s.loginWindow());
    if (ContactServices* contacts = s.contactServices()) {
      add(contacts);
      add(contacts->profiles());
      add(contacts->queue());
      add(contacts->presence());
    }
    add(s.unreadChats());
    add(s.musicPlayer());
    add(s.appEvents());
    add(s.fileTransfers());
    add(s.findFriends());
    add(s.assistants());
    add(s.fileWindows());
    if (SessionGroupChats* chats = s.groupChats()) {
      add(chats);
      // The rooms' controller is made with the first room: made here, so its signals are looked at too.
      add(chats->roomWindow());
    }
    add(s.mainWindow());
    if (CallSession* calls = s.calls()) {
      add(calls);
      add(calls->machine());
    }
    if (LogindIdle* idle = s.idleInhibitor()) add(idle);
    add(s.videoWindows());
    add(s.handlers());
    add(s.chatWindow());
    add(s.sms());
    add(s.transcripts());
    add(s.preferencesWindow());
    add(p.controller());
    add(p.menus());
    add(p.menus().tray());
    add(p.controlSocket());
    add(p.session());
    add(p.settings());
  }

  QSet<QObject*> roots;
};

TEST_F(ProgramSignals, EverySignalOfAnAppClassHasAReceiver) {
  ASSERT_NO_FATAL_FAILURE(startAndLogIn());
  // The windows of the menus made, as a user opens them.
  for (MenuCommand c : {MenuCommand::About, MenuCommand::Preferences, MenuCommand::AlertsWindow,
                        MenuCommand::MyProfile, MenuCommand::BlockedCallers, MenuCommand::InviteFriend,
                        MenuCommand::AddContact, MenuCommand::ImportAssistant, MenuCommand::ImportAddressBook,
                        MenuCommand::SearchMember, MenuCommand::ChangePassword, MenuCommand::FileTransfers,
                        MenuCommand::GroupChat, MenuCommand::ChatWith, MenuCommand::History, MenuCommand::SendSms,
                        MenuCommand::FindFriends, MenuCommand::GettingStarted, MenuCommand::CallQuality}) {
    program->menus().refresh();
    if (QAction* a = program->menus().action(c); a && a->isEnabled()) a->trigger();
    QCoreApplication::processEvents();
  }
  // A profile window, as a contact's View Profile opens it.
  emit mainWindow()->viewProfileRequested(QString::fromStdString(servers->bob().user) + "@" +
                                          session->xmppDomain().value_or(QString()));
  // The windows are made by the time their items return; their queued set-up runs here.
  QCoreApplication::processEvents();
  collectRoots();

  // Per declared signal: the classes' instances seen, and whether any has a receiver.
  struct Seen {
    int instances = 0;
    int connected = 0;
  };
  std::map<QString, Seen> signalsSeen;
  QSet<QObject*> objects;
  for (QObject* root : std::as_const(roots)) {
    objects.insert(root);
    for (QObject* child : root->findChildren<QObject*>()) objects.insert(child);
  }
  for (QObject* object : std::as_const(objects)) {
    for (const QMetaObject* mo = object->metaObject(); mo; mo = mo->superClass()) {
      if (!QByteArray(mo->className()).startsWith("velto::")) continue;
      for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
        const QMetaMethod method = mo->method(i);
        if (method.methodType() != QMetaMethod::Signal) continue;
        if (method.attributes() & QMetaMethod::Cloned) continue;  // a default argument's overload
        const QString name = QString::fromLatin1(mo->className()) + "::" + QString::fromLatin1(method.methodSignature());
        Seen& seen = signalsSeen[name];
        ++seen.instances;
        if ((object->*SignalPeek::isConnected)(method)) ++seen.connected;
      }
    }
  }

  QStringList unheard;
  QStringList allowed;
  for (const auto& [name, seen] : signalsSeen) {
    if (seen.connected > 0) continue;
    const auto reason = allowedUnheard().find(name);
    if (reason != allowedUnheard().end()) {
      allowed << name + " (" + reason->second + ")";
      continue;
    }
    unheard << QStringLiteral("%1 (%2 instance%3)").arg(name).arg(seen.instances).arg(seen.instances == 1 ? "" : "s");
  }
  std::cout << objects.size() << " objects, " << signalsSeen.size() << " app signals; allowed without receiver:\n  "
            << allowed.join("\n  ").toStdString() << "\n";
  EXPECT_TRUE(unheard.isEmpty()) << unheard.size() << " of " << signalsSeen.size()
                                 << " app signals have no receiver:\n  " << unheard.join("\n  ").toStdString();
  // Every entry of the list is still a signal of the program (a stale entry hides nothing).
  for (const auto& [name, why] : allowedUnheard())
    EXPECT_TRUE(signalsSeen.count(name)) << name.toStdString() << " is listed but not seen";
}

}  // namespace
}  // namespace velto::programtest
