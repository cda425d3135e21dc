/*
 * Forwards the chat window's call, profile and file requests as signals of the main window, so
 * that whatever listens there handles them.
 */
#include "app/shell/ChatWindowWiring.h"

#include <QPointer>

#include "app/mainwindow/MainWindowController.h"

namespace velto::ChatWindowWiring {

void connectCommands(TabbedChatWindowController& window, MainWindowController* mainWindow) {
  // The window is each connection's context, so the connections end with it; the main window may
  // go earlier, which the guarded pointer turns into a no-op.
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
}

}  // namespace velto::ChatWindowWiring
