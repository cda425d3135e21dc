#include "app/widgets/WindowCascade.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/WindowTests.h"

namespace velto {
namespace {

const QPoint kStep(20, 20);

QPoint plainStep(QPoint p) { return p + kStep; }

TEST(WindowCascade, StaysWhenNoOtherWindowIsAtItsPlace) {
  const QPoint start(100, 100);
  EXPECT_EQ(cascadeOrigin(start, {}, plainStep), start);
  EXPECT_EQ(cascadeOrigin(start, {QPoint(101, 100), QPoint(100, 99)}, plainStep), start);
}

TEST(WindowCascade, EndsOneStepPastAStackOfOthersInAnyOrder) {
  const QPoint p(100, 100);
  const QList<QPoint> stacks[] = {
      {p, p + kStep, p + 2 * kStep},
      {p + 2 * kStep, p + kStep, p},
      {p + kStep, p + 2 * kStep, p},
  };
  for (const auto& others : stacks) EXPECT_EQ(cascadeOrigin(p, others, plainStep), p + 3 * kStep);
}

// A step that wraps back onto windows already passed would cascade forever:
// here the two places of two windows lead to each other. The step answers a
// free place after many calls, so a cascade without a bound ends too, and
// the count shows how far it went.
TEST(WindowCascade, StopsAfterOnePassMoreThanThereAreOtherWindows) {
  const QPoint a(100, 100);
  const QPoint b(300, 100);
  const QList<QPoint> others{a, b};
  int steps = 0;
  const auto wrapping = [&](QPoint p) {
    if (++steps > 1000) return QPoint(900, 900);
    return p == a ? b : a;
  };
  const QPoint end = cascadeOrigin(a, others, wrapping);
  EXPECT_TRUE(end == a || end == b);
  const int passes = static_cast<int>(others.size()) + 1;
  EXPECT_LE(steps, passes * static_cast<int>(others.size()));
}

TEST(WindowCascade, MovesAWindowOffTheOthersAndSkipsItself) {
  VELTO_REQUIRE_WINDOWS();
  std::vector<std::unique_ptr<QWidget>> windows;
  for (int i = 0; i < 3; ++i) {
    windows.push_back(std::make_unique<QWidget>());
    windows.back()->resize(200, 120);
  }
  QWidget& mine = *windows[0];
  const QPoint p(60, 60);
  const QPoint next = cascadeStep(mine, p);
  ASSERT_NE(next, p);
  mine.move(p);
  windows[1]->move(p);
  windows[2]->move(next);
  cascadeWindow(mine, {windows[0].get(), windows[1].get(), windows[2].get()});
  EXPECT_EQ(mine.pos(), cascadeStep(mine, next));

  // Alone at its place (itself in the list), it stays.
  QWidget alone;
  alone.move(p + QPoint(1, 0));
  cascadeWindow(alone, {&alone, windows[1].get()});
  EXPECT_EQ(alone.pos(), p + QPoint(1, 0));
}

}  // namespace
}  // namespace velto
