/*
 * Hands the crash controller the facts a crash report should carry. InitUserValues sets product,
 * version and a placeholder user name, then adds the machine description; UpdateUserName replaces
 * the name later. The overloads without a controller use the shared one.
 */
#include "app/core/services/CRHandler.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "app/core/services/CommonUtils.h"
#include "crash/wrecklog/KVCrashController.h"

#ifndef VELTO_VERSION
#error "VELTO_VERSION names the build's version"
#endif

namespace velto {

QString CRHandler::VeltoVersion() { return QStringLiteral(VELTO_VERSION); }

QString CRHandler::ProductName() {
  QString program = QCoreApplication::applicationName();
  if (program.isEmpty()) program = QStringLiteral("Velto5");
  return QStringLiteral("%1 (Linux)").arg(program);
}

void CRHandler::InitUserValues() { InitUserValues(wrecklog::KVCrashController::sharedCrashController()); }

void CRHandler::InitUserValues(wrecklog::KVCrashController& controller) {
  controller.SetProductName(ProductName().toStdString());
  controller.SetVeltoVersion(VeltoVersion().toStdString());
  // Passing false sets the name without calling FlushUserInfoDict.
  UpdateUserName(false, std::nullopt, controller);
  AddMachineStats(controller);
}

void CRHandler::UpdateUserName(bool store, const std::optional<QString>& loggedInUserName) {
  UpdateUserName(store, loggedInUserName, wrecklog::KVCrashController::sharedCrashController());
}

void CRHandler::UpdateUserName(bool store, const std::optional<QString>& loggedInUserName,
                               wrecklog::KVCrashController& controller) {
  // An absent and an empty name both become "Undefined", so passing std::nullopt at logout clears
  // the former user.
  const QString name =
      loggedInUserName && !loggedInUserName->isEmpty() ? *loggedInUserName : QStringLiteral("Undefined");
  controller.SetUserName(name.toStdString());
  // The flush comes after SetUserName, so that it works with the new name.
  if (store) controller.FlushUserInfoDict();
}

void CRHandler::AppendExtraData(const QString& text) {
  wrecklog::KVCrashController::sharedCrashController().AppendExtraData(text.toStdString());
}

void CRHandler::AddMachineStats(wrecklog::KVCrashController& controller) {
  const CommonUtils::Entries info = CommonUtils::GetSystemInformation();
  // With nothing known of the machine, the extra data is left alone. Otherwise each entry becomes
  // a line of its own, such as "RamMB:16384".
  if (info.empty()) return;
  controller.AppendExtraData(
      CommonUtils::NSDictToNSString(info, QStringLiteral(":"), QStringLiteral("\n")).toStdString());
}

}  // namespace velto
