/*
 * Carries the optional second SIP account from its sheet to a registered user agent and turns
 * engine events into session state. The sheet's widgets hold the entered values until agent 0
 * registers with mSecondaryPending set; startSecondaryUserAgent then copies them into the session.
 * From there mSecondaryStarting marks an open attempt, closed by a registration, a failure event
 * or a failed secondaryStartFinished. Failures run through secondaryFailed, which wipes the
 * secondary data and leaves the main login standing. Events outside these two stages count only
 * while mOperationInProgress is set.
 */
#include <QCheckBox>
#include <QLineEdit>

#include "app/account/LoginWindowController.h"
#include "app/account/SecondaryAccountSheet.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

// The login window's secondary account (its sheet, its start after the main
// account registered) and the engine's client events.
namespace velto {

using namespace korvane;

namespace {
bool isSipFailure(KORV_CLIENT_EVENT_TYPE event) {
  return event == KORVCET_SIP_CLIENT_UNREGISTERED || event == KORVCET_XMPP_CLIENT_UNREGISTERED ||
         event == KORVCET_SIP_CLIENT_REGISTRATION_FAILED;
}
}  // namespace

// --- the secondary account ---

void LoginWindowController::toggleSecondary(bool on) {
  if (!on) return;
  changeSecondaryOptions();
  // Must follow changeSecondaryOptions, which clears the flag. open() returns at once, so the flag
  // is in place before the sheet can be closed: a cancel then unticks the box, while a cancel
  // after a plain options change leaves it ticked.
  mSecondaryTempEnabled = true;
}

void LoginWindowController::changeSecondaryOptions() {
  mSecondaryTempEnabled = false;
  // The sheet keeps its text between openings, so these copies are what lets
  // secondarySheetFinished undo the edits of a cancelled one.
  mTempServer = mSecondarySheet->serverField()->text();
  mTempName = mSecondarySheet->nameField()->text();
  mTempPassword = mSecondarySheet->passwordField()->text();
  mSecondarySheet->validateAcceptButton();
  mSecondarySheet->open();
  mSecondarySheet->serverField()->setFocus();
}

void LoginWindowController::secondarySheetFinished(int result) {
  if (result != QDialog::Accepted) {
    if (mSecondaryTempEnabled) mSecondaryBox->setChecked(false);
    mSecondarySheet->serverField()->setText(mTempServer);
    mSecondarySheet->nameField()->setText(mTempName);
    mSecondarySheet->passwordField()->setText(mTempPassword);
  }
  mSecondaryTempEnabled = false;
  // The password copy serves only the undo, so it goes after an accepted sheet too.
  mTempPassword.clear();
}

void LoginWindowController::clientEventHandle(KORV_CLIENT_EVENT_TYPE event, int userAgentId) {
  // The secondary account's own road, after the session began.
  if (event == KORVCET_SIP_CLIENT_REGISTERED && userAgentId == 0 && mSecondaryPending) {
    mSecondaryPending = false;
    startSecondaryUserAgent();
    return;
  }
  if (mSecondaryStarting && userAgentId != 0) {
    if (event == KORVCET_SIP_CLIENT_REGISTERED) {
      mSecondaryStarting = false;
      mSession.setSecondaryLoginFailureString(std::nullopt);
      // The choice is remembered per main user, server and secondary name. The three-value arg()
      // fills all places in one pass, so a "%2" inside a name stays as typed.
      const QString key = (QString::fromLatin1(keys::kCallOutUserAgent) + QStringLiteral(" %1 %2 %3"))
                              .arg(mSession.veltoUserName().value_or(QString()), mSecondarySheet->serverField()->text(),
                                   mSecondarySheet->nameField()->text());
      int choice = -1;
      if (mSettings.has(key)) {
        const int v = mSettings.intValue(key, -1);
        // A stored 1 gives 1; a stored 7 or a missing key leaves -1.
        if (v == -1 || v == 0 || v == 1) choice = v;
      }
      mSession.setCallOutUserAgent(choice);
      emit secondaryAccountChanged();
      return;
    }
    if (isSipFailure(event)) {
      CLogger::Log(QStringLiteral("ClientEventHandle, event=%1").arg(int(event)));
      // Cleared before the shutdown, so an unregister event that follows cannot enter this branch
      // again.
      mSecondaryStarting = false;
      secondaryFailed(tr("Sorry, the login to a secondary account failed due to an unknown error.  As a result, the "
                         "secondary account will not be used for this session."));
      mActions.shutdownSecondaryUserAgent();
      return;
    }
  }

  if (!mOperationInProgress) return;
  switch (event) {
    case KORVCET_SIP_ASYNC_CLEANUP_DONE:
      if (!mLoginAfterLogoff || !isVisible()) return;
      if (userAgentId == 1) mWaitingForSecondaryCleanup = false;
      if (userAgentId == 0) mWaitingForPrimaryCleanup = false;
      // The agents may finish in either order. If agent 1 comes first, the primary flag still
      // holds the login back; agent 0 then clears it and the login starts.
      if (!mWaitingForPrimaryCleanup && !mWaitingForSecondaryCleanup) {
        mSession.setClientStatus(ClientStatus::Offline);
        mLoginAfterLogoff = false;
        setBusy(false);
        doAcceptLogin();
      }
      return;
    case KORVCET_SIP_CLIENT_REGISTERED:
      mSession.setSecondaryLoginFailureString(std::nullopt);
      hide();
      setBusy(false);
      mSession.setClientStatus(ClientStatus::LoggedIn);
      // Any agent but 1 means a login without a secondary account, so leftovers of an earlier one
      // are removed and calls go out through agent 0.
      if (userAgentId != 1) {
        mSession.setSecondaryUserName(std::nullopt);
        mSession.setSecondaryServer(std::nullopt);
        mSession.setCallOutUserAgent(0);
      }
      return;
    case KORVCET_SIP_CLIENT_UNREGISTERED:
    case KORVCET_XMPP_CLIENT_UNREGISTERED:
    case KORVCET_SIP_CLIENT_REGISTRATION_FAILED: {
      CLogger::Log(QStringLiteral("ClientEventHandle, event=%1").arg(int(event)));
      if (userAgentId != 0) {
        secondaryFailed(tr("Sorry, the login to a secondary account failed due to an unknown error.  As a result, "
                           "the secondary account will not be used for this session."));
        hide();
        setBusy(false);
        mActions.shutdownSecondaryUserAgent();
        return;
      }
      const ClientStatus status = mSession.clientStatus();
      // In these states a lost registration ends quietly, with no shutdown and no error sheet.
      if (status == ClientStatus::Offline || status == ClientStatus::Stopping || status == ClientStatus::Quitting) return;
      setBusy(false);
      mActions.shutdownPrimaryUserAgents();
      mSession.setClientStatus(ClientStatus::Offline);
      showSheet(tr("Failed to register"), tr("Failed to register with server, an unknown error occurred."));
      return;
    }
    case KORVCET_XMPP_ASYNC_CLEANUP_DONE:
      if (userAgentId == 0) mWaitingForXMPPPrimaryCleanup = false;
      return;
    default:
      return;
  }
}

void LoginWindowController::startSecondaryUserAgent() {
  // Set before the start call, because secondaryStartFinished drops a failure that arrives while
  // this is false.
  mSecondaryStarting = true;
  mSession.setSecondaryUserName(mSecondarySheet->nameField()->text());
  mSession.setSecondaryServer(mSecondarySheet->serverField()->text());
  mSession.setSecondaryPassword(mSecondarySheet->passwordField()->text());
  emit secondaryAccountChanged();
  mActions.startSecondaryUserAgent();
}

void LoginWindowController::secondaryStartFinished(bool success, const QString& failure) {
  // Success leaves the attempt open, since only the registration event completes it. A failure
  // after an event has settled the attempt is ignored, so it is not reported twice.
  if (success || !mSecondaryStarting) return;
  mSecondaryStarting = false;
  secondaryFailed(failure.isEmpty()
                      ? tr("Sorry, the login to a secondary account failed due to an unknown error.  As a result, "
                           "the secondary account will not be used for this session.")
                      : tr("Sorry, the login to a secondary account failed due to the following error: %1.  As a "
                           "result, the secondary account will not be used for this session.")
                            .arg(failure));
}

// Does not touch mSecondaryStarting; it is already false whenever this is called. The session is
// fully reset before the signals, so their receivers read the final state.
void LoginWindowController::secondaryFailed(const QString& text) {
  mSession.setSecondaryLoginFailureString(text);
  mSession.setSecondaryUserName(std::nullopt);
  mSession.setSecondaryServer(std::nullopt);
  mSession.setSecondaryPassword(std::nullopt);
  mSession.setCallOutUserAgent(0);
  emit secondaryAccountChanged();
  emit secondaryLoginFailed(text);
}

}  // namespace velto
