/*
 * Checks how an emoticon list is read from JSON and how the picker window built from such entries
 * is sized and placed. Parsing runs on inline text, on input that cannot be read and on the list
 * in the resources folder, found through an environment variable. Grid and placement expectations
 * sit in value tables, so a new case is one more row.
 */
#include "app/chat/EmoticonList.h"

#include <gtest/gtest.h>

#include "app/chat/EmoticonWindowController.h"
#include "tests/support/WindowTests.h"

namespace {

using velto::EmoticonList;
using velto::EmoticonWindowController;
using velto::EmoticonObject;

TEST(EmoticonListFile, BrokenEntriesAreLeftOutTheRestStays) {
  const EmoticonList list = EmoticonList::fromJson(R"J({"emoticons": [
    {"name": "Smile", "token": "smile", "codes": [":)", "a b", ""]},
    {"name": "", "token": "wink", "codes": [";)"]},
    {"name": "Path", "token": "../smile", "codes": [":|"]},
    {"name": "Unknown", "token": "nope", "codes": [":|"]},
    {"name": "No codes", "token": "grin", "codes": ["with space"]},
    {"name": "Heart", "token": "heart", "codes": ["<3"], "popupIgnore": true},
    "not an object"
  ]})J");
  // Smile and Heart remain. The "grin" entry goes because its only code contains a space, which
  // leaves it with none.
  ASSERT_EQ(list.entries().size(), 2);
  EXPECT_EQ(list.entries()[0].codes, QStringList{":)"});
  // Heart sets popupIgnore, so it stays in the list but not in the picker.
  EXPECT_EQ(list.pickerEntries().size(), 1);
  EXPECT_EQ(list.table().size(), 2);
  EXPECT_TRUE(EmoticonList::fromJson("not json").entries().isEmpty());
  EXPECT_TRUE(EmoticonList::load(QStringLiteral("/nonexistent/list.json")).entries().isEmpty());
}

TEST(EmoticonListFile, TheShippedListIsWholeAndEveryPictureIsPainted) {
  const EmoticonList list =
      EmoticonList::load(qEnvironmentVariable("VELTO_RESOURCES") + QStringLiteral("/Emoticons/EmoticonList.json"));
  // Also fails on an empty list, for which the loop below would check nothing.
  EXPECT_GE(list.pickerEntries().size(), 12);
  for (const EmoticonObject& e : list.entries()) {
    EXPECT_FALSE(EmoticonList::picturePng(e.token).isEmpty()) << e.token.toStdString();
  }
}

struct PickerGridCase {
  int entries;
  int columns;
  int rows;
};

class EmoticonPickerGrid : public ::testing::TestWithParam<PickerGridCase> {};

TEST_P(EmoticonPickerGrid, SizedToTheList) {
  VELTO_REQUIRE_WINDOWS();
  QList<EmoticonObject> entries;
  for (int i = 0; i < GetParam().entries; ++i) entries.append({QStringLiteral("e%1").arg(i), {QStringLiteral(":%1").arg(i)}, "smile"});
  EmoticonWindowController picker(entries);
  EXPECT_EQ(picker.columns(), GetParam().columns);
  EXPECT_EQ(picker.rows(), GetParam().rows);
  // With no entries this asks for slot -1, which must give null.
  EXPECT_EQ(picker.slot(GetParam().entries - 1) != nullptr, GetParam().entries > 0);
  EXPECT_EQ(picker.slot(GetParam().entries), nullptr);
}

// Columns follow the entry count from 1 up to 4, and rows round up: 17 entries need 4 full rows
// and a fifth for the last one.
INSTANTIATE_TEST_SUITE_P(Table, EmoticonPickerGrid,
                         ::testing::Values(PickerGridCase{0, 1, 0}, PickerGridCase{1, 1, 1}, PickerGridCase{3, 3, 1},
                                           PickerGridCase{4, 4, 1}, PickerGridCase{5, 4, 2}, PickerGridCase{16, 4, 4},
                                           PickerGridCase{17, 4, 5}));

struct PickerPlaceCase {
  const char* name;
  QPoint point;
  QPoint expected;
};

class EmoticonPickerPlace : public ::testing::TestWithParam<PickerPlaceCase> {};

TEST_P(EmoticonPickerPlace, StaysInsideTheScreen) {
  const QRect available(0, 20, 1000, 700);  // y 20 .. 719
  // The window's size is subtracted from the point, then the result is clamped: (500, 400) gives
  // (380, 250), while x 1100 gives 980 and is held at 1000 - 120 = 880.
  EXPECT_EQ(EmoticonWindowController::placeFor(GetParam().point, QSize(120, 150), available), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Table, EmoticonPickerPlace,
                         ::testing::Values(PickerPlaceCase{"inside", {500, 400}, {380, 250}},
                                           PickerPlaceCase{"near the left edge", {50, 400}, {0, 250}},
                                           PickerPlaceCase{"past the right edge", {1100, 400}, {880, 250}},
                                           PickerPlaceCase{"near the top", {500, 60}, {380, 20}},
                                           PickerPlaceCase{"below the bottom", {500, 900}, {380, 570}}));

}  // namespace
