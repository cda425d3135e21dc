// The facade peer's commands on a call that is up, on video, and the
// smaller operations around calls and chat (display name, chat state).
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "testbed/facadepeer/FacadePeer.h"
#include "testbed/facadepeer/PeerScript.h"

namespace testbed {

using korvane::Korvane;
using korvane::Value;

namespace {

// The KORV_DTMF number of a key; -1 for none.
int dtmfNumber(char key) {
  // A digit maps to its own value, * and # follow as 10 and 11, and A to D run from 12 to 15, so
  // 'C' gives 12 + 2 = 14. Lower-case letters are not accepted and give -1.
  if (key >= '0' && key <= '9') return key - '0';
  if (key == '*') return 10;
  if (key == '#') return 11;
  if (key >= 'A' && key <= 'D') return 12 + (key - 'A');
  return -1;
}

// Takes only the exact words "on" and "off". A missing or different word returns false and leaves
// `on` untouched, which the callers answer with their usage text.
bool onOff(const std::vector<std::string>& a, size_t index, bool& on) {
  if (index >= a.size() || (a[index] != "on" && a[index] != "off")) return false;
  on = a[index] == "on";
  return true;
}

}  // namespace

// Each handler gets the words after the command's name, checks them, calls the facade and returns
// success; `result` carries the usage text, the facade's reason or the answer. The handlers stay
// in mCommands after this method returns. Capturing k by reference is sound for that because k
// refers to the facade object itself, not to a local, but it also means the facade must live as
// long as the commands can run.
void FacadePeer::addCallCommands() {
  Korvane& k = *mFacade;
  mCommands["display-name"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    // The && keeps the facade from being called with a wrong number of words. A false `ok`
    // therefore has two causes, and the size is tested again to choose between the usage text and
    // the facade's reason.
    const bool ok = a.size() == 1 && k.setDisplayName(a[0], 0, &error);
    if (!ok) result = a.size() == 1 ? reason(error) : "display-name <name>";
    return ok;
  };
  mCommands["caller-id"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "caller-id <call id>";
      return false;
    }
    Korvane::ErrorOut user, host, error;
    if (!k.getCallerID(&user, &host, a[0], 0, &error)) {
      result = reason(error);
      return false;
    }
    // The two parts are optional, so a caller without a host part is shown as "alice @ ".
    result = user.value_or("") + " @ " + host.value_or("");
    return true;
  };
  mCommands["chat-state"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    // atoi turns a state that is not a number into 0, so such a word goes to the facade as state 0
    // and does not produce the usage text.
    const bool ok = a.size() == 2 && k.sendChatState(std::atoi(a[0].c_str()), a[1], std::nullopt, &error);
    if (!ok) result = a.size() == 2 ? reason(error) : "chat-state <state> <user id>";
    return ok;
  };
  mCommands["voicemail"] = [this, &k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "voicemail <user> [subject]";
      return false;
    }
    Korvane::ErrorOut callId, error;
    const bool ok =
        k.leaveVoiceMailForUserName(a[0], a.size() == 2 ? std::optional(a[1]) : std::nullopt, 0, &callId, &error);
    if (!ok) {
      result = reason(error);
      return false;
    }
    // The call command stores its id under this same name, so "call" holds the id of whichever of
    // the two succeeded last. A failed attempt returns earlier and leaves the previous id in
    // place.
    mVars["call"] = callId.value_or("");
    result = mVars["call"];
    return true;
  };
  mCommands["mute"] = [&k](const Words& a, std::string& result) {
    bool on = false;
    if (a.size() != 1 || !onOff(a, 0, on)) {
      result = "mute on|off";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.setMute(on, 0, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // 0 off; a call that hears its own sound back (the echo test) needs it off.
  mCommands["echo-cancel"] = [&k](const Words& a, std::string& result) {
    // The length test comes before the look at the character. It also refuses "10", so the
    // subtraction below can only give 0, 1 or 2.
    if (a.size() != 1 || a[0].size() != 1 || a[0][0] < '0' || a[0][0] > '2') {
      result = "echo-cancel 0|1|2";
      return false;
    }
    Korvane::ErrorOut error;
    // The facade's audio-processing operations answer "failed?".
    const bool ok = !k.setAcousticEchoCancellation(a[0][0] - '0', &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // method: 0 in band, 1 as RFC 2833 telephone events, 2 as the peer's offer allows.
  mCommands["dtmf"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2 || (a.size() == 2 && (a[1].size() != 1 || a[1][0] < '0' || a[1][0] > '2'))) {
      result = "dtmf <keys> [method 0|1|2]";
      return false;
    }
    const int method = a.size() == 2 ? a[1][0] - '0' : 0;
    // Keys go out one at a time and the first failure ends the command, with the earlier keys
    // already sent. "12x3" sends 1 and 2, answers "x: not a key" and does not reach the 3.
    for (char key : a[0]) {
      const int digit = dtmfNumber(key);
      Korvane::ErrorOut error;
      // The test for -1 stands first so that an unknown key does not reach sendDtmf.
      if (digit < 0 || !k.sendDtmf(digit, method, 0, &error)) {
        result = std::string(1, key) + ": " + (digit < 0 ? "not a key" : reason(error));
        return false;
      }
    }
    return true;
  };
  mCommands["stop-play"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = a.size() == 1 && k.stopWaveFile(a[0], &error);
    if (!ok) result = a.size() == 1 ? reason(error) : "stop-play <path.wav>";
    return ok;
  };
  mCommands["volume-scale"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "volume-scale <call id> [scale]";
      return false;
    }
    Korvane::ErrorOut error;
    // Sets the scale only when a second word is given; without it the command just reads. Either
    // way the answer comes from getVolumeScale below, so it shows what the facade holds and not
    // the text that was typed.
    if (a.size() == 2 && !k.setVolumeScale(std::strtof(a[1].c_str(), nullptr), a[0], &error)) {
      result = reason(error);
      return false;
    }
    float scale = -1;
    if (!k.getVolumeScale(scale, a[0], &error)) {
      result = reason(error);
      return false;
    }
    result = std::to_string(scale);
    return true;
  };
  mCommands["stats"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    // A null Value stands both for a wrong word count and for a failed query; the next line looks
    // at the count again to tell them apart.
    const Value stats = a.size() == 1 ? k.getCallStatistics(a[0], &error) : Value();
    result = stats.isNull() ? (a.size() == 1 ? reason(error) : "stats <call id>") : stats.describe();
    return !stats.isNull();
  };
  // Waits until the call's statistics count `packets` more received packets
  // than when asked: a wait measured in what arrived from the far end.
  mCommands["wait-received"] = [&k](const Words& a, std::string& result) {
    int timeoutMs = 30000;
    // rfind with position 0 is a "starts with" test. The prefix is 10 characters long, so c_str()
    // + 10 points at the number: "--timeout=5000" gives 5000. A third word without the prefix is
    // refused by the check below.
    if (a.size() == 3 && a[2].rfind("--timeout=", 0) == 0) timeoutMs = std::atoi(a[2].c_str() + 10);
    if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && a[2].rfind("--timeout=", 0) != 0)) {
      result = "wait-received <call id> <packets> [--timeout=ms]";
      return false;
    }
    // Asks for fresh statistics on each call. -1 means there are none, which cannot be mistaken
    // for a call that has received 0 packets.
    auto received = [&]() -> int64_t {
      const Value stats = k.getCallStatistics(a[0], nullptr);
      return stats.isNull() ? -1 : stats["packetsReceived"].toInt();
    };
    const int64_t first = received();
    if (first < 0) {
      result = "no statistics for " + a[0];
      return false;
    }
    // The target is relative to the count at the start: with 120 packets already received and "50"
    // asked for, it is 170. The steady clock keeps the deadline independent of changes to the
    // system time.
    const int64_t wanted = first + std::atol(a[1].c_str());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int64_t now = first;
    // The count is compared before the deadline is looked at, so a target reached during the last
    // sleep still succeeds. Statistics that disappear while waiting, as -1, end the wait at once
    // instead of using up the timeout.
    while ((now = received()) < wanted) {
      if (now < 0 || std::chrono::steady_clock::now() > deadline) {
        result = std::to_string(now - first) + " of " + a[1] + " packets";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result = std::to_string(now - first) + " packets";
    return true;
  };
  mCommands["peer-quality"] = [&k](const Words&, std::string& result) {
    long quality = -1;
    bool udp = false;
    Korvane::ErrorOut error;
    if (!k.getPeerNetworkQuality(quality, &udp, &error)) {
      result = reason(error);
      return false;
    }
    result = std::to_string(quality) + (udp ? " udp" : " tcp");
    return true;
  };
  // The own network quality (what this engine announces in its CQBM).
  mCommands["network-quality"] = [&k](const Words&, std::string& result) {
    long quality = -1;
    Korvane::ErrorOut error;
    if (!k.getNetworkQuality(quality, &error)) {
      result = reason(error);
      return false;
    }
    result = std::to_string(quality);
    return true;
  };
  // Moderation of the conference call in focus.
  mCommands["conference"] = [&k](const Words& a, std::string& result) {
    // True for both mute and unmute. The size is checked first, which makes reading a[0] here and
    // a[1] below valid.
    const bool mute = a.size() == 2 && (a[0] == "mute" || a[0] == "unmute");
    if (!mute && !(a.size() == 2 && (a[0] == "ban" || a[0] == "kick"))) {
      result = "conference mute|unmute|ban|kick <participant>";
      return false;
    }
    Korvane::ErrorOut error;
    // One facade operation serves mute and unmute, with false meaning unmute. The check above has
    // let only four words through, so whatever is neither a mute word nor "ban" is "kick". A fifth
    // verb has to be added in both places.
    const bool ok = mute            ? k.muteFromConference(a[1], a[0] == "mute", &error)
                    : a[0] == "ban" ? k.banFromConference(a[1], &error)
                                    : k.kickFromConference(a[1], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // Video: the capture device, the call's video and what arrives.
  mCommands["video-device"] = [&k](const Words& a, std::string& result) {
    // This operation gives no error text, so a failure can only be reported as "refused".
    const bool ok = a.size() == 1 && k.setVideoCaptureDevice(a[0]);
    if (!ok) result = a.size() == 1 ? "refused" : "video-device <name>";
    return ok;
  };
  mCommands["video-size"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "video-size <width> <height>";
      return false;
    }
    // atof reads a word that is not a number as 0. The true returned below says that two words
    // were given, not that the size was taken up.
    k.setVideoSize(std::atof(a[0].c_str()), std::atof(a[1].c_str()));
    return true;
  };
  mCommands["local-video"] = [&k](const Words& a, std::string& result) {
    bool on = false;
    if (a.size() != 1 || !onOff(a, 0, on)) {
      result = "local-video on|off";
      return false;
    }
    on ? k.startLocalVideo() : k.stopLocalVideo();
    return true;
  };
  mCommands["call-video"] = [&k](const Words& a, std::string& result) {
    bool on = false;
    // The switch is the second word here, hence index 1; the first is the call id.
    if (a.size() != 2 || !onOff(a, 1, on)) {
      result = "call-video <call id> on|off";
      return false;
    }
    on ? k.startVideoWithCallId(a[0]) : k.stopVideoWithCallId(a[0]);
    return true;
  };
  mCommands["video-rates"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "video-rates <call id>";
      return false;
    }
    Value frameRate, bitRate;
    // Both values are filled through reference parameters, and the answer prints the frame rate
    // first, then the bit rate.
    k.getVideoIncomingRatesForCallId(a[0], frameRate, bitRate);
    result = plainText(frameRate) + " " + plainText(bitRate);
    return true;
  };
}

}  // namespace testbed
