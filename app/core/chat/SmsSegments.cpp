/*
 * Computes segments, the typing counter and the cost from one rounding rule in segmentsFor, then
 * checks a cost against the balance text.
 */
#include "app/core/chat/SmsSegments.h"

#include <QCoreApplication>

#include <cmath>

namespace velto::smssegments {

// Adding 159 rounds up: 160 gives 319 / 160 = 1, 161 gives 320 / 160 = 2.
int segmentsFor(int length) { return length <= 0 ? 0 : (length + kSegmentLength - 1) / kSegmentLength; }

Counter counterFor(int length) {
  // An empty text costs 0 segments but is typed into the first; for 161 the counter is 2 with 320
  // - 161 = 159 left.
  const int segments = std::max(1, segmentsFor(length));
  return Counter{segments, segments * kSegmentLength - std::max(0, length)};
}

QString counterText(int length) {
  const Counter c = counterFor(length);
  return QCoreApplication::translate("SMSChatObject", "SMS #%1: %2 characters left").arg(c.segment).arg(c.left);
}

double creditNeeded(int length, const QList<double>& prices) {
  const int segments = segmentsFor(length);
  double total = 0.0;
  for (double price : prices) total += segments * price;
  return total;
}

bool coveredBy(double needed, const std::optional<QString>& balance) {
  if (!std::isfinite(needed) || needed < 0 || !balance) return false;
  // "$12.50 USD" loses its sign, then the part after the space; a minus stays, so a debt is not
  // read as credit.
  QString text = balance->trimmed();
  // The service may put a currency sign in front.
  while (!text.isEmpty() && !text.front().isDigit() && text.front() != QLatin1Char('-')) text.remove(0, 1);
  bool ok = false;
  const double value = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
  // A cent's rounding is no shortfall: 0.05 + 0.10 + ... in binary.
  return ok && std::isfinite(value) && needed <= value + 1e-9;
}

QString serviceNumber(const QString& number) {
  QString digits;
  for (const QChar c : number)
    if (c >= u'0' && c <= u'9') digits += c;
  return digits;
}

}  // namespace velto::smssegments
