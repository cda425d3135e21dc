#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>

#include "app/desktop/AppCommand.h"

namespace velto {

class AppController;
class ControlSocket;
class LoginSession;
class ShellSession;

// Where the commands from outside act: a second start's, through the
// control socket, and the one the first start was given. Each goes through
// AppController's checks and question, then to the windows and requests the
// user's own actions use: "show" raises the main window (the login window
// while nobody is logged in), a call is the main window's call request, a
// contact is added by the add-contact window's request, a message goes out
// by the session's. The answer says what came of it: "ok" once the engine
// took the call, the service answered the addition, the window is up;
// "refused <reason>" otherwise. Main thread.
//
// A command refused because nobody is logged in is told to the user as
// well, over the login window, not only to the second start that sent it.
class CommandRouting : public QObject {
  Q_OBJECT

 public:
  CommandRouting(ShellSession& shell, LoginSession& session, AppController& controller, QObject* parent = nullptr);
  ~CommandRouting() override;

  // The socket's commands are handled here; each answer goes back to the
  // client that sent it.
  void attach(ControlSocket& socket);
  // The first start's own control line, handled once the event loop runs;
  // its answer is logged.
  void handleStartCommand(const QString& line);

 private:
  void show(const CommandReply& reply);
  void showChats(const CommandReply& reply);
  void call(const QString& number, const QString& subject, int agent, const CommandReply& reply);
  void addContact(const QString& id, const QString& group, const CommandReply& reply);
  void sendMessage(const QString& id, const QString& message, const CommandReply& reply);

  bool loggedIn() const;
  void tellLoggedOut(const AppCommand& command);

  ShellSession& mShell;
  LoginSession& mSession;
  AppController& mController;
  // The one notice up at a time; a further refusal raises it again.
  QPointer<QWidget> mLoggedOutNotice;
};

}  // namespace velto
