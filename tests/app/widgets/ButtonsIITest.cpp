/*
 * Checks button images and titles, toolbar item validation and splitter dividers by setting the
 * state directly: hover comes from synthetic enter and leave events, and pressing from setDown.
 * After each change the test reads back what the widget would show, so no real mouse is needed.
 */
#include <QEnterEvent>
#include <QSplitter>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "app/widgets/MouseOverButton.h"
#include "app/widgets/SliceButtons.h"
#include "app/widgets/VXToolbarItem.h"
#include "app/widgets/VeltoSplitView.h"
#include "tests/app/widgets/PaintedIcons.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Sends the event straight to the widget, aimed at its centre, without moving the real pointer.
void enter(QWidget& w) {
  const QPointF at(w.width() / 2.0, w.height() / 2.0);
  QEnterEvent event(at, at, w.mapToGlobal(at));
  QApplication::sendEvent(&w, &event);
}

void leave(QWidget& w) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(&w, &event);
}

TEST(MouseOverButton, ShowsHoverAndPressedImagesOnlyWhileEnabled) {
  VELTO_REQUIRE_WINDOWS();
  const QIcon normal = testicons::roundPhone(Qt::darkGreen);
  const QIcon hover = testicons::roundPhone(Qt::green);
  const QIcon pressed = testicons::roundPhone(Qt::black);
  MouseOverButton button;
  button.setIcon(normal);
  button.setHoverIcon(hover);
  button.setPressedIcon(pressed);
  button.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));

  enter(button);
  // QIcon has no equality operator, but copies share a cache key, so the key tells which image was
  // chosen.
  EXPECT_EQ(button.shownIcon().cacheKey(), hover.cacheKey());
  button.setDown(true);
  // The mouse is still over the button here, so pressed must win over hover.
  EXPECT_EQ(button.shownIcon().cacheKey(), pressed.cacheKey());
  button.setDown(false);
  leave(button);
  EXPECT_EQ(button.shownIcon().cacheKey(), normal.cacheKey());

  button.setEnabled(false);
  enter(button);
  EXPECT_EQ(button.shownIcon().cacheKey(), normal.cacheKey());
  // Disabled while the mouse is over it: the hover image goes.
  button.setEnabled(true);
  enter(button);
  button.setEnabled(false);
  button.setEnabled(true);
  // No new enter event came after enabling, so a hover state kept through the disabled spell would
  // show the wrong image here.
  EXPECT_EQ(button.shownIcon().cacheKey(), normal.cacheKey());
}

TEST(GreyButton, ShowsItsAlternateTitleWhilePressed) {
  VELTO_REQUIRE_WINDOWS();
  GreyButton button("Call");
  button.setAlternateText("Calling");
  EXPECT_EQ(button.shownText(), "Call");
  button.setDown(true);
  EXPECT_EQ(button.shownText(), "Calling");
  button.setDown(false);
  EXPECT_EQ(button.shownText(), "Call");
  EXPECT_GE(button.sizeHint().height(), GreyButton::kBezelHeight);
}

TEST(VXToolbarItem, IsEnabledExactlyWhenItsOwnerSaysSo) {
  VELTO_REQUIRE_WINDOWS();
  QToolBar toolbar;
  auto* item = new VXToolbarItem(&toolbar);
  item->setText("Record");
  toolbar.addAction(item);
  auto* plain = toolbar.addAction("Plain");
  plain->setEnabled(false);

  VXToolbarItem::validateToolbar(toolbar);
  EXPECT_FALSE(item->isEnabled());  // no check: disabled

  bool answer = true;
  // The check reads answer by reference, so changing the variable changes the next validation.
  item->setValidator([&](const VXToolbarItem&) { return answer; });
  // Starting from disabled proves that validation can also switch an item on.
  item->setEnabled(false);
  VXToolbarItem::validateToolbar(toolbar);
  EXPECT_TRUE(item->isEnabled());
  answer = false;
  VXToolbarItem::validateToolbar(toolbar);
  EXPECT_FALSE(item->isEnabled());
  EXPECT_FALSE(plain->isEnabled());  // other actions are left alone
}

TEST(VeltoSplitView, DividersHaveTheArtworksThickness) {
  VELTO_REQUIRE_WINDOWS();
  VeltoSplitView split(Qt::Horizontal);
  split.addWidget(new QWidget);
  split.addWidget(new QWidget);
  split.resize(300, 200);
  split.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
  // Handle 1 lies between the two widgets; QSplitter keeps handle 0 hidden.
  EXPECT_EQ(split.handle(1)->width(), VeltoSplitView::kDividerThickness);
  EXPECT_NE(qobject_cast<VeltoSplitHandle*>(split.handle(1)), nullptr);
}

}  // namespace
}  // namespace velto
