// The facade peer's commands that drive the engine: login, user agents,
// presence, chat, calls, files.
#include <cstdlib>
#include <optional>

#include "engine/facade/KorvaneNotifications.h"
#include "testbed/facadepeer/FacadePeer.h"
#include "testbed/facadepeer/PeerScript.h"

namespace testbed {

using korvane::Korvane;
using korvane::Value;

namespace {

// The cast keeps the low 16 bits: 70000 becomes 70000 - 65536 = 4464. Text without a leading
// number becomes 0.
uint16_t port(const std::string& text) { return static_cast<uint16_t>(std::atoi(text.c_str())); }

// The word at `index` when there is one.
std::optional<std::string> optional(const std::vector<std::string>& words, size_t index) {
  // An absent word becomes nullopt, which the facade can tell from a word that is present but
  // empty.
  if (index < words.size()) return words[index];
  return std::nullopt;
}

}  // namespace

// Each handler here follows one pattern: check the words and answer with the usage text, or call
// the facade with an ErrorOut and turn that into text with reason(). Handlers that capture `this`
// also keep something for later commands, such as the ids in mVars, the ports in mSipPorts or the
// probe's observer, so the peer object has to outlive them.
void FacadePeer::addEngineCommands() {
  Korvane& k = *mFacade;
  mCommands["login"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "login <user> <password>";
      return false;
    }
    Value response;
    Korvane::ErrorOut error;
    const bool ok = k.userLogin(a[0], a[1], Value::Dict{}, &response, &error);
    // Only the number of reply values is shown, as in "12 reply values"; the values themselves
    // stay out of the result.
    result = ok ? std::to_string(response.size()) + " reply values" : reason(error);
    return ok;
  };
  mCommands["start-sip"] = [this, &k](const Words& a, std::string& result) {
    if (a.size() != 3) {
      result = "start-sip <sip port> <audio port> <video port>";
      return false;
    }
    // Kept in the object and not just passed on, because the probe-inside command starts the user
    // agent again with the same three ports. They are stored before the start is tried, so a
    // failed start leaves them set too.
    mSipPorts = {port(a[0]), port(a[1]), port(a[2])};
    Korvane::ErrorOut error;
    const bool ok = k.startSipUserAgent(mSipPorts[0], mSipPorts[1], mSipPorts[2], 0, std::nullopt, std::nullopt,
                                        std::nullopt, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["shutdown"] = [&k](const Words&, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = k.shutdownSipUserAgent(&error, 0);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["start-xmpp"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "start-xmpp <presence state> [note]";
      return false;
    }
    Korvane::ErrorOut error;
    // The state is read with atoi, so a word that is not a number counts as 0. Without a second
    // word the note is passed as nullopt, not as an empty text.
    const bool ok = k.startXmppUserAgentWithState(std::atoi(a[0].c_str()), optional(a, 1), &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["stop-xmpp"] = [&k](const Words&, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = k.shutdownXmppUserAgent(&error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["presence"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "presence <state> [note]";
      return false;
    }
    Korvane::ErrorOut error;
    // Reads its words the same way as start-xmpp, but changes the state of a user agent rather
    // than starting one.
    const bool ok = k.setPresenceState(std::atoi(a[0].c_str()), optional(a, 1), &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["add-contact"] = [&k](const Words& a, std::string& result) {
    // The flag must match exactly. A misspelt second word makes inResponse false, and the check
    // below then answers with the usage text instead of quietly adding the contact without the
    // flag.
    const bool inResponse = a.size() == 2 && a[1] == "--in-response";
    if (a.empty() || (a.size() == 2 && !inResponse) || a.size() > 2) {
      result = "add-contact <user id> [--in-response]";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.addContact(a[0], std::nullopt, Value::List{}, std::nullopt, &error, inResponse);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["message"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "message <user id> <text>";
      return false;
    }
    Korvane::ErrorOut error;
    // The command takes the user first, the facade the text first, so the two words swap places.
    // The third argument is the room and stays empty for a message to one person.
    const bool ok = k.sendMessage(a[1], a[0], std::nullopt, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // Group chat: rooms by full id (or a name on the chat realm's conference service).
  mCommands["join-room"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "join-room <room> [nickname]";
      return false;
    }
    Korvane::ErrorOut error;
    // The nickname is optional, and without one nullopt is passed.
    const bool ok = k.joinMultiUserChat(a[0], &error, a.size() == 2 ? std::optional<std::string>(a[1]) : std::nullopt);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["create-room"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "create-room <room>";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.createMultiUserChat(a[0], std::nullopt, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["leave-room"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "leave-room <room>";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.leaveMultiUserChat(a[0], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["room-message"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "room-message <room> <text>";
      return false;
    }
    Korvane::ErrorOut error;
    // The same facade operation as for the message command, this time with the user left empty and
    // the room filled in. Both are plain optional strings, so exchanging them would still compile.
    const bool ok = k.sendMessage(a[1], std::nullopt, a[0], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["invite"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2 && a.size() != 3) {
      result = "invite <room> <user id> [reason]";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.inviteToMultiUserChat(a[0], &error, a[1], a.size() == 3 ? std::optional<std::string>(a[2]) : std::nullopt);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["call"] = [this, &k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "call <user> [subject]";
      return false;
    }
    Korvane::ErrorOut callId, error;
    const bool ok = k.makeCallToUserName(a[0], optional(a, 1), 0, &callId, &error);
    if (!ok) {
      result = reason(error);
      return false;
    }
    // Reached only after a successful start, so a failed call leaves the id of the one before in
    // mVars. The id is also the result, for whoever gave the command.
    mVars["call"] = callId.value_or("");
    result = mVars["call"];
    return true;
  };
  mCommands["init-files"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    // With any extra word the && skips the facade call, and the answer is the usage text, which is
    // just the command's name.
    const bool ok = a.empty() && k.initFileTransfer(&error);
    if (!ok) result = a.empty() ? reason(error) : "init-files";
    return ok;
  };
  mCommands["start-files"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = a.empty() && k.startFileTransfer(&error);
    if (!ok) result = a.empty() ? reason(error) : "start-files";
    return ok;
  };
  mCommands["stop-files"] = [&k](const Words&, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = k.stopFileTransfer(&error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["send-file"] = [this, &k](const Words& a, std::string& result) {
    if (a.size() < 2 || a.size() > 3) {
      result = "send-file <user id> <path> [description]";
      return false;
    }
    Korvane::ErrorOut transferId, error;
    // The facade wants path, description and user, while the command has user, path and
    // description. A missing description goes in as an empty string and not as nullopt.
    if (!k.initiateFileTransfer(a[1], a.size() == 3 ? a[2] : "", a[0], &transferId, &error)) {
      result = reason(error);
      return false;
    }
    // Stored under its own name, "file", so a transfer does not overwrite the id of a call.
    mVars["file"] = transferId.value_or("");
    result = mVars["file"];
    return true;
  };
  mCommands["accept-file"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 2) {
      result = "accept-file <transfer id> <path>";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.acceptFileTransfer(a[0], a[1], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // Builds a handler for any facade operation that takes one id and an ErrorOut, so that
  // reject-file and cancel-file share a body. The operation is passed as a pointer to member.
  auto onTransfer = [&k](const char* usage, bool (Korvane::*op)(const std::string&, Korvane::ErrorOut*)) {
    // usage and op are copied because they are parameters of the outer lambda and are gone once it
    // returns. The copied usage is only a pointer, so callers must pass text that lasts, as the
    // string literals below do.
    return [usage, op, &k](const Words& a, std::string& result) {
      if (a.size() != 1) {
        result = usage;
        return false;
      }
      Korvane::ErrorOut error;
      const bool ok = (k.*op)(a[0], &error);
      if (!ok) result = reason(error);
      return ok;
    };
  };
  mCommands["reject-file"] = onTransfer("reject-file <transfer id>", &Korvane::rejectFileTransfer);
  mCommands["cancel-file"] = onTransfer("cancel-file <transfer id>", &Korvane::cancelFileTransfer);
  // The same builder for the call operations. It is separate because their signature has an
  // unsigned argument in the middle, for which the handler passes 0.
  auto onCall = [&k](const char* usage, bool (Korvane::*op)(const std::string&, unsigned, Korvane::ErrorOut*)) {
    return [usage, op, &k](const Words& a, std::string& result) {
      if (a.size() != 1) {
        result = usage;
        return false;
      }
      Korvane::ErrorOut error;
      const bool ok = (k.*op)(a[0], 0, &error);
      if (!ok) result = reason(error);
      return ok;
    };
  };
  // answer, reject and hangup differ only in usage text and facade operation. Another operation
  // with this signature needs just one more line like these.
  mCommands["answer"] = onCall("answer <call id>", &Korvane::answerCall);
  mCommands["reject"] = onCall("reject <call id>", &Korvane::rejectCall);
  mCommands["hangup"] = onCall("hangup <call id>", &Korvane::terminateCall);
  mCommands["hold"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) {
      result = "hold on|off";
      return false;
    }
    Korvane::ErrorOut error;
    // The command takes no call id, and nullopt is passed in its place. The check above has left
    // only "on" and "off", so anything other than "on" here is "off".
    const bool ok = k.callOnHold(a[0] == "on", std::nullopt, 0, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["play"] = [&k](const Words& a, std::string& result) {
    if (a.empty() || a.size() > 2) {
      result = "play <path.wav> [volume scale]";
      return false;
    }
    Korvane::ErrorOut error;
    // 1.0 is the scale when none is given. strtof turns text that is not a number into 0.
    const float scale = a.size() == 2 ? std::strtof(a[1].c_str(), nullptr) : 1.0f;
    const bool ok = k.playWaveFile(a[0], scale, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["record"] = [&k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "record <path.wav>";
      return false;
    }
    Korvane::ErrorOut error;
    const bool ok = k.startRecordingCall(a[0], &error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["stop-recording"] = [&k](const Words&, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = k.stopRecordingCall(&error);
    if (!ok) result = reason(error);
    return ok;
  };
  mCommands["record-received"] = [this](const Words& a, std::string& result) {
    if (!a.empty()) {
      result = "record-received";
      return false;
    }
    // Works on the peer's own tap and not through the facade's recording, so it is independent of
    // the record and stop-recording commands.
    mTap->start();
    return true;
  };
  mCommands["stop-received"] = [this](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "stop-received <path.wav>";
      return false;
    }
    // The tap is handed `result` directly, so its own text is the answer and reason() is not
    // involved.
    return mTap->stop(a[0], result);
  };
  mCommands["auto-answer"] = [&k](const Words& a, std::string& result) {
    Korvane::ErrorOut error;
    const bool ok = a.size() == 1 && k.setAutoAnswer(a[0] == "on", 0, &error);
    if (!ok) result = reason(error);
    return ok;
  };
  // Starts the SIP user agent again from inside the next observer call of a
  // notification: on the engine thread that holds the start's own lock, so
  // the facade must refuse it rather than wait for that lock for ever.
  mCommands["probe-inside"] = [this, &k](const Words& a, std::string& result) {
    if (a.size() != 1) {
      result = "probe-inside <notification>";
      return false;
    }
    // The flag is shared through a pointer because the observer runs after this handler has
    // returned, and because an atomic cannot be copied along with the lambda that holds it.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    mProbe = Korvane::notificationCenter().addObserver(a[0], &k, [this, &k, fired](const korvane::Notification&) {
      // exchange returns the old value: the first call sees false and goes on, later ones see true
      // and leave. The flag is set before the start below, so a notification of the same name that
      // arrives during that start does not begin another one.
      if (fired->exchange(true)) return;
      Korvane::ErrorOut error;
      const bool ok = k.startSipUserAgent(mSipPorts[0], mSipPorts[1], mSipPorts[2], 0, std::nullopt, std::nullopt,
                                          std::nullopt, &error);
      // Taken only after the start has returned, so mMutex is not held while the facade works. It
      // guards mProbeResult, which is written by the observer and read by probe-result.
      std::lock_guard lock(mMutex);
      // The first word tells which way it went and the error text follows: a refusal without a
      // text reads "refused (no text)". The string is therefore never empty once the observer has
      // run, which probe-result relies on.
      mProbeResult = (ok ? "started " : "refused ") + error.value_or("(no text)");
    });
    return true;
  };
  mCommands["probe-result"] = [this](const Words&, std::string& result) {
    // The observer is removed before mMutex is taken, since the observer's own code takes that
    // mutex as well. Keep this order.
    Korvane::notificationCenter().removeObserver(mProbe);
    std::lock_guard lock(mMutex);
    // An empty text means that the notification has not arrived, or that its observer has not
    // finished; the command then fails with "not called".
    result = mProbeResult.empty() ? "not called" : mProbeResult;
    return !mProbeResult.empty();
  };
}

}  // namespace testbed
