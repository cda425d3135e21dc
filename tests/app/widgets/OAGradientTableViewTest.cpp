/*
 * Checks how a table shows its selected rows: the colours derived from the selection colour, the
 * grouping of rows into blocks, and the style option prepared for a cell. The first two call free
 * functions with plain values and need no window. The last builds a model and a table, selects one
 * row and compares the options of a selected and an unselected row, before and after gradient
 * selection is switched off.
 */
#include "app/widgets/OAGradientTableView.h"

#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/WindowTests.h"

namespace velto {
namespace {

struct ColourCase {
  const char* name;
  QColor selection;
  float topS, topV, bottomS, bottomV;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ColourCase. Without it a failing case is printed as raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

// The top takes 0.12 off the saturation and adds 0.3 to the value; the bottom adds 0.12 and takes
// off 0.045. Blue thus goes from 0.5 and 0.6 to 0.38 and 0.9 above, 0.62 and 0.555 below. Sums
// over 1 are capped, as 0.9 + 0.3 is.
const ColourCase kColourCases[] = {
    {"Blue", QColor::fromHsvF(0.6f, 0.5f, 0.6f), 0.38f, 0.9f, 0.62f, 0.555f},
    {"NearlyGreyHasGreyBottom", QColor::fromHsvF(0.6f, 0.03f, 0.6f), 0.0f, 0.9f, 0.0f, 0.555f},
    {"BrightTopIsCapped", QColor::fromHsvF(0.6f, 0.5f, 0.9f), 0.38f, 1.0f, 0.62f, 0.855f},
    {"SaturatedBottomIsCapped", QColor::fromHsvF(0.6f, 0.95f, 0.5f), 0.83f, 0.8f, 1.0f, 0.455f},
};

class GradientColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(GradientColours, FollowTheSelectionColour) {
  const ColourCase& c = GetParam();
  const auto colours = gradientSelectionColours(c.selection, true);
  constexpr float kTolerance = 0.01f;
  EXPECT_EQ(colours.line, c.selection.toRgb());
  EXPECT_NEAR(colours.top.hsvSaturationF(), c.topS, kTolerance);
  EXPECT_NEAR(colours.top.valueF(), c.topV, kTolerance);
  EXPECT_NEAR(colours.bottom.hsvSaturationF(), c.bottomS, kTolerance);
  EXPECT_NEAR(colours.bottom.valueF(), c.bottomV, kTolerance);
  // With false the same selection colour must lose its hue in all three parts.
  const auto grey = gradientSelectionColours(c.selection, false);
  for (const QColor& g : {grey.line, grey.top, grey.bottom}) {
    EXPECT_EQ(g.red(), g.green());
    EXPECT_EQ(g.green(), g.blue());
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, GradientColours, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OAGradientTableView, SelectedRowsFormOneBlockPerRun) {
  using Runs = std::vector<std::pair<int, int>>;
  // Rows may come unsorted and repeated: 7, 3, 2, 4 becomes 2 to 4 and 7 alone, with both ends of
  // a pair included.
  EXPECT_EQ(rowRuns({7, 3, 2, 4}), (Runs{{2, 4}, {7, 7}}));
  EXPECT_EQ(rowRuns({}), Runs{});
  EXPECT_EQ(rowRuns({5, 5, 6}), (Runs{{5, 6}}));
}

TEST(OAGradientTableView, SelectedCellsDrawNoHighlightAndLightText) {
  VELTO_REQUIRE_WINDOWS();
  QStandardItemModel model(3, 1);
  for (int r = 0; r < 3; ++r) {
    model.setItem(r, new QStandardItem(QString("Row %1").arg(r)));
    model.item(r)->setForeground(QColor(200, 0, 0));
  }
  OAGradientTableView table;
  table.setModel(&model);
  table.selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select);

  const auto optionFor = [&](int row) {
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.state |= QStyle::State_Selected;
    if (row != 1) option.state &= ~QStyle::State_Selected;
    // The using declarations make initStyleOption callable from the test and inherit the
    // constructors.
    struct Probe : VeltoTextCell {
      using VeltoTextCell::initStyleOption;
      using VeltoTextCell::VeltoTextCell;
    } probe(&table);
    probe.initStyleOption(&option, model.index(row, 0));
    return option;
  };
  const QStyleOptionViewItem selected = optionFor(1);
  // The selected state is taken out of the option, and the light text replaces the item's own red
  // foreground.
  EXPECT_FALSE(selected.state & QStyle::State_Selected);
  EXPECT_EQ(selected.palette.color(QPalette::Text), table.palette().color(QPalette::Active, QPalette::HighlightedText));
  const QStyleOptionViewItem plain = optionFor(0);
  EXPECT_EQ(plain.palette.color(QPalette::Text), QColor(200, 0, 0));

  table.setShowGradientSelection(false);
  EXPECT_TRUE(optionFor(1).state & QStyle::State_Selected);
}

}  // namespace
}  // namespace velto
