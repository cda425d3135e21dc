// Facade peers as separate processes, each speaking only the facade, against
// the service simulator, kamailio, prosody, the STUN server, the border test's
// SIPp and the relays on loopback: observed only through notifications and
// results, as the application will.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testbed/facadepeer/PortRun.h"
#include "engine/facade/Korvane.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/HeardTone.h"
#include "testbed/facadepeer/PeerChild.h"
#include "testbed/facadepeer/Scenario.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane {
namespace {

using testbed::FacadeTestbed;
using testbed::PeerChild;

class FacadePeers : public ::testing::Test {
 protected:
  // Starts the servers; skips when one is not installed.
  void startTestbed() {
    if (!FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
    if (!FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
    if (!FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
    testbed = std::make_unique<FacadeTestbed>(dir.path());
    std::string error;
    ASSERT_TRUE(testbed->start(error)) << error;
  }
  // A peer process, pointed at the testbed when there is one.
  // `options` come after the testbed's (a later one wins).
  std::unique_ptr<PeerChild> startPeer(const std::string& name, const std::vector<std::string>& options = {}) {
    auto peer = std::make_unique<PeerChild>();
    std::vector<std::string> argv = {VELTO_FACADE_PEER};
    std::vector<std::string> environment;
    if (testbed) {
      for (const auto& o : testbed->peerOptions()) argv.push_back(o);
      environment = testbed->peerEnvironment(name);
    }
    argv.insert(argv.end(), options.begin(), options.end());
    EXPECT_TRUE(peer->start(argv, logOf(name), true, environment));
    return peer;
  }
  std::string logOf(const std::string& name) const { return dir.path() + "/" + name + ".log"; }
  std::string why(const PeerChild& peer, const std::string& name) const {
    return peer.transcript() + "--- " + name + " stderr\n" + readAll(logOf(name)) +
           (testbed ? testbed->logs() : std::string());
  }
  // One command on a named peer, which must answer OK; the answer.
  std::string runOk(PeerChild& c, const std::string& name, const std::string& command) const {
    const auto answer = c.command(command, 60000);
    EXPECT_EQ(answer.value_or("").rfind("OK ", 0), 0u) << name << ": " << command << "\n" << why(c, name);
    return answer.value_or("");
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  TempFolder dir;
  std::unique_ptr<FacadeTestbed> testbed;
};

// The peer's own language: answers, failures, waits with deadlines.
TEST_F(FacadePeers, PeerAnswersEveryCommand) {
  auto peer = startPeer("plain");
  EXPECT_EQ(peer->command("version"), "OK version 2.0.02") << peer->transcript();
  EXPECT_EQ(peer->command("set-property facade::peer::k \"two words\""), "OK set-property");
  EXPECT_EQ(peer->command("get-property facade::peer::k"), "OK get-property two words");
  EXPECT_EQ(peer->command("get-property facade::peer::absent"), "ERR get-property property not found");
  EXPECT_EQ(peer->command("nonsense"), "ERR nonsense unknown command");
  EXPECT_EQ(peer->command("quiet KorvaneRenderFrameNotification"), "OK quiet");
  EXPECT_EQ(peer->command("set who bob"), "OK set");
  EXPECT_EQ(peer->command("set-property facade::peer::who $who"), "OK set-property");
  EXPECT_EQ(peer->command("get-property facade::peer::who"), "OK get-property bob");
  EXPECT_EQ(peer->command("set-property x $nobody"), "ERR set-property no variable $nobody");
  EXPECT_EQ(peer->command("wait KorvaneClientEventNotification event=5 --timeout=200"),
            "ERR wait KorvaneClientEventNotification not seen in 200 ms");
  // Not logged in: the web operation has no service to ask.
  EXPECT_EQ(peer->command("balance").value_or("").rfind("ERR balance {", 0), 0u);
  // Nothing started: the facade's own refusals come back as the reason.
  for (const char* line : {"call bob", "answer c1", "hangup c1", "hold on", "message bob@velto.test hi",
                           "presence 3", "add-contact bob@velto.test"}) {
    SCOPED_TRACE(line);
    const auto answer = peer->command(line).value_or("");
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
    EXPECT_NE(answer.find(' ', 4), std::string::npos) << "a reason: " << answer;
  }
  EXPECT_EQ(peer->command("hold maybe"), "ERR hold hold on|off");
  EXPECT_EQ(peer->command("pause -1"), "ERR pause pause <ms>");
  EXPECT_EQ(peer->command("pause 10"), "OK pause");
  const std::string a = dir / "a.txt", b = dir / "b.txt";
  EXPECT_EQ(peer->command("make-file " + a + " 100"), "OK make-file");
  EXPECT_EQ(peer->command("same-file " + a + " " + a), "OK same-file 100 bytes");
  EXPECT_EQ(peer->command("make-file " + b + " 99"), "OK make-file");
  EXPECT_EQ(peer->command("same-file " + a + " " + b), "ERR same-file differ (100 and 99 bytes)");
  EXPECT_EQ(peer->command("make-tone " + (dir / "t.wav") + " 440 0.5"), "OK make-tone");
  EXPECT_EQ(peer->command("quit"), "OK quit");
  EXPECT_EQ(peer->finish(20000), 0) << why(*peer, "plain");
}

// Two peers log in and register through the facade alone; NAT discovery,
// registration, helpful strings and the shutdown arrive as notifications. A
// start made from inside an observer (on the engine thread that holds the
// start's lock) is refused, not left waiting for that lock.
TEST_F(FacadePeers, TwoPeersLogInRegisterAndShutDown) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  struct Peer {
    std::string name;
    const FacadeTestbed::Account& account;
    std::unique_ptr<PeerChild> child;
  };
  std::vector<Peer> peers;
  peers.push_back({"alice", testbed->alice(), startPeer("alice")});
  peers.push_back({"bob", testbed->bob(), startPeer("bob")});
  for (auto& p : peers) {
    SCOPED_TRACE(p.name);
    PeerChild& c = *p.child;
    for (const auto& [key, value] : testbed->peerProperties()) {
      ASSERT_TRUE(c.ok("set-property " + key + " " + value)) << why(c, p.name);
    }
    ASSERT_TRUE(c.ok("login " + p.account.user + " " + p.account.password)) << why(c, p.name);
    // A web result once logged in: the balance dictionary with the service's status.
    EXPECT_TRUE(c.ok("balance")) << why(c, p.name);
    ASSERT_TRUE(c.ok("probe-inside KorvaneHelpfulStringNotification")) << why(c, p.name);
    const int sip = testbed::freePort();
    const int audio = 20000 + 8 * (sip % 1000);
    ASSERT_TRUE(c.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " +
                     std::to_string(audio + 4)))
        << why(c, p.name);
  }
  for (auto& p : peers) {
    SCOPED_TRACE(p.name);
    PeerChild& c = *p.child;
    // Discovery asked the STUN server and found the path open.
    EXPECT_TRUE(c.ok("wait KorvaneNetworkEventNotification event=1")) << why(c, p.name);
    EXPECT_TRUE(c.ok("wait KorvaneHelpfulStringNotification \"string=Registering ...\" userAgentId=0 callId="))
        << why(c, p.name);
    EXPECT_TRUE(c.ok("wait KorvaneClientEventNotification event=9 userAgentId=0")) << why(c, p.name);
    EXPECT_TRUE(c.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why(c, p.name);
    EXPECT_EQ(c.command("probe-result"),
              std::string("OK probe-result refused ") + Korvane::kCalledInsideNotification)
        << why(c, p.name);
  }
  EXPECT_GT(testbed->stunRequests(), 0);
  for (auto& p : peers) {
    SCOPED_TRACE(p.name);
    PeerChild& c = *p.child;
    EXPECT_TRUE(c.ok("shutdown")) << why(c, p.name);
    EXPECT_TRUE(c.ok("wait KorvaneClientEventNotification event=6 userAgentId=0")) << why(c, p.name);
    EXPECT_TRUE(c.ok("wait KorvaneClientEventNotification event=3 userAgentId=0")) << why(c, p.name);
    EXPECT_TRUE(c.ok("quit"));
    EXPECT_EQ(c.finish(30000), 0) << why(c, p.name);
  }
}

// SIPp (the transferor) calls alice's peer straight, she answers, and SIPp
// asks her by REFER to call someone else. A SIP target gets the new call
// (through the proxy, to a second SIPp that answers and echoes), the
// transferor its 202 and NOTIFYs up to the 200; alice hangs the new call up.
// A telephone number is declined (603) and the call goes on until the
// transferor hangs up.
TEST_F(FacadePeers, APeerTransfersTheCallToAThirdParty) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  auto alice = startPeer("alice");
  PeerChild& c = *alice;
  for (const auto& [key, value] : testbed->peerProperties()) {
    ASSERT_TRUE(c.ok("set-property " + key + " " + value)) << why(c, "alice");
  }
  ASSERT_TRUE(c.ok("login " + testbed->alice().user + " " + testbed->alice().password)) << why(c, "alice");
  const int sip = testbed::freePort();
  const int audio = 20000 + 8 * (sip % 1000);
  ASSERT_TRUE(c.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 4)))
      << why(c, "alice");
  ASSERT_TRUE(c.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why(c, "alice");

  auto sipp = [&](PeerChild& child, const std::string& name, const std::string& scenario, int port,
                  std::vector<std::string> extra) {
    std::vector<std::string> argv = {"sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/" + scenario,
                                     "-i", "127.0.0.1", "-p", std::to_string(port),
                                     "-mp", std::to_string(testbed::freePortRun(4)), "-m", "1", "-s", "alice",
                                     "-timeout", "30", "-timeout_error", "-nostdin", "-trace_err",
                                     "-error_file", logOf(name + "-errors")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return child.start(argv, logOf(name), false);
  };
  auto sippLogs = [&] {
    std::string all;
    for (const char* name : {"transferor", "transferor-errors", "target", "target-errors"}) {
      all += std::string("--- ") + name + "\n" + readAll(logOf(name));
    }
    return all + why(c, "alice");
  };
  const std::string session = "wait KorvaneSessionStateNotification ";
  const struct {
    const char* name;
    const char* scenario;
    bool sipTarget;
  } cases[] = {
      {"a SIP address: followed", "transfer_uac_refer.xml", true},
      {"a telephone number: declined", "transfer_uac_declined.xml", false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    PeerChild transferor, target;
    std::string to = "tel:+15551234567";
    if (t.sipTarget) {
      const int targetPort = testbed::freePort();
      ASSERT_TRUE(sipp(target, "target", "transfer_uas_target.xml", targetPort, {"-rtp_echo"}));
      ASSERT_TRUE(target.waitForPort(targetPort, false, 10000)) << sippLogs();
      to = "sip:carol@127.0.0.1:" + std::to_string(targetPort);
    }
    ASSERT_TRUE(sipp(transferor, "transferor", t.scenario, testbed::freePort(),
                     {"-key", "target", to, "127.0.0.1:" + std::to_string(sip)}));
    ASSERT_TRUE(c.ok(session + "event=1 --save=callID:old")) << sippLogs();
    ASSERT_TRUE(c.ok("answer $old")) << sippLogs();
    ASSERT_TRUE(c.ok(session + "event=6 callID=$old")) << sippLogs();
    if (t.sipTarget) {
      ASSERT_TRUE(c.ok(session + "event=6 --save=callID:new")) << sippLogs();
      EXPECT_EQ(transferor.finish(25000), 0) << sippLogs();
      ASSERT_TRUE(c.ok("hangup $new")) << sippLogs();
      EXPECT_TRUE(c.ok(session + "event=7 callID=$new")) << sippLogs();
      EXPECT_EQ(target.finish(25000), 0) << sippLogs();
    } else {
      EXPECT_EQ(transferor.finish(25000), 0) << sippLogs();
      EXPECT_TRUE(c.ok(session + "event=7 callID=$old")) << sippLogs();
    }
  }
  EXPECT_TRUE(c.ok("shutdown")) << why(c, "alice");
  EXPECT_TRUE(c.ok("wait KorvaneClientEventNotification event=3 userAgentId=0")) << why(c, "alice");
  EXPECT_TRUE(c.ok("quit"));
  EXPECT_EQ(c.finish(30000), 0) << why(c, "alice");
}

// Alice calls into a conference (SIPp as its focus): the focus's reports of
// who joined, talks and left arrive as KorvaneConferenceNotification, and her
// moderation (mute, unmute, ban, kick) reaches the focus word for word (SIPp
// checks each body and exits with an error otherwise). Then she leaves bob a
// message, which reaches his mailbox at the voicemail service (a SIPp that
// checks the mailbox and echoes the audio); a key she presses there goes in
// band, as the service offered no telephone events.
TEST_F(FacadePeers, AConferenceFocusAndAVoicemailServiceTakeTheirCalls) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  auto alice = startPeer("alice");
  PeerChild& c = *alice;
  for (const auto& [key, value] : testbed->peerProperties()) {
    ASSERT_TRUE(c.ok("set-property " + key + " " + value)) << why(c, "alice");
  }
  ASSERT_TRUE(c.ok("login " + testbed->alice().user + " " + testbed->alice().password)) << why(c, "alice");
  const int sip = testbed::freePort();
  const int audio = 20000 + 8 * (sip % 1000);
  ASSERT_TRUE(c.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 4)))
      << why(c, "alice");
  ASSERT_TRUE(c.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why(c, "alice");

  PeerChild focus;
  const int focusPort = testbed::freePort();
  ASSERT_TRUE(focus.start({"sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/conference_focus_uas.xml", "-i",
                           "127.0.0.1", "-p", std::to_string(focusPort), "-mp", std::to_string(testbed::freePortRun(4)),
                           "-m", "1", "-timeout", "30", "-timeout_error", "-nostdin", "-trace_err", "-error_file",
                           logOf("focus-errors")},
                          logOf("focus"), false));
  ASSERT_TRUE(focus.waitForPort(focusPort, false, 10000)) << readAll(logOf("focus"));
  auto logs = [&] { return readAll(logOf("focus")) + readAll(logOf("focus-errors")) + why(c, "alice"); };
  ASSERT_TRUE(c.ok("call sip:12224711@127.0.0.1:" + std::to_string(focusPort))) << logs();
  ASSERT_TRUE(c.ok("wait KorvaneSessionStateNotification event=6 callID=$call")) << logs();
  const std::string conference = "wait KorvaneConferenceNotification conferenceID=4711 ";
  // bob joins duplex (9), carol receive-only (10); bob talks (11, decay 15).
  EXPECT_TRUE(c.ok(conference + "event=6 streamModeOrDecay=9 userId=bob@velto.test")) << logs();
  EXPECT_TRUE(c.ok(conference + "event=6 streamModeOrDecay=10 userId=carol@velto.test")) << logs();
  EXPECT_TRUE(c.ok(conference + "event=11 streamModeOrDecay=15 userId=bob@velto.test")) << logs();
  for (const char* line : {"conference mute bob", "conference unmute bob", "conference ban bob",
                           "conference kick bob"}) {
    EXPECT_TRUE(c.ok(line)) << line << "\n" << logs();
  }
  EXPECT_TRUE(c.ok(conference + "event=7 streamModeOrDecay=9 userId=bob@velto.test")) << logs();
  EXPECT_TRUE(c.ok("hangup $call")) << logs();
  EXPECT_EQ(focus.finish(25000), 0) << logs();

  // A message left for bob: the call goes to his mailbox at the voicemail
  // service (SIPp checks the mailbox and echoes the message's audio back).
  PeerChild voicemail;
  ASSERT_TRUE(voicemail.start({"sipp", "-sf", testbed::sourceDir() + "/testbed/sipp/voicemail_uas.xml", "-i",
                               "127.0.0.1", "-p", std::to_string(testbed->voicemailPort()), "-mp",
                               std::to_string(testbed::freePortRun(4)), "-rtp_echo", "-m", "1",
                               "-timeout", "30", "-timeout_error", "-nostdin", "-trace_err", "-error_file",
                               logOf("voicemail-errors")},
                              logOf("voicemail"), false));
  ASSERT_TRUE(voicemail.waitForPort(testbed->voicemailPort(), false, 10000)) << readAll(logOf("voicemail"));
  auto vmLogs = [&] { return readAll(logOf("voicemail")) + readAll(logOf("voicemail-errors")) + why(c, "alice"); };
  // The message is a quiet hum, far below the keypad's tones.
  const std::string message = dir / "message.wav", echoed = dir / "echoed.wav";
  ASSERT_TRUE(c.ok("make-tone " + message + " 300 20 0.1")) << vmLogs();
  ASSERT_TRUE(c.ok("voicemail bob \"after the tone\"")) << vmLogs();
  ASSERT_TRUE(c.ok("wait KorvaneSessionStateNotification event=6 callID=$call")) << vmLogs();
  ASSERT_TRUE(c.ok("play " + message)) << vmLogs();
  EXPECT_TRUE(c.ok("wait KorvaneSessionStateNotification event=35 callID=$call")) << vmLogs();
  // A key pressed "as the peer allows": the service offered no telephone
  // events, so it goes in band and comes back in the echo.
  EXPECT_TRUE(c.ok("wait-received $call 25")) << vmLogs();
  EXPECT_TRUE(c.ok("record " + echoed)) << vmLogs();
  EXPECT_TRUE(c.ok("dtmf 7 2")) << vmLogs();
  EXPECT_TRUE(c.ok("wait-received $call 60")) << vmLogs();
  EXPECT_TRUE(c.ok("stop-recording")) << vmLogs();
  std::string error;
  EXPECT_EQ(testbed::heardKeys(echoed, error).value_or(error), "7");
  EXPECT_TRUE(c.ok("hangup $call")) << vmLogs();
  EXPECT_EQ(voicemail.finish(25000), 0) << vmLogs();
  EXPECT_TRUE(c.ok("quit"));
  EXPECT_EQ(c.finish(30000), 0) << why(c, "alice");
}

// A mono 16-bit 8 kHz WAV of a sine tone at half scale.
void writeEchoTestTone(const std::string& path, double hz, double seconds) {
  constexpr uint32_t kRate = 8000;
  const auto samples = static_cast<uint32_t>(seconds * kRate);
  auto le = [](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  std::string data;
  for (uint32_t i = 0; i < samples; ++i)
    le(data, static_cast<uint16_t>(static_cast<int16_t>(16000 * std::sin(2 * M_PI * hz * i / kRate))), 2);
  std::string wav = "RIFF";
  le(wav, 36 + static_cast<uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  le(wav, 16, 4);
  le(wav, 1, 2);
  le(wav, 1, 2);
  le(wav, kRate, 4);
  le(wav, kRate * 2, 4);
  le(wav, 2, 2);
  le(wav, 16, 2);
  wav += "data";
  le(wav, static_cast<uint32_t>(data.size()), 4);
  std::ofstream(path, std::ios::binary) << wav << data;
}

// The echo test that the getting-started window calls: "echo" at the service
// reaches the testbed's echo peer, which sends the call's media back. The
// caller's microphone is a tone file and its speaker a file: what it heard is
// its own tone, come back (the peer sends nothing of its own, and a
// microphone is never played locally).
TEST_F(FacadePeers, TheEchoTestSendsTheCallersSoundBack) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string tone = dir / "echo-tone.wav", heard = dir / "echo-heard.wav";
  writeEchoTestTone(tone, 800, 30);
  auto alice = startPeer("alice", {"--microphone", "file:" + tone, "--speaker", "file:" + heard});
  PeerChild& c = *alice;
  for (const auto& [key, value] : testbed->peerProperties()) {
    ASSERT_TRUE(c.ok("set-property " + key + " " + value)) << why(c, "alice");
  }
  ASSERT_TRUE(c.ok("login " + testbed->alice().user + " " + testbed->alice().password)) << why(c, "alice");
  const int sip = testbed::freePort();
  const int audio = 20000 + 8 * (sip % 1000);
  ASSERT_TRUE(c.ok("start-sip " + std::to_string(sip) + " " + std::to_string(audio) + " " + std::to_string(audio + 4)))
      << why(c, "alice");
  ASSERT_TRUE(c.ok("wait KorvaneClientEventNotification event=5 userAgentId=0")) << why(c, "alice");
  // Left on, the echo canceller would take the returning tone for the echo it is.
  ASSERT_TRUE(c.ok("echo-cancel 0")) << why(c, "alice");
  ASSERT_TRUE(c.ok("call echo")) << why(c, "alice");
  ASSERT_TRUE(c.ok("wait KorvaneSessionStateNotification event=6 callID=$call")) << why(c, "alice");
  EXPECT_TRUE(c.ok("wait KorvaneSessionStateNotification event=35 callID=$call")) << why(c, "alice");
  // Three seconds of packets back from the echo.
  EXPECT_TRUE(c.ok("wait-received $call 150")) << why(c, "alice");
  EXPECT_TRUE(c.ok("hangup $call")) << why(c, "alice");
  EXPECT_TRUE(c.ok("wait KorvaneSessionStateNotification event=7 callID=$call")) << why(c, "alice");
  EXPECT_TRUE(c.ok("quit"));
  EXPECT_EQ(c.finish(30000), 0) << why(c, "alice");
  std::string error, stretches;
  const auto seconds = testbed::secondsOfTone(heard, 800, error, &stretches);
  ASSERT_TRUE(seconds) << error;
  EXPECT_GE(*seconds, 1.5) << "per 100 ms: " << stretches;
}

// The whole two-peer scenario the demo runs: register, a web result,
// presence seen by the other side, chat both ways, a small file sent and
// arriving whole, a call with a tone each way (held and resumed), sign out.
// Each side's recording of the call holds the other's tone.
TEST_F(FacadePeers, TwoPeersPresenceChatFileAndACallWithTones) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string names[] = {"alice", "bob"};
  std::unique_ptr<PeerChild> peers[] = {startPeer(names[0]), startPeer(names[1])};
  for (const auto& phase : testbed::callChatAndFileScenario(*testbed, dir.path())) {
    SCOPED_TRACE(phase.name);
    for (const auto& step : phase.steps) {
      PeerChild& c = *peers[step.peer];
      ASSERT_TRUE(c.ok(step.command)) << names[step.peer] << ": " << step.command << "\n"
                                      << why(c, names[step.peer]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(peers[i]->ok("quit"));
    EXPECT_EQ(peers[i]->finish(30000), 0) << why(*peers[i], names[i]);
  }
  // Each side's recording of the call holds the other side's tone.
  const struct {
    const char* name;
    double hz;
  } ears[] = {{"alice", testbed::kBobToneHz}, {"bob", testbed::kAliceToneHz}};
  for (const auto& ear : ears) {
    SCOPED_TRACE(ear.name);
    std::string error, stretches;
    const auto seconds =
        testbed::secondsOfTone(testbed::callRecording(dir.path(), ear.name), ear.hz, error, &stretches);
    ASSERT_TRUE(seconds) << error;
    // A second of the four: on a busy machine a stall can leave the speech
    // codec's concealment ringing on the pure tone for a while after it.
    EXPECT_GE(*seconds, 1.0) << "the other side's " << ear.hz << " Hz tone; per 100 ms: " << stretches;
  }
}

// Operations on a call that is up, each judged at the far end: the caller's
// display name shows in the callee's caller id; muted, the caller's sound
// stops reaching the callee (silence is not sent) and, unmuted, comes back
// into his recording; digits sent in band are heard in order; video from the test
// pattern arrives as frames and its stop is seen. Along the way the
// notifications of chat state, media state, audio levels and video frames
// arrive; the volume scale, statistics and the peer's network quality read
// back; a second call is rejected. Recordings stop once the callee's
// statistics count enough packets more from the caller: measured in what
// arrived, not in time.
TEST_F(FacadePeers, MidCallOperationsReachTheFarEnd) {
  // Both peers' camera for the video below (the processes inherit it).
  testsupport::TestPatternCamera camera;
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string names[] = {"alice", "bob"};
  // Alice's microphone hums (quietly, far below the keypad's tones): she
  // sends audio all the time she is not muted, as silence is not sent.
  const std::string hum = dir / "alice-hum.wav";
  constexpr double kHumHz = 300;
  std::unique_ptr<PeerChild> peers[2];
  peers[1] = startPeer(names[1]);
  ASSERT_EQ(peers[1]->command("make-tone " + hum + " " + std::to_string(static_cast<int>(kHumHz)) + " 10 0.1"),
            "OK make-tone");
  peers[0] = startPeer(names[0], {"--microphone", "file:" + hum});
  auto run = [&](int peer, const std::string& command) { return runOk(*peers[peer], names[peer], command); };
  const auto phases = testbed::callChatAndFileScenario(*testbed, dir.path());
  for (size_t i = 0; i < 2; ++i) {  // log in, register, presence
    SCOPED_TRACE(phases[i].name);
    for (const auto& step : phases[i].steps) {
      run(step.peer, step.command);
      if (HasFailure()) return;
    }
  }
  const std::string aliceId = testbed->alice().user + "@" + testbed->realm();
  const std::string bobId = testbed->bob().user + "@" + testbed->realm();
  const std::string session = "wait KorvaneSessionStateNotification ";

  // Chat state: bob sees alice typing.
  run(0, "chat-state 1 " + bobId);
  EXPECT_NE(run(1, "wait KorvaneChatStateNotification state=1").find(aliceId), std::string::npos);

  // The call, with alice's display name.
  run(0, "display-name \"Alice Example\"");
  run(0, "call $bobSip");
  run(1, session + "event=1 --save=callID:call");
  EXPECT_EQ(run(1, "caller-id $call").rfind("OK caller-id Alice Example (alice) @ ", 0), 0u);
  run(1, "answer $call");
  for (int p : {0, 1}) {
    run(p, session + "event=6 callID=$call");
    run(p, "wait KorvaneMediaStateEventNotification");
  }
  run(1, session + "event=35 callID=$call");
  run(0, "wait KorvaneAudioDeviceIntensityNotification device=1");  // alice's microphone level
  run(1, "wait KorvaneAudioDeviceIntensityNotification device=0");  // bob's speaker level
  if (HasFailure()) return;

  // Muted, alice's sound stops reaching bob (silence is not sent); unmuted, it
  // comes back, and his recording, started once the packets sent before the
  // change have arrived, holds her hum.
  const std::string unmuted = dir / "bob-unmuted.wav", keys = dir / "bob-keys.wav";
  run(0, "mute on");
  run(0, session + "event=25 callID=$call");
  run(1, session + "event=36 callID=$call --timeout=30000");
  run(0, "mute off");
  run(0, session + "event=26 callID=$call");
  run(1, session + "event=35 callID=$call");
  run(1, "wait-received $call 25");
  run(1, "record " + unmuted);
  run(1, "wait-received $call 100");
  run(1, "stop-recording");
  // Digits in band, the hum between them: bob's recording stops once the
  // hum's packets have come after the last digit's.
  run(1, "record " + keys);
  for (const char* key : {"1", "5", "9"}) {
    run(0, std::string("dtmf ") + key);
    run(1, "wait-received $call 30");
  }
  run(1, "wait-received $call 30");
  run(1, "stop-recording");
  std::string error, stretches;
  const auto seconds = testbed::secondsOfTone(unmuted, kHumHz, error, &stretches);
  ASSERT_TRUE(seconds) << error;
  EXPECT_GE(*seconds, 1.0) << "per 100 ms: " << stretches;
  EXPECT_EQ(testbed::heardKeys(keys, error).value_or(error), "159");

  // What the call's own readings say.
  EXPECT_EQ(run(1, "volume-scale $call 0.5"), "OK volume-scale 0.500000");
  const std::string stats = run(1, "stats $call");
  const size_t received = stats.find("packetsReceived: ");
  ASSERT_NE(received, std::string::npos) << stats;
  EXPECT_GT(std::atol(stats.c_str() + received + 17), 100) << stats;
  run(0, session + "event=14");  // the peer's quality report arrived
  EXPECT_EQ(run(0, "peer-quality").rfind("OK peer-quality ", 0), 0u);

  // Video from the test pattern both ways (a side shows what arrives once
  // its own video runs): frames arrive at bob, and alice's stop is seen.
  for (int p : {0, 1}) run(p, "video-device \"Korvane test pattern\"");
  run(1, "call-video $call on");
  run(0, "call-video $call on");
  run(1, session + "event=37 callID=$call --timeout=30000");
  run(1, "wait KorvaneRenderFrameNotification kKVLocal=false kKVWidth=* kKVHeight=* kKVSize=*");
  // The incoming rates are measured over a second of arrivals: asked until
  // the first measurement is there ("OK video-rates <frame rate> <bit rate>").
  std::string rates;
  long frameRate = 0;
  const auto ratesDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (frameRate == 0 && std::chrono::steady_clock::now() < ratesDeadline) {
    rates = run(1, "video-rates $call");
    frameRate = std::atol(rates.c_str() + std::min(rates.size(), sizeof "OK video-rates"));
    if (frameRate == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(frameRate, 0) << rates;
  // Alice's own picture, at the size she asks for.
  run(0, "video-size 320 240");
  run(0, "local-video on");
  run(0, "wait KorvaneRenderFrameNotification kKVLocal=true kKVWidth=* kKVHeight=* kKVSize=*");
  run(0, "local-video off");
  run(0, "call-video $call off");
  run(1, session + "event=38 callID=$call --timeout=30000");

  run(0, "hangup $call");
  for (int p : {0, 1}) run(p, session + "event=7 callID=$call");

  // A second call, which bob rejects.
  run(0, "call $bobSip");
  run(1, session + "event=1 --save=callID:call");
  run(1, "reject $call");
  run(0, session + "event=7 callID=$call");

  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(peers[i]->ok("quit"));
    EXPECT_EQ(peers[i]->finish(30000), 0) << why(*peers[i], names[i]);
  }
}

// Bob calls alice, whose auto-answer is on: nobody answers by hand, and the
// call carries sound both ways, each side's statistics counting packets from
// the other (both microphones hum: silence is not sent).
TEST_F(FacadePeers, AnAutoAnsweredCallCarriesSoundBothWays) {
  startTestbed();
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string names[] = {"alice", "bob"};
  const std::string hums[] = {dir / "alice-auto-hum.wav", dir / "bob-auto-hum.wav"};
  {
    auto maker = startPeer("tones");
    ASSERT_EQ(maker->command("make-tone " + hums[0] + " 300 10 0.1"), "OK make-tone") << why(*maker, "tones");
    ASSERT_EQ(maker->command("make-tone " + hums[1] + " 500 10 0.1"), "OK make-tone");
    EXPECT_TRUE(maker->ok("quit"));
    EXPECT_EQ(maker->finish(20000), 0) << why(*maker, "tones");
  }
  std::unique_ptr<PeerChild> peers[2];
  for (int p : {0, 1}) peers[p] = startPeer(names[p], {"--microphone", "file:" + hums[p]});
  auto run = [&](int peer, const std::string& command) { return runOk(*peers[peer], names[peer], command); };
  const auto phases = testbed::callChatAndFileScenario(*testbed, dir.path());
  SCOPED_TRACE(phases[0].name);
  for (const auto& step : phases[0].steps) {
    run(step.peer, step.command);
    if (HasFailure()) return;
  }
  run(0, "auto-answer on");
  const std::string session = "wait KorvaneSessionStateNotification ";
  run(1, "call " + testbed->alice().user + "@" + testbed->sipRealm());
  run(0, session + "event=1 --save=callID:call");
  for (int p : {0, 1}) run(p, session + "event=6 callID=$call");
  if (HasFailure()) return;
  // Packets from the far end, at each end: alice's reach bob too.
  for (int p : {1, 0}) run(p, "wait-received $call 50");
  run(1, "hangup $call");
  for (int p : {0, 1}) run(p, session + "event=7 callID=$call");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(peers[i]->ok("quit"));
    EXPECT_EQ(peers[i]->finish(30000), 0) << why(*peers[i], names[i]);
  }
}

}  // namespace
}  // namespace korvane
