/*
 * Opens the login's file windows, from the menu or when a transfer offer needs an answer. The
 * transfers window and Chat With are made on first use and kept for reuse, while each offer gets a
 * request window of its own that no member points to. The windows work directly on the session's
 * objects given in Parts, so the destructor deletes them before those objects go.
 */
#include "app/shell/SessionFileWindows.h"

#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/transfers/FileTransfers.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/MenuRules.h"
#include "app/core/session/Notifier.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/shell/AppController.h"
#include "app/transfers/ChatWithWindowController.h"
#include "app/transfers/FileTransferRequestWindowController.h"
#include "app/transfers/FileTransferTexts.h"
#include "app/transfers/FileTransferWindowController.h"

namespace velto {

// The controller is kept twice: the plain pointer serves this constructor, the QPointer tells the
// destructor whether the controller is still there.
SessionFileWindows::SessionFileWindows(Parts parts, QObject* parent) : QObject(parent), mParts(parts), mController(parts.controller) {
  if (AppController* controller = mParts.controller) {
    // The window is made when the item is chosen, not at login.
    controller->setMenuTarget(MenuCommand::FileTransfers, this, [this] { transfersWindow().showWindow(); });
    controller->setMenuTarget(MenuCommand::ChatWith, this, [this] { chatWithWindow().showWindow(); });
  }
  if (mParts.transfers)
    connect(mParts.transfers, &FileTransfers::offerNeedsAnswer, this, &SessionFileWindows::showOfferRequest);
}

SessionFileWindows::~SessionFileWindows() {
  if (mController) {
    mController->clearMenuTarget(MenuCommand::FileTransfers);
    mController->clearMenuTarget(MenuCommand::ChatWith);
  }
  // Request windows are known only through their class's own list, so this closes every one open
  // in the program, not just those made by this object.
  for (auto* request : FileTransferRequestWindowController::openWindows()) delete request;
  delete mTransfersWindow.data();
  delete mChatWith.data();
}

// Parts must hold transfers for this call, although the constructor accepts null and merely leaves
// offers unconnected.
FileTransferWindowController& SessionFileWindows::transfersWindow() {
  if (!mTransfersWindow) mTransfersWindow = new FileTransferWindowController(*mParts.transfers, mParts.settings);
  return *mTransfersWindow;
}

// Needs the session as well as the contacts; both are dereferenced when the dialog is first made.
ChatWithWindowController& SessionFileWindows::chatWithWindow() {
  if (!mChatWith) {
    Q_ASSERT(mParts.contacts);
    mChatWith = new ChatWithWindowController(mParts.session->contactModel(), *mParts.contacts);
    // The chat window listens to the main window's request.
    if (mParts.mainWindow)
      connect(mChatWith.data(), &ChatWithWindowController::chatRequested, mParts.mainWindow,
              &MainWindowController::chatRequested);
  }
  return *mChatWith;
}

// Without a session, the profile name and domain stay empty and the sender is shown from the JID
// alone.
void SessionFileWindows::showOfferRequest(const QString& transferId, const QString& safeName, const QString& jid) {
  QString profileName;
  QString domain;
  if (LoginSession* session = mParts.session) {
    domain = session->xmppDomain().value_or(QString());
    const CJabberID id = CJabberID::Make(jid);
    // A valid JID is looked up in its parsed form, an invalid one as it came. A sender who isn't a
    // contact just has no profile name.
    if (const ContactEntry* entry = session->findContactByJabberId(id.IsValid() ? id.GetFullName() : jid))
      profileName = session->displayNameForContact(*entry).value_or(QString());
  }
  FileTransferRequestWindowController::Hooks hooks;
  // Without a sound player the hook stays empty. The lambda holds a plain pointer, so the player
  // must outlive the request window.
  if (SoundPlayer* sounds = mParts.sounds)
    hooks.playAlert = [sounds] { sounds->playSoundWithPrefsKey(keys::kAlertSound); };
  auto* request = new FileTransferRequestWindowController(
      *mParts.transfers, transferId, safeName, FileTransferTexts::senderShown(jid, profileName, domain),
      std::move(hooks));
  request->present();
}

}  // namespace velto
