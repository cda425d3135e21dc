/*
 * Opens alert windows on a real display and checks that their text appears exactly as given, that
 * two can stand open beside an ordinary window without blocking it, and that OK destroys just the
 * alert it belongs to. Each alert is held in a QPointer, so its destruction shows as the pointer
 * turning null.
 */
#include "app/widgets/AlertWindowController.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

TEST(AlertWindowController, ShowsTitleAndMessageLiterally) {
  VELTO_REQUIRE_WINDOWS();
  // Placeholders, a tag and an entity are mixed so that either a formatting pass or rich text
  // rendering would alter the message.
  const QString message = "Your balance is 100% used. %@ %1 %n <b>not bold</b> &amp;";
  QPointer<AlertWindowController> alert = AlertWindowController::open("<i>Velto</i> %1", message);
  ASSERT_TRUE(alert);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(alert.data()));
  EXPECT_EQ(alert->title(), "<i>Velto</i> %1");
  EXPECT_EQ(alert->message(), message);
  for (QLabel* label : alert->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      // Qt's default, AutoText, could take the tags for rich text, so a label that holds text must
      // be plain.
      EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
  }
  screenshots::save(alert.data(), "widgets2", "alert-window");
  alert->okButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(alert.isNull(), 5000);
}

TEST(AlertWindowController, TwoAlertsStayOpenBesideTheOtherWindowsAndCloseOnTheirOwn) {
  VELTO_REQUIRE_WINDOWS();
  QWidget other;
  other.resize(200, 100);
  other.show();
  QPointer<AlertWindowController> first = AlertWindowController::open("First", "One");
  QPointer<AlertWindowController> second = AlertWindowController::open("Second", "Two");
  ASSERT_TRUE(QTest::qWaitForWindowExposed(second.data()));
  // A modal alert would take the input that the other window is expected to accept below.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(first->isVisible());

  // The other window still takes input while both alerts are open.
  other.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&other));

  second->okButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), 5000);
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
  first->okButton()->click();
  QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
}

}  // namespace
}  // namespace velto
