// velto-demo: the testbed (service simulator, kamailio, prosody, STUN, the
// border test's SIPp and the relays, all on 127.0.0.1) and two facade peers,
// alice and bob, running the two-peer scenario; every line of each peer is
// printed as it arrives. At the end it says what each side's recording of
// the call heard of the other's tone.
// Meant to run inside scripts/ci-env (scripts/demo does that).
//
//   velto-demo <peer program> <logs folder>
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/HeardTone.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/Scenario.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velto-demo <velto-facade-peer> <logs folder>\n";
    return 2;
  }
  const std::string peerProgram = argv[1];
  const std::string logs = argv[2];
  ::mkdir(logs.c_str(), 0700);
  std::mutex printing;
  testbed::FacadeTestbed servers(logs);
  // Passwords and keys never reach the screen.
  auto masked = [&servers](std::string line) {
    for (const auto& secret : servers.secrets()) {
      for (size_t at; !secret.empty() && (at = line.find(secret)) != std::string::npos;) {
        line.replace(at, secret.size(), "******");
      }
    }
    return line;
  };
  auto print = [&](const std::string& line) {
    std::lock_guard lock(printing);
    std::cout << masked(line) << std::endl;
  };

  std::string error;
  print("starting the service simulator, kamailio, prosody, the STUN server, SIPp (border test) and the relays "
        "on 127.0.0.1 ...");
  if (!servers.start(error)) {
    print("the testbed did not start: " + error);
    print("logs are in " + logs);
    return 1;
  }

  const char* names[] = {"alice", "bob"};
  std::unique_ptr<testbed::PeerChild> peers[2];
  for (int i = 0; i < 2; ++i) {
    peers[i] = std::make_unique<testbed::PeerChild>();
    const std::string name = names[i];
    peers[i]->setEcho([&print, name](const std::string& line) { print("[" + name + "] " + line); });
    std::vector<std::string> args = {peerProgram};
    for (const auto& o : servers.peerOptions()) args.push_back(o);
    if (!peers[i]->start(args, logs + "/" + name + "-peer.log", true, servers.peerEnvironment(name))) {
      print("could not start " + peerProgram);
      return 1;
    }
  }

  // A phase whose command the facade does not offer yet is skipped and said
  // so; any other failure ends the demo.
  int failed = 0;
  std::string skipped;
  for (const auto& phase : testbed::callChatAndFileScenario(servers, logs)) {
    print("=== " + phase.name);
    for (const auto& step : phase.steps) {
      print("[" + std::string(names[step.peer]) + "] > " + step.command);
      auto answer = peers[step.peer]->command(step.command, 40000);
      if (answer && answer->rfind("OK ", 0) == 0) continue;
      if (answer && answer->size() > 16 && answer->compare(answer->size() - 16, 16, " unknown command") == 0) {
        print("=== skipped: the facade peer has no such command yet");
        skipped += (skipped.empty() ? "" : ", ") + phase.name;
        break;
      }
      print("step failed: " + std::string(names[step.peer]) + ": " + step.command);
      failed = 1;
      break;
    }
    if (failed) break;
  }
  for (auto& peer : peers) {
    peer->command("quit", 20000);
    peer->finish(20000);
  }
  servers.stop();

  bool tonesHeard = true;
  if (!failed) {
    print("=== what each side's recording of the call holds");
    const struct {
      const char* name;
      const char* other;
      double hz;
    } ears[] = {{"alice", "bob", testbed::kBobToneHz}, {"bob", "alice", testbed::kAliceToneHz}};
    for (const auto& ear : ears) {
      auto seconds = testbed::secondsOfTone(testbed::callRecording(logs, ear.name), ear.hz, error);
      char line[200];
      if (seconds) {
        std::snprintf(line, sizeof line, "%s heard %s's %.0f Hz tone for %.1f s", ear.name, ear.other, ear.hz,
                      *seconds);
      } else {
        std::snprintf(line, sizeof line, "%s's recording: %s", ear.name, error.c_str());
      }
      print(line);
      if (!seconds || *seconds < 1.0) tonesHeard = false;
    }
  }
  if (failed) {
    print("the demo stopped at a failed step.");
  } else if (!tonesHeard) {
    print("the demo ran to its end, but a tone did not come through.");
    failed = 1;
  } else {
    print("the demo ran to its end" +
          (skipped.empty() ? std::string(".") : " (skipped, not in the facade yet: " + skipped + ")."));
  }
  print("logs are in " + logs + " (kamailio.log, sipp-border.log, alice-peer.log and bob-peer.log; the calls "
        "as each side recorded them in alice-heard.wav and bob-heard.wav; the file alice sent and what bob received, " +
        testbed::kSentFileName + " and " + testbed::kReceivedFileName +
        "; each engine's debug log in alice/state/velto5/logs and bob/state/velto5/logs)");
  return failed;
}
