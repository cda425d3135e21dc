#include "app/shell/ChatWindowWiring.h"

#include <QPointer>

#include "app/core/ContactNames.h"
#include "app/core/ContactUtils.h"
#include "app/core/LoginSession.h"
#include "app/core/ProfileCache.h"
#include "app/mainwindow/ContactsView.h"
#include "app/mainwindow/MainWindowController.h"

namespace velto::ChatWindowWiring {

void fillParts(TabbedChatWindowController::Parts& parts, LoginSession& session, MainWindowController* mainWindow,
               ProfileCache* profiles) {
  LoginSession* s = &session;
  QPointer<MainWindowController> main = mainWindow;
  parts.toolbarFacts = [s, main](const QString& person) {
    ChatToolbarFacts facts;
    facts.sipRegistered = s->sipClientRegistered();
    facts.xmppRegistered = s->xmppClientRegistered();
    facts.loggedIn = s->isLoggedIn();
    facts.ownId = s->jabberId().value_or(QString());
    if (!person.isEmpty()) {
      facts.supportsFileTransfer = ContactUtils::SupportsFileTransfer(person, s->contactDomains());
      facts.supportsVideo = ContactUtils::SupportsVideo(person, s->contactDomains());
      facts.supportsCalling =
          main && main->contactsView() && ContactUtils::SupportsCalling(person, main->contactsView()->contactContext());
    }
    return facts;
  };
  parts.callTarget = [s, profiles](const QString& person) {
    QVariantMap numbers;
    if (profiles) numbers = ContactNames::phoneNumbersForProfile(profiles->displayProfileForUserId(person));
    return chatCallTarget(person, s->xmppDomain().value_or(QString()), numbers.value(QStringLiteral("sip")).toString(),
                          numbers.value(QStringLiteral("home")).toString(),
                          numbers.value(QStringLiteral("mobile")).toString());
  };
}

void connectCommands(TabbedChatWindowController& window, MainWindowController* mainWindow, Openers openers) {
  QPointer<MainWindowController> main = mainWindow;
  QObject::connect(&window, &TabbedChatWindowController::callRequested, &window, [main](const QString& target, bool video) {
    if (!main) return;
    CallRequest request;
    request.number = target;
    request.isVideoCall = video;
    emit main->callRequested(request);
    main->showWindow();
  });
  QObject::connect(&window, &TabbedChatWindowController::profileRequested, &window, [main](const QString& uid) {
    if (main) emit main->viewProfileRequested(uid);
  });
  QObject::connect(&window, &TabbedChatWindowController::fileOfferRequested, &window,
                   [main](const QString& path, const QString& target) {
                     if (main) emit main->fileTransferRequested(path, target);
                   });
  if (openers.history)
    QObject::connect(&window, &TabbedChatWindowController::historyRequested, &window, openers.history);
  if (openers.groupChat)
    QObject::connect(&window, &TabbedChatWindowController::groupChatRequested, &window, openers.groupChat);
}

}  // namespace velto::ChatWindowWiring
