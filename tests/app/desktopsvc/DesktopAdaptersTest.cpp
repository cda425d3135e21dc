/*
 * Checks the way of a notice from the core to the notification server: the notifier passes it to
 * the controller, which calls the server over the session bus, and the recording server keeps what
 * arrived. The call is asynchronous, so the event loop has to run before the results are read.
 */
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/desktop/DesktopNotificationController.h"
#include "app/shell/DesktopAdapters.h"
#include "tests/app/desktopsvc/NoticesTest.h"

namespace velto {
namespace {

// The second text already holds an entity, and escaping wraps its ampersand once more. Unescaping
// must undo exactly one level; undoing two would leave a bare ampersand.
TEST(DesktopAdapters, EscapedTextsComeBackWhole) {
  for (const QString& text : {QStringLiteral("plain"), QStringLiteral("<b>x</b> & \"q\" &amp;"), QStringLiteral("&")}) {
    EXPECT_EQ(unescapeNoticeText(text.toHtmlEscaped()), text);
  }
}

// A presence notice of the core reaches the server with the name as text and
// the note escaped once.
TEST(DesktopAdapters, CoreNoticesReachTheServer) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run in scripts/ci-env)";
  // The server gets a named connection of its own, apart from the shared session one, so it can be
  // dropped at the end.
  QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-core"));
  test::RecordingNotifications server;
  ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
  DesktopNotificationController notices;
  DesktopNotifier notifier(notices);
  QSignalSpy posted(&notices, &DesktopNotificationController::posted);
  bool pictureMade = false;
  notifier.post(Notice{Notice::Kind::ContactWentAway, QStringLiteral("Tom & <Jerry>").toHtmlEscaped(),
                       QStringLiteral("<i>out</i>").toHtmlEscaped(), [&pictureMade] {
                         pictureMade = true;
                         QImage image(16, 16, QImage::Format_ARGB32);
                         image.fill(Qt::blue);
                         return image;
                       }});
  // Waits in steps of 100 ms for up to 10 seconds; the loop condition catches a signal that came
  // before the first wait.
  QDeadlineTimer deadline(10000);
  while (posted.isEmpty() && !deadline.hasExpired()) posted.wait(100);
  ASSERT_EQ(server.calls.size(), 1);
  EXPECT_TRUE(pictureMade);
  EXPECT_EQ(server.calls[0].summary, QStringLiteral("Tom & <Jerry>"));
  EXPECT_EQ(server.calls[0].body, QStringLiteral("went away\n&lt;i&gt;out&lt;/i&gt;"));
  EXPECT_EQ(server.calls[0].hints.value(QStringLiteral("x-velto5-notice")).toString(), QStringLiteral("Contact Went Away"));
  EXPECT_EQ(server.calls[0].imageSize, QSize(16, 16));
  // Gives the well-known name back so that a later test in this process can claim it.
  serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-core"));
}

}  // namespace
}  // namespace velto
