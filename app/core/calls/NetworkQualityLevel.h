#pragma once

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace velto {

// What a network-quality indicator shows: the image "net-quality-bars-<bars>"
// and its tooltip. The engine's numbers are percentages: its own quality is
// (connection type + 1) x 25, the peer's 75, 50, 25 or 0.
struct NetworkQualityLevel {
  int bars = 0;      // 0 (not connected) to 4
  QString rating;    // "Excellent", "Good", "Poor" (translated); empty when not connected
  QString toolTip;

  bool operator==(const NetworkQualityLevel&) const = default;
};

class NetworkQualityTexts {
  Q_DECLARE_TR_FUNCTIONS(NetworkQualityTexts)

 public:
  // 75 and above: four bars; 50-74 three; 25-49 two; below 25 one.
  static int barsForQuality(long quality);
  // The own indicator; nothing (the engine refused, or not logged in) is
  // "Network Quality: Not connected" with no bars.
  static NetworkQualityLevel own(std::optional<long> quality);
  // The peer's indicator, with the transport of its media on the second line.
  static NetworkQualityLevel peer(long quality, bool transportIsUdp);
};

}  // namespace velto
