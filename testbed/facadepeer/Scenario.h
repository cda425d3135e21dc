#pragma once

// The two-peer scenario the end-to-end test and the demo both run: log in,
// register, a web result, presence, a chat message, a small file, a call
// (held and resumed) with a tone both ways that each side records, hang up,
// sign out. Each step is one command line for one peer.

#include <string>
#include <vector>

namespace testbed {

class FacadeTestbed;

struct ScenarioStep {
  int peer;  // 0 alice, 1 bob
  std::string command;
};

// Steps that belong together (a later phase needs only the first one).
struct ScenarioPhase {
  std::string name;
  std::vector<ScenarioStep> steps;
};

// The tones each peer plays into the call: the other one's recording of the
// call must hold it (HeardTone.h).
inline constexpr double kAliceToneHz = 1000;
inline constexpr double kBobToneHz = 600;

// Where a peer ("alice", "bob") records the call, complete once the scenario's
// call phase ran.
inline std::string callRecording(const std::string& folder, const std::string& peerName) {
  return folder + "/" + peerName + "-heard.wav";
}

// The small file alice sends and the one bob keeps it in, in the folder.
inline constexpr char kSentFileName[] = "alice-note.txt";
inline constexpr char kReceivedFileName[] = "bob-got-note.txt";

// Files the peers make and send go into `folder`.
std::vector<ScenarioPhase> callChatAndFileScenario(const FacadeTestbed& testbed, const std::string& folder);

}  // namespace testbed
