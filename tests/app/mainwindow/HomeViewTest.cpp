/*
 * Shows a main window over a fake logged-in session and checks what the Home view and the status
 * line make of the account data. Values go in through the session's update calls and are read back
 * from labels, buttons and box descriptions, so the tests cover the whole path from session to
 * widget. One test reads a bare account, one fills in the account data and then clicks through the
 * boxes, and one changes the balance under a window that is already showing. Clicks are checked by
 * the view they lead to or by the signal the window emits.
 */
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/HomeView.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::callRecord;
using testing::MainWindowFixture;

const QString kHomeGroup = QStringLiteral("mainwindow-home");

// Paints the window into an image with twice its width and height, so a 340 x 560 window gives 680
// x 1120 pixels. It returns void because the gtest ASSERT macros need that; a failed ASSERT here
// leaves only this helper and the test runs on.
void snap2(MainWindowController& w, const QString& name) {
  QApplication::processEvents();
  QImage image(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
  // The ratio has to be set before rendering: the painter then scales by two, where otherwise the
  // window would fill just the top left quarter.
  image.setDevicePixelRatio(2);
  // A new QImage holds undefined pixels, so what the window leaves unpainted would be noise
  // without this.
  image.fill(Qt::white);
  w.render(&image);
  const QString dir = screenshots::folder(kHomeGroup);
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(image.save(dir + "/" + name + ".png"));
}

TEST(HomeViewTest, EmptyAccountShowsGreyBoxes) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  HomeView& home = *w.homeView();
  // Without a full name the label is the bare user name; with one, the user name follows in
  // brackets.
  EXPECT_EQ(home.nameLabel()->text(), "alice");
  EXPECT_FALSE(home.planBox()->isVisible());  // no plan interface
  EXPECT_EQ(home.alertsBox()->textLabel()->text(), "Alerts: 0");
  EXPECT_FALSE(home.alertsBox()->button()->isEnabled());
  EXPECT_EQ(home.missedBox()->textLabel()->text(), "Recent Missed Calls: 0");
  EXPECT_EQ(home.callInBox()->textLabel()->text(), "Call In Numbers: None");
  EXPECT_EQ(w.balanceButton()->text(), "n/a");  // a fresh account has an empty balance
  EXPECT_EQ(home.balanceBox()->textLabel()->text(), "Call Out Balance: n/a");
  EXPECT_FALSE(home.balanceBox()->button()->isEnabled());
  f.snap(kHomeGroup, "empty");
}

TEST(HomeViewTest, BoxesFollowTheAccountData) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  f.session.setShowZTLUserInterface(true);
  f.session.updateProfile({{"jabber_id", "alice@chat.example.net"}, {"full_name", "Alice <i>Liddell</i>"}});
  // The balance is a plain string: "12.5" comes out as "$12.50" on the status line button and as
  // "$12.50 USD" in the box.
  f.session.updateBalance(QStringLiteral("12.5"));
  f.session.updateZTLStatus(true);
  f.session.updateCallInNumbers({QVariantMap{{"number", "+1 512 555 0100"}, {"expires", "2027-01-01"}},
                                 QVariantMap{{"number", "+49 30 555 0101"}, {"expires", "2027-02-01"}},
                                 QVariantMap{{"number", "+44 20 555 0102"}, {"expires", "2027-03-01"}}});
  // One CRITICAL alert among the three is enough for the red picture, and its place in the middle
  // shows that it need not come first.
  f.session.updateAlerts({{{"status", "UNREAD"}, {"subject", "Maintenance & more"}, {"alert_id", "a1"}},
                          {{"status", "UNREAD"}, {"subject", "<b>Outage</b>"}, {"priority", "CRITICAL"}, {"alert_id", "a2"}},
                          {{"status", "UNREAD"}, {"subject", "Prices"}, {"alert_id", "a3"}}});
  // Two calls are an hour old and one is eight days old. The box counts 2, so the old one is not
  // recent, and the two calls from Bob's number give his name once.
  const QString now = QDateTime::currentDateTimeUtc().addSecs(-3600).toString("yyyy-MM-dd HH:mm:ss");
  const QString old = QDateTime::currentDateTimeUtc().addDays(-8).toString("yyyy-MM-dd HH:mm:ss");
  f.session.updateCallList({callRecord("m1", 1, now, "Bob", "+4930111"), callRecord("m2", 1, now, "Bob", "+4930111"),
                            callRecord("m3", 1, old, "Eve", "+4930999")});
  f.window.reset();
  // The size is set before the first show; shown() keeps a window that exists and builds one only
  // when there is none.
  f.make().resize(340, 560);
  MainWindowController& w = f.shown();
  HomeView& home = *w.homeView();
  EXPECT_EQ(home.nameLabel()->text(), "Alice <i>Liddell</i> (alice)");
  EXPECT_TRUE(home.planBox()->isVisible());
  EXPECT_EQ(home.planBox()->link()->text(), "Active");
  EXPECT_EQ(home.balanceBox()->textLabel()->text(), "Call Out Balance: $12.50 USD");
  EXPECT_EQ(w.balanceButton()->text(), "$12.50");
  EXPECT_EQ(home.callInBox()->box().lines, 4);
  // Three numbers on lines of their own have two line breaks between them.
  EXPECT_EQ(home.callInBox()->listLabel()->text().count('\n'), 2);
  EXPECT_EQ(home.callInBox()->link()->text(), "Add Number");
  EXPECT_LE(w.width(), 360);  // long lines wrap or are cut, the window keeps its width
  EXPECT_EQ(home.alertsBox()->box().picture, "alerts-button-red");
  EXPECT_EQ(home.alertsBox()->textLabel()->text(), "Unread Alerts: 3");
  // An "&" in a subject is text, not a shortcut mark.
  const QString link = home.alertsBox()->link()->text();
  // How much fits depends on the fonts, so either the whole text or one cut with an ellipsis will
  // do. The button needs "&&" to draw one "&".
  EXPECT_TRUE(link == "Maintenance && more, <b>Outage</b>, Prices" ||
              (link.startsWith("Maintenance && more") && link.endsWith(QChar(0x2026))))
      << link.toStdString();
  // The box description keeps the full text, neither doubled nor cut.
  EXPECT_EQ(home.alertsBox()->box().link, "Maintenance & more, <b>Outage</b>, Prices");
  EXPECT_EQ(home.missedBox()->textLabel()->text(), "Recent Missed Calls: 2");
  EXPECT_EQ(home.missedBox()->link()->text(), "Bob");
  f.snap(kHomeGroup, "filled");
  snap2(w, "filled-scale2");

  // The missed box leads to the missed calls; looking at them marks them seen.
  QTest::mouseClick(home.missedBox()->button(), Qt::LeftButton);
  EXPECT_EQ(w.currentView(), MainWindowController::Calls);
  EXPECT_EQ(f.session.callListSelection(), CallsView::Missed);
  EXPECT_EQ(home.missedBox()->textLabel()->text(), "Recent Missed Calls: 0");

  QSignalSpy urls(&w, &MainWindowController::openUrlRequested);
  f.session.updateWebLinks(std::nullopt, QString("https://example.net/buy"), std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt);
  // The click on the missed box left the window on Calls, so Home has to come back before its
  // balance button is clicked.
  w.setCurrentView(MainWindowController::Home);
  QTest::mouseClick(home.balanceBox()->button(), Qt::LeftButton);
  ASSERT_EQ(urls.size(), 1);
  EXPECT_EQ(urls.first().first().toUrl(), QUrl("https://example.net/buy"));

  f.session.updateBalance(QStringLiteral("n/a"));
  EXPECT_EQ(w.balanceButton()->text(), "n/a");
  EXPECT_EQ(home.balanceBox()->textLabel()->text(), "Call Out Balance: n/a");
}

// A balance that comes while the window shows (the Contacts view) gets the room
// its text needs at once, not after a later layout pass: painted at once it is
// never cut.
TEST(HomeViewTest, ALateBalanceIsNeverCutInTheStatusLine) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  w.setCurrentView(MainWindowController::Contacts);
  QApplication::processEvents();
  // Makes sure the button starts from the narrow text, or the width check would prove nothing.
  ASSERT_EQ(w.balanceButton()->text(), "n/a");
  f.session.updateBalance(QStringLiteral("1234.5"));
  ASSERT_EQ(w.balanceButton()->text(), "$1234.50");
  // No events are processed between the update and this check, since a layout pass would hide a
  // button that had not grown by itself.
  EXPECT_GE(w.balanceButton()->width(), w.balanceButton()->sizeHint().width());
  EXPECT_FALSE(screenshots::save(&w, kHomeGroup, "late-balance-contacts").isEmpty());
}

}  // namespace
}  // namespace velto
