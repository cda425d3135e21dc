#include "tests/app/desktopsvc/NoticesTest.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "app/desktop/DesktopNotificationController.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

using namespace std::chrono_literals;

const QString kService = QStringLiteral("org.freedesktop.Notifications");

QImage redIcon(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

TEST(DesktopNotificationController, MarkupInPeerTextIsEscaped) {
  EXPECT_EQ(escapeNoticeMarkup(QStringLiteral("<b>a</b> & \"q\"")), QStringLiteral("&lt;b&gt;a&lt;/b&gt; &amp; \"q\""));
  const DesktopNotice message =
      makeNotice(NoticeKind::MessageReceivedBackground, QStringLiteral("Ann <x>"), QStringLiteral("<a href='x'>hi</a>"));
  EXPECT_EQ(message.summary, QStringLiteral("Ann <x>"));  // summaries are plain text for the server
  EXPECT_EQ(message.body, QStringLiteral("&lt;a href='x'&gt;hi&lt;/a&gt;"));

  // A hostile name and text: the title one line, a note one line, a message
  // its lines ("\n" for each kind of break) without the direction controls.
  const QString name = QStringLiteral("\u202EEve\u200B <b>x</b>\u2028y");
  const QString text = QStringLiteral("\u202Ea\u200B<i>b</i>\u2028c\r\nd\u2029\u202Ce");
  struct Case {
    NoticeKind kind;
    QString body;
  };
  const Case cases[] = {
      {NoticeKind::MessageReceivedBackground, QStringLiteral("a\u200B&lt;i&gt;b&lt;/i&gt;\nc\nd\ne")},
      {NoticeKind::ContactWentAway, QStringLiteral("went away\na&lt;i&gt;b&lt;/i&gt; c d e")},
  };
  for (const Case& c : cases) {
    const DesktopNotice hostile = makeNotice(c.kind, name, text);
    EXPECT_EQ(hostile.summary, QStringLiteral("Eve <b>x</b> y"));
    EXPECT_EQ(hostile.body, c.body);
  }
  // A long message is cut at a character, not inside a pair.
  const QString longText = QString(kMaxNoticeMessage - 1, u'a') + QStringLiteral("\U0001F600\U0001F600");
  EXPECT_EQ(noticeMessageText(longText), QString(kMaxNoticeMessage - 1, u'a') + QStringLiteral("\U0001F600\u2026"));
}

// Every kind of notice through the bus to a recording server: its name, title,
// body and icon.
TEST(DesktopNotificationController, KindsReachTheServer) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run in scripts/ci-env)";
  QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notices"));
  test::RecordingNotifications server;
  ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(serverBus.registerService(kService));

  struct Case {
    NoticeKind kind;
    const char* note;
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {NoticeKind::ContactCameOnline, "at <home>", "Contact Came Online", "came online\nat &lt;home&gt;"},
      {NoticeKind::ContactBecomesAvailable, "", "Contact Becomes Available", "is available"},
      {NoticeKind::ContactWentAway, "lunch & tea", "Contact Went Away", "went away\nlunch &amp; tea"},
      {NoticeKind::ContactIsDND, "ignored", "Contact is DND", "is in \u201Cdo not disturb\u201D mode"},
      {NoticeKind::ContactWentIdle, "zz", "Contact Went Idle", "went idle\nzz"},
      {NoticeKind::ContactIsOnThePhone, "", "Contact is on the Phone", "is on the phone"},
      {NoticeKind::ContactWentOffline, "ignored", "Contact Went Offline", "went offline"},
      {NoticeKind::MessageReceivedBackground, "1 < 2", "Message Received Background", "1 &lt; 2"},
      {NoticeKind::FileTransferComplete, "", "File Transfer Complete", "transfer complete"},
  };
  DesktopNotificationController notices;
  QSignalSpy posted(&notices, &DesktopNotificationController::posted);
  for (const Case& c : cases) notices.post(c.kind, QStringLiteral("Bob & Co"), QString::fromUtf8(c.note), redIcon(200));
  ASSERT_TRUE(test::waitForSignals(posted, std::size(cases), 10s));
  ASSERT_EQ(server.calls.size(), static_cast<qsizetype>(std::size(cases)));
  for (qsizetype i = 0; i < server.calls.size(); ++i) {
    const auto& call = server.calls[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(call.app, QStringLiteral("Velto5"));
    EXPECT_EQ(call.hints.value(QStringLiteral("x-velto5-notice")).toString(), QString::fromUtf8(cases[i].name));
    EXPECT_EQ(call.summary, QStringLiteral("Bob & Co"));
    EXPECT_EQ(call.body, QString::fromUtf8(cases[i].body));
    EXPECT_EQ(call.imageSize, QSize(128, 128));  // scaled down, sent as pixels
    EXPECT_EQ(call.imageChannels, 4);
  }
  serverBus.unregisterService(kService);
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notices"));
}

// A stream of messages from one sender while a notice is on the bus: the
// waiting one is replaced by the newest, so the server gets three, not 51.
TEST(DesktopNotificationController, AMessageStreamWaitsAsOneNoticeASender) {
  if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus (run in scripts/ci-env)";
  QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notices"));
  test::RecordingNotifications server;
  ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                       QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(serverBus.registerService(kService));
  DesktopNotificationController notices;
  QSignalSpy posted(&notices, &DesktopNotificationController::posted);
  QSignalSpy failed(&notices, &DesktopNotificationController::failed);
  // All posted before the first answer can come back.
  for (int i = 0; i < 50; ++i) {
    notices.post(NoticeKind::MessageReceivedBackground, QStringLiteral("Bob"), QStringLiteral("m %1").arg(i));
    if (i == 10) notices.post(NoticeKind::MessageReceivedBackground, QStringLiteral("Ann"), QStringLiteral("hi"));
  }
  notices.post(NoticeKind::ContactWentAway, QStringLiteral("Bob"));
  ASSERT_TRUE(test::waitForSignals(posted, 4, 10s));
  EXPECT_EQ(notices.callsMade(), 4);
  ASSERT_EQ(server.calls.size(), 4);
  const QStringList got = {server.calls[0].summary + u':' + server.calls[0].body,
                           server.calls[1].summary + u':' + server.calls[1].body,
                           server.calls[2].summary + u':' + server.calls[2].body,
                           server.calls[3].summary + u':' + server.calls[3].body};
  EXPECT_EQ(got, (QStringList{"Bob:m 0", "Bob:m 49", "Ann:hi", "Bob:went away"}));
  EXPECT_TRUE(failed.isEmpty());
  serverBus.unregisterService(kService);
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-notices"));
}

TEST(DesktopNotificationController, NoBusIsReported) {
  DesktopNotificationController notices(QDBusConnection(QStringLiteral("never-connected")));
  QSignalSpy failed(&notices, &DesktopNotificationController::failed);
  notices.post(NoticeKind::ContactWentOffline, QStringLiteral("Bob"));
  ASSERT_EQ(failed.count(), 1);
}

// A real notification server (dunst, under ci-env's Xvfb): a contact's note
// holding markup arrives as text, not as markup.
TEST(DesktopNotificationController, DunstShowsTheNoteAsText) {
  const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
  const QString dunstctl = QStandardPaths::findExecutable(QStringLiteral("dunstctl"));
  if (dunst.isEmpty() || dunstctl.isEmpty()) GTEST_SKIP() << "dunst is not installed (scripts/deps/app-desktop.txt)";
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "no X server (run in scripts/ci-env)";
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
  ASSERT_FALSE(bus.interface()->isServiceRegistered(kService)) << "another notification server runs";

  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(dunst, {});
  ASSERT_TRUE(server.waitForStarted(10000));
  const auto stop = qScopeGuard([&server] {
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill(), server.waitForFinished(5000);
  });
  QDeadlineTimer up(15000);
  while (!bus.interface()->isServiceRegistered(kService) && !up.hasExpired()) QTest::qWait(50);
  ASSERT_TRUE(bus.interface()->isServiceRegistered(kService)) << "dunst did not take the bus name";

  DesktopNotificationController notices;
  QSignalSpy posted(&notices, &DesktopNotificationController::posted);
  QSignalSpy failed(&notices, &DesktopNotificationController::failed);
  const QString note = QStringLiteral("<b>bold</b> & <i>x</i>");
  notices.post(NoticeKind::ContactWentAway, QStringLiteral("Eve"), note, redIcon(64));
  ASSERT_TRUE(test::waitForSignals(posted, 1, 10s)) << failed.count();

  auto run = [&dunstctl](const QStringList& args) {
    QProcess p;
    p.start(dunstctl, args);
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(5000);
      return QByteArray();
    }
    return p.readAllStandardOutput();
  };
  run({QStringLiteral("close-all")});
  // The history holds closed notices; ask until ours is there.
  QJsonObject ours;
  QDeadlineTimer deadline(10000);
  while (ours.isEmpty() && !deadline.hasExpired()) {
    const QJsonDocument doc = QJsonDocument::fromJson(run({QStringLiteral("history")}));
    for (const QJsonValue& group : doc.object().value(QStringLiteral("data")).toArray()) {
      for (const QJsonValue& n : group.toArray()) {
        if (n.toObject().value(QStringLiteral("summary")).toObject().value(QStringLiteral("data")).toString() ==
            QStringLiteral("Eve")) {
          ours = n.toObject();
        }
      }
    }
    if (ours.isEmpty()) QTest::qWait(100);
  }
  ASSERT_FALSE(ours.isEmpty()) << "the notice is not in dunst's history";
  const QString body = ours.value(QStringLiteral("body")).toObject().value(QStringLiteral("data")).toString();
  const QString message = ours.value(QStringLiteral("message")).toObject().value(QStringLiteral("data")).toString();
  EXPECT_EQ(body, QStringLiteral("went away\n&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;x&lt;/i&gt;"));
  // dunst's own markup around it keeps the note's tags as text (unescaped they
  // would be its markup: "<b>bold</b>").
  EXPECT_TRUE(message.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;x&lt;/i&gt;"))) << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("<b>bold"))) << message.toStdString();
}

}  // namespace
}  // namespace velto
