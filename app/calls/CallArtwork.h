#pragma once

namespace velto {

// The call windows' images ("pause-normal", "mute-active", "record-active",
// "net-quality-bars-0".."-4", "toll-call", "call-lock"), painted by code.
void registerCallArtwork();

}  // namespace velto
