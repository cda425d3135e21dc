// The quality indicators' bars and tooltips at their thresholds, and the
// refusals that tell the user why a call failed.
#include <gtest/gtest.h>

#include "app/core/calls/CallFailureReason.h"
#include "app/core/calls/NetworkQualityLevel.h"

namespace velto {
namespace {

TEST(NetworkQualityTexts, OwnAndPeerIndicatorsAtTheirThresholds) {
  const struct {
    // No value means not connected and shows no bars, unlike a quality of 0, which still shows
    // one.
    std::optional<long> quality;
    // Bars drop below 75, 50 and 25, so the table takes the values on both sides of each limit.
    // Bars say more than the rating: 49 gives two and 24 gives one, yet both read "Poor".
    int bars;
    const char* ownToolTip;
  } cases[] = {
      {std::nullopt, 0, "Network Quality: Not connected"},
      {100, 4, "Network Quality: Excellent"},
      {75, 4, "Network Quality: Excellent"},
      {74, 3, "Network Quality: Good"},
      {50, 3, "Network Quality: Good"},
      {49, 2, "Network Quality: Poor"},
      {25, 2, "Network Quality: Poor"},
      {24, 1, "Network Quality: Poor"},
      {0, 1, "Network Quality: Poor"},
      {-1, 1, "Network Quality: Poor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownToolTip);
    const NetworkQualityLevel own = NetworkQualityTexts::own(c.quality);
    EXPECT_EQ(own.bars, c.bars);
    EXPECT_EQ(own.toolTip, QString::fromLatin1(c.ownToolTip));
  }
  // The peer's: its rating, then the transport on a line of its own.
  EXPECT_EQ(NetworkQualityTexts::peer(50, true).toolTip, QStringLiteral("Peer Network Quality: Good\nTransport: UDP"));
  // The second argument selects the transport named in the tooltip: true is UDP, false is TCP.
  EXPECT_EQ(NetworkQualityTexts::peer(75, false).toolTip,
            QStringLiteral("Peer Network Quality: Excellent\nTransport: TCP"));
  EXPECT_EQ(NetworkQualityTexts::peer(25, true).bars, 2);
  EXPECT_EQ(NetworkQualityTexts::peer(0, true).bars, 1);
  // The rating is the bare word, without the tooltip's prefix or transport line.
  EXPECT_EQ(NetworkQualityTexts::peer(0, true).rating, QStringLiteral("Poor"));
}

TEST(CallFailureReason, OnlyARefusedUnencryptedOfferIsExplained) {
  const struct {
    int code;
    // Code and text must both fit: 488 with a bare "Not Acceptable Here" explains nothing, nor
    // does 486 with "No audio codecs". Letter case is ignored, and the telling words may sit in a
    // warning after the reason phrase.
    const char* text;
    bool encryption;
  } cases[] = {
      {488, "No audio codecs", true},
      {488, "no audio codec", true},
      {606, "Not Acceptable; 305 peer \"SRTP is mandatory\"", true},
      {488, "Not Acceptable Here; 399 host \"RTP/SAVP only\"", true},
      {488, "Encryption required", true},
      {488, "Not Acceptable Here", false},
      {486, "No audio codecs", false},  // only a media refusal says it
      {603, "Decline", false},
      {404, "Not Found", false},
      {488, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.text);
    // The optional is spelled out because a QString and std::nullopt share no common type for the
    // conditional.
    EXPECT_EQ(CallFailureReason::forResponse(c.code, QString::fromLatin1(c.text)),
              c.encryption ? std::optional<QString>(CallFailureReason::encryptionRequired()) : std::nullopt);
  }
}

}  // namespace
}  // namespace velto
