#pragma once

// What a peer heard on a call: how long a tone was there in its recording of
// the call. The two-process test and the demo check each end heard the
// other's tone (each end's own tone is in its recording too: a file played
// into a call also plays locally).

#include <optional>
#include <string>

namespace testbed {

// Seconds of the WAV file's 100 ms stretches that are not near silence and
// where the tone at `hz` carries at least a quarter of the energy; nullopt
// with the reason in `error` when the file cannot be read. `stretches`, when
// given, receives one letter a stretch for a failure message: 'T' the tone,
// '.' near silence, 'x' something else.
std::optional<double> secondsOfTone(const std::string& wavPath, double hz, std::string& error,
                                    std::string* stretches = nullptr);

// The DTMF keys heard in the WAV file, in order (tests/support/DtmfDetector.h);
// nullopt with the reason in `error` when the file cannot be read.
std::optional<std::string> heardKeys(const std::string& wavPath, std::string& error);

}  // namespace testbed
