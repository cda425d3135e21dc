#pragma once

#include "app/core/lifecycle/AppRequests.h"

namespace velto {

class RequestRunner;

// The controller's requests on the request runner: the launch settings as
// commands on the preferences lane, where the camera's later settings go
// after them; the advisory as a command on the pool. Main thread.
class SessionAppRequests : public AppRequests {
 public:
  explicit SessionAppRequests(RequestRunner& runner) : mRunner(runner) {}

  void setChatCAFile(const QString& caFile, QObject* receiver, Done done) override;
  void forceUseZavZur(unsigned userAgentId) override;
  void forceSymmNatType(unsigned userAgentId) override;
  void setVideoSize(QSize size) override;
  void fetchAdvisory(const QString& version, QObject* receiver,
                     std::function<void(const UpdateAdvisory&)> done) override;

 private:
  RequestRunner& mRunner;
};

}  // namespace velto
