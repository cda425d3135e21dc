// The call map window over a real HTTPS page: a testbed server on loopback
// with a certificate of a throwaway authority that only this process's
// browser database trusts. The page's links of several schemes reach the
// opener and never the server; its own jumps stay only on the map's host.
// Decided by the requests the server received and the links handed out.
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/chat/MapWindowController.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "testbed/certs/TestCertificates.h"
#include "testbed/service/HttpsServer.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace {

testbed::TestCertificateAuthority& mapAuthority() {
  static testbed::TestCertificateAuthority authority("Velto Map Test CA");
  return authority;
}

// The authority into the browser's certificate database under `home`.
bool trustMapAuthority(const QString& home) {
  const QString db = home + QStringLiteral("/.pki/nssdb");
  if (!QDir().mkpath(db)) return false;
  if (NSS_InitReadWrite(("sql:" + db.toStdString()).c_str()) != SECSuccess) return false;
  bool ok = false;
  QByteArray pem = QByteArray::fromStdString(mapAuthority().certificatePem());
  const int begin = pem.indexOf("-----\n") + 6;
  const int end = pem.indexOf("-----END");
  QByteArray der = QByteArray::fromBase64(pem.mid(begin, end - begin));
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  if (slot && PK11_NeedUserInit(slot)) PK11_InitPin(slot, "", "");
  if (CERTCertificate* cert = CERT_DecodeCertFromPackage(der.data(), int(der.size()))) {
    CERTCertTrust trust;
    if (slot && PK11_ImportCert(slot, cert, CK_INVALID_HANDLE, "Velto Map Test CA", PR_FALSE) == SECSuccess &&
        CERT_DecodeTrustString(&trust, "C,,") == SECSuccess &&
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert, &trust) == SECSuccess) {
      ok = true;
    }
    CERT_DestroyCertificate(cert);
  }
  if (slot) PK11_FreeSlot(slot);
  NSS_Shutdown();
  return ok;
}

bool gMapTrusted = false;

// The map server: every request noted; the pages name their links by port.
class MapServer {
 public:
  MapServer()
      : mServer(mapAuthority().issueServerCertificate({"127.0.0.1", "localhost"}),
                [this](const testbed::HttpRequest& r) { return answer(r); }) {}
  bool start() {
    std::string error;
    return mServer.start(0, error);
  }
  QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(mServer.port()); }
  QString otherHost() const { return QStringLiteral("https://localhost:%1").arg(mServer.port()); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTargets;
  }
  bool saw(const std::string& path) {
    for (const std::string& t : targets())
      if (t.rfind(path, 0) == 0) return true;
    return false;
  }

 private:
  testbed::HttpReply answer(const testbed::HttpRequest& r) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mTargets.push_back(r.target);
    }
    const std::string port = std::to_string(mServer.port());
    testbed::HttpReply reply;
    reply.contentType = "text/html; charset=utf-8";
    if (r.path == "/map") {
      reply.body = "<html><body><h1>Call map</h1>"
                   "<a id='same' href='https://127.0.0.1:" + port + "/inside'>same host</a> "
                   "<a id='other' href='https://localhost:" + port + "/other'>other host</a> "
                   "<a id='mail' href='mailto:bob@example.org'>mail</a> "
                   "<a id='file' href='file:///etc/passwd'>file</a>"
                   "</body></html>";
    } else if (r.path == "/jump-away") {
      reply.body = "<html><body><script>location.href='https://localhost:" + port +
                   "/elsewhere';</script></body></html>";
    } else if (r.path == "/refresh-home") {
      reply.body = "<html><head><meta http-equiv='refresh' content='0;url=https://127.0.0.1:" + port +
                   "/landed'></head><body>moving</body></html>";
    } else {
      reply.body = "<html><body>page " + r.path + "</body></html>";
    }
    return reply;
  }

  testbed::HttpsServer mServer;
  std::mutex mMutex;
  std::vector<std::string> mTargets;
};

struct MapWindow {
  MapWindow() {
    velto::MapWindowController::Parts parts;
    parts.settings = &settings;
    parts.fetchAddress = [this](std::function<void(std::optional<QUrl>)> done) { done(address); };
    parts.open = [this](const QUrl& url) { opened.append(url); };
    window = std::make_unique<velto::MapWindowController>(std::move(parts));
  }
  // Loads `url` as the map and waits for its end.
  bool load(const QUrl& url, bool mustSucceed = true) {
    address = url;
    QSignalSpy ended(window.get(), &velto::MapWindowController::loadEnded);
    window->hide();
    window->showWindow();
    return ended.wait(60000) && (!mustSucceed || ended.at(0).at(0).toBool());
  }
  // A user's click on the link: the centre of its box, through the view's input widget.
  bool clickLink(const QString& id) {
    QVariant answer;
    bool done = false;
    window->page()->runJavaScript(
        QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                       "return [r.left+r.width/2, r.top+r.height/2];})()").arg(id),
        [&](const QVariant& v) {
          answer = v;
          done = true;
        });
    if (!QTest::qWaitFor([&] { return done; }, 30000)) return false;
    const QVariantList centre = answer.toList();
    if (centre.size() != 2) return false;
    QWidget* input = window->webView()->focusProxy();
    if (!input) return false;
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier,
                      QPoint(int(centre[0].toDouble()), int(centre[1].toDouble())));
    return true;
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  std::optional<QUrl> address;
  QList<QUrl> opened;
  std::unique_ptr<velto::MapWindowController> window;
};

TEST(CallMapHttps, LinksGoToTheOpenerAndJumpsStayOnTheMapHost) {
  if (!windowtests::haveWindows()) GTEST_SKIP() << "no X display (run under scripts/ci-env)";
  ASSERT_TRUE(gMapTrusted) << "the test authority could not be put in the browser's database";
  MapServer server;
  ASSERT_TRUE(server.start());
  MapWindow w;
  const QUrl map(server.base() + QStringLiteral("/map?name1=bob%20%26%20co&name2=alice"));
  ASSERT_TRUE(w.load(map)) << "the map page did not load";
  EXPECT_TRUE(w.window->webView()->isVisible());
  EXPECT_TRUE(w.window->progressText()->text().isEmpty());
  EXPECT_TRUE(server.saw("/map?name1=bob%20%26%20co&name2=alice"));
  QTest::qWait(300);  // the first frame of the page for the picture only; nothing is decided by it
  screenshots::save(w.window.get(), QStringLiteral("callmap"), QStringLiteral("map-page-shown"));

  // Followed links, whatever their host or scheme, go to the opener only.
  for (const char* id : {"same", "other", "mail"}) {
    SCOPED_TRACE(id);
    const qsizetype before = w.opened.size();
    ASSERT_TRUE(w.clickLink(QLatin1String(id)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.opened.size() > before; }, 30000)) << "the link was not handed out";
  }
  ASSERT_EQ(w.opened.size(), 3);
  EXPECT_EQ(w.opened.at(0), QUrl(server.base() + QStringLiteral("/inside")));
  EXPECT_EQ(w.opened.at(1), QUrl(server.otherHost() + QStringLiteral("/other")));
  EXPECT_EQ(w.opened.at(2).scheme(), QStringLiteral("mailto"));
  // A local file link from the web page goes nowhere: the next link handed
  // out is the one clicked after it.
  ASSERT_TRUE(w.clickLink(QStringLiteral("file")));
  ASSERT_TRUE(w.clickLink(QStringLiteral("same")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.opened.size() > 3; }, 30000));
  EXPECT_EQ(w.opened.at(3), QUrl(server.base() + QStringLiteral("/inside")));

  // The page's own jumps: to another host refused, on the map's host loaded.
  // (The refused jump ends the load as failed.)
  ASSERT_TRUE(w.load(QUrl(server.base() + QStringLiteral("/jump-away")), false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.saw("/jump-away"); }, 60000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w.window->progressText()->text() == QStringLiteral("Map Download Failed"); }, 30000))
      << "the jump to another host was not refused";
  ASSERT_TRUE(w.load(QUrl(server.base() + QStringLiteral("/refresh-home"))));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.saw("/landed"); }, 60000)) << "a same-host refresh must load";
  // Asked after the later load was answered: the refused jump sent nothing.
  EXPECT_FALSE(server.saw("/elsewhere"));
  EXPECT_FALSE(server.saw("/inside"));
  EXPECT_FALSE(server.saw("/other"));
  EXPECT_EQ(w.opened.size(), 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
  }
  if (!qEnvironmentVariableIsSet("QT_DISABLE_SHADER_DISK_CACHE")) qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
  // The page drawn in software, so a grab of the window shows it.
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  // A home of this run's own: the browser reads its certificate database there.
  char home[] = "/tmp/velto-callmap-XXXXXX";
  if (!::mkdtemp(home)) return 2;
  qputenv("HOME", home);
  gMapTrusted = trustMapAuthority(QString::fromLatin1(home));
  const int result = windowtests::run(argc, argv);
  QDir(QString::fromLatin1(home)).removeRecursively();
  return result;
}
