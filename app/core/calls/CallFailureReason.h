#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace velto {

// Why the other side refused a call, in the user's words, from the final
// response the engine reported (its status code, and its reason phrase with
// the Warning values after "; "). Nothing when a failed call says enough.
class CallFailureReason {
  Q_DECLARE_TR_FUNCTIONS(CallFailureReason)

 public:
  static std::optional<QString> forResponse(int statusCode, const QString& text);
  static QString encryptionRequired();
};

}  // namespace velto
