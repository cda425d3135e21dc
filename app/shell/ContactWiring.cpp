/*
 * Joins the signals of the main window, the engine handlers, the login downloads and the profile
 * cache to the session's requests and to the windows that show or answer them. Each function is
 * given the login's objects by reference and captures them in its lambdas without owning them, so
 * they must outlive the connections. What the functions create hangs on the main window and goes
 * with it. Profile and edit windows are kept one per chat id by a WindowRegistry, while the import
 * window is looked up among the main window's children.
 */
#include "app/shell/ContactWiring.h"

#include <QPointer>

#include "app/core/bridge/EngineNotificationHandlers.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/ProfileWindowController.h"
#include "app/mainwindow/BuddyNotifyWindowController.h"
#include "app/mainwindow/ImportWindowController.h"
#include "app/mainwindow/EditContactWindowController.h"
#include "app/shell/AppController.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/mainwindow/WindowRegistry.h"
#include "app/core/session/ProfileCache.h"

namespace velto {

void wireContactActions(MainWindowController& window, SessionRequests& requests,
                        EngineNotificationHandlers& handlers) {
  ContactActions* actions = window.contactActions();
  if (!actions) return;
  // The answer to an added contact comes later, when the actions object may already be deleted;
  // the guard is null by then and the answer is dropped.
  QPointer<ContactActions> guard = actions;
  // The window is the context object of these connections, so the lambdas and the references they
  // hold are not used after it is destroyed.
  QObject::connect(actions, &ContactActions::resubscribeRequested, &window,
                   [&requests](const QString& chatId) { requests.acceptContact(chatId); });
  QObject::connect(actions, &ContactActions::removeContactRequested, &window,
                   [&requests, &window, guard](const QString& chatId) {
                     // The callback uses the window by reference and so must not run once the
                     // window is gone; the window is also handed over as the receiver of the
                     // answer.
                     requests.removeContact(chatId, &window, [&window, chatId](bool success, const QString& error) {
                       // The row went at once; a refusal is said, the next
                       // roster download brings the contact back.
                       if (!success) {
                         // Without an error text the message is the chat id alone, otherwise for
                         // example "anna: not allowed". Both texts go into one arg call, so a
                         // percent sign in the id is not taken for a placeholder.
                         window.showMessage(QObject::tr("Delete Failed"),
                                            error.isEmpty() ? chatId : QStringLiteral("%1: %2").arg(chatId, error));
                       }
                     });
                   });
  QObject::connect(actions, &ContactActions::addContactRequested, &window,
                   [&requests, &window, guard](const QString& chatId, const QStringList& groups) {
                     requests.addContact(chatId, std::nullopt, groups, false, &window,
                                         [guard](bool success, const QString& error) {
                                           if (guard) guard->completeAddContact(success, error);
                                         });
                   });
  // Here the actions object is the receiver, so roster errors stop reaching it when it is deleted
  // and no guard is needed.
  QObject::connect(&handlers, &EngineNotificationHandlers::rosterError, actions, &ContactActions::reportRosterError);
}

WindowRegistry* wireProfileWindows(MainWindowController& window, LoginSession& session, ProfileCache& profiles,
                                   SafeOpener& opener, Settings& settings) {
  // The registry is the context of the connection below as well as the keeper of the windows: once
  // it is deleted with the main window, no request can reach it.
  auto* registry = new WindowRegistry(&window);
  registry->setObjectName(QStringLiteral("profileWindows"));
  QPointer<MainWindowController> main = &window;
  QObject::connect(&window, &MainWindowController::viewProfileRequested, registry,
                   [registry, main, &session, &profiles, &opener, &settings](const QString& chatId) {
                     // The order matters: bringToFront both looks for an open window of this id
                     // and raises it, so the code below runs just for an id that has none. An
                     // empty id names no contact and is dropped.
                     if (chatId.isEmpty() || !main || registry->bringToFront(chatId)) return;
                     ProfileWindowController::Parts parts;
                     parts.session = &session;
                     parts.settings = &settings;
                     parts.opener = &opener;
                     parts.processName = main->processName();
                     parts.contacts = &main->contacts();
                     auto* profile = new ProfileWindowController(std::move(parts), chatId);
                     // The raw pointer is good inside the lambda because the main window is also
                     // the connection's context: a call asked for after its end is not delivered.
                     MainWindowController* caller = main.data();
                     QObject::connect(profile, &ProfileWindowController::callRequested, caller, [caller](const QString& number) {
                       caller->showWindow();
                       caller->callNumber(CallRequest{.number = number});
                     });
                     // Nothing is filtered here: every open profile window hears of each profile
                     // the cache announces, so telling its own from the others is up to the
                     // window.
                     QObject::connect(&profiles, &ProfileCache::profileReceived, profile, &ProfileWindowController::profileReceived);
                     // The window is registered before it is shown, so a further request for the
                     // same id finds it instead of making a second one.
                     registry->add(chatId, profile);
                     profile->show();
                   });
  return registry;
}

// Two sources feed one prompt, told apart by the type: a subscription request from the engine and
// an offer to add somebody after a call. Both pass through handleNotification, so they share its
// queue.
BuddyNotifyWindowController* wireContactPrompts(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                      EngineNotificationHandlers& handlers, LoginDataRetrieval& retrieval,
                                      ProfileCache& profiles, Settings& settings) {
  BuddyNotifyWindowController::Parts parts;
  parts.session = &session;
  parts.settings = &settings;
  parts.contacts = &window.contacts();
  parts.requests = &requests;
  auto* prompt = new BuddyNotifyWindowController(std::move(parts), &window);
  // Signal to signal: the prompt's request is sent on as the main window's own, and whatever is
  // connected there, such as the lambda of wireProfileWindows, opens the profile.
  QObject::connect(prompt, &BuddyNotifyWindowController::viewProfileRequested, &window, &MainWindowController::viewProfileRequested);
  QObject::connect(&handlers, &EngineNotificationHandlers::subscriptionRequest, prompt,
                   [prompt](const QString& id) { prompt->handleNotification(id, ContactPromptQueue::Type::AddRequest); });
  QObject::connect(&retrieval, &LoginDataRetrieval::loginDownloadComplete, prompt,
                   &BuddyNotifyWindowController::processPendingNotifications);
  QObject::connect(&window, &MainWindowController::addContactAfterCallRequested, prompt,
                   [prompt](const QString& id) { prompt->handleNotification(id, ContactPromptQueue::Type::AfterCall); });
  QObject::connect(&profiles, &ProfileCache::profileReceived, prompt, &BuddyNotifyWindowController::profileReceived);
  return prompt;
}

void wireImportWindow(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                      AppController* appController, Settings& settings) {
  if (!appController) return;
  QPointer<MainWindowController> main = &window;
  // The menu target may be kept longer than this call, so the lambda captures the window as a
  // QPointer and checks it before use; session, requests and settings are plain references.
  auto open = [main, &session, &requests, &settings] {
    if (!main) return;
    // findChild searches the main window's children at all depths. It finds an open import because
    // the window is made with the main window as its parent below; a second menu command then
    // raises that one and its state is kept.
    if (auto* existing = main->findChild<ImportWindowController*>()) {
      existing->show();
      existing->raise();
      existing->activateWindow();
      return;
    }
    ImportWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    parts.requests = &requests;
    auto* importer = new ImportWindowController(std::move(parts), main);
    // Closing the window deletes it, so a later menu command starts a new import.
    importer->setAttribute(Qt::WA_DeleteOnClose);
    importer->show();
  };
  appController->setMenuTarget(MenuCommand::ImportAddressBook, &window, open);
}

WindowRegistry* wireEditContactWindows(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                       const ContactDirectory& contacts, Settings& settings,
                                       SpellChecking* spelling) {
  auto* registry = new WindowRegistry(&window);
  registry->setObjectName(QStringLiteral("editContactWindows"));
  QObject::connect(
      &window, &MainWindowController::editContactRequested, registry,
      [registry, spelling, &session, &requests, &contacts, &settings](const QString& chatId, const QString& field) {
        // While a window for this id is open, a further request just raises it; the field is used
        // for a new window alone.
        if (chatId.isEmpty() || registry->bringToFront(chatId)) return;
        EditContactWindowController::Parts parts;
        parts.session = &session;
        parts.settings = &settings;
        parts.spelling = spelling;
        parts.contacts = &contacts;
        parts.requests = &requests;
        auto* edit = new EditContactWindowController(std::move(parts), chatId);
        registry->add(chatId, edit);
        edit->show();
        edit->focusField(field);
      });
  return registry;
}

}  // namespace velto
