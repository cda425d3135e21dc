#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testbed {

// What the test wants of the chat server.
struct ProsodyOptions {
  std::string realm = "velto.test";
  // Off: no SASL at all, so a client sees only the older iq login (after TLS).
  bool sasl = true;
  // On: prosody refuses every login before TLS.
  bool requireEncryption = true;
  // Names the server certificate holds; empty takes the realm alone.
  std::vector<std::string> certificateNames;
  // On: rosters live in memory only. Stored as files, every roster change
  // rewrites the whole roster, so a test that pushes thousands of items
  // would wait on prosody's disk, not on its client.
  bool rosterInMemory = false;
  // Client port to try first (0: a free one); taken at the first start, another is chosen.
  int port = 0;
};

// A prosody chat server for loopback tests: its own config, data, log and
// test-CA certificate in a temporary folder of its own (removed with the
// object), client connections on 127.0.0.1 at a port chosen once (kept across
// restarts), a group-chat component ("conference." + realm) and a SOCKS5 proxy
// component ("proxy." + realm) on 127.0.0.1. Accounts are made with
// prosodyctl against that config. Started and stopped by pid (SIGTERM, then
// SIGKILL), every step bounded in time; the object stops the server at the
// latest when it goes away. Test thread only.
class ProsodyServer {
 public:
  explicit ProsodyServer(ProsodyOptions options = {});
  ~ProsodyServer();
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;

  // True when prosody and prosodyctl are installed.
  static bool installed();

  // Writes the config (first time) and starts prosody; true once it accepts
  // client connections, false at the deadline or when it ended. The reason
  // and the log are in error().
  bool start(int timeoutMs = 15000);
  // Stops by pid within a few seconds; harmless when not running.
  void stop();
  bool running() const { return mPid > 0; }
  // Account made with prosodyctl; false (reason in error()) when it failed.
  bool addUser(const std::string& user, const std::string& password, int timeoutMs = 15000);

  const std::string& realm() const { return mOptions.realm; }
  std::string mucDomain() const { return "conference." + mOptions.realm; }
  std::string proxyDomain() const { return "proxy." + mOptions.realm; }
  int port() const { return mPort; }
  int proxyPort() const { return mProxyPort; }
  // PEM file of the CA that issued the server certificate: what a client trusts.
  const std::string& caFile() const { return mCaFile; }
  const std::string& caCertificatePem() const { return mCaPem; }
  const std::string& folder() const { return mFolder; }
  std::string log() const;
  const std::string& error() const { return mError; }

 private:
  enum class Launch { kListening, kPortTaken, kFailed };
  Launch launch(int timeoutMs);
  bool prepare();
  bool writeConfig();

  ProsodyOptions mOptions;
  std::string mFolder;
  std::string mConfig;
  std::string mCaFile;
  std::string mCaPem;
  std::string mError;
  int mPort = 0;
  int mProxyPort = 0;
  bool mPrepared = false;
  bool mStartedOnce = false;
  pid_t mPid = -1;
};

}  // namespace testbed
