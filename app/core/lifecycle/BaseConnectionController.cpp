/*
 * Keeps the application's state of each engine user agent in step with the engine. Start() passes
 * the PreStart() gate and sends the engine call to a worker; startComplete() takes the answer,
 * while client events come in through HandleEvent(), before or after that answer. An ordinary stop
 * goes through requestShutdown() and ends with the engine's clean-up event. Two serial numbers,
 * one moved by state changes and one by starts, tell late answers from current ones. SIP and XMPP
 * share this frame but differ in what makes an agent count as running and in what the session is
 * told.
 */
#include "app/core/lifecycle/BaseConnectionController.h"

#include <QCoreApplication>

#include <optional>

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"

namespace velto {

using namespace korvane;

namespace {

// The context is fixed text and not a class name here, so translations are found only under
// "ConnectionController".
QString tr(const char* text) { return QCoreApplication::translate("ConnectionController", text); }

}  // namespace

// The enum has int as its fixed underlying type, so casting an unlisted value is well defined: 6
// matches no case and falls through to "e_Undefined". Without a default label the compiler can
// warn when a new state has no name.
const char* userAgentStateName(int state) {
  switch (static_cast<UserAgentState>(state)) {
    case UserAgentState::Initial: return "e_Initial";
    case UserAgentState::Starting: return "e_Starting";
    case UserAgentState::Stopping: return "e_Stopping";
    case UserAgentState::Running: return "e_Running";
    case UserAgentState::ShutDown: return "e_ShutDown";
    case UserAgentState::Unregistered: return "e_Unregistered";
  }
  return "e_Undefined";
}

BaseConnectionController::BaseConnectionController(UserAgentManager& manager, const char* type, int slot)
    : mManager(manager), mType(type), mSlot(slot) {}

// This counts as a state change, so a shut-down refused after it cannot put its old state back.
void BaseConnectionController::Reinit() {
  SetUserAgentState(UserAgentState::Initial);
  mVerbose = false;
  mShouldStart = false;
}

// State changes go through here because the serial must move with them, even when the same state
// is set again. Writing mState directly would let a stale shut-down answer overwrite a newer
// state.
void BaseConnectionController::SetUserAgentState(UserAgentState state) {
  mState = state;
  ++mStateSerial;
}

QString BaseConnectionController::GetDescriptor() const {
  return QStringLiteral("%1 UserAgent,ID:%2,state:%3")
      .arg(QLatin1String(mType))
      .arg(mSlot)
      .arg(QLatin1String(StateToString()));
}

bool BaseConnectionController::PreStart() {
  if (mState != UserAgentState::Initial && mState != UserAgentState::ShutDown &&
      mState != UserAgentState::Unregistered) {
    return false;
  }
  // Logged before the state moves, so the line shows the state the start came from.
  CLogger::Log(QStringLiteral("Starting %1 ... ").arg(GetDescriptor()));
  SetUserAgentState(UserAgentState::Starting);
  // From here on the answer of an earlier start no longer matches and is dropped. A shut-down kept
  // for that earlier start goes with it.
  ++mStartSerial;
  mShutdownDeferred = false;
  return true;
}

bool BaseConnectionController::deferShutdownWhileStarting() {
  if (mState != UserAgentState::Starting) return false;
  // A logout right after the login would otherwise leave the agent running
  // and the logout waiting for its clean-up for ever.
  CLogger::Log(QStringLiteral("%1: shutting down once started").arg(GetDescriptor()));
  // The flag outlives the Starting state: if the registration event comes before the start's
  // answer, the state is already Running, and startComplete() still finds the kept request.
  mShutdownDeferred = true;
  return true;
}

void BaseConnectionController::shutdownIfDeferred() {
  if (!mShutdownDeferred) return;
  // Cleared before sending, so one kept request gives one shut-down.
  mShutdownDeferred = false;
  requestShutdown(false);
}

void BaseConnectionController::reportStartFailure(const QString& text) {
  if (!mVerbose) {
    CLogger::Log(text);
    return;
  }
  // The XMPP restart after a clean-up passes verbose as false, so its failure reaches the log and
  // not this alert.
  emit mManager.startFailureAlert(tr("Failed to start session"), text);
}

// Moves to Stopping at once and sends the request; the clean-up event, not the answer, later sets
// ShutDown. With `settle` the state is the caller's business, and a refusal changes nothing.
void BaseConnectionController::requestShutdown(bool settle) {
  const bool sip = QLatin1String(mType) == QLatin1String("SIP");
  const UserAgentState before = mState;
  // Taken before the state moves, so the XMPP log lines name the state the agent had when the
  // shut-down was asked for.
  const QString descriptorBefore = GetDescriptor();
  if (!settle) SetUserAgentState(UserAgentState::Stopping);
  // Read after the change to Stopping, so that our own change does not count as news. Example:
  // Running at serial 7 becomes Stopping at 8, and 8 is kept. A refusal that still finds 8 goes
  // back to Running; if an event moved it to 9, the event's state stands.
  const std::uint64_t serial = mStateSerial;
  const unsigned slot = static_cast<unsigned>(mSlot);
  auto done = [this, sip, before, settle, serial, descriptorBefore](const RequestResult& result) {
    if (result.success) {
      CLogger::Log(sip ? QStringLiteral("%1: Called Core shutdownSipUserAgent -OK)").arg(GetDescriptor())
                       : QStringLiteral("%1: Called Core shutdownXmppUserAgent -OK)").arg(descriptorBefore));
      return;
    }
    CLogger::Log(sip ? QStringLiteral("shutdownUserAgent: FAILED (%1))").arg(result.error)
                     : QStringLiteral("%1: Shutdown FAILED:error= %2)").arg(descriptorBefore, result.error));
    // The engine goes on running it: the state it had still holds, unless an
    // event of the engine said otherwise in the meantime.
    if (!settle && mStateSerial == serial) SetUserAgentState(before);
  };
  mManager.sipController().runner().runCommand(
      RequestRunner::Lane::Pool, &mManager,
      [sip, slot](EngineFacade& facade) {
        // Works on copies of the two values and never on the controller, which belongs to the main
        // thread. The XMPP call takes no slot, as there is one such agent.
        return RequestResult::from(sip ? facade.shutdownSipUserAgent(slot) : facade.shutdownXmppUserAgent());
      },
      std::move(done));
}

// ---- SIP ----

SIPConnectionController::SIPConnectionController(UserAgentManager& manager, int slot)
    : BaseConnectionController(manager, "SIP", slot) {
  // Only slot 0 stands for the session's SIP registration; slot 1 must not touch that flag.
  if (slot == 0) manager.session().updateSipRegisteredState(false);
}

void SIPConnectionController::Start(bool verbose) {
  // Set even when the start is refused below, so a later verbose call turns the failure of a start
  // already under way into an alert.
  mVerbose = verbose;
  // PreStart() refuses Running anyway; this branch adds a log line for an agent that runs without
  // a registration.
  if (mState == UserAgentState::Running && !mRegistered) {
    CLogger::Log(QStringLiteral("***SIP UA state mismatch: %1").arg(GetDescriptor()));
    return;
  }
  if (!PreStart()) return;

  Settings& settings = mManager.settings();
  // All three ports stay 0 and are passed on like that when custom transport is off.
  quint16 sipPort = 0, audioPort = 0, videoPort = 0;
  if (settings.boolValue(keys::kEnableCustomTransport)) {
    sipPort = static_cast<quint16>(settings.intValue(keys::kSipPort));
    audioPort = static_cast<quint16>(settings.intValue(keys::kAudioRTPPort));
    videoPort = static_cast<quint16>(settings.intValue(keys::kVideoRTPPort));
  }
  // A local copy, because naming mSlot inside the [=] lambda would capture `this` and read the
  // controller on the worker.
  const unsigned slot = static_cast<unsigned>(mSlot);
  // Slot 1 signs in with the session's secondary account. For slot 0 these stay empty, and its
  // engine call does not take them.
  std::optional<QString> name, password, realm;
  if (mSlot == 1) {
    name = mManager.session().secondaryUserName();
    password = mManager.session().secondaryPassword();
    realm = mManager.session().secondaryServer();
  }
  const std::uint64_t startSerial = mStartSerial;
  mManager.sipController().runner().runCommand(
      RequestRunner::Lane::Pool, &mManager,
      [=](EngineFacade& facade) {
        if (slot == 0) return RequestResult::from(facade.startSipUserAgent(sipPort, audioPort, videoPort, slot));
        return RequestResult::from(
            facade.startSipUserAgentWithAccount(sipPort, audioPort, videoPort, slot, name, password, realm));
      },
      [this, startSerial](const RequestResult& result) { startComplete(startSerial, result.success, result.error); });
}

// Handles the engine's answer to a start. Success leaves the state at Starting, since for SIP only
// the registration event means Running. Example: if start 3 answers after start 4 was made, 3
// differs from mStartSerial and nothing is done.
void SIPConnectionController::startComplete(std::uint64_t startSerial, bool success, const QString& failure) {
  if (startSerial != mStartSerial) return;  // a later start replaced this one
  if (success) {
    // Says only that the engine accepted the start. If the registration fails afterwards,
    // HandleEvent() sends the same signal again with false.
    if (mSlot == 1) emit mManager.secondaryStartFinished(true, QString());
    shutdownIfDeferred();
    return;  // else the state stays 1 until the registration events
  }
  mShutdownDeferred = false;  // nothing runs that could be stopped
  // The engine's words go to the log; the user reads ours.
  CLogger::Log(QStringLiteral("SIP start failed: %1").arg(failure));
  // Matches the engine's English wording, case included; any other failure gets the general
  // sentence.
  const QString text = failure.contains(QLatin1String("Error creating XML object"))
                           ? tr("No response was received from the server. Please try again.")
                           : tr("Calls could not be started. Please try again.");
  // A refused start leaves no user agent behind: make sure of it, and count
  // the slot as shut down so that it can start again and quit is not blocked.
  // The refused login's own events may have come first (a chat server that
  // refuses the password drops the stream, XMPP_CLIENT_UNREGISTERED): the start failed all the same.
  if (mState == UserAgentState::Starting || mState == UserAgentState::Unregistered ||
      mState == UserAgentState::Running) {
    // With `settle` neither the request nor its refusal changes the state, so the ShutDown set
    // next holds and PreStart() lets a new start through. A state of Stopping does not get here:
    // its own clean-up event ends it.
    requestShutdown(true);
    SetUserAgentState(UserAgentState::ShutDown);
  }
  reportStartFailure(text);
  if (mSlot == 1) emit mManager.secondaryStartFinished(false, text);
}

// Sends the shut-down from Running or Unregistered, or from any state when forced. While Starting
// it is kept for startComplete(); in Initial, Stopping or ShutDown it is only logged.
void SIPConnectionController::Shutdown(bool force) {
  mRegistrationLost = false;  // asked for: nothing is lost
  if (CanShutdownUA() || force) {
    // This request replaces a kept one, which would otherwise be sent a second time when the start
    // answers.
    mShutdownDeferred = false;
    requestShutdown(false);
    return;
  }
  if (deferShutdownWhileStarting()) return;
  CLogger::Log(QStringLiteral("%1 cannot shut down!").arg(GetDescriptor()));
}

void SIPConnectionController::HandleRegistered() {
  CLogger::Log(QStringLiteral("*** KORVCET_SIP_CLIENT_REGISTERED: userAgentId(%1)").arg(mSlot));
  SetUserAgentState(UserAgentState::Running);
  mRegistered = true;
  mRegistrationLost = false;
  if (mSlot == 0) mManager.session().updateSipRegisteredState(true);
  // A registration that arrives while quitting is taken down again at once and not announced. The
  // state must already be Running here, or Shutdown(false) would not send the request.
  if (mManager.session().clientStatus() == ClientStatus::Quitting) {
    Shutdown(false);
    return;
  }
  if (mSlot == 0) emit mManager.primarySipRegistered();
}

void SIPConnectionController::HandleUnregistered() {
  // Tested before mRegistered is cleared below: only a registration that was held can be lost, so
  // a refused first one does not count.
  if (mRegistered) {
    mRegistrationLost = true;
    CLogger::Log(QStringLiteral("SIP registration lost: incoming calls cannot reach the user until it is back"));
  }
  SetUserAgentState(UserAgentState::Unregistered);
  mRegistered = false;
  if (mSlot == 0) mManager.session().updateSipRegisteredState(false);
  CLogger::Log(QStringLiteral("*** KORVCET_SIP_CLIENT_UNREGISTERED: userAgentId(%1)").arg(mSlot));
}

void SIPConnectionController::HandleEvent(KORV_CLIENT_EVENT_TYPE event) {
  switch (event) {
    case KORVCET_SIP_ASYNC_CLEANUP_DONE:
      // Logged first, while the descriptor still shows the previous state.
      CLogger::Log(QStringLiteral("KORVCET_SIP_ASYNC_CLEANUP_DONE, Previous state: %1").arg(GetDescriptor()));
      SetUserAgentState(UserAgentState::ShutDown);
      mRegistered = false;
      if (mSlot == 0) {
        mManager.session().updateSipRegisteredState(false);
        emit mManager.sipCleanupDone();
      }
      break;
    case KORVCET_SIP_CLIENT_REGISTERED:
      HandleRegistered();
      break;
    case KORVCET_SIP_CLIENT_REGISTRATION_FAILED:
      CLogger::Log(QStringLiteral("KORVCET_SIP_CLIENT_REGISTRATION_FAILED, calling HandleUnregisted"));
      // A failed registration is treated as a lost one and leaves the agent Unregistered, from
      // where it can be shut down or started again. This comes before the signal, so its receivers
      // see the new state.
      HandleUnregistered();
      // A reason for the login window's sentence, which ends it itself.
      if (mSlot == 1) emit mManager.secondaryStartFinished(false, tr("The secondary account could not register"));
      break;
    case KORVCET_SIP_CLIENT_UNREGISTERED:
      HandleUnregistered();
      break;
    default:
      break;
  }
}

// ---- XMPP ----

XMPPConnectionController::XMPPConnectionController(UserAgentManager& manager)
    : BaseConnectionController(manager, "XMPP", 0) {
  manager.session().updateXmppRegisteredState(false);
}

void XMPPConnectionController::Start(bool verbose) {
  mVerbose = verbose;
  if (!PreStart()) return;
  // Reset only after the gate, so a refused start does not disturb the one already running.
  mStartReturned = false;
  Settings& settings = mManager.settings();
  const int state = settings.has(keys::kSavedXmppState) ? settings.intValue(keys::kSavedXmppState) : 1;
  // A note that was never saved stays nullopt and so differs from a saved empty one.
  std::optional<QString> note;
  if (settings.has(keys::kSavedNote)) note = settings.stringValue(keys::kSavedNote);
  const std::uint64_t startSerial = mStartSerial;
  mManager.sipController().runner().runCommand(
      RequestRunner::Lane::Pool, &mManager,
      [state, note](EngineFacade& facade) { return RequestResult::from(facade.startXmppUserAgent(state, note)); },
      [this, startSerial](const RequestResult& result) { startComplete(startSerial, result.success, result.error); });
}

// Unlike SIP, success itself makes the agent Running, unless an event has already moved the state.
// The failure path settles the state as the SIP one does.
void XMPPConnectionController::startComplete(std::uint64_t startSerial, bool success, const QString& failure) {
  if (startSerial != mStartSerial) return;
  if (success) {
    // The connection event may have come first; a disconnection since then stands.
    if (mState == UserAgentState::Starting) SetUserAgentState(UserAgentState::Running);
    if (mShutdownDeferred) {
      // A logout came while starting: no service to start for it.
      shutdownIfDeferred();
      return;
    }
    // File transfer needs both the start's answer and the connection, in either order. If the
    // connection came first, mRegistered is set and the service starts here; if the answer is
    // first, HandleRegistered() starts it.
    mStartReturned = true;
    if (mRegistered) startFileTransferService();
    return;
  }
  mShutdownDeferred = false;
  CLogger::Log(QStringLiteral("XMPP start failed: %1").arg(failure));
  const QString text = failure.contains(QLatin1String("Error creating XML object"))
                           ? tr("XMPP error")
                           : tr("Chat could not be started. Please try again.");
  // The refused login's own events may have come first (a chat server that
  // refuses the password drops the stream, XMPP_CLIENT_UNREGISTERED): the start failed all the same.
  if (mState == UserAgentState::Starting || mState == UserAgentState::Unregistered ||
      mState == UserAgentState::Running) {
    requestShutdown(true);
    SetUserAgentState(UserAgentState::ShutDown);
  }
  reportStartFailure(text);
}

void XMPPConnectionController::Shutdown(bool force) {
  if (CanShutdownUA() || force) {
    mShutdownDeferred = false;
    // A connection event that still comes in during the shut-down must not start file transfer.
    mStartReturned = false;
    requestShutdown(false);
    return;
  }
  if (deferShutdownWhileStarting()) return;
  CLogger::Log(QStringLiteral("%1: cannot shut down!").arg(GetDescriptor()));
}

void XMPPConnectionController::HandleRegistered() {
  SetUserAgentState(UserAgentState::Running);
  mRegistered = true;
  CLogger::Log(QStringLiteral("*** XMPP_CLIENT_REGISTERED: userAgentId(%1)").arg(mSlot));
  LoginSession& session = mManager.session();
  // Checked before the session is told, so quitting neither marks chat as connected nor loads user
  // data.
  if (session.clientStatus() == ClientStatus::Quitting) {
    Shutdown(false);
    return;
  }
  session.updateXmppRegisteredState(true);
  session.loadUserData();
  // The connection is reported while the start is still under way: the
  // service follows the start's completion then.
  if (mStartReturned) startFileTransferService();
}

void XMPPConnectionController::startFileTransferService() {
  UserAgentManager* manager = &mManager;
  mManager.sipController().runner().runCommand(
      RequestRunner::Lane::Pool, &mManager,
      [](EngineFacade& facade) {
        // A failed initialisation is the answer of the whole request, and the start call is then
        // not made.
        EngineReply init = facade.initFileTransfer();
        if (!init.success) return RequestResult::from(init);
        return RequestResult::from(facade.startFileTransfer());
      },
      [manager](const RequestResult& result) {
        if (!result.success) CLogger::Log(QStringLiteral("File transfer not started: %1").arg(result.error));
        emit manager->fileTransferStartFinished(result.success, result.error);
      });
}

// mStartReturned is kept, so a reconnection without a new start asks for file transfer again.
void XMPPConnectionController::HandleUnregistered() {
  SetUserAgentState(UserAgentState::Unregistered);
  mRegistered = false;
  mManager.session().updateXmppRegisteredState(false);
  CLogger::Log(QStringLiteral("*** XMPP_CLIENT_UNREGISTERED: userAgentId(%1)").arg(mSlot));
}

void XMPPConnectionController::HandleEvent(KORV_CLIENT_EVENT_TYPE event) {
  switch (event) {
    case KORVCET_XMPP_CLIENT_REGISTERED:
      HandleRegistered();
      break;
    case KORVCET_XMPP_CLIENT_UNREGISTERED:
      HandleUnregistered();
      break;
    case KORVCET_XMPP_ASYNC_CLEANUP_DONE:
      CLogger::Log(QStringLiteral("XMPP_ASYNC_CLEANUP_DONE,Previous state: %1").arg(GetDescriptor()));
      SetUserAgentState(UserAgentState::ShutDown);
      mRegistered = false;
      mStartReturned = false;
      mManager.session().updateXmppRegisteredState(false);
      if (mShouldStart) {
        // Cleared first, so one clean-up gives one restart. The state is ShutDown by now, which
        // PreStart() requires.
        mShouldStart = false;
        Start(false);
      }
      break;
    default:
      break;
  }
}

}  // namespace velto
