#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

namespace velto {

// The update advisory's answer.
struct UpdateAdvisory {
  bool success = false;
  QString error;
  int code = 0;
  QString availableVersion;
  QString downloadUrl;
  QString releaseNotesUrl;
};

// What the application controller asks of the engine: the launch-time engine
// settings and the update advisory. The program's implementation runs each
// on the request runner (the settings one at a time on the engine settings'
// lane, in the order asked, queued at launch ahead of any login); tests give
// a fake that records them. Answers come on the main thread while `receiver`
// lives. Main thread.
class AppRequests {
 public:
  using Done = std::function<void(bool success, const QString& error)>;

  virtual ~AppRequests() = default;

  // The CA the chat stream's TLS trusts instead of the system's store; a
  // file that is not there is refused before the engine sees it.
  virtual void setChatCAFile(const QString& caFile, QObject* receiver, Done done) = 0;
  // Relayed media and SIP, the symmetric NAT type (process-wide in the engine).
  virtual void forceUseZavZur(unsigned userAgentId) = 0;
  virtual void forceSymmNatType(unsigned userAgentId) = 0;
  virtual void setVideoSize(QSize size) = 0;
  virtual void fetchAdvisory(const QString& version, QObject* receiver,
                             std::function<void(const UpdateAdvisory&)> done) = 0;

 protected:
  AppRequests() = default;
  AppRequests(const AppRequests&) = default;
  AppRequests& operator=(const AppRequests&) = default;
};

}  // namespace velto
