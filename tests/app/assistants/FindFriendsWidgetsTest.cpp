// The find-friends widgets: the network cell's geometry and colours, the
// icon look-up by name in capitals, the masked password column.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/assistants/FindFriendsModels.h"
#include "app/assistants/FindFriendsWidgets.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// The image has one flat colour, so reading a single pixel is enough to tell which image came
// back.
QImage solid(int size, QColor colour) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

// The cell spans x 10 to 210 and y 20 to 50. A 24 wide icon has 4 on either side, so the text
// starts at 42 and runs to 210. Its height of 14 is centred on 35, which puts the top at 28.
TEST(FindFriendsNetworkCell, TheNameFollowsTheIconOrStartsEightFromTheLeft) {
  const QRectF cell(10, 20, 200, 30);
  const QRectF withIcon = FindFriendsNetworkCell::textRect(cell, QSizeF(24, 24), 14);
  EXPECT_DOUBLE_EQ(withIcon.x(), 10 + 4 + 24 + 4);
  EXPECT_DOUBLE_EQ(withIcon.right(), cell.right());
  EXPECT_DOUBLE_EQ(withIcon.y(), 20 + 15 - 7);
  // A default QSizeF has a width of -1 and stands for no icon. The text then starts at 18;
  // counting that width as an icon's would give 17.
  const QRectF without = FindFriendsNetworkCell::textRect(cell, QSizeF(), 14);
  EXPECT_DOUBLE_EQ(without.x(), 10 + 8);
}

TEST(NetworkImageValueTransformer, LooksUpTheNameInCapitals) {
  NetworkImageValueTransformer images;
  // This name is found before anything is added, while "msn" below gives a null image until its
  // icon is there.
  EXPECT_FALSE(images.transformedValue("ab").isNull());
  EXPECT_EQ(images.transformedValue("ab"), images.transformedValue("AB"));
  EXPECT_TRUE(images.transformedValue("msn").isNull());
  // Stored as the service named it, found in either case; the first icon stays.
  images.add("msn", solid(24, Qt::blue));
  // The same key in another case: this image is dropped, so red must not turn up in the look-ups
  // below.
  images.add("MSN", solid(24, Qt::red));
  EXPECT_EQ(images.transformedValue("MSN").pixelColor(3, 3), QColor(Qt::blue));
  EXPECT_EQ(images.transformedValue("Msn").pixelColor(3, 3), QColor(Qt::blue));
}

// No role of any cell gives the password, typed or from the service.
TEST(FindFriendsNetworksModel, NoRoleGivesThePassword) {
  NetworkImageValueTransformer images;
  FindFriendsNetworksModel model(images);
  // Row 0 has its password from the service and row 1 gets one typed in below, so both ways in are
  // covered.
  model.setNetworks({QVariantMap{{"kNetwork", "msn"}, {"kNetworkUsername", "me@hotmail.test"},
                                 {"kPassword", "given-by-service"}, {"kRegistered", true}},
                     QVariantMap{{"kNetwork", "icq"}, {"kNetworkUsername", "12345678"}, {"kRegistered", false}}});
  ASSERT_TRUE(model.setData(model.index(1, FindFriendsNetworksModel::PasswordColumn), "typed-secret"));
  EXPECT_FALSE(model.networks()[1].toMap().value("kRegistered").toBool());
  // networks() does hold the real password. What must not give it away is data(), which views and
  // delegates read.
  EXPECT_EQ(model.networks()[1].toMap().value("kPassword").toString(), "typed-secret");
  // A changed name is registered again too.
  ASSERT_TRUE(model.setData(model.index(0, FindFriendsNetworksModel::UserNameColumn), "other@hotmail.test"));
  // Row 0 began as registered, so the flag was cleared by this edit.
  EXPECT_FALSE(model.networks()[0].toMap().value("kRegistered").toBool());
  for (int row = 0; row < model.rowCount(); ++row) {
    for (int column = 0; column < model.columnCount(); ++column) {
      // The range takes in Qt's own roles and the first 64 from Qt::UserRole up, where models put
      // theirs.
      for (int role = 0; role < Qt::UserRole + 64; ++role) {
        const QString text = model.data(model.index(row, column), role).toString();
        EXPECT_FALSE(text.contains("typed-secret") || text.contains("given-by-service"))
            << "row " << row << " column " << column << " role " << role;
      }
    }
  }
  EXPECT_EQ(model.data(model.index(1, FindFriendsNetworksModel::PasswordColumn)).toString(),
            FindFriendsNetworksModel::mask());
  // The editor therefore opens empty instead of showing the stored password.
  EXPECT_EQ(model.data(model.index(1, FindFriendsNetworksModel::PasswordColumn), Qt::EditRole), QVariant());
}

// The highlighted colour only while the row is selected in the active window.
TEST(FindFriendsNetworkCell, HighlightsOnlyInTheActiveWindow) {
  VELTO_REQUIRE_WINDOWS();
  NetworkImageValueTransformer images;
  images.add("msn", solid(24, Qt::darkGreen));
  FindFriendsNetworksModel model(images);
  model.setNetworks({QVariantMap{{"kNetwork", "msn"}, {"kNetworkUsername", "me@hotmail.test"}},
                     QVariantMap{{"kNetwork", "plain"}, {"kNetworkUsername", "x"}}});
  QTableView view;
  view.setModel(&model);
  // setItemDelegateForColumn does not take ownership, so the view is made the delegate's parent
  // and deletes it.
  auto* cell = new FindFriendsNetworkCell(&view);
  view.setItemDelegateForColumn(0, cell);
  view.resize(400, 120);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.activateWindow();
  // The window system activates windows in its own time, so the test waits before it relies on the
  // active state.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  view.selectRow(0);
  QStyleOptionViewItem option;
  // initFrom copies the widget's state but knows nothing of selected rows, so the selected flag is
  // added by hand.
  option.initFrom(&view);
  option.widget = &view;
  option.state |= QStyle::State_Selected;
  EXPECT_TRUE(FindFriendsNetworkCell::drawsHighlighted(option));
  screenshots::save(&view, "assistants", "network-cell-selected");
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The option is the one filled in while the view was active, and its flags still say so. The
  // answer can only change if the cell looks at the widget's window as it is now.
  EXPECT_FALSE(FindFriendsNetworkCell::drawsHighlighted(option));
}

}  // namespace
}  // namespace velto
