// The dial pad: a short click on 0 is "0", a hold of a second is "+" (and the
// release then nothing); the hold ends with hiding, disabling or cancelHold;
// keys typed on the pad.
#include <QAbstractButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/mainwindow/DialPadView.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

QStringList dialPadKeys(const QSignalSpy& spy) {
  QStringList out;
  for (const auto& args : spy) out << args.at(0).toString();
  return out;
}

TEST(DialPadTest, ZeroHeldGivesPlusAndTheHoldEndsCleanly) {
  VELTO_REQUIRE_WINDOWS();
  DialPadView pad;
  pad.resize(330, 260);
  pad.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
  QSignalSpy keys(&pad, &DialPadView::keyPressed);
  QAbstractButton* zero = pad.key(QStringLiteral("0"));
  ASSERT_NE(zero, nullptr);

  // Pressed and released before any event ran: "0".
  QTest::mouseClick(zero, Qt::LeftButton);
  EXPECT_EQ(dialPadKeys(keys), QStringList{QStringLiteral("0")});
  EXPECT_FALSE(pad.holdPending());

  // Held: "+" once, the release adds nothing.
  QTest::mousePress(zero, Qt::LeftButton);
  ASSERT_TRUE(pad.holdPending());
  ASSERT_TRUE(keys.wait(10000));
  QTest::mouseRelease(zero, Qt::LeftButton);
  EXPECT_EQ(dialPadKeys(keys), (QStringList{QStringLiteral("0"), QStringLiteral("+")}));

  // A hold ended by cancelHold, by hiding and by disabling gives nothing.
  QTest::mousePress(zero, Qt::LeftButton);
  pad.cancelHold();
  EXPECT_FALSE(pad.holdPending());
  QTest::mouseRelease(zero, Qt::LeftButton);
  QTest::mousePress(zero, Qt::LeftButton);
  pad.hide();
  EXPECT_FALSE(pad.holdPending());
  pad.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pad));
  QTest::mousePress(zero, Qt::LeftButton);
  pad.setEnabled(false);
  EXPECT_FALSE(pad.holdPending());
  // A disabled key starts nothing.
  QTest::mouseClick(zero, Qt::LeftButton);
  EXPECT_FALSE(pad.holdPending());
  pad.setEnabled(true);
  EXPECT_EQ(dialPadKeys(keys).size(), 2) << dialPadKeys(keys).join(' ').toStdString();

  // Typed on the pad.
  keys.clear();
  pad.setFocus();
  QTest::keyClicks(&pad, QStringLiteral("5*#+x"));
  EXPECT_EQ(dialPadKeys(keys), (QStringList{"5", "*", "#", "+"}));
  screenshots::save(&pad, QStringLiteral("calls"), QStringLiteral("dialpad"));
}

}  // namespace
}  // namespace velto
