#include "app/shell/ContactWiring.h"

#include <QPointer>

#include "app/core/EngineNotificationHandlers.h"
#include "app/core/SessionRequests.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/ProfileWindow.h"
#include "app/mainwindow/BuddyNotifyWindow.h"
#include "app/mainwindow/ImportWindow.h"
#include "app/mainwindow/EditContactWindow.h"
#include "app/core/RequestRunner.h"
#include "app/core/SIPController.h"
#include "app/shell/AppController.h"
#include "app/core/LoginDataRetrieval.h"
#include "app/mainwindow/WindowRegistry.h"
#include "app/core/ProfileCache.h"

namespace velto {

void wireContactActions(MainWindowController& window, SessionRequests& requests,
                        EngineNotificationHandlers& handlers) {
  ContactActions* actions = window.contactActions();
  if (!actions) return;
  QPointer<ContactActions> guard = actions;
  QObject::connect(actions, &ContactActions::resubscribeRequested, &window,
                   [&requests](const QString& chatId) { requests.acceptContact(chatId); });
  QObject::connect(actions, &ContactActions::removeContactRequested, &window,
                   [&requests, &window, guard](const QString& chatId) {
                     requests.removeContact(chatId, &window, [&window, chatId](bool success, const QString& error) {
                       // The row went at once; a refusal is said, the next
                       // roster download brings the contact back.
                       if (!success) {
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
  QObject::connect(&handlers, &EngineNotificationHandlers::rosterError, actions, &ContactActions::reportRosterError);
}

WindowRegistry* wireProfileWindows(MainWindowController& window, LoginSession& session, ProfileCache& profiles,
                                   SafeOpener& opener, platform::Preferences& preferences) {
  auto* registry = new WindowRegistry(&window);
  registry->setObjectName(QStringLiteral("profileWindows"));
  QPointer<MainWindowController> main = &window;
  QObject::connect(&window, &MainWindowController::viewProfileRequested, registry,
                   [registry, main, &session, &profiles, &opener, &preferences](const QString& chatId) {
                     if (chatId.isEmpty() || registry->bringToFront(chatId)) return;
                     ProfileWindow::Parts parts;
                     parts.session = &session;
                     parts.preferences = &preferences;
                     parts.opener = &opener;
                     parts.processName = main ? main->processName() : QStringLiteral("Velto5");
                     parts.displayProfile = [&profiles](const QString& id) { return profiles.displayProfileForUserId(id); };
                     parts.call = [main](const QString& number) {
                       if (!main) return;
                       main->showWindow();
                       main->callNumber(CallRequest{number, std::nullopt, false, 0, false});
                     };
                     auto* profile = new ProfileWindow(std::move(parts), chatId);
                     QObject::connect(&profiles, &ProfileCache::profileReceived, profile, &ProfileWindow::profileReceived);
                     registry->add(chatId, profile);
                     profile->show();
                   });
  return registry;
}

BuddyNotifyWindow* wireContactPrompts(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                      EngineNotificationHandlers& handlers, LoginDataRetrieval& retrieval,
                                      ProfileCache& profiles, platform::Preferences& preferences) {
  BuddyNotifyWindow::Parts parts;
  parts.session = &session;
  parts.preferences = &preferences;
  parts.profile = [&profiles](const QString& id) { return profiles.profileForUserId(id); };
  QPointer<MainWindowController> main = &window;
  parts.addContact = [&requests, main](const QString& id, const QString& group, BuddyNotifyWindow::AddDone done) {
    if (!main) return;
    requests.addContact(id, QString(), QStringList{group}, true, main, std::move(done));
  };
  parts.acceptPresence = [&requests](const QString& id) { requests.acceptContact(id); };
  parts.rejectPresence = [&requests](const QString& id) { requests.rejectContact(id); };
  parts.viewProfile = [main](const QString& id) {
    if (main) emit main->viewProfileRequested(id);
  };
  auto* prompt = new BuddyNotifyWindow(std::move(parts), &window);
  QObject::connect(&handlers, &EngineNotificationHandlers::subscriptionRequest, prompt,
                   [prompt](const QString& id) { prompt->handleNotification(id, ContactPromptQueue::Type::AddRequest); });
  QObject::connect(&retrieval, &LoginDataRetrieval::loginDownloadComplete, prompt,
                   &BuddyNotifyWindow::processPendingNotifications);
  QObject::connect(&window, &MainWindowController::addContactAfterCallRequested, prompt,
                   [prompt](const QString& id) { prompt->handleNotification(id, ContactPromptQueue::Type::AfterCall); });
  QObject::connect(&profiles, &ProfileCache::profileReceived, prompt, &BuddyNotifyWindow::profileReceived);
  return prompt;
}

void wireImportWindow(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                      SIPController& controller, AppController* appController, platform::Preferences& preferences) {
  if (!appController) return;
  QPointer<MainWindowController> main = &window;
  auto open = [main, &session, &requests, &controller, &preferences] {
    if (!main) return;
    if (auto* existing = main->findChild<ImportWindow*>()) {
      existing->show();
      existing->raise();
      existing->activateWindow();
      return;
    }
    ImportWindow::Parts parts;
    parts.session = &session;
    parts.preferences = &preferences;
    parts.addContact = [&requests, main](const QString& id, const QString& group, ImportWindow::Done done) {
      if (main) requests.addContact(id, std::nullopt, QStringList{group}, false, main, std::move(done));
    };
    parts.updateProfile = [&requests, main](const QVariantMap& profile, ImportWindow::Done done) {
      if (main) requests.updateProfile(profile, main, std::move(done));
    };
    parts.uniqueNonJabberId = [&controller] {
      EngineFacade* facade = controller.korvane();
      return facade ? facade->getUniqueNonJabberId() : QString();
    };
    auto* importer = new ImportWindow(std::move(parts), main);
    importer->setAttribute(Qt::WA_DeleteOnClose);
    importer->show();
  };
  appController->setMenuTarget(MenuCommand::ImportAddressBook, &window, open);
}

WindowRegistry* wireEditContactWindows(MainWindowController& window, LoginSession& session, SessionRequests& requests,
                                       SIPController& controller, ProfileCache& profiles,
                                       platform::Preferences& preferences, SpellChecking* spelling) {
  auto* registry = new WindowRegistry(&window);
  registry->setObjectName(QStringLiteral("editContactWindows"));
  QPointer<MainWindowController> main = &window;
  RequestRunner* runner = &controller.runner();
  QObject::connect(
      &window, &MainWindowController::editContactRequested, registry,
      [registry, main, runner, spelling, &session, &requests, &profiles, &preferences](const QString& chatId,
                                                                                        const QString& field) {
        if (chatId.isEmpty() || registry->bringToFront(chatId)) return;
        EditContactWindow::Parts parts;
        parts.session = &session;
        parts.preferences = &preferences;
        parts.spelling = spelling;
        parts.profile = [&profiles](const QString& id) { return profiles.profileForUserId(id); };
        parts.shadowProfile = [&profiles](const QString& id) { return profiles.shadowProfileForUserId(id); };
        parts.save = [&requests, runner, main](const QVariantMap& update, const QString& group,
                                               EditContactWindow::Done done) {
          if (!main) return;
          struct Join {
            int waiting = 2;
            bool ok = true;
            QString error;
            EditContactWindow::Done done;
          };
          auto join = std::make_shared<Join>();
          join->done = std::move(done);
          auto answer = [join](bool success, const QString& error) {
            if (!success && join->ok) {
              join->ok = false;
              join->error = error;
            }
            if (--join->waiting == 0 && join->done) join->done(join->ok, join->error);
          };
          requests.updateProfile(update, main, answer);
          const QString jid = update.value(QStringLiteral("jabber_id")).toString();
          korvane::Value groups{korvane::Value::List{}};
          groups.append(korvane::Value(group.toStdString()));
          runner->runSession(
              RequestRunner::Lane::Pool, main,
              [jid, groups](EngineFacade& f) { return RequestResult::from(f.updateContact(jid, std::nullopt, groups)); },
              [answer](const RequestResult& r) { answer(r.success && !r.refused, r.error); });
        };
        auto* edit = new EditContactWindow(std::move(parts), chatId);
        registry->add(chatId, edit);
        edit->show();
        edit->focusField(field);
      });
  return registry;
}

}  // namespace velto
