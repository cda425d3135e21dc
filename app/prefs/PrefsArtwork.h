#pragma once

namespace velto {

// The pane images ("GeneralPrefsPane", "AccountsPrefsPane",
// "StatusPrefsPane", "AdvancedPrefsPane", "DialingPrefsPane",
// "TransfersPrefsPane", 32 x 32 points) and the two presence dots of the
// status list, painted by code into Artwork::shared(). Idempotent; main thread.
void registerPrefsArtwork();

}  // namespace velto
