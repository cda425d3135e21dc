#pragma once

// The servers two facade peers meet on, all on 127.0.0.1: the service
// simulator (accounts alice and bob sharing a fresh password, as the
// registrar's config wants; login values that point at the others), kamailio
// (registrar and record-routing proxy) and prosody (the same accounts), each
// with its log in one folder. For the
// two-process tests and the demo. Owner thread only; stopped at the latest
// when the object goes away.

#include <memory>
#include <string>
#include <vector>

#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

class ProsodyServer;
class ServiceSimulator;

class FacadeTestbed {
 public:
  struct Account {
    std::string user;
    std::string password;
  };

  // Configs and logs go into `folder`, which must exist and outlive the object.
  explicit FacadeTestbed(std::string folder);
  ~FacadeTestbed();
  FacadeTestbed(const FacadeTestbed&) = delete;
  FacadeTestbed& operator=(const FacadeTestbed&) = delete;

  // Whether the optional servers are installed (a test skips without them).
  static bool kamailioInstalled();
  static bool prosodyInstalled();

  // Starts every server; false with the reason in `error`.
  bool start(std::string& error);
  void stop();

  const Account& alice() const { return mAlice; }
  const Account& bob() const { return mBob; }
  std::string realm() const { return "velto.test"; }
  // The options that point a velto-facade-peer at this testbed.
  std::vector<std::string> peerOptions() const;
  // Folders of a peer's own (state with the engine's debug log, preferences),
  // made under the testbed's folder, as NAME=value settings for its process.
  std::vector<std::string> peerEnvironment(const std::string& peerName) const;
  const std::string& folder() const { return mFolder; }
  // The servers' logs, for failure messages.
  std::string logs() const;

 private:
  std::string mFolder;
  Account mAlice;
  Account mBob;
  std::unique_ptr<ServiceSimulator> mSim;
  std::unique_ptr<ProsodyServer> mProsody;
  PeerChild mKamailio;
  int mSipPort = 0;
};

}  // namespace testbed
