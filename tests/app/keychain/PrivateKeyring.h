#pragma once

// gnome-keyring on a session bus of the test's own (its login keyring
// unlocked with a password given on its input), for tests of the keychain
// and of the windows that keep passwords in it.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/core/services/SecretServiceKeychain.h"
#include "tests/engine/proxies/ProxyPeers.h"
#include "tests/platform/TempFolder.h"

namespace keyringtest {

using namespace std::chrono_literals;

// A session bus of the test's own that activates nothing (so no other keyring
// or prompter starts), with gnome-keyring on it. One for the whole program:
// GIO keeps its session connection for the life of the process.
class PrivateKeyring {
 public:
  static PrivateKeyring& instance() {
    if (!slot()) slot() = new PrivateKeyring;
    return *slot();
  }
  // Stops both daemons; a later instance() starts afresh.
  static void destroy() {
    delete slot();
    slot() = nullptr;
  }

  // Empty when it is up; else why not.
  std::string start() {
    if (mStarted) return {};
    ::mkdir((mFolder / "runtime").c_str(), 0700);
    ::mkdir((mFolder / "keyring-data").c_str(), 0700);
    const std::string socket = mFolder / "bus";
    const std::string config = mFolder / "bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path="
          << socket
          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    mBus = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str());
    if (!mBusDaemon.start({"dbus-daemon", "--nofork", "--config-file=" + config}, mFolder / "dbus.log")) {
      return "dbus-daemon is not installed";
    }
    if (!proxypeers::waitForFile(socket, 10000)) return "the session bus did not start: " + proxypeers::readFile(mFolder / "dbus.log");
    const std::string why = startKeyring();
    mStarted = why.empty();
    return why;
  }

  // Stops gnome-keyring and starts it again on the same data: the login
  // keyring comes back unlocked with what was stored in it.
  std::string restartKeyring() {
    stopKeyring();
    return startKeyring();
  }
  void stopKeyring() { mKeyringDaemon.stop(); }

 private:
  static PrivateKeyring*& slot() {
    static PrivateKeyring* keyring = nullptr;
    return keyring;
  }
  PrivateKeyring() = default;
  ~PrivateKeyring() {
    mKeyringDaemon.stop();
    mBusDaemon.stop();
  }

  std::string startKeyring() {
    if (!mKeyringDaemon.start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                              mFolder / "keyring.log",
                              {{"XDG_DATA_HOME", mFolder / "keyring-data"}, {"XDG_RUNTIME_DIR", mFolder / "runtime"}},
                              "keyring-pass")) {
      return "gnome-keyring is not installed";
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!velto::SecretServiceKeychain::isAvailable(2000)) {
      if (std::chrono::steady_clock::now() > deadline) {
        return "gnome-keyring did not come up: " + proxypeers::readFile(mFolder / "keyring.log");
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  TempFolder mFolder;
  std::unique_ptr<ScopedEnv> mBus;
  proxypeers::Child mBusDaemon;
  proxypeers::Child mKeyringDaemon;
  bool mStarted = false;
};

}  // namespace keyringtest
