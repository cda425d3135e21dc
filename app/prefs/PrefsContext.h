#pragma once

#include <QString>

#include <memory>

namespace velto {

class AccountKeychain;
class Autostart;
class LoginSession;
class PrefsRequests;
class SafeOpener;
class Settings;
class SpellChecking;

// What the panes work with, borrowed from the run (all outlive the
// preferences window). The requests may be null (window tests without an
// engine): settings the engine uses then wait for the next login, which
// pushes them anyway, and nothing is downloaded.
struct PrefsContext {
  Settings* settings = nullptr;
  LoginSession* session = nullptr;  // the client status: 1 is logged in
  PrefsRequests* requests = nullptr;  // the engine's and the service's work, on the runner
  Autostart* autostart = nullptr;  // null: the start-at-login box is disabled
  std::shared_ptr<AccountKeychain> keychain;
  QString processName = QStringLiteral("Velto5");
  SafeOpener* opener = nullptr;  // links clicked in a pane (null: not opened)
  SpellChecking* spelling = nullptr;  // the text fields' checking (null: none)

  bool loggedIn() const;
};

}  // namespace velto
