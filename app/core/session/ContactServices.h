#pragma once

#include <QObject>

#include <memory>

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactUpdateQueue.h"
#include "app/core/session/PresenceSync.h"
#include "app/core/session/ProfileCache.h"

namespace velto {

class Settings;

class EngineNotificationHandlers;
class LoginSession;
class Notifier;
class RequestRunner;
class SoundPlayer;

// The contact side of one login: the profile cache, the contact update queue
// and the presence synchronisation, wired into the session's hooks (display
// names and numbers from the profile cache, system entries, the queued
// presence synchronisation, call deletion on the runner) and into the engine
// handlers. The session begin makes one after the login and calls begin();
// the session end calls end() and destroys it, which unhooks everything.
// Main thread only; everything given must outlive it.
class ContactServices : public QObject {
  Q_OBJECT

 public:
  struct Options {
    ProfileCache::Options profiles;
    PresenceSync::Options presence;
  };

  ContactServices(LoginSession& session, RequestRunner& runner, EngineNotificationHandlers& handlers,
                  Settings& settings, Notifier& notifier, SoundPlayer& sounds, Options options,
                  QObject* parent = nullptr);
  ~ContactServices() override;

  // Starts and stops the queue's timers.
  void begin() { mQueue->StartQueueTimers(); }
  void end() { mQueue->StopQueueTimers(); }

  ProfileCache& profiles() { return *mProfiles; }
  // What the windows ask about people, over the session and the cache.
  ContactDirectory& directory() { return *mDirectory; }
  ContactUpdateQueue& queue() { return *mQueue; }
  PresenceSync& presence() { return *mPresence; }

 private:
  LoginSession& mSession;
  EngineNotificationHandlers& mHandlers;
  std::unique_ptr<ProfileCache> mProfiles;
  std::unique_ptr<SessionContactDirectory> mDirectory;
  std::unique_ptr<PresenceSync> mPresence;
  std::unique_ptr<ContactUpdateQueue> mQueue;
};

}  // namespace velto
