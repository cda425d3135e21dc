/*
 * Runs an HTTPS endpoint that records posted crash reports and can be told to answer badly. start
 * makes a CA and a server identity, writes the CA file and calls listen, whose handler checks
 * path, method and size, parses the form and stores the report under mMutex. setAnswer may close
 * the listener and open it again with the same identity. Stored reports survive that, so
 * waitForReports counts over the object's whole life.
 */
#include "testbed/crash/CrashServer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testbed/certs/TestCertificates.h"
#include "testbed/service/HttpsServer.h"

namespace testbed {

std::vector<std::string> CrashReport::fieldNames() const {
  std::vector<std::string> names;
  if (parts) {
    for (const FormPart& p : *parts) names.push_back(p.name);
  }
  return names;
}

// The first part of that name wins. The pointer goes into this report's own parts, so keep the
// copy got from reports() in a variable while using it.
const FormPart* CrashReport::part(const std::string& name) const {
  if (!parts) return nullptr;
  for (const FormPart& p : *parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

CrashServer::CrashServer() = default;

CrashServer::~CrashServer() {
  // mMutex, mArrived and mReports are declared after mServer and so destroyed before it; without
  // this stop the server would outlive what its handler uses.
  stop();
  if (!mTempDir.empty()) {
    std::error_code ec;
    // Only a folder made by start is removed, never a caller's caFile; the error_code form keeps a
    // failed removal from throwing out of the destructor.
    std::filesystem::remove_all(mTempDir, ec);
  }
}

bool CrashServer::start(uint16_t port, std::string& error, const std::string& caFile) {
  try {
    TestCertificateAuthority ca("Velto Crash Test CA");
    const KeyAndCertificate identity = ca.issueServerCertificate({"127.0.0.1", "localhost"});
    mCertificatePem = identity.certificatePem;
    mKeyPem = identity.privateKeyPem;
    if (caFile.empty()) {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/velto-crash.XXXXXX";
      if (!::mkdtemp(pattern.data())) {
        error = "cannot make a temporary folder";
        return false;
      }
      mTempDir = pattern;
      mCaFile = mTempDir + "/ca.pem";
    } else {
      mCaFile = caFile;
    }
    if (!TestCertificateAuthority::writeFile(mCaFile, ca.certificatePem())) {
      error = "cannot write " + mCaFile;
      return false;
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  mPort = port;
  return listen(error);
}

bool CrashServer::listen(std::string& error) {
  auto handler = [this](const HttpRequest& request) {
    HttpReply reply;
    if (request.path != kPath) {
      reply.status = 404;
      reply.body = "not found";
      return reply;
    }
    if (request.method != "POST") {
      reply.status = 405;
      reply.body = "POST only";
      return reply;
    }
    {
      std::lock_guard lock(mMutex);
      // A body of exactly the limit passes: with 1000 set, 1000 bytes are recorded and 1001 get
      // 413.
      if (mSizeLimit != 0 && request.body.size() > mSizeLimit) {
        reply.status = 413;
        reply.body = "Payload Too Large";
        return reply;
      }
    }
    CrashReport report;
    auto type = request.headers.find("content-type");
    if (type != request.headers.end()) report.contentType = type->second;
    report.body = request.body;
    if (auto boundary = multipartBoundary(report.contentType)) {
      report.parts = parseMultipartForm(report.body, *boundary);
    }
    std::lock_guard lock(mMutex);
    mReports.push_back(std::move(report));
    mArrived.notify_all();
    reply.body = mAnswer == Answer::kEmpty ? "" : "OK";
    return reply;
  };
  mServer = std::make_unique<HttpsServer>(KeyAndCertificate{mCertificatePem, mKeyPem}, handler);
  if (!mServer->start(mPort, error)) return false;
  // Port 0 becomes the real port here, so baseUrl is right and a later listen reopens the same
  // one.
  mPort = mServer->port();
  std::lock_guard lock(mMutex);
  mServer->setStalled(mAnswer == Answer::kStall);
  return true;
}

void CrashServer::stop() {
  if (mServer) mServer->stop();
  mServer.reset();
}

bool CrashServer::setAnswer(Answer answer) {
  {
    std::lock_guard lock(mMutex);
    mAnswer = answer;
  }
  if (answer == Answer::kRefuse) {
    // Called with mMutex released, because a handler still running needs it to finish.
    stop();
    return true;
  }
  if (!mServer) {
    std::string error;
    return listen(error);
  }
  mServer->setStalled(answer == Answer::kStall);
  return true;
}

void CrashServer::setSizeLimit(size_t bytes) {
  std::lock_guard lock(mMutex);
  mSizeLimit = bytes;
}

std::vector<CrashReport> CrashServer::reports() const {
  std::lock_guard lock(mMutex);
  return mReports;
}

bool CrashServer::waitForReports(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mMutex);
  return mArrived.wait_for(lock, timeout, [&] { return mReports.size() >= count; });
}

}  // namespace testbed
