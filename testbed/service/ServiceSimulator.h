#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testbed/certs/TestCertificates.h"
#include "testbed/service/HttpsServer.h"
#include "testbed/service/SimulatorConfig.h"
#include "testbed/service/SimulatorData.h"

namespace testbed {

// One request as the simulator understood it.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string operation;  // "DLL/start", "DLL/login", "balance/getBalance", "xmlfeeds/list", "captcha", ...
  std::vector<std::pair<std::string, std::string>> params;  // query and body pairs, decoded, in order
  std::string body;

  std::string param(const std::string& key) const;  // the first value, or empty
  size_t count(const std::string& key) const;
};

// The Velto service, simulated over real HTTPS on 127.0.0.1: the provisioning
// protocol (init, login, account creation with a captcha image, update advice,
// location) and the XML web service (the operation directory and the
// operations the engine uses so far). Accounts live in memory, seeded from the
// config. Every request is logged for tests to assert on.
// All methods are thread-safe; requests are answered on the server's threads.
class ServiceSimulator {
 public:
  explicit ServiceSimulator(SimulatorConfig config);
  ~ServiceSimulator();
  ServiceSimulator(const ServiceSimulator&) = delete;
  ServiceSimulator& operator=(const ServiceSimulator&) = delete;

  // Makes a test CA and a certificate for the host, localhost and 127.0.0.1,
  // writes the CA certificate to caFile() and starts listening.
  bool start(std::string& error);
  void stop();

  uint16_t port() const;
  std::string baseUrl() const;           // "https://host:port"
  std::string provisioningHost() const;  // "host:port"
  std::string initUrl() const;           // where the engine's init request goes
  const std::string& caCertificatePem() const { return mCaPem; }
  const std::string& caFile() const { return mCaFile; }

  std::vector<LoggedRequest> requests() const;
  void clearRequests();
  // Waits until a logged request satisfies `match`; false at the deadline.
  bool waitForRequest(const std::function<bool(const LoggedRequest&)>& match, std::chrono::milliseconds timeout) const;

  // Scripted answers: the body given replaces the simulated answer of an
  // operation ("DLL/start", "DLL/login", "balance/getBalance", "xmlfeeds/list", ...)
  // until cleared.
  void setReply(const std::string& operation, const std::string& body);
  void clearReply(const std::string& operation);
  void setStalled(bool stalled);
  // Makes one operation fail in the given way until cleared (a stall is let go).
  void setFault(const std::string& operation, SimFault fault);
  void clearFault(const std::string& operation);
  // The web service's account data (calls, SMS, settings, ...), for tests to read.
  const SimulatorData& data() const { return *mData; }

  std::string captchaText(const std::string& sessionId) const;  // empty when unknown
  bool hasAccount(const std::string& user) const;
  std::string password(const std::string& user) const;  // empty when unknown
  void addAccount(const std::string& user, const std::string& password);
  // Adds or replaces a pair of every later accepted login, e.g. a server list
  // ("memory:string:ProxyVariant") once the peer's port is known.
  void setLoginPair(const std::string& key, const std::string& value);
  // Adds or replaces a pair of every later init reply; an empty value leaves
  // the key out.
  void setInitPair(const std::string& key, const std::string& value);
  // The value of a pair of every accepted login; empty when there is none.
  std::string loginValue(const std::string& key) const;

  // The web service's directory: group and operation names in directory order.
  static const std::vector<std::pair<std::string, std::string>>& directoryEntries();

 private:
  HttpReply handle(const HttpRequest& req);
  HttpReply provisioning(LoggedRequest& r);
  HttpReply webService(LoggedRequest& r);
  HttpReply changePassword(const std::string& user, const LoggedRequest& r);
  std::string directoryDocument() const;
  std::string operationUrl(const std::string& group, const std::string& op) const;

  SimulatorConfig mConfig;  // accounts guarded by mMutex once started
  std::string mCaPem;
  std::string mTempDir;
  std::string mCaFile;
  std::unique_ptr<HttpsServer> mServer;
  std::unique_ptr<SimulatorData> mData;

  mutable std::mutex mMutex;
  mutable std::condition_variable mRequestCv;
  std::vector<LoggedRequest> mRequests;                  // guarded by mMutex
  std::map<std::string, std::string> mScripted;          // guarded by mMutex
  std::map<std::string, std::string> mCaptchas;          // session id -> text; guarded by mMutex
  std::map<std::string, std::string> mXmlSessions;       // token -> user; guarded by mMutex
};

// Renders text (digits and letters A-Z) as a 24-bit BMP image.
std::string renderCaptchaImage(const std::string& text);

}  // namespace testbed
