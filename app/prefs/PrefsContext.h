#pragma once

#include <QString>

#include <memory>

namespace velto {

class AccountKeychain;
class Autostart;
class EngineFacade;
class LoginSession;
class RequestRunner;
class SafeOpener;
class Settings;

// What the panes work with, borrowed from the run (all outlive the
// preferences window). The facade may be null (window tests without an
// engine): settings the engine uses then wait for the next login, which
// pushes them anyway.
struct PrefsContext {
  Settings* settings = nullptr;
  LoginSession* session = nullptr;  // the client status: 1 is logged in
  EngineFacade* facade = nullptr;
  RequestRunner* runner = nullptr;  // the engine's requests (null: nothing downloaded)
  Autostart* autostart = nullptr;  // null: the start-at-login box is disabled
  std::shared_ptr<AccountKeychain> keychain;
  QString processName = QStringLiteral("Velto5");
  SafeOpener* opener = nullptr;  // links clicked in a pane (null: not opened)

  bool loggedIn() const;
};

}  // namespace velto
