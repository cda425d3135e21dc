// The main window's outline roster: made on first use over the session's
// contact list, its requests joined to the window's own.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QStackedWidget>

#include "app/core/ContactListModel.h"
#include "app/core/ContactNames.h"
#include "app/core/LoginSession.h"
#include "app/core/ZTLStatusCache.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/RosterView.h"

namespace velto {

void MainWindowController::switchToRosterView() {
  if (!mRoster) {
    RosterView::Lookups lookups;
    lookups.profile = [this](const QString& chatId) -> std::optional<ProfileObject> {
      const std::optional<QVariantMap> profile = displayProfile(chatId);
      return profile ? std::optional<ProfileObject>(ProfileObject::fromProfile(*profile)) : std::nullopt;
    };
    lookups.planInterfaceShown = [this] { return session().showZTLUserInterface(); };
    lookups.planStatus = [this](const QString& chatId) -> std::optional<bool> {
      // Only own-network users have a plan status, kept by user name.
      const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(chatId);
      if (!parsed || parsed->user.isEmpty() ||
          parsed->domain.compare(session().xmppDomain().value_or(QString()), Qt::CaseInsensitive) != 0)
        return std::nullopt;
      return ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(parsed->user);
    };
    mRoster = new RosterView(session().contactModel(), preferences(), std::move(lookups), mStack);
    mStack->addWidget(mRoster);
    connect(mRoster, &RosterView::chatRequested, this, &MainWindowController::chatRequested);
    connect(mRoster, &RosterView::viewProfileRequested, this, &MainWindowController::viewProfileRequested);
    connect(mRoster, &RosterView::callRequested, this, [this](const QString& number) {
      CallRequest request;
      request.number = number;
      callNumber(request);
    });
    connect(mRoster, &RosterView::sendFileRequested, this, [this](const QString& chatId) { chooseFileFor(chatId); });
    connect(mRoster, &RosterView::contactMoveRequested, this, &MainWindowController::contactGroupsChangeRequested);
    connect(mRoster, &RosterView::fileSendRequested, this, &MainWindowController::fileTransferRequested);
    connect(mRoster, &RosterView::dropRefused, this,
            [this](const QString& reason) { openSheet(tr("The file cannot be sent"), reason, false, {}); });
  }
  // None of the five views is the one shown.
  if (QAbstractButton* shown = mSwitcher->checkedButton()) {
    mSwitcher->setExclusive(false);
    shown->setChecked(false);
    mSwitcher->setExclusive(true);
  }
  mStack->setCurrentWidget(mRoster);
}

}  // namespace velto
