/*
 * Runs FileTransfers without a real engine. Tests push engine events in through handleEvent, and
 * the requests that result go through the RequestRunner to the fake facade, which records them. A
 * request may arrive only once events have been processed, so call waitCalls before reading its
 * arguments with lastArg.
 */
#pragma once

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include "app/core/transfers/FileTransfers.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace velto::transfertest {

// FileTransfers over the fake facade, rows made by feeding it engine events.
struct TransferFixture {
  // The preferences are set before FileTransfers is built, so it never sees them unset.
  TransferFixture() {
    prefs.setValue("kFileTransferDownloadPath", folder.path().toStdString());
    prefs.setValue("kFTAutoAcceptType", "2");
    transfers = std::make_unique<FileTransfers>(runner, settings, [](const QString&) { return false; });
  }
  FileTransferEvent event(korvane::KORV_FILETRANSFER_STATUS status, const QString& tid, const QString& jid = {}, const QString& name = {},
                          const QString& desc = {}) {
    FileTransferEvent e;
    e.status = status;
    e.transferId = tid;
    e.jid = jid;
    if (!name.isEmpty()) e.filename = name;
    e.description = desc;
    return e;
  }
  void offer(const QString& tid, const QString& name, const QString& jid = QStringLiteral("bob@example.org/pc")) {
    transfers->handleEvent(event(korvane::KORVFT_OFFER_RECEIVED, tid, jid, name));
  }
  // An empty string also means that no such call was recorded.
  std::string lastArg(const std::string& op, const std::string& key) {
    const auto args = fake->arguments(op);
    return args.empty() ? std::string() : args.back()[key].toString();
  }
  // The count is the total since the fixture was made, so a second request is awaited with 2.
  bool waitCalls(const std::string& op, int n) {
    return test::processEventsUntil([&] { return fake->calls(op) >= n; }, std::chrono::seconds(20));
  }

  QTemporaryDir folder;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  base::ManualClock clock;
  std::shared_ptr<test::FakeEngineFacade> fake = std::make_shared<test::FakeEngineFacade>();
  RequestRunner runner{fake, clock};
  // Declared last, so it is destroyed before the runner and settings it was given.
  std::unique_ptr<FileTransfers> transfers;
};

}  // namespace velto::transfertest
