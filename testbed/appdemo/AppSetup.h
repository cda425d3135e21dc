#pragma once

// What a user's machine holds before Velto5 starts against a facade testbed:
// the settings that point the program at the testbed's servers and log in a
// user by itself, and the user's login password in the desktop's keychain,
// stored through the program's own keychain code. Shared by the demo and the
// start-up bench.

#include <map>
#include <string>

namespace testbed {

class FacadeTestbed;

// The settings for `user`: the service, its CA, the chat server's CA, the
// reachability host, the name the login window starts with, a logged-in-before
// mark (the login panel, not account creation), automatic login, ports of its
// own, and the most detailed logs (the UI log tells what happened).
std::map<std::string, std::string> appSettings(const FacadeTestbed& servers, const std::string& user);
// Writes them to the preferences file under the configuration folder
// (XDG_CONFIG_HOME: `configHome`); false with the reason.
bool writeAppSettings(const std::string& configHome, const std::map<std::string, std::string>& settings,
                      std::string& error);
// Stores the login password as Velto5's login window looks it up (the
// program's name as the service, the user as the account), in the keychain
// Velto5 uses on this session bus; false with the reason.
bool storeLoginPassword(const std::string& user, const std::string& password, std::string& error);

// The UI log of a Velto5 whose state folder (XDG_STATE_HOME) is `stateHome`.
std::string uiLogPath(const std::string& stateHome);

}  // namespace testbed
