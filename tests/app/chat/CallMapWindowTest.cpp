// The call map window: its navigation rule on the page, the address fetch
// and the failure texts. A load of an https address nothing answers ends in
// the failure text (decided by the page's load result, not by time).
#include "app/chat/MapWindowController.h"

#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

const QString kCallMapShots = QStringLiteral("callmap");

// The window's two outside calls, fetching the address and opening a link, are replaced by lambdas
// that record into this struct. They capture `this`, so the fixture must not be moved or copied
// while the window lives.
struct CallMapFixture {
  CallMapFixture() {
    MapWindowController::Parts parts;
    parts.settings = &settings;
    // The fetch never answers by itself: the test calls `pending` when it wants the reply. Each
    // new fetch overwrites the callback kept from the one before.
    parts.fetchAddress = [this](std::function<void(std::optional<QUrl>)> done) {
      ++fetches;
      pending = std::move(done);
    };
    parts.open = [this](const QUrl& url) { opened.append(url); };
    window = std::make_unique<MapWindowController>(std::move(parts));
  }
  // Order matters here: `settings` holds on to `prefs`, and `window`, declared last, is destroyed
  // first, while all that its callbacks write to still exists.
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  int fetches = 0;
  std::function<void(std::optional<QUrl>)> pending;
  QList<QUrl> opened;
  std::unique_ptr<MapWindowController> window;
};

TEST(CallMapWindowTest, NavigationStaysOnTheMapHostAndFollowedLinksGoToTheOpener) {
  if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  CallMapFixture f;
  CallMapPage* page = f.window->page();
  page->setMapAddress(QUrl(QStringLiteral("https://maps.example.net/call?name1=a&name2=b")));
  using T = QWebEnginePage::NavigationType;
  // `inView` is the answer expected from `decide`; `opened` tells whether the url must also reach
  // the opener. A refused navigation may do neither.
  struct Case {
    const char* url;
    T type;
    bool inView;
    bool opened;
  };
  // Staying in view takes the same scheme, host and port, with host case ignored: port 8443, plain
  // http and a url carrying a user name are all refused. Clicked links, forms and back/forward
  // leave the view even on the map host.
  const Case cases[] = {
      {"https://maps.example.net/call?name1=a&name2=b", T::NavigationTypeTyped, true, false},
      {"https://maps.example.net/tiles/next", T::NavigationTypeRedirect, true, false},
      {"https://MAPS.example.net/other", T::NavigationTypeOther, true, false},
      {"https://maps.example.net:8443/other", T::NavigationTypeOther, false, false},
      {"http://maps.example.net/plain", T::NavigationTypeRedirect, false, false},
      {"https://elsewhere.example.org/", T::NavigationTypeRedirect, false, false},
      {"https://elsewhere.example.org/", T::NavigationTypeOther, false, false},
      {"file:///etc/passwd", T::NavigationTypeOther, false, false},
      {"javascript:alert(1)", T::NavigationTypeOther, false, false},
      {"https://user:pw@maps.example.net/", T::NavigationTypeOther, false, false},
      {"https://maps.example.net/about", T::NavigationTypeLinkClicked, false, true},
      {"https://elsewhere.example.org/", T::NavigationTypeLinkClicked, false, true},
      {"https://maps.example.net/form", T::NavigationTypeFormSubmitted, false, true},
      {"https://maps.example.net/", T::NavigationTypeBackForward, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // `opened` grows over the whole table, so each case compares the difference: the second
    // clicked link takes it from 1 to 2, which counts as 1.
    const qsizetype before = f.opened.size();
    EXPECT_EQ(page->decide(QUrl(QString::fromLatin1(c.url)), c.type, true), c.inView);
    EXPECT_EQ(f.opened.size() - before, c.opened ? 1 : 0);
  }
}

TEST(CallMapWindowTest, AMissingAddressOrAFailedLoadSaysSo) {
  if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  CallMapFixture f;
  f.window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  EXPECT_EQ(f.fetches, 1);
  EXPECT_EQ(f.window->progressText()->text(), QStringLiteral("Downloading Map\u2026"));
  EXPECT_TRUE(f.window->progressIndicator()->isVisible());
  EXPECT_FALSE(f.window->webView()->isVisible());
  screenshots::save(f.window.get(), kCallMapShots, QStringLiteral("map-downloading"));
  // A shown window only comes to the front.
  f.window->showWindow();
  EXPECT_EQ(f.fetches, 1);

  // The failure must show before this call returns, as the next line reads the text without
  // running the event loop.
  f.pending(std::nullopt);
  EXPECT_EQ(f.window->progressText()->text(), QStringLiteral("Map Download Failed"));
  EXPECT_FALSE(f.window->progressIndicator()->isVisible());
  EXPECT_EQ(f.window->progressText()->textFormat(), Qt::PlainText);
  screenshots::save(f.window.get(), kCallMapShots, QStringLiteral("map-no-address"));

  // Hidden and shown again: a new fetch; an answer of the old one is dropped.
  f.window->hide();
  f.window->showWindow();
  EXPECT_EQ(f.fetches, 2);
  EXPECT_EQ(f.window->progressText()->text(), QStringLiteral("Downloading Map\u2026"));

  // An https address whose server takes the connection and closes it.
  QTcpServer closing;
  ASSERT_TRUE(closing.listen(QHostAddress::LocalHost));
  // Aborting each connection at once means the TLS handshake cannot finish, so the load fails
  // without depending on an outside network.
  QObject::connect(&closing, &QTcpServer::newConnection, &closing, [&] {
    while (QTcpSocket* s = closing.nextPendingConnection()) s->abort();
  });
  // The spy is in place before the address is handed over, so the end of the load cannot slip past
  // it.
  QSignalSpy ended(f.window.get(), &MapWindowController::loadEnded);
  f.pending(QUrl(QStringLiteral("https://127.0.0.1:%1/map").arg(closing.serverPort())));
  // The wait returns as soon as the signal comes; 60000 ms is only the upper limit.
  ASSERT_TRUE(ended.wait(60000));
  EXPECT_FALSE(ended.at(0).at(0).toBool());
  EXPECT_EQ(f.window->progressText()->text(), QStringLiteral("Map Download Failed"));
  EXPECT_TRUE(f.opened.isEmpty());
  screenshots::save(f.window.get(), kCallMapShots, QStringLiteral("map-load-failed"));
  f.window->close();
  // Closing the window must leave its frame in the preferences.
  EXPECT_FALSE(f.prefs.stringValue(MapWindowController::kFrameKey).empty());
}

}  // namespace
}  // namespace velto
