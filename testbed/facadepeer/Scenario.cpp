#include "testbed/facadepeer/Scenario.h"

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

std::vector<ScenarioPhase> callChatAndFileScenario(const FacadeTestbed& testbed, const std::string& folder) {
  const auto& alice = testbed.alice();
  const auto& bob = testbed.bob();
  const std::string aliceId = alice.user + "@" + testbed.realm();
  const std::string bobId = bob.user + "@" + testbed.realm();
  // Both peers live on 127.0.0.1: each gets ports of its own (audio and video
  // two apart, for their RTCP ports).
  auto ports = [] {
    const int sip = freePort();
    const int audio = 20000 + 4 * (sip % 2000);
    return std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 10);
  };
  const std::string registered = "wait KorvaneClientEventNotification event=5 userAgentId=0";
  const std::string chatOnline = "wait KorvaneClientEventNotification event=4";
  return {
      {"log in and register",
       {{0, "quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification"},
        {1, "quiet KorvaneAudioDeviceIntensityNotification KorvaneRenderFrameNotification"},
        {0, "login " + alice.user + " " + alice.password},
        {1, "login " + bob.user + " " + bob.password},
        {0, "start-sip " + ports()},
        {1, "start-sip " + ports()},
        {0, registered},
        {1, registered}}},
      {"presence and chat",
       {{0, "start-xmpp 1 \"at my desk\""},
        {1, "start-xmpp 1 \"\""},
        {0, chatOnline},
        {1, chatOnline},
        {1, "wait KorvaneBuddyListNotification userId=" + aliceId + " state=1"},
        {0, "message " + bobId + " \"hello bob\""},
        {1, "wait KorvaneInstantMessageNotification \"message=hello bob\""},
        {1, "message " + aliceId + " \"hello alice\""},
        {0, "wait KorvaneInstantMessageNotification \"message=hello alice\""}}},
      {"a call with a tone both ways",
       {{0, "make-tone " + folder + "/alice-tone.wav 440 3"},
        {1, "make-tone " + folder + "/bob-tone.wav 880 3"},
        {0, "call " + bob.user},
        {1, "wait KorvaneSessionStateNotification event=1 --save=callID:call"},
        {1, "answer $call"},
        {0, "wait KorvaneSessionStateNotification event=6 callID=$call"},
        {1, "wait KorvaneSessionStateNotification event=6 callID=$call"},
        {0, "play " + folder + "/alice-tone.wav $call"},
        {1, "play " + folder + "/bob-tone.wav $call"},
        {0, "hangup $call"},
        {0, "wait KorvaneSessionStateNotification event=7 callID=$call"},
        {1, "wait KorvaneSessionStateNotification event=7 callID=$call"}}},
      {"a small file",
       {{0, "make-file " + folder + "/note.txt 4096"},
        {0, "send-file " + bobId + " " + folder + "/note.txt"},
        {1, "wait KorvaneFileTransferNotification status=1 --save=tid"},
        {1, "accept-file $tid " + folder + "/received-note.txt"},
        {1, "wait KorvaneFileTransferNotification status=11"},
        {0, "wait KorvaneFileTransferNotification status=11"},
        {0, "same-file " + folder + "/note.txt " + folder + "/received-note.txt"}}},
      {"shut down",
       {{0, "shutdown"},
        {1, "shutdown"},
        {0, "wait KorvaneClientEventNotification event=6 userAgentId=0"},
        {1, "wait KorvaneClientEventNotification event=6 userAgentId=0"},
        {0, "wait KorvaneClientEventNotification event=3 userAgentId=0"},
        {1, "wait KorvaneClientEventNotification event=3 userAgentId=0"}}},
  };
}

}  // namespace testbed
