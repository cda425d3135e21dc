#include "app/shell/ContactWiring.h"

#include <QPointer>

#include "app/core/EngineNotificationHandlers.h"
#include "app/core/SessionRequests.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/MainWindowController.h"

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

}  // namespace velto
