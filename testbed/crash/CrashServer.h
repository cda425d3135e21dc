#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/crash/MultipartForm.h"

namespace testbed {

class HttpsServer;

// One report as the crash server received it.
struct CrashReport {
  std::string contentType;  // the request's Content-Type header
  std::string body;         // the bytes as they came
  std::optional<std::vector<FormPart>> parts;  // nothing when the body is not a form
  std::vector<std::string> fieldNames() const;  // the parts' names, in order
  const FormPart* part(const std::string& name) const;
};

// The crash server of the report sender: HTTPS on 127.0.0.1 with a test CA of
// its own, taking POSTs at "/crash/app". It records each report's fields and
// file parts and answers as set: a short body ("OK"), an empty body, not at all
// (the connection stalls) or by refusing connections. With a size limit, a
// report whose body is larger is refused with 413 and not recorded.
// Thread-safe: the connection threads record, any thread reads.
class CrashServer {
 public:
  enum class Answer { kNormal, kEmpty, kStall, kRefuse };

  CrashServer();
  ~CrashServer();
  CrashServer(const CrashServer&) = delete;
  CrashServer& operator=(const CrashServer&) = delete;

  // Listens on 127.0.0.1:port (0: a free port) and writes the CA certificate
  // into a private temporary folder (or to caFile when given).
  bool start(uint16_t port, std::string& error, const std::string& caFile = {});
  void stop();

  uint16_t port() const { return mPort; }
  std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(mPort); }
  const std::string& caFile() const { return mCaFile; }

  // kRefuse closes the listening socket; another answer opens it again on the same port.
  bool setAnswer(Answer answer);

  // Reports of more than `bytes` are answered 413 "Payload Too Large" and not
  // recorded; 0: no limit of its own (the HTTPS server's still holds).
  void setSizeLimit(size_t bytes);

  std::vector<CrashReport> reports() const;
  // Waits until at least `count` reports arrived.
  bool waitForReports(size_t count, std::chrono::milliseconds timeout) const;

  static constexpr const char* kPath = "/crash/app";

 private:
  bool listen(std::string& error);

  std::string mCertificatePem;
  std::string mKeyPem;
  std::string mTempDir;
  std::string mCaFile;
  uint16_t mPort = 0;
  std::unique_ptr<HttpsServer> mServer;
  Answer mAnswer = Answer::kNormal;  // owner thread, with mMutex for the handler
  size_t mSizeLimit = 0;             // guarded by mMutex
  mutable std::mutex mMutex;
  mutable std::condition_variable mArrived;
  std::vector<CrashReport> mReports;  // guarded by mMutex
};

}  // namespace testbed
