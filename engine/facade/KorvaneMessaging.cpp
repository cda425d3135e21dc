// Presence, chat, group chat and file transfer; the avatar digest, the
// download stand-in and the video operations.

#define VELTO_SUBSYSTEM "GENERAL"
#include "base/Log.h"
#include "engine/facade/KorvaneCall.h"

namespace korvane {

namespace {

// The pointer borrows from the optional, which must outlive the engine call that uses it. An
// absent text becomes null, not an empty string.
const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The user and domain parts of a user id, as the engine takes them.
struct UserParts {
  std::string user, domain;
};
// Relies on parseUserID answering with "user" and "domain" entries. The parts are returned as
// owned strings, so they do not depend on the parsed Value, which dies here.
UserParts split(const std::string& userId) {
  const Value parts = Korvane::parseUserID(userId);
  return {parts["user"].toString(), parts["domain"].toString()};
}

}  // namespace

bool Korvane::presenceSubscribe(const std::string& userId, const std::optional<std::string>& userMessage,
                                ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // Kept in a named local because the engine gets raw c_str() pointers into it; they must stay
    // valid until the call returns. The other calls that split an id do the same.
    const UserParts id = split(userId);
    return engine.presenceSubscribe(id.user.c_str(), err, 0, id.domain.c_str(), textOrNull(userMessage));
  });
}

bool Korvane::presenceUnsubscribe(const std::string& userId, const std::optional<std::string>& userMessage,
                                  ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    const UserParts id = split(userId);
    return engine.presenceUnsubscribe(id.user.c_str(), err, 0, id.domain.c_str(), textOrNull(userMessage));
  });
}

bool Korvane::presenceRejectSubscribeRequest(const std::string& userId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    const UserParts id = split(userId);
    return engine.presenceRejectSubscribeRequest(id.user.c_str(), err, 0, id.domain.c_str());
  });
}

bool Korvane::setPresenceState(int state, const std::optional<std::string>& note, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.setPresenceState(static_cast<KORV_PRESENCE_STATE>(state), err, textOrNull(note), 0, nullptr,
                                   nullptr);
  });
}

// The target is chosen as in sendMessage: a user id wins over a group id whenever both are given.
bool Korvane::sendChatState(int state, const std::optional<std::string>& userId,
                            const std::optional<std::string>& groupChatId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    const bool group = !userId;
    const char* target = group ? textOrNull(groupChatId) : userId->c_str();
    return engine.sendChatState(static_cast<KORV_PRESENCE_CHAT_STATE>(state), target, err, group, 0);
  });
}

bool Korvane::sendMessage(const std::string& message, const std::optional<std::string>& userId,
                          const std::optional<std::string>& groupChatId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // Only the absence of userId makes this a group message. With a user id, groupChatId is
    // ignored; with neither, the target is null and group is true.
    const bool group = !userId;
    const char* target = group ? textOrNull(groupChatId) : userId->c_str();
    return engine.sendMessage(target, message.c_str(), err, group, 0);
  });
}

// The optional nickname comes after error here and in leaveMultiUserChat, but before it in
// createMultiUserChat, so take care when copying a call.
bool Korvane::joinMultiUserChat(const std::string& roomId, ErrorOut* error,
                                const std::optional<std::string>& nickname) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.joinMUC(roomId.c_str(), err, textOrNull(nickname), 0, 0, 0, 0, 0);
  });
}

bool Korvane::createMultiUserChat(const std::string& roomId, const std::optional<std::string>& nickname,
                                  ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.createMUC(roomId.c_str(), err, textOrNull(nickname), 0);
  });
}

bool Korvane::acceptMultiUserChatDefaultConfiguration(const std::string& roomId, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.acceptDefaultMUC(roomId.c_str(), err, nullptr, 0);
  });
}

bool Korvane::leaveMultiUserChat(const std::string& roomId, ErrorOut* error,
                                 const std::optional<std::string>& nickname) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.leaveMUC(roomId.c_str(), err, textOrNull(nickname), 0);
  });
}

bool Korvane::inviteToMultiUserChat(const std::string& roomId, ErrorOut* error, const std::string& inviteeUsername,
                                    const std::optional<std::string>& reason) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    // Unlike the other optional texts, an absent reason is sent as an empty string rather than
    // null.
    return engine.inviteToMUC(inviteeUsername.c_str(), roomId.c_str(), reason ? reason->c_str() : "", err, 0);
  });
}

bool Korvane::initFileTransfer(ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.initFileTransfer(err, kFileTransferPort, nullptr, nullptr, 0);
  });
}

bool Korvane::startFileTransfer(ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.startFileTransfer(err, 0); });
}

bool Korvane::stopFileTransfer(ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) { return engine.stopFileTransfer(err, 0); });
}

// Starts sending a file and hands the engine's id for the transfer back through transferId, which
// may be null.
bool Korvane::initiateFileTransfer(const std::string& path, const std::string& description, const std::string& userId,
                                   ErrorOut* transferId, ErrorOut* error) {
  if (!api()) return false;
  // Cleared before the call so that a failed attempt cannot leave an older id behind. It comes
  // after the engine check, so with no engine the caller's transferId is not touched.
  if (transferId) transferId->reset();
  char id[facade::kValueBufferSize] = {};
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    const UserParts to = split(userId);
    const bool failed = engine.initiateFileTransfer(id, sizeof id, to.user.c_str(), path.c_str(),
                                                    description.c_str(), err, 0, to.domain.c_str());
    // The id is copied only on success, and bufferText is given the buffer's size along with it.
    // The lambda must still return failed, because engineCall expects the engine's polarity.
    if (!failed && transferId) *transferId = facade::bufferText(id, sizeof id);
    return failed;
  });
}

bool Korvane::acceptFileTransfer(const std::string& transferId, const std::string& savePath, ErrorOut* error) {
  return engineCall(error, [&](CKorvaneAPI& engine, char* err) {
    return engine.acceptFileTransfer(transferId.c_str(), savePath.c_str(), err, 0);
  });
}

bool Korvane::rejectFileTransfer(const std::string& transferId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.rejectFileTransfer(transferId.c_str(), err, 0); });
}

bool Korvane::cancelFileTransfer(const std::string& transferId, ErrorOut* error) {
  return engineCall(error,
                    [&](CKorvaneAPI& engine, char* err) { return engine.cancelFileTransfer(transferId.c_str(), err, 0); });
}

// Accepts bytes or a string and returns the digest as text. Every refusal or failure, including
// another value type, an exception or a call from inside a notification, gives an empty Value.
Value Korvane::computeSHA1(const Value& data) {
  if (!api() || insideNotification()) return Value();
  if (!data.isBytes() && !data.isString()) return Value();
  try {
    // A named local, so that the pointer taken from text.data() stays valid until the hash has
    // been computed. It stays empty when data holds bytes.
    const std::string text = data.isString() ? data.toString() : std::string();
    const char* bytes = data.isBytes() ? reinterpret_cast<const char*>(data.toBytes().data()) : text.data();
    const auto count = static_cast<unsigned>(data.isBytes() ? data.toBytes().size() : text.size());
    char digest[128] = {};
    // Goes in as the capacity of digest, by pointer, so the engine can change it. The length of
    // the result is not taken from it but from the terminator.
    unsigned size = sizeof digest;
    char err[facade::kErrorBufferSize] = {};
    // True means failure here as well, so the digest is read only after a false.
    if (CKorvaneAPI::Utils::sha1Hash(bytes, count, digest, &size, err, true)) return Value();
    // strnlen stops at the first zero byte, or at 128 if there is none, so the read stays within
    // the array.
    return Value(std::string(digest, strnlen(digest, sizeof digest)));
  } catch (...) {
    return Value();
  }
}

// Never downloads anything: the answer is always false, and both path arguments are unnamed
// because they are not used. The error text is set only when an engine exists.
bool Korvane::downloadFile(const std::string&, const std::string&, ErrorOut* error) {
  if (!api()) return false;
  if (error) *error = kDownloadNotBuilt;
  return false;
}

namespace {

// A video operation: its failure is logged with its own text, never thrown.
template <typename Op>
void videoCall(CKorvaneAPI* engine, const char* failText, Op&& op) {
  // Without an engine, or inside a notification, op is skipped silently and nothing is logged.
  // Callers therefore have to give their results a sensible default beforehand.
  if (!engine || Korvane::insideNotification()) return;
  try {
    op(*engine);
  } catch (...) {
    ErrLog(<< failText);
  }
}

}  // namespace

bool Korvane::setVideoCaptureDevice(const std::string& device) {
  // Starts as false so that a skipped or throwing operation reports failure; only a clean answer
  // from the engine turns it to true.
  bool ok = false;
  videoCall(api(), "setVideoCaptureDevice failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    ok = !engine.setVideoCaptureDevice(device.c_str(), err, 0);
    if (!ok) ErrLog(<< "setVideoCaptureDevice failed: " << err);
  });
  return ok;
}

// Asks for names by rising index until the engine has no more. If a call throws midway, the names
// gathered so far are still returned.
std::vector<std::string> Korvane::videoCaptureDevices() {
  std::vector<std::string> names;
  videoCall(api(), "videoCaptureDevices failed", [&](CKorvaneAPI& engine) {
    // Bounded: a list that never ends is the engine's fault, not a hang here.
    for (int i = 0; i < 256; ++i) {
      char name[1024] = {};
      // The polarity differs from the set calls: true means a name was delivered, and false ends
      // the list.
      if (!engine.getVideoCaptureDevice(i, name, sizeof name)) break;
      names.emplace_back(name, strnlen(name, sizeof name));
    }
  });
  return names;
}

// Fractions are cut off, not rounded: 640.9 by 480.5 is passed on as 640 by 480.
void Korvane::setVideoSize(double width, double height) {
  videoCall(api(), "setVideoSize failed", [&](CKorvaneAPI& engine) {
    engine.setVideoCodecParameters(0, 0, 0, static_cast<int>(width), static_cast<int>(height), 0);
  });
}

void Korvane::startVideoWithCallId(const std::string& callId) {
  videoCall(api(), "startRemoteVideo failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    // A true answer is a failure, logged here with the engine's text. The text given to videoCall
    // covers only exceptions, so one failure is not logged twice.
    if (engine.startRemoteVideo(callId.c_str(), err, 0)) ErrLog(<< "startRemoteVideo failed: " << err);
  });
}

void Korvane::stopVideoWithCallId(const std::string& callId) {
  videoCall(api(), "stopRemoteVideo failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    if (engine.stopRemoteVideo(callId.c_str(), err, 0)) ErrLog(<< "stopRemoteVideo failed: " << err);
  });
}

void Korvane::setVideoPlayingWithCallId(const std::string& callId, bool play) {
  videoCall(api(), "setVideoPlaying failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    if (engine.setVideoPlaying(callId.c_str(), play, err, 0)) ErrLog(<< "setVideoPlaying failed: " << err);
  });
}

// Has no return value. Both outputs are assigned only after the engine call has returned, so a
// skipped or throwing call leaves the caller's old Values in place.
void Korvane::getVideoIncomingRatesForCallId(const std::string& callId, Value& frameRate, Value& bitRate) {
  videoCall(api(), "getVideoIncomingRatesForCallId failed", [&](CKorvaneAPI& engine) {
    int frames = 0, bits = 0;
    engine.getVideoIncomingRates(callId.c_str(), frames, bits, 0);
    frameRate = Value(frames);
    bitRate = Value(bits);
  });
}

void Korvane::startLocalVideo() {
  videoCall(api(), "startLocalVideo failed", [&](CKorvaneAPI& engine) { engine.startLocalVideo(); });
}

void Korvane::stopLocalVideo() {
  videoCall(api(), "stoplocaLVideo failed", [&](CKorvaneAPI& engine) {
    char err[facade::kErrorBufferSize] = {};
    // Neither the answer nor err is looked at, so only an exception reaches the log.
    engine.stopLocalVideo(err, 0);
  });
}

}  // namespace korvane
