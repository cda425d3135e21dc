/*
 * Each method captures its arguments by value in a job that is run later against the EngineFacade,
 * and a second lambda receives the job's RequestResult. setChatCAFile and fetchAdvisory pass that
 * result on to their caller. The two forced settings and the video size have no receiver and an
 * empty completion, so a refusal of a forced setting shows only in the log.
 */
#include "app/core/lifecycle/SessionAppRequests.h"

#include <QFileInfo>

#include <memory>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/bridge/RequestRunner.h"

namespace velto {

namespace {

// A setting whose refusal only the log hears of.
RequestResult loggedSetting(const EngineReply& reply, const QString& what) {
  if (!reply.success) CLogger::Log(QStringLiteral("%1 failed: %2").arg(what, reply.error));
  return RequestResult::from(reply);
}

}  // namespace

void SessionAppRequests::setChatCAFile(const QString& caFile, QObject* receiver, Done done) {
  // A missing file would only show as a failed chat login later.
  const QFileInfo file(caFile);
  // An empty path, a directory and a file without read permission all end here, before the engine
  // is asked.
  if (!file.isFile() || !file.isReadable()) {
    // Answered later, as every request is.
    QMetaObject::invokeMethod(
        receiver ? receiver : &mRunner,
        [held = QPointer<QObject>(receiver), hadReceiver = receiver != nullptr, done = std::move(done)] {
          // A null QPointer alone could mean either that no receiver was given or that it has been
          // destroyed since. hadReceiver separates the two: without a receiver the answer is still
          // delivered, with a destroyed one it is dropped.
          if ((hadReceiver && !held) || !done) return;
          done(false, QStringLiteral("no readable file there"));
        },
        Qt::QueuedConnection);
    return;
  }
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, receiver,
      [caFile](EngineFacade& facade) {
        return RequestResult::from(facade.setPropertyValue(QStringLiteral("xmpp::security::tls_ca_file"), caFile));
      },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success, r.error);
      });
}

// The flag is fixed at true, so this can switch the forcing on for a user agent but not off again.
void SessionAppRequests::forceUseZavZur(unsigned userAgentId) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, nullptr,
      [userAgentId](EngineFacade& facade) {
        return loggedSetting(facade.setForceUseZavZur(true, userAgentId), QStringLiteral("forced relay"));
      },
      [](const RequestResult&) {});
}

void SessionAppRequests::forceSymmNatType(unsigned userAgentId) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, nullptr,
      [userAgentId](EngineFacade& facade) {
        return loggedSetting(facade.setForceSymmNatType(true, userAgentId), QStringLiteral("forced symmetric NAT"));
      },
      [](const RequestResult&) {});
}

void SessionAppRequests::setVideoSize(QSize size) {
  mRunner.runCommand(
      RequestRunner::Lane::Preferences, nullptr,
      [size](EngineFacade& facade) {
        facade.setVideoSize(size.width(), size.height());
        // The facade call's outcome is not looked at, so success is filled in by hand and means
        // only that the call was made.
        RequestResult r;
        r.success = true;
        return r;
      },
      [](const RequestResult&) {});
}

void SessionAppRequests::fetchAdvisory(const QString& version, QObject* receiver,
                                       std::function<void(const UpdateAdvisory&)> done) {
  // The advisory's fields have no place in the RequestResult, so the job writes them to this
  // shared object and the completion reads them afterwards. Shared ownership keeps it alive until
  // both lambdas are gone.
  auto answer = std::make_shared<EngineUpdateAdvisory>();
  mRunner.runCommand(
      RequestRunner::Lane::Pool, receiver,
      [version, answer](EngineFacade& facade) {
        return RequestResult::from(facade.getUpdateAdvisory(version, *answer));
      },
      [answer, done = std::move(done)](const RequestResult& result) {
        // The fields are copied whether or not the lookup succeeded, so a reader has to check
        // success before relying on them.
        UpdateAdvisory advisory;
        advisory.success = result.success;
        advisory.error = result.error;
        advisory.code = answer->code;
        advisory.availableVersion = answer->availableVersion;
        advisory.downloadUrl = answer->downloadUrl;
        advisory.releaseNotesUrl = answer->releaseNotesUrl;
        done(advisory);
      });
}

}  // namespace velto
