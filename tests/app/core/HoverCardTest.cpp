#include "app/core/rules/HoverCard.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace hovercard;

TEST(HoverCardTest, PlacementNearTheEdges) {
  const QRectF screen(0, 0, 1280, 800);
  const QSizeF card(174, 90);
  struct Case {
    QPointF pointer;
    QPointF origin;
  };
  const Case cases[] = {
      {{100, 100}, {110, 102}},     // right of and below the pointer
      {{1200, 100}, {1024, 102}},   // near the right edge: left of it, 2 away
      {{1106, 100}, {1116, 102}},   // just fits on the right
      {{1107, 100}, {931, 102}},
      {{100, 760}, {110, 668}},     // near the bottom: above it
      {{100, 708}, {110, 710}},     // just fits below
      {{100, 709}, {110, 617}},
      {{1270, 790}, {1094, 698}},   // the bottom right corner
      {{100, 50}, {110, 52}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placement(card, c.pointer, screen), c.origin) << c.pointer.x() << "," << c.pointer.y();
  }
  // A screen lower than the card: it stays at the top of the visible frame.
  EXPECT_EQ(placement(card, {100, 40}, QRectF(0, 20, 1280, 60)).y(), 20);
  // A second screen to the right, and one too narrow for the card.
  EXPECT_EQ(placement(card, {1300, 100}, QRectF(1280, 0, 1024, 768)), QPointF(1310, 102));
  EXPECT_EQ(placement(card, {1290, 100}, QRectF(1280, 0, 150, 768)).x(), 1280);
}

TEST(HoverCardTest, WidthFollowsTheWidestText) {
  EXPECT_EQ(width(80), (Width{114, 174}));
  EXPECT_EQ(width(110), (Width{114, 174}));
  EXPECT_EQ(width(200), (Width{204, 264}));
  EXPECT_EQ(width(340), (Width{344, 404}));
  EXPECT_EQ(width(500), (Width{344, 404}));
}

TEST(HoverCardTest, LinesByState) {
  const QTimeZone utc = QTimeZone::utc();
  ContactEntry e;
  e.jabberId = "bob@chat.example.net";
  e.statusNote = "at <b>lunch</b>";
  e.statusOnlineTime = QDateTime(QDate(2026, 12, 18), QTime(9, 15), utc);
  e.statusIdleTime = QDateTime(QDate(2026, 12, 18), QTime(10, 0), utc);
  e.statusOfflineTime = QDateTime(QDate(2026, 12, 17), QTime(22, 30), utc);
  struct Case {
    std::optional<int> state;
    const char* note;
    const char* status;
    const char* since;
    const char* seen;
  };
  const Case cases[] = {
      {std::nullopt, " ", "Status: ", "Online Since: ", "Last Seen: "},
      {0, "at <b>lunch</b>", "Status: Available", "Online Since: 12/18/26 09:15 AM", " "},
      {1, " ", "Status: On the Phone", "Online Since: 12/18/26 09:15 AM", " "},
      {2, " ", "Status: Idle", "Idle Since: 12/18/26 10:00 AM", " "},
      {3, "at <b>lunch</b>", "Status: Away", "Online Since: 12/18/26 09:15 AM", " "},
      {4, "at <b>lunch</b>", "Status: Do Not Disturb", "Online Since: 12/18/26 09:15 AM", " "},
      {6, " ", "Status: Offline", "Offline Since: 12/17/26 10:30 PM", " "},
  };
  for (const Case& c : cases) {
    e.state.reset();
    if (c.state) e.state = ContactPresence(*c.state);
    const Lines l = lines(e, "Bob", utc);
    EXPECT_EQ(l.name, "\u2068Bob\u2069 (\u2068bob\u2069)");
    EXPECT_EQ(l.note, c.note);
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.since, c.since);
    EXPECT_EQ(l.seen, c.seen);
  }
  e.state = ContactPresence::Idle;
  e.statusNote = "Idle for 5 minutes";
  EXPECT_EQ(lines(e, "Bob", utc).status, "Status: Idle for 5 minutes");
}

// The name, the id and the note a peer chose, under the display rule: one
// line each, the name and the id each in an isolate of its own.
TEST(HoverCardTest, APeersNameAndNoteCannotReorderOrBreakTheCard) {
  ContactEntry e;
  e.jabberId = QString::fromUcs4(U"\u202Eevil@chat.example.net");
  e.state = ContactPresence::Away;
  e.statusNote = QString::fromUcs4(U"gone\u2028\u202Efishing\u200B\n");
  const Lines l = lines(e, QString::fromUcs4(U"\u2067B\u200Bob\u2029\u2069"), QTimeZone::utc());
  EXPECT_EQ(l.name, QString::fromUcs4(U"\u2068Bob\u2069 (\u2068evil\u2069)"));
  EXPECT_EQ(l.note, "gone fishing");
  e.state = ContactPresence::Idle;
  e.statusNote = QString::fromUcs4(U"Idle \u202Efor\n5 minutes");
  EXPECT_EQ(lines(e, "Bob", QTimeZone::utc()).status, "Status: Idle for 5 minutes");
}

}  // namespace
}  // namespace velto
