#include "app/core/calls/CallFailureReason.h"

#include <QRegularExpression>

namespace velto {

QString CallFailureReason::encryptionRequired() { return tr("The other side requires encrypted calls."); }

std::optional<QString> CallFailureReason::forResponse(int statusCode, const QString& text) {
  // Not acceptable media, here (488) or anywhere (606).
  if (statusCode != 488 && statusCode != 606) return std::nullopt;
  // A peer that names encryption says so outright. One that finds no audio
  // codec in our offer has thrown its plain-RTP stream away: the offer always
  // carries G.711, which every peer can take, so the profile was refused, not
  // the codecs.
  static const QRegularExpression kEncryption(
      QStringLiteral("\\b(srtp|savp|crypto|encrypt\\w*|secure)\\b|no audio codecs?\\b"),
      QRegularExpression::CaseInsensitiveOption);
  if (kEncryption.match(text).hasMatch()) return encryptionRequired();
  return std::nullopt;
}

}  // namespace velto
