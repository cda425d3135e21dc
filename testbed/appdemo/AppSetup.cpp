/*
 * Prepares what the app needs to log in by itself against a set of test servers: the settings, the
 * file they are saved in, and the login password in the keychain. appSettings() only builds a map,
 * which writeAppSettings() then saves. storeLoginPassword() has to be given the same user, because
 * the settings name that user for the automatic login. Both writers report failure by returning
 * false and filling in error.
 */
#include "testbed/appdemo/AppSetup.h"

#include <QString>

#include <memory>

#include "app/account/AccountKeychain.h"
#include "app/core/services/Keychain.h"
#include "platform/Folders.h"
#include "platform/IniPreferences.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

namespace {

std::string option(const FacadeTestbed& servers, const std::string& name) {
  const auto options = servers.peerOptions();
  // Each value stands right behind its name. Testing i + 1 against the size keeps the look-ahead
  // in range, also for an empty list or a name with nothing behind it.
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == name) return options[i + 1];
  }
  return "";
}

}  // namespace

std::map<std::string, std::string> appSettings(const FacadeTestbed& servers, const std::string& user) {
  std::map<std::string, std::string> settings = {
      {"serviceHost", option(servers, "--provisioning")},
      {"serviceCAFile", option(servers, "--ca")},
      {"reachabilityHost", option(servers, "--reachability")},
      {"lastLoginName", user},
      {"hasLoggedIn", "1"},
      {"autoLogin", "1"},
      {"debugLevel", "7"},
      // The tour is the chat, the file and the call: no assistants at login.
      {"showFindFriends", "1"},
      {"showGettingStarted", "1"},
  };
  for (const auto& [key, value] : servers.peerProperties()) {
    if (key == "xmpp::security::tls_ca_file") settings["chatCAFile"] = value;
  }
  // Another engine (bob's) shares this loopback: SIP and media ports of its own.
  const int sip = freePort();
  // Audio lands on a multiple of 4 from 20000 to 27996 and video 2 past such a multiple, so one
  // engine's audio port never equals another's video port. SIP port 45678 leaves 1678, hence audio
  // 26712 and video 26722.
  const int audio = 20000 + 4 * (sip % 2000);
  settings["enableCustomTransport"] = "1";
  settings["sipPort"] = std::to_string(sip);
  settings["audioRTPPort"] = std::to_string(audio);
  settings["videoRTPPort"] = std::to_string(audio + 10);
  return settings;
}

bool writeAppSettings(const std::string& configHome, const std::map<std::string, std::string>& settings,
                      std::string& error) {
  const std::string folder = configHome + "/velto5";
  if (!platform::ensureFolder(folder)) {
    error = "cannot make " + folder;
    return false;
  }
  platform::IniPreferences preferences(folder + "/preferences.ini");
  // Stops at the first key that cannot be saved; the keys before it, in the map's sorted order,
  // have been set by then.
  for (const auto& [key, value] : settings) {
    if (!preferences.setValue(key, value)) {
      error = "cannot save " + key + " in " + folder + "/preferences.ini";
      return false;
    }
  }
  return true;
}

bool storeLoginPassword(const std::string& user, const std::string& password, std::string& error) {
  const std::unique_ptr<velto::Keychain> keychain = velto::Keychain::defaultKeyChain();
  const velto::KeychainItem item =
      velto::AccountKeychain::loginItem(QStringLiteral("Velto5"), QString::fromStdString(user));
  const velto::KeychainStatus status = keychain->setPassword(item, QString::fromStdString(password));
  if (status != velto::KeychainStatus::ok) {
    error = velto::keychainStatusText(status);
    return false;
  }
  // Read back the way the login window reads it.
  const velto::KeychainRead read = keychain->password(item);
  // The text is compared as well as the status, so a read that succeeds with another password
  // still counts as a failure.
  if (read.status != velto::KeychainStatus::ok || read.password != QString::fromStdString(password)) {
    error = std::string("the stored password does not read back: ") + velto::keychainStatusText(read.status);
    return false;
  }
  return true;
}

std::string uiLogPath(const std::string& stateHome) { return stateHome + "/velto5/logs/Velto5UILog.log"; }

}  // namespace testbed
