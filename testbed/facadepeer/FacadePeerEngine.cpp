// The facade peer's commands that drive the engine: login, user agents,
// presence, chat, calls, files.
#include <cstdlib>

#include "engine/facade/KorvaneNotifications.h"
#include "testbed/facadepeer/FacadePeer.h"
#include "testbed/facadepeer/PeerScript.h"

namespace testbed {

using korvane::Korvane;
using korvane::Value;

namespace {

uint16_t port(const std::string& text) { return static_cast<uint16_t>(std::atoi(text.c_str())); }

}  // namespace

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
    result = ok ? std::to_string(response.size()) + " reply values" : reason(error);
    return ok;
  };
  mCommands["start-sip"] = [this, &k](const Words& a, std::string& result) {
    if (a.size() != 3) {
      result = "start-sip <sip port> <audio port> <video port>";
      return false;
    }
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
    auto fired = std::make_shared<std::atomic<bool>>(false);
    mProbe = Korvane::notificationCenter().addObserver(a[0], &k, [this, &k, fired](const korvane::Notification&) {
      if (fired->exchange(true)) return;
      Korvane::ErrorOut error;
      const bool ok = k.startSipUserAgent(mSipPorts[0], mSipPorts[1], mSipPorts[2], 0, std::nullopt, std::nullopt,
                                          std::nullopt, &error);
      std::lock_guard lock(mMutex);
      mProbeResult = (ok ? "started " : "refused ") + error.value_or("(no text)");
    });
    return true;
  };
  mCommands["probe-result"] = [this](const Words&, std::string& result) {
    Korvane::notificationCenter().removeObserver(mProbe);
    std::lock_guard lock(mMutex);
    result = mProbeResult.empty() ? "not called" : mProbeResult;
    return !mProbeResult.empty();
  };
}

}  // namespace testbed
