/*
 * Tests InlineVector with room for two strings in place, on both sides of the move to the heap.
 * filled builds a vector of numbered items and expectItems compares it with a list of those
 * numbers, so a wrong order, a lost element or a doubled one shows as a different number. The
 * tests cover copying, moving, erasing, growing and reuse after clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sip/stack/InlineVector.h"

namespace sip {
namespace {

// Long enough to live on the heap: a lost, doubled or stale element shows
// under AddressSanitizer as well as in the values.
std::string item(int i) { return "element number " + std::to_string(i) + " of the vector under test"; }

using Small = InlineVector<std::string, 2>;

Small filled(int count) {
  Small v;
  for (int i = 0; i < count; ++i) v.emplace_back(item(i));
  return v;
}

// The size is asserted first so that the loop cannot index past the end. That ASSERT leaves only
// this helper; the calling test goes on.
void expectItems(const Small& v, const std::vector<int>& expected) {
  ASSERT_EQ(v.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(v[i], item(expected[i])) << "at " << i;
}

std::vector<int> upTo(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(i);
  return out;
}

// In place (0..2), just moved out (3) and well on the heap (9).
const int kCounts[] = {0, 1, 2, 3, 9};

TEST(InlineVector, KeepsOrderInPlaceAndOnTheHeap) {
  for (int count : kCounts) {
    SCOPED_TRACE(count);
    expectItems(filled(count), upTo(count));
  }
}

TEST(InlineVector, CopiesAndMovesStandAlone) {
  for (int count : kCounts) {
    SCOPED_TRACE(count);
    Small original = filled(count);
    Small copy(original);
    // Changing the copy before looking at the original would expose shared storage.
    copy.emplace_back(item(100));
    expectItems(original, upTo(count));

    Small moved(std::move(original));
    expectItems(moved, upTo(count));
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty and usable
    original.emplace_back(item(7));
    expectItems(original, {7});

    // The target already holds five items on the heap, so assignment must drop them, whether the
    // new content is shorter (one item for count 0) or longer (ten for count 9).
    Small assigned = filled(5);
    assigned = copy;
    auto expected = upTo(count);
    expected.push_back(100);
    expectItems(assigned, expected);
    assigned = std::move(moved);
    expectItems(assigned, upTo(count));
    assigned = filled(1);
    expectItems(assigned, {0});
  }
}

TEST(InlineVector, EraseKeepsTheRestInOrder) {
  struct Case {
    int count;
    size_t at;
    std::vector<int> left;
  };
  const Case cases[] = {
      {1, 0, {}}, {2, 0, {1}}, {2, 1, {0}}, {4, 0, {1, 2, 3}}, {4, 2, {0, 1, 3}}, {4, 3, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " erase " << c.at);
    Small v = filled(c.count);
    // The result points at the element that slid into the gap: erasing index 2 of four leaves item
    // 3 there. After erasing the last element it equals end().
    auto* next = v.erase(v.begin() + c.at);
    EXPECT_EQ(next, v.begin() + c.at);
    expectItems(v, c.left);
  }
}

// A range: in place and on the heap, from the front, the middle, to the end, none.
TEST(InlineVector, EraseARangeKeepsTheRestInOrder) {
  struct Case {
    int count;
    size_t first;
    size_t last;
    std::vector<int> left;
  };
  // {2, 1, 1} is an empty range and removes nothing; {4, 1, 3} removes items 1 and 2, as the end
  // is exclusive.
  const Case cases[] = {
      {2, 0, 2, {}},     {2, 1, 1, {0, 1}}, {4, 0, 2, {2, 3}}, {4, 1, 3, {0, 3}},
      {4, 2, 4, {0, 1}}, {5, 3, 5, {0, 1, 2}}, {5, 0, 5, {}},   {5, 1, 2, {0, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " erase " << c.first << ".." << c.last);
    Small v = filled(c.count);
    auto* next = v.erase(v.begin() + c.first, v.begin() + c.last);
    EXPECT_EQ(next, v.begin() + c.first);
    expectItems(v, c.left);
    v.emplace_back(item(100));  // still usable after
    EXPECT_EQ(v.back(), item(100));
  }
}

TEST(InlineVector, GrowsFromAnElementOfItself) {
  for (int count : {2, 4}) {
    SCOPED_TRACE(count);
    Small v = filled(count);
    // Only a full vector has to move its storage on the next insert, while the argument still
    // refers to an element in the old one. Count 4 relies on the capacity being exactly 4 then;
    // another growth step would stop the test here.
    ASSERT_EQ(v.size(), v.capacity());
    v.emplace_back(v.front());
    auto expected = upTo(count);
    expected.push_back(0);
    expectItems(v, expected);
  }
}

TEST(InlineVector, ReserveAndClearKeepItUsable) {
  Small v = filled(2);
  v.reserve(10);
  EXPECT_GE(v.capacity(), 10u);
  expectItems(v, {0, 1});
  v.clear();
  EXPECT_TRUE(v.empty());
  for (int i = 0; i < 12; ++i) v.push_back(item(i));
  expectItems(v, upTo(12));
}

}  // namespace
}  // namespace sip
