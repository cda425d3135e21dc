#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace velto {

// The windows of one login. Each window registers itself when it is made; at
// session end the owner is deleted and deletes every window still alive, so
// nothing of one user's session (open windows, their models, their pending
// completions) is left for the next user in the same process. A window the
// user closed and deleted earlier simply drops out (held by QPointer).
// Main thread only.
class SessionWindows : public QObject {
  Q_OBJECT

 public:
  explicit SessionWindows(QObject* parent = nullptr) : QObject(parent) {}
  ~SessionWindows() override { deleteAll(); }
  SessionWindows(const SessionWindows&) = delete;
  SessionWindows& operator=(const SessionWindows&) = delete;

  // The window belongs to this login from now on (a QWidget or any QObject
  // without an owner of its own). Registering twice changes nothing.
  void registerWindow(QObject* window);
  // Windows still alive.
  int count() const;
  void deleteAll();

 private:
  QList<QPointer<QObject>> mWindows;
};

}  // namespace velto
