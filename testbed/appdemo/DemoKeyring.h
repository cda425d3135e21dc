#pragma once

#include <string>

#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

// A session bus of the demo's own that activates nothing (so no other keyring
// or prompter starts), with gnome-keyring on it, its login keyring made and
// unlocked with a random password handed over on its input. Velto5 keeps its
// passwords there as on a desktop. Stopped by pid when the object goes.
class DemoKeyring {
 public:
  explicit DemoKeyring(std::string folder) : mFolder(std::move(folder)) {}
  ~DemoKeyring() { stop(); }
  DemoKeyring(const DemoKeyring&) = delete;
  DemoKeyring& operator=(const DemoKeyring&) = delete;

  static bool installed();
  // Starts the bus and the keyring and waits until the Secret Service answers
  // there; false with the reason.
  bool start(std::string& error);
  void stop();
  // The bus for DBUS_SESSION_BUS_ADDRESS.
  const std::string& busAddress() const { return mAddress; }

 private:
  std::string mFolder;
  std::string mAddress;
  PeerChild mBus;
  PeerChild mKeyring;
};

}  // namespace testbed
