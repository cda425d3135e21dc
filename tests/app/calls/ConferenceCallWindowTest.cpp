// The conference window: one per login, made on first use and gone with
// dispose; Start and Cancel only close it, Add and Remove change nothing;
// its place is kept and brought back onto a visible screen.
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/calls/ConferenceCallWindowController.h"
#include "app/widgets/Artwork.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

const QString kConferenceGroup = QStringLiteral("calls");

TEST(ConferenceCallWindowTest, OneInstanceUntilDisposedAndItsButtonsOnlyClose) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  ASSERT_EQ(ConferenceCallWindowController::existingInstance(), nullptr);
  ConferenceCallWindowController* window = ConferenceCallWindowController::sharedInstance(settings);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ConferenceCallWindowController::sharedInstance(settings), window);
  EXPECT_EQ(ConferenceCallWindowController::existingInstance(), window);
  // Centred on the screen the first time.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((window->geometry().center() - area.center()).manhattanLength(), 4);

  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  for (QLabel* label : window->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  for (QPushButton* b : window->findChildren<QPushButton*>()) EXPECT_FALSE(b->accessibleName().isEmpty());
  EXPECT_TRUE(Artwork::shared().contains(QStringLiteral("ConferenceCall")));
  screenshots::save(window, kConferenceGroup, QStringLiteral("conference-window"));

  // Add and Remove cannot act: they are off and a click changes nothing;
  // Start and Cancel close, the instance stays.
  const int contacts = window->contactListTableView()->model()->rowCount();
  const int members = window->conferenceTableView()->model()->rowCount();
  for (QPushButton* b : {window->addButton(), window->removeButton()}) {
    EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(b->toolTip().isEmpty());
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(window->isVisible());
  }
  EXPECT_EQ(window->contactListTableView()->model()->rowCount(), contacts);
  EXPECT_EQ(window->conferenceTableView()->model()->rowCount(), members);
  for (QPushButton* b : {window->startButton(), window->cancelButton()}) {
    window->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ConferenceCallWindowController::existingInstance(), window);
  }

  // A moved window comes back where it was left, in a new instance after dispose.
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->move(area.topLeft() + QPoint(30, 40));
  QTest::qWait(50);
  const QPoint left = window->pos();
  ConferenceCallWindowController::dispose();
  EXPECT_EQ(ConferenceCallWindowController::existingInstance(), nullptr);
  ConferenceCallWindowController* again = ConferenceCallWindowController::sharedInstance(settings);
  again->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again));
  EXPECT_LE((again->pos() - left).manhattanLength(), 4);
  ConferenceCallWindowController::dispose();
}

TEST(ConferenceCallWindowTest, AFrameSavedOffEveryScreenIsBroughtBack) {
  VELTO_REQUIRE_WINDOWS();
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  QWidget far;
  far.setGeometry(QRect(QPoint(40000, 40000), QSize(480, 340)));
  prefs.setValue(ConferenceCallWindowController::kFrameKey, far.saveGeometry().toBase64().toStdString());
  ConferenceCallWindowController* window = ConferenceCallWindowController::sharedInstance(settings);
  window->showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().intersects(window->frameGeometry()));
  ConferenceCallWindowController::dispose();
}

}  // namespace
}  // namespace velto
