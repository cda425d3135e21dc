/*
 * Carries out commands that come in over the control socket or were given at start, and answers in
 * text: "ok", or "refused" with a reason. Both sources pass the parsed command to the
 * AppController, whose signals are connected here to the slots that act on the windows and the
 * session. Showing a window is answered at once; a call, a new contact or a message is answered
 * when its result arrives. Those waits can end in more than one way, so their replies are wrapped
 * to go out a single time.
 */
#include "app/shell/CommandRouting.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "app/chat/TabbedChatWindowController.h"
#include "app/core/services/CLogger.h"
#include "app/core/calls/CallStateMachine.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/desktop/ControlSocket.h"
#include "app/account/LoginWindowController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"
#include "app/shell/CallSession.h"
#include "app/shell/Dialogs.h"
#include "app/shell/ShellSession.h"

namespace velto {

namespace {

// A reply that goes at most once, whichever of the waits for it ends first.
CommandReply once(const CommandReply& reply) {
  // Shared, because copies of the returned function must see the same state: when one has
  // answered, the others find the reply empty.
  auto left = std::make_shared<CommandReply>(reply);
  return [left](const QString& answer) {
    if (!*left) return;
    // Emptied before it is called, so a reply that leads back here finds nothing left to send.
    const CommandReply send = std::move(*left);
    *left = nullptr;
    send(answer);
  };
}

void answer(const CommandReply& reply, const QString& text) {
  if (reply) reply(text);
}

// Back from the task bar's minimised state; the window's own showWindow()
// then shows, raises and focuses it.
void unminimize(QWidget& window) {
  // Only the minimised flag is cleared; a maximised window comes back maximised.
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
}

QString shownOrRefused(const QWidget& window) {
  // Qt counts a minimised window as visible too, so callers restore the window before asking.
  return window.isVisible() ? QStringLiteral("ok") : QStringLiteral("refused the window could not be shown");
}

}  // namespace

CommandRouting::CommandRouting(ShellSession& shell, LoginSession& session, AppController& controller, QObject* parent)
    : QObject(parent), mShell(shell), mSession(session), mController(controller) {
  connect(&controller, &AppController::showRequested, this, &CommandRouting::show);
  connect(&controller, &AppController::chatRequested, this, &CommandRouting::showChats);
  connect(&controller, &AppController::callRequested, this, &CommandRouting::call);
  connect(&controller, &AppController::addContactRequested, this, &CommandRouting::addContact);
  connect(&controller, &AppController::sendMessageRequested, this, &CommandRouting::sendMessage);
}

CommandRouting::~CommandRouting() = default;

void CommandRouting::attach(ControlSocket& socket) {
  socket.setSession(&mSession);
  connect(&socket, &ControlSocket::refusedLoggedOut, this, &CommandRouting::tellLoggedOut, Qt::QueuedConnection);
  // The answer may come long after the command, when the socket is already gone; it is then
  // dropped. The request number ties the answer to its command.
  QPointer<ControlSocket> client(&socket);
  // Queued: the question to the user must not run inside the socket's read.
  connect(
      &socket, &ControlSocket::commandReceived, this,
      [this, client](quint64 request, const AppCommand& command) {
        mController.handleCommand(command, [client, request](const QString& text) {
          if (client) client->reply(request, text);
        });
      },
      Qt::QueuedConnection);
}

void CommandRouting::handleStartCommand(const QString& line) {
  const AppCommand command = parseControlLine(line);
  // Parsed now but run from the event loop, after the caller has returned. No client waits for
  // this answer, so it goes to the log.
  QMetaObject::invokeMethod(
      this,
      [this, command] {
        mController.handleCommand(command, [](const QString& text) {
          CLogger::Log(QStringLiteral("The command given at start: %1").arg(text));
        });
      },
      Qt::QueuedConnection);
}

bool CommandRouting::loggedIn() const { return mSession.isLoggedIn(); }

void CommandRouting::tellLoggedOut(const AppCommand& command) {
  if (loggedIn()) return;  // logged in meanwhile: the next try will act
  LoginWindowController& login = mShell.loginWindow();
  unminimize(login);
  login.showWindow();
  // One notice at a time: further refused commands bring the open one forward, and its text stays
  // that of the first command.
  if (mLoggedOutNotice) {
    mLoggedOutNotice->raise();
    mLoggedOutNotice->activateWindow();
    return;
  }
  const bool call = command.kind == AppCommand::Kind::Call || command.kind == AppCommand::Kind::Dial;
  mLoggedOutNotice = Dialogs::showMessage(&login, call ? tr("You must be logged into SIP to perform this action.")
                                                       : tr("You must be logged into XMPP to perform this action."));
  mLoggedOutNotice->setObjectName(QStringLiteral("loggedOutCommandNotice"));
}

void CommandRouting::show(const CommandReply& reply) {
  // Logged out, the login window stands in for the main window, and the answer tells whether that
  // one is visible.
  if (!loggedIn()) {
    LoginWindowController& login = mShell.loginWindow();
    unminimize(login);
    login.showWindow();
    return answer(reply, shownOrRefused(login));
  }
  MainWindowController* main = mShell.mainWindow();
  if (!main) return answer(reply, QStringLiteral("refused no main window"));
  unminimize(*main);
  main->showWindow();
  answer(reply, shownOrRefused(*main));
}

void CommandRouting::showChats(const CommandReply& reply) {
  TabbedChatWindowController* chats = mShell.chatWindow();
  // A chat window without tabs is refused as well, so an empty window is not brought up.
  if (!loggedIn() || !chats || chats->chatCount() == 0) return answer(reply, QStringLiteral("refused no chat is open"));
  unminimize(*chats);
  chats->show();
  chats->raise();
  chats->activateWindow();
  answer(reply, shownOrRefused(*chats));
}

void CommandRouting::call(const QString& number, const QString& subject, int agent, const CommandReply& reply) {
  MainWindowController* main = mShell.mainWindow();
  CallSession* calls = mShell.calls();
  if (!loggedIn() || !main || !calls) return answer(reply, QStringLiteral("refused not logged in"));
  unminimize(*main);
  main->showWindow();

  // As the dial field places it: the main window's request, which the
  // login's calls carry out.
  CallStateMachine& machine = calls->machine();
  // Token and busy state are read before the request, since placing a call changes both. The
  // comparison below relies on the request being handled within the emit: if the token goes from 4
  // to 5 and the call is active, it was placed; if it is still 4, it was refused, and the busy
  // flag picks the reason.
  const quint64 before = machine.call().token;
  const bool busy = machine.call().isCallActive || machine.call().followsCall();
  CallRequest request;
  request.number = number;
  if (!subject.isEmpty()) request.subject = subject;
  request.userAgentId = agent;
  emit main->callRequested(request);
  const CurrentCall& placed = machine.call();
  if (placed.token == before || !placed.isCallActive) {
    return answer(reply, busy ? QStringLiteral("refused a call is already running")
                              : QStringLiteral("refused no call can be made now"));
  }

  // "ok" once the engine took it.
  const quint64 token = placed.token;
  const CommandReply end = once(reply);
  // Context of the three connections below: deleting it drops them together. The deletion is
  // deferred, so another of the signals can still arrive first; the single-use reply then ignores
  // it.
  auto* wait = new QObject(this);
  const auto finish = [wait, end](const QString& text) {
    end(text);
    wait->deleteLater();
  };
  connect(&machine, &CallStateMachine::placeAnswered, wait,
          [token, finish](quint64 of, bool success, const QString& error) {
            // An answer for another call leaves the wait running.
            if (of != token) return;
            finish(success ? QStringLiteral("ok")
                           : QStringLiteral("refused the call failed: %1")
                                 .arg(error.isEmpty() ? QStringLiteral("no reason given") : error));
          });
  connect(&machine, &CallStateMachine::callEnded, wait,
          [finish] { finish(QStringLiteral("refused the call ended before it went out")); });
  // Covers a machine that is destroyed without having reported an answer or an end, so the client
  // still gets a reply.
  connect(&machine, &QObject::destroyed, wait, [finish] { finish(QStringLiteral("refused the session ended")); });
}

void CommandRouting::addContact(const QString& id, const QString& group, const CommandReply& reply) {
  if (!loggedIn()) return answer(reply, QStringLiteral("refused not logged in"));
  const CommandReply end = once(reply);
  // The request is dropped when the session ends first: that is the answer then.
  auto* wait = new QObject(this);
  connect(&mShell.core(), &VeltoCore::sessionEnded, wait, [wait, end] {
    end(QStringLiteral("refused the session ended"));
    wait->deleteLater();
  });
  // The add-contact window's request.
  mShell.requests().addContact(id, std::nullopt, {group}, false, wait,
                               [wait, end](bool success, const QString& error) {
                                 end(success ? QStringLiteral("ok")
                                             : QStringLiteral("refused %1").arg(
                                                   error.isEmpty() ? QStringLiteral("the contact was not added")
                                                                   : error));
                                 wait->deleteLater();
                               });
}

void CommandRouting::sendMessage(const QString& id, const QString& message, const CommandReply& reply) {
  if (!loggedIn()) return answer(reply, QStringLiteral("refused not logged in"));
  TabbedChatWindowController* chats = mShell.chatWindow();
  // Checked apart from the login, as the window is needed to send: the message goes through its
  // tab, not straight to the session.
  if (!chats) return answer(reply, QStringLiteral("refused no chat window"));
  // Sent in the peer's tab, as if typed there; always answered.
  chats->sendMessageTo(message, id, [end = once(reply)](bool success, const QString& error) {
    end(success ? QStringLiteral("ok") : QStringLiteral("refused the message was not sent: %1").arg(error));
  });
}

}  // namespace velto
