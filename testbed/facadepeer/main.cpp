// velto-facade-peer: one facade driven by command lines on stdin (see
// FacadePeer::kHelp), every notification printed as it arrives.
//
//   velto-facade-peer [--provisioning host:port] [--ca file.pem] [--reachability host]
//                     [--microphone device] [--speaker device] < script
//
// The options are deployment settings of the engine (where the provisioning
// service is, which CA it is checked against, which host tells the network is
// up: the facade's setServiceHost) and the sound devices the desktop would
// give it (a mediakit device name: "file:<path.wav>", "null:" or a PulseAudio
// name), so a peer under test hears into a file; everything else goes
// through the facade.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "engine/media/MediaKitVoice.h"
#include "testbed/facadepeer/FacadePeer.h"

int main(int argc, char** argv) {
  std::string microphone, speaker;
  std::optional<std::string> provisioning, ca, reachability;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::cout << "usage: velto-facade-peer [--provisioning host:port] [--ca file] [--reachability host]\n"
                   "                         [--microphone device] [--speaker device]\n"
                << testbed::FacadePeer::kHelp;
      return 0;
    }
    if (i + 1 >= argc) {
      std::cerr << "velto-facade-peer: " << option << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--provisioning") {
      provisioning = value;
    } else if (option == "--ca") {
      ca = value;
    } else if (option == "--reachability") {
      reachability = value;
    } else if (option == "--microphone") {
      microphone = value;
    } else if (option == "--speaker") {
      speaker = value;
    } else {
      std::cerr << "velto-facade-peer: unknown option " << option << "\n";
      return 2;
    }
  }
  korvane::Korvane::setServiceHost(provisioning, ca, reachability);
  testbed::FacadePeer peer(std::cout);
  // The facade's engine has started the process's voice kit: the devices go
  // there, as the desktop's defaults would.
  if (!microphone.empty() || !speaker.empty()) {
    if (korvane::MediaKitVoice::processKit().SetSoundDevicesByName(microphone.c_str(), speaker.c_str()) != 0) {
      std::cerr << "velto-facade-peer: cannot use the sound devices " << microphone << " and " << speaker << "\n";
      return 2;
    }
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!peer.runLine(line)) break;
  }
  return 0;
}
