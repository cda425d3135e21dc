/*
 * Turns a quality percentage into a bar count, a translated rating and a tooltip, for the user's
 * own side or the peer's.
 */
#include "app/core/calls/NetworkQualityLevel.h"

namespace velto {

namespace {

QString ratingForBars(int bars) {
  if (bars >= 4) return NetworkQualityTexts::tr("Excellent");
  if (bars == 3) return NetworkQualityTexts::tr("Good");
  // One and two bars share this rating, so 10 and 30 differ only in the image.
  return NetworkQualityTexts::tr("Poor");
}

}  // namespace

int NetworkQualityTexts::barsForQuality(long quality) {
  if (quality >= 75) return 4;
  if (quality >= 50) return 3;
  if (quality >= 25) return 2;
  return 1;
}

NetworkQualityLevel NetworkQualityTexts::own(std::optional<long> quality) {
  // Only a missing value gives zero bars; a reported 0 still gives one bar and "Poor".
  if (!quality) return {0, QString(), tr("Network Quality: Not connected")};
  const int bars = barsForQuality(*quality);
  const QString rating = ratingForBars(bars);
  return {bars, rating, tr("Network Quality: %1").arg(rating)};
}

NetworkQualityLevel NetworkQualityTexts::peer(long quality, bool transportIsUdp) {
  const int bars = barsForQuality(quality);
  const QString rating = ratingForBars(bars);
  return {bars, rating,
          QStringLiteral("%1%2\n%3").arg(tr("Peer Network Quality: "), rating,
                                         transportIsUdp ? tr("Transport: UDP") : tr("Transport: TCP"))};
}

}  // namespace velto
