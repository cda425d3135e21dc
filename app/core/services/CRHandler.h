#pragma once

#include <QString>

#include <optional>

namespace wrecklog {
class KVCrashController;
}

namespace velto {

// Fills the crash-report information that Wrecklog keeps for Wrecksend:
// product "<program> (Linux)", the build's version, the user name and a
// description of the machine. Main thread. Each operation works on the
// process's crash controller, or on the one given (tests).
class CRHandler {
 public:
  // The build's version text, e.g. "5.0.0".
  static QString VeltoVersion();
  // "<program name> (Linux)".
  static QString ProductName();

  // Product, version, "Undefined" as user name (stored), then the machine.
  static void InitUserValues();
  static void InitUserValues(wrecklog::KVCrashController& controller);
  // The user name is the logged-in user's network name, or "Undefined" when
  // nobody is logged in; stored at once when store is true.
  static void UpdateUserName(bool store, const std::optional<QString>& loggedInUserName);
  static void UpdateUserName(bool store, const std::optional<QString>& loggedInUserName,
                             wrecklog::KVCrashController& controller);
  static void AppendExtraData(const QString& text);
  // Appends the system information ("key:value\n" each) to the extra data.
  static void AddMachineStats(wrecklog::KVCrashController& controller);
};

}  // namespace velto
