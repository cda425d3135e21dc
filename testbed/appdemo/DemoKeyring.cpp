/*
 * Sets up a private session bus in the demo's folder and a secrets-only keyring daemon on it. The
 * order matters: the bus has to have its socket before its address goes into this process's
 * environment, and the address has to be there before the keyring daemon starts and the Secret
 * Service is probed. A failed step leaves its reason in the error text.
 */
#include "testbed/appdemo/DemoKeyring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/core/services/SecretServiceKeychain.h"
#include "base/Random.h"

namespace testbed {

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

bool DemoKeyring::installed() {
  return !findProgram("dbus-daemon").empty() && !findProgram("gnome-keyring-daemon").empty();
}

bool DemoKeyring::start(std::string& error) {
  using namespace std::chrono_literals;
  ::mkdir(mFolder.c_str(), 0700);
  const std::string runtime = mFolder + "/runtime", data = mFolder + "/data";
  ::mkdir(runtime.c_str(), 0700);
  ::mkdir(data.c_str(), 0700);
  const std::string socket = mFolder + "/bus", config = mFolder + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
  if (!mBus.start({"dbus-daemon", "--nofork", "--config-file=" + config}, mFolder + "/dbus.log", false)) {
    error = "dbus-daemon did not start";
    return false;
  }
  // One deadline covers both waits: if the bus takes 12 s to appear, the keyring has 18 s left.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::access(socket.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "the session bus did not start: " + readFile(mFolder + "/dbus.log");
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  mAddress = "unix:path=" + socket;
  // Everything the demo starts from here on, the Secret Service look-ups of
  // this process included, uses this bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", mAddress.c_str(), 1);
  // With --unlock the daemon reads the login keyring's password from its standard input.
  // XDG_DATA_HOME keeps the keyring files in the demo's folder, apart from the user's own
  // keyrings.
  if (!mKeyring.start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                      mFolder + "/keyring.log", true,
                      {"XDG_DATA_HOME=" + data, "XDG_RUNTIME_DIR=" + runtime}) ||
      !mKeyring.writeInput(base::Random::getRandomHex(16), true)) {
    error = "gnome-keyring-daemon did not start";
    return false;
  }
  while (!velto::SecretServiceKeychain::isAvailable(2000)) {
    if (std::chrono::steady_clock::now() > deadline) {
      error = "gnome-keyring did not come up: " + readFile(mFolder + "/keyring.log");
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The keyring is a client of the bus, so it goes first. The destructor calls this again after an
// explicit stop.
void DemoKeyring::stop() {
  mKeyring.stop();
  mBus.stop();
}

}  // namespace testbed
