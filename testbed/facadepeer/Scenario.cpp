#include "testbed/facadepeer/Scenario.h"

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"

namespace testbed {

std::vector<ScenarioPhase> callChatAndFileScenario(const FacadeTestbed& testbed, const std::string& folder) {
  const auto& alice = testbed.alice();
  const auto& bob = testbed.bob();
  const std::string aliceId = alice.user + "@" + testbed.realm();
  const std::string bobId = bob.user + "@" + testbed.realm();
  // Bob's SIP address as alice's roster gives it: at the SIP realm, not the chat domain.
  const std::string bobSip = bob.user + "@" + testbed.sipRealm();
  // Both peers live on 127.0.0.1: each gets ports of its own (audio and video
  // two apart, for their RTCP ports).
  auto ports = [] {
    const int sip = freePort();
    const int audio = 20000 + 4 * (sip % 2000);
    return std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 10);
  };
  auto both = [](const std::string& command) { return std::vector<ScenarioStep>{{0, command}, {1, command}}; };
  auto append = [](std::vector<ScenarioStep>& steps, const std::vector<ScenarioStep>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
  };
  const std::string session = "wait KorvaneSessionStateNotification ";
  const std::string buddy = "wait KorvaneBuddyListNotification ";

  ScenarioPhase login{"log in and register", both("quiet KorvaneAudioDeviceIntensityNotification "
                                                  "KorvaneRenderFrameNotification")};
  for (const auto& [key, value] : testbed.peerProperties()) append(login.steps, both("set-property " + key + " " + value));
  append(login.steps, {{0, "login " + alice.user + " " + alice.password},
                       {1, "login " + bob.user + " " + bob.password},
                       // A web result: the balance dictionary with the service's status.
                       {0, "balance"},
                       {0, "start-sip " + ports()},
                       {1, "start-sip " + ports()}});
  append(login.steps, both("wait KorvaneNetworkEventNotification event=1"));  // NAT discovery: an open path
  append(login.steps, both("wait KorvaneClientEventNotification event=5 userAgentId=0"));

  ScenarioPhase presence{"presence", {{0, "start-xmpp 1 \"at my desk\""}, {1, "start-xmpp 1"}}};
  append(presence.steps, both("wait KorvaneClientEventNotification event=4"));
  append(presence.steps,
         {// Alice asks to see bob; bob's engine leaves the request to him, and he
          // asks back in answer, which alice's engine approves on its own.
          {0, "add-contact " + bobId},
          {1, buddy + "userId=" + aliceId + " state=11"},
          {1, "add-contact " + aliceId + " --in-response"},
          {0, buddy + "userId=" + bobId + " state=1"},
          {0, "wait KorvaneRosterNotification contactList.0.jabber_id=" + bobId + " contactList.0.sip_uri=" + bobSip +
                  " --save=contactList.0.sip_uri:bobSip"},
          {1, buddy + "userId=" + aliceId + " state=1 \"statusNote=at my desk\""},
          {0, "presence 3 \"out to lunch\""},
          {1, buddy + "userId=" + aliceId + " state=3 \"statusNote=out to lunch\""}});

  ScenarioPhase chat{"chat",
                     {{0, "message " + bobId + " \"hello bob\""},
                      {1, "wait KorvaneInstantMessageNotification type=1 \"message=hello bob\""},
                      {1, "message " + aliceId + " \"hello alice\""},
                      {0, "wait KorvaneInstantMessageNotification type=1 \"message=hello alice\""}}};

  // Both peers share one loopback and the file-transfer port is fixed, so
  // only alice listens on it; offers go through the chat server's proxy.
  const std::string sent = folder + "/" + kSentFileName, got = folder + "/" + kReceivedFileName;
  const std::string transfer = "wait KorvaneFileTransferNotification ";
  ScenarioPhase file{"a small file, then one declined",
                     {{0, "init-files"},
                      {1, "init-files"},
                      {0, "start-files"},
                      // The proxy's address comes back from the chat server
                      // after a moment, with nothing to tell it has.
                      {0, "pause 1000"},
                      {0, "make-file " + sent + " 3000"},
                      {0, "send-file " + bobId + " " + sent + " \"a small note\""},
                      {0, transfer + "status=0 tid=$file"},
                      {1, transfer + "status=1 filename=" + kSentFileName + " --save=tid:file"},
                      {1, "accept-file $file " + got},
                      {1, transfer + "status=11 tid=$file --timeout=30000"},
                      {0, transfer + "status=11 tid=$file --timeout=30000"},
                      {1, "same-file " + sent + " " + got},
                      // A second offer, which bob declines.
                      {0, "send-file " + bobId + " " + sent + " \"once more\""},
                      {1, transfer + "status=1 \"desc=once more\" --save=tid:file"},
                      {1, "reject-file $file"},
                      {1, transfer + "status=4 tid=$file"},
                      {0, transfer + "status=4 tid=$file"}}};

  const std::string aliceTone = folder + "/alice-tone.wav", bobTone = folder + "/bob-tone.wav";
  // Hold and resume come first: the tones and the recordings of what each
  // side heard are then of the call as it runs.
  ScenarioPhase call{"a call, held and resumed, with a tone both ways",
                     {{0, "make-tone " + aliceTone + " " + std::to_string(static_cast<int>(kAliceToneHz)) + " 6"},
                      {1, "make-tone " + bobTone + " " + std::to_string(static_cast<int>(kBobToneHz)) + " 6"},
                      {0, "call $bobSip \"tone test\""},
                      {1, session + "event=1 --save=callID:call"},
                      {1, "answer $call"},
                      {0, session + "event=6 callID=$call"},
                      {1, session + "event=6 callID=$call"},
                      {0, "hold on"},
                      {0, session + "event=23 callID=$call"},
                      {1, session + "event=8 callID=$call"},
                      {1, session + "event=9 callID=$call"},
                      // Bob's answer is on its way; a resume before it arrives
                      // would not reach him.
                      {0, "pause 500"},
                      {0, "hold off"},
                      {0, session + "event=24 callID=$call"},
                      {1, session + "event=8 callID=$call"},
                      {1, session + "event=9 callID=$call"},
                      {0, "record " + callRecording(folder, "alice")},
                      {1, "record " + callRecording(folder, "bob")},
                      {0, "play " + aliceTone},
                      {1, "play " + bobTone},
                      // Each side's packets arrive; then the tones run a while,
                      // long enough that a slow start after the resume on a
                      // busy machine still leaves seconds of each tone.
                      {0, session + "event=35 callID=$call"},
                      {1, session + "event=35 callID=$call"},
                      {0, "pause 4000"},
                      {0, "stop-recording"},
                      {1, "stop-recording"},
                      {0, "hangup $call"},
                      {0, session + "event=7 callID=$call"},
                      {1, session + "event=7 callID=$call"}}};

  ScenarioPhase shutdown{"sign out", {{0, "stop-files"}}};
  append(shutdown.steps, both("stop-xmpp"));
  append(shutdown.steps, both("wait KorvaneClientEventNotification event=11"));
  append(shutdown.steps, both("shutdown"));
  append(shutdown.steps, both("wait KorvaneClientEventNotification event=6 userAgentId=0"));
  append(shutdown.steps, both("wait KorvaneClientEventNotification event=3 userAgentId=0"));

  return {login, presence, chat, file, call, shutdown};
}

}  // namespace testbed
