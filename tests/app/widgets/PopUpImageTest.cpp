/*
 * Drives a PopUpImage button through its API and through synthetic mouse and key events, then
 * checks the selected item, the menu and the actions that ran. Each test builds its own
 * PopUpFixture, which shows a button with three items and records the text of each item triggered.
 * Comparing that record with the state of the menu tells an opened menu from a performed item.
 * VELTO_REQUIRE_WINDOWS stands before the fixture because the fixture's constructor shows a real
 * window.
 */
#include "app/widgets/PopUpImage.h"

#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/app/widgets/PaintedIcons.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

struct PopUpFixture {
  PopUpImage button{testicons::smiley(), true};
  std::vector<QString> performed;

  PopUpFixture() {
    button.setAccessibleName("Emoticons");
    for (const char* name : {"Smile", "Wink", "Frown"}) {
      QAction* item = button.addItem(name, testicons::smiley(QColor(120, 200, 255)));
      // The item is also the connection's context object, so the connection ends with it and the
      // captured pointer is not used after that.
      QObject::connect(item, &QAction::triggered, item, [this, item] { performed.push_back(item->text()); });
    }
    button.move(120, 120);
    button.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&button));
  }
  ~PopUpFixture() {
    // A test may end with the menu still open, so it is closed before the button is destroyed.
    if (button.popUpMenu()) button.popUpMenu()->close();
  }
  bool menuOpen() const { return button.popUpMenu() && button.popUpMenu()->isVisible(); }
};

TEST(PopUpImage, FirstItemAddedIsSelectedAndLaterOnesLeaveIt) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  EXPECT_EQ(f.button.titleOfSelectedItem(), "Smile");
  EXPECT_EQ(f.button.indexOfSelectedItem(), 0);
}

TEST(PopUpImage, ReplacingTheMenuSelectsItsFirstItemOrNothing) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  auto* menu = new QMenu;
  menu->addAction("Laugh");
  menu->addAction("Cry");
  f.button.setPopUpMenu(menu);
  EXPECT_EQ(f.button.titleOfSelectedItem(), "Laugh");
  f.button.setPopUpMenu(new QMenu);
  EXPECT_EQ(f.button.selectedItem(), nullptr);
  // An empty menu leaves no selection: the item is null and the index is -1, not 0.
  EXPECT_EQ(f.button.indexOfSelectedItem(), -1);
}

TEST(PopUpImage, ClickAnywhereOpensTheMenuAndTheChoiceIsSelected) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  f.button.setShowsSelectedItem(true);
  QTest::mouseClick(&f.button, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(f.menuOpen());
  EXPECT_EQ(f.button.popUpMenu()->pos(), f.button.menuPosition());
  EXPECT_EQ(f.button.menuPosition(), f.button.mapToGlobal(QPoint(-1, f.button.height() + 2)));
  f.button.popUpMenu()->actions().at(1)->trigger();
  // Triggering an action from code does not close its menu, so this is done by hand.
  f.button.popUpMenu()->close();
  EXPECT_EQ(f.button.titleOfSelectedItem(), "Wink");
  EXPECT_TRUE(f.button.selectedItem()->isChecked());
  EXPECT_FALSE(f.button.popUpMenu()->actions().at(0)->isChecked());
  EXPECT_EQ(f.performed, std::vector<QString>{"Wink"});
}

TEST(PopUpImage, WithIconActionTheIconPerformsAndTheArrowOpens) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  f.button.setShowsMenuWhenIconClicked(false);
  f.button.setDisplaysIconOfSelectedItem(true);
  QTest::mouseClick(&f.button, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(f.menuOpen());
  EXPECT_EQ(f.performed, std::vector<QString>{"Smile"});
  // Three pixels from the right edge is on the arrow, while (10, 10) above is on the icon.
  QTest::mouseClick(&f.button, Qt::LeftButton, {}, QPoint(f.button.width() - 3, 10));
  EXPECT_TRUE(f.menuOpen());
  EXPECT_EQ(f.performed.size(), 1u);
}

TEST(PopUpImage, KeysOpenTheMenuOrPerformTheSelectedItem) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Down, Qt::Key_Up}) {
    QTest::keyClick(&f.button, key);
    EXPECT_TRUE(f.menuOpen()) << key;
    // Closed after each key, so that the next one has to open the menu itself.
    f.button.popUpMenu()->close();
  }
  f.button.setShowsMenuWhenIconClicked(false);
  f.button.setDisplaysIconOfSelectedItem(true);
  QTest::keyClick(&f.button, Qt::Key_Space);
  EXPECT_FALSE(f.menuOpen());
  EXPECT_EQ(f.performed, std::vector<QString>{"Smile"});
}

TEST(PopUpImage, ControlSizeSetsIconSideAndToolbarSlot) {
  VELTO_REQUIRE_WINDOWS();
  PopUpFixture f;
  f.button.setControlSize(PopUpImage::Small);
  EXPECT_EQ(f.button.iconSide(), 24);
  EXPECT_EQ(f.button.size(), QSize(24 + PopUpImage::arrowWidth(), 24));
  EXPECT_EQ(PopUpImage::toolbarItemSize(PopUpImage::Small), QSize(36, 24));
  f.button.setControlSize(PopUpImage::Mini);
  EXPECT_EQ(f.button.iconSide(), 16);
  // Neither Small nor Mini: the side becomes 32 instead of staying at Mini's 16.
  f.button.setControlSize(7);
  EXPECT_EQ(f.button.iconSide(), 32);
}

}  // namespace
}  // namespace velto
