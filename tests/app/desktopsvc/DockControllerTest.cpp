#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/desktop/DockController.h"

namespace velto {
namespace {

QImage plainIcon() {
  QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0x20, 0x60, 0xc0));
  return image;
}

TEST(DockController, TheThreeNewestAreListedNewestFirst) {
  DockController unread(plainIcon());
  QSignalSpy tips(&unread, &DockController::tooltipChanged);
  QSignalSpy alerts(&unread, &DockController::alertChanged);
  QSignalSpy attention(&unread, &DockController::attentionRequested);
  for (const char* name : {"ann", "bob", "cy", "dee"}) unread.beginMessageNotification(name, QString::fromLatin1(name).toUpper());
  EXPECT_EQ(unread.names(), (QStringList{"DEE", "CY", "BOB"}));
  EXPECT_EQ(unread.tooltip(), QStringLiteral("Velto5\nDEE\nCY\nBOB"));
  EXPECT_EQ(attention.count(), 4);
  // A listed chat neither moves nor changes the tooltip.
  unread.beginMessageNotification("bob", "BOB");
  EXPECT_EQ(unread.names(), (QStringList{"DEE", "CY", "BOB"}));
  EXPECT_EQ(tips.count(), 4);
  unread.endMessageNotification("cy");
  unread.endMessageNotification("dee");
  unread.endMessageNotification("bob");
  EXPECT_TRUE(unread.names().isEmpty());
  ASSERT_FALSE(alerts.isEmpty());
  EXPECT_FALSE(alerts.last().at(0).toBool());
}

TEST(DockController, TheCountIsPaintedOnTheIcon) {
  DockController unread(plainIcon());
  QSignalSpy icons(&unread, &DockController::windowIconChanged);
  EXPECT_EQ(unread.iconForCount(0).pixelColor(100, 28), QColor(0x20, 0x60, 0xc0));
  unread.setDockCount(3);
  ASSERT_EQ(icons.count(), 1);
  const QImage badge = icons.last().at(0).value<QImage>();
  EXPECT_NE(badge.pixelColor(100, 12), QColor(0x20, 0x60, 0xc0));  // the badge's rim
  // For a person to look at, beside the window tests' pictures.
  const QString dir = QStringLiteral(VELTO_SCREENSHOT_ROOT "/desktop");
  QDir().mkpath(dir);
  EXPECT_TRUE(badge.save(dir + QStringLiteral("/unread-count-3.png"), "PNG"));
  EXPECT_TRUE(unread.iconForCount(128).save(dir + QStringLiteral("/unread-count-128.png"), "PNG"));
  unread.setDockCount(3);  // unchanged: nothing new
  EXPECT_EQ(icons.count(), 1);
  unread.resetDockCount();
  ASSERT_EQ(icons.count(), 2);
  EXPECT_EQ(icons.last().at(0).value<QImage>().pixelColor(100, 28), QColor(0x20, 0x60, 0xc0));
  EXPECT_EQ(unread.dockCount(), 0);
}

}  // namespace
}  // namespace velto
