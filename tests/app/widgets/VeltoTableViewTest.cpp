/*
 * Checks how a VeltoTableView routes keys and context clicks to the handlers its owner installs.
 * TableFixture fills a two-column model, installs handlers that count or record their calls, and
 * shows the table. Tests set a selection, send an event, and compare the selection, the records
 * and the menu shown. The fixture's Remove action looks up its row through clickedRow when it is
 * triggered, which ties the menu to the clicked row rather than to the selection.
 */
#include "app/widgets/VeltoTableView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// A table of names with its handlers recording what reached them.
struct TableFixture {
  // Declared before the table and so destroyed after it: setModel does not take ownership, and the
  // table uses the model until its own end.
  QStandardItemModel model;
  std::unique_ptr<VeltoTableView> table = std::make_unique<VeltoTableView>();
  int deletes = 0;
  int returns = 0;
  std::vector<int> menusAskedFor;
  std::vector<int> refusedRows;

  explicit TableFixture(int rows) {
    model.setColumnCount(2);
    for (int r = 0; r < rows; ++r) {
      // The model takes ownership of the items appended to it.
      model.appendRow({new QStandardItem(QString("Contact %1").arg(r)), new QStandardItem(QString("+4930%1").arg(r))});
    }
    table->setModel(&model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->resize(320, 240);
    table->setDeleteHandler([this](VeltoTableView&) { ++deletes; });
    table->setReturnOrEnterHandler([this](VeltoTableView&) { ++returns; });
    // The list is read at each call, so a test can fill refusedRows after the table is built.
    table->setShouldSelectRow([this](int row) {
      return std::find(refusedRows.begin(), refusedRows.end(), row) == refusedRows.end();
    });
    // The owner's menu: "Remove" removes the row the menu was opened for.
    table->setContextMenuProvider([this](int, int row) {
      menusAskedFor.push_back(row);
      auto menu = std::make_unique<QMenu>();
      QAction* remove = menu->addAction("Remove");
      QObject::connect(remove, &QAction::triggered, remove, [this, remove] {
        // Looked up on triggering and not when the menu is built, because rows may move in
        // between. A removed row gives -1, and then nothing is removed.
        const int target = VeltoTableView::clickedRow(remove);
        if (target >= 0) model.removeRow(target);
      });
      return menu;
    });
    table->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(table.get()));
  }

  ~TableFixture() {
    if (QMenu* menu = table->shownMenu()) menu->close();
  }

  // Clears first and then adds row by row, so {1, 3} ends with both selected and an empty list
  // with none.
  void selectRows(std::initializer_list<int> rows) {
    table->clearSelection();
    for (int r : rows) table->selectionModel()->select(model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  std::vector<int> selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : table->selectionModel()->selectedRows()) rows.push_back(i.row());
    // selectedRows() promises no order, so the rows are sorted to compare with a plain list.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  QPoint rowPoint(int row) const { return table->visualRect(model.index(row, 0)).center(); }

  // Builds the event with the position both in the viewport and on the screen. sendEvent returns
  // once it is handled, and tests then find the menu still shown, so the table must not wait for
  // the menu to close.
  void rightClick(QPoint pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, table->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(table->viewport(), &event);
  }

  QString rowName(int row) const { return model.item(row, 0)->text(); }
};

// With handlers false the test removes both handlers; deletes and returns are the numbers of calls
// expected from one key press.
struct KeyCase {
  const char* name;
  int rows;
  std::vector<int> selected;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  bool handlers;
  int deletes;
  int returns;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase kKeyCases[] = {
    {"Delete", 3, {1}, Qt::Key_Delete, Qt::NoModifier, true, 1, 0},
    {"Backspace", 3, {1}, Qt::Key_Backspace, Qt::NoModifier, true, 1, 0},
    {"ShiftDelete", 3, {1}, Qt::Key_Delete, Qt::ShiftModifier, true, 0, 0},
    {"ControlDelete", 3, {1}, Qt::Key_Delete, Qt::ControlModifier, true, 0, 0},
    {"DeleteWithoutSelection", 3, {}, Qt::Key_Delete, Qt::NoModifier, true, 0, 0},
    {"DeleteOnEmptyTable", 0, {}, Qt::Key_Delete, Qt::NoModifier, true, 0, 0},
    {"DeleteWithoutHandler", 3, {1}, Qt::Key_Delete, Qt::NoModifier, false, 0, 0},
    {"Return", 3, {2}, Qt::Key_Return, Qt::NoModifier, true, 0, 1},
    {"ControlReturn", 3, {2}, Qt::Key_Return, Qt::ControlModifier, true, 0, 0},
    {"KeypadEnter", 3, {2}, Qt::Key_Enter, Qt::KeypadModifier, true, 0, 0},
    {"ReturnWithoutSelection", 3, {}, Qt::Key_Return, Qt::NoModifier, true, 0, 0},
};

class VeltoTableViewKeys : public ::testing::TestWithParam<KeyCase> {};

// Any modifier rules the handlers out in these cases, including the KeypadModifier that comes with
// the keypad's Enter: Return on row 2 counts one, keypad Enter none.
TEST_P(VeltoTableViewKeys, ReachTheHandlersOnlyWhenPlainAndOnASelectedRow) {
  VELTO_REQUIRE_WINDOWS();
  const KeyCase& c = GetParam();
  TableFixture f(c.rows);
  if (!c.handlers) {
    f.table->setDeleteHandler({});
    f.table->setReturnOrEnterHandler({});
  }
  f.selectRows({});
  // selectRows clears before it selects, so a case can name one row at most.
  for (int r : c.selected) f.selectRows({r});
  QTest::keyClick(f.table.get(), c.key, c.modifiers);
  EXPECT_EQ(f.deletes, c.deletes);
  EXPECT_EQ(f.returns, c.returns);
}

INSTANTIATE_TEST_SUITE_P(Keys, VeltoTableViewKeys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VeltoTableView, ContextClickSelectsTheRowAloneThenAsksForItsMenu) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(4);
  f.selectRows({0});
  f.rightClick(f.rowPoint(2));
  EXPECT_EQ(f.selectedRows(), std::vector<int>{2});
  EXPECT_EQ(f.menusAskedFor, std::vector<int>{2});
  ASSERT_NE(f.table->shownMenu(), nullptr);
  screenshots::save(f.table.get(), "widgets2", "tableview-context-row2");
}

TEST(VeltoTableView, ContextClickOnOneOfSeveralSelectedRowsKeepsThemAll) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(4);
  f.selectRows({1, 3});
  f.rightClick(f.rowPoint(3));
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(f.selectedRows(), (std::vector<int>{1, 3}));
  EXPECT_EQ(f.menusAskedFor, std::vector<int>{3});
}

TEST(VeltoTableView, MenuAfterARefusedSelectionActsOnTheClickedRow) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(4);
  f.refusedRows = {2};
  f.selectRows({0});
  f.rightClick(f.rowPoint(2));
  // The refusal keeps the old selection, and the menu is still the clicked row's.
  EXPECT_EQ(f.selectedRows(), std::vector<int>{0});
  EXPECT_EQ(f.menusAskedFor, std::vector<int>{2});
  QMenu* menu = f.table->shownMenu();
  ASSERT_NE(menu, nullptr);
  // Runs the fixture's Remove with row 2 as its target while row 0 is selected, so Contact 2 has
  // to be the one that goes.
  menu->actions().front()->trigger();
  ASSERT_EQ(f.model.rowCount(), 3);
  EXPECT_EQ(f.rowName(0), "Contact 0");
  EXPECT_EQ(f.rowName(1), "Contact 1");
  EXPECT_EQ(f.rowName(2), "Contact 3");
}

TEST(VeltoTableView, MenuActionOfARemovedRowCarriesNoRow) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(4);
  f.rightClick(f.rowPoint(1));
  QMenu* menu = f.table->shownMenu();
  ASSERT_NE(menu, nullptr);
  QAction* remove = menu->actions().front();
  EXPECT_EQ(VeltoTableView::clickedRow(remove), 1);
  f.model.removeRow(0);
  // The menu was opened for row 1. Removing row 0 shifts that row to 0, and the next removal takes
  // the row itself, which leaves -1.
  EXPECT_EQ(VeltoTableView::clickedRow(remove), 0);
  f.model.removeRow(0);
  EXPECT_EQ(VeltoTableView::clickedRow(remove), -1);
}

TEST(VeltoTableView, ContextClickBesideTheRowsClearsSelectionAndShowsTheTablesMenu) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(2);
  QMenu own;
  own.addAction("Add Contact");
  f.table->setTableMenu(&own);
  f.selectRows({1});
  const QRect last = f.table->visualRect(f.model.index(1, 0));
  // Thirty pixels below the last row's bottom edge, where no row lies.
  f.rightClick(QPoint(last.center().x(), last.bottom() + 30));
  EXPECT_TRUE(f.selectedRows().empty());
  EXPECT_TRUE(f.menusAskedFor.empty());
  EXPECT_EQ(f.table->shownMenu(), &own);
  // The menu is a local declared after the fixture and is destroyed before it, so it is closed
  // here and not left to the fixture's destructor.
  own.close();
}

TEST(VeltoTableView, NoMenuProviderMeansNoMenuOnRows) {
  VELTO_REQUIRE_WINDOWS();
  TableFixture f(2);
  QMenu own;
  own.addAction("Add Contact");
  f.table->setTableMenu(&own);
  f.table->setContextMenuProvider({});
  f.rightClick(f.rowPoint(0));
  EXPECT_EQ(f.selectedRows(), std::vector<int>{0});
  // The table's own menu does not step in for a row without a provider, although the click still
  // selects the row.
  EXPECT_EQ(f.table->shownMenu(), nullptr);
}

}  // namespace
}  // namespace velto
