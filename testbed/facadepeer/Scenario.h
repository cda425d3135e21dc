#pragma once

// The two-peer scenario the end-to-end test and the demo both run: log in,
// register, presence, a chat message, a call with a tone both ways, a small
// file, hang up, shut down. Each step is one command line for one peer.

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

// Files the peers make and send go into `folder`.
std::vector<ScenarioPhase> callChatAndFileScenario(const FacadeTestbed& testbed, const std::string& folder);

}  // namespace testbed
