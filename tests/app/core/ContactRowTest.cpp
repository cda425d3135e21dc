/*
 * Checks two sets of rules with tables of cases: what a press on a contact row does, and what may
 * be dropped onto one. For the row, a point is first mapped to an area by its position in the
 * frame alone, and the area is then turned into an action by the conditions of the contact and the
 * session. Presence facts are mapped to a picture and a note separately. For drops, the tests
 * cover the encoded contact text, the group list that results from a move, and the verdict on
 * dropped files.
 */
#include "app/core/rules/ContactDrop.h"
#include "app/core/rules/ContactRowAreas.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace velto {
namespace {

using namespace contactrow;

// The frame starts at y 40 rather than 0, so an areaAt that forgot to subtract the row's top would
// miss the expected areas. A point at y 133 lies 93 below the top of the row.
const QRectF kFrame(0, 40, 300, kSelectedRowHeight);

// The baseline in which all buttons can work. systemEntry is the exception to setting flags to
// true: it takes abilities away, so it is left at its default and switched on by the cases that
// need it.
Conditions everything() {
  Conditions c;
  c.sipRegistered = c.xmppRegistered = c.callSupport = c.imSupport = c.fileSupport = c.smsSupport = true;
  c.hasSipNumber = c.hasHomeNumber = c.hasMobileNumber = c.planLineShown = c.userActive = c.ownCamera = true;
  return c;
}

// The first argument wins: with it set the height stays 20 whatever the second says. The second
// makes a difference only for the other rows, 23 against 127.
TEST(ContactRowTest, RowHeights) {
  EXPECT_EQ(rowHeight(true, false), 20);
  EXPECT_EQ(rowHeight(true, true), 20);
  EXPECT_EQ(rowHeight(false, false), 23);
  EXPECT_EQ(rowHeight(false, true), 127);
}

// Points in the row's coordinates (the frame starts at y 40), the area they
// hit and what a release does with every condition met.
TEST(ContactRowTest, PointToActionTable) {
  struct Case {
    QPointF point;
    Area area;
    Action action;
  };
  // Several points sit in pairs on either side of an edge, so that a shift of one pixel shows up.
  // x 40 is still the call half and x 41 the menu half; x 68 is still on the button and x 69 is in
  // the gap. Changing the layout means moving both points of a pair.
  const Case cases[] = {
      {{14, 133}, Area::CallHalf, Action::CallContact},
      {{40, 133}, Area::CallHalf, Action::CallContact},
      {{41, 133}, Area::CallMenuHalf, Action::OpenCallMenu},  // the split's middle
      {{68, 150}, Area::CallMenuHalf, Action::OpenCallMenu},
      {{69, 133}, Area::None, Action::None},                 // between the buttons
      {{80, 133}, Area::Video, Action::VideoCall},
      {{120, 133}, Area::IM, Action::OpenChat},
      {{160, 133}, Area::SMS, Action::InviteToSms},
      {{195, 133}, Area::File, Action::SendFile},
      {{240, 140}, Area::Arrow, Action::OpenArrowMenu},
      {{240, 133}, Area::None, Action::None},                // above the arrow
      {{100, 75}, Area::HomeLine, Action::CallHome},
      {{100, 91}, Area::MobileLine, Action::CallMobile},
      {{80, 107}, Area::PlanLine, Action::PlanActive},
      // The menu mark at the right edge wins where it overlaps the mobile line.
      {{285, 100}, Area::MenuButton, Action::None},
      {{286, 91}, Area::MobileLine, Action::CallMobile},
      {{10, 50}, Area::None, Action::None},                  // the name strip
  };
  for (const Case& c : cases) {
    EXPECT_EQ(areaAt(c.point, kFrame), c.area) << c.point.x() << "," << c.point.y();
    // Actions are compared by name so that a failure prints readable text instead of a bare enum
    // number.
    EXPECT_EQ(actionName(actionForRelease(c.area, everything())), actionName(c.action))
        << c.point.x() << "," << c.point.y();
  }
}

TEST(ContactRowTest, ConditionsDecideWhatAButtonDoes) {
  struct Case {
    const char* what;
    // Alters the baseline for one case. The tables flip one flag at a time, so a failure points at
    // the condition that decided it.
    std::function<void(Conditions&)> change;
    Area area;
    Action action;
  };
  const Case cases[] = {
      {"no SIP", [](Conditions& c) { c.sipRegistered = false; }, Area::CallHalf, Action::None},
      {"no SIP", [](Conditions& c) { c.sipRegistered = false; }, Area::HomeLine, Action::None},
      {"no numbers", [](Conditions& c) { c.callSupport = false; }, Area::CallMenuHalf, Action::None},
      {"no home number", [](Conditions& c) { c.hasHomeNumber = false; }, Area::HomeLine, Action::EditHomeNumber},
      {"no mobile number", [](Conditions& c) { c.hasMobileNumber = false; }, Area::MobileLine,
       Action::EditMobileNumber},
      // Numbers but no SIP number: the video button has nothing to call.
      {"no SIP number", [](Conditions& c) { c.hasSipNumber = false; }, Area::Video, Action::None},
      // No camera of our own: nothing to send, the video button is dead.
      {"no camera", [](Conditions& c) { c.ownCamera = false; }, Area::Video, Action::None},
      {"no camera", [](Conditions& c) { c.ownCamera = false; }, Area::CallHalf, Action::CallContact},
      {"no chat", [](Conditions& c) { c.xmppRegistered = false; }, Area::IM, Action::None},
      {"no chat", [](Conditions& c) { c.xmppRegistered = false; }, Area::Arrow, Action::OpenArrowMenu},
      // A system entry still calls, never chats, sends files or SMS.
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::CallHalf, Action::CallContact},
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::Video, Action::VideoCall},
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::IM, Action::None},
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::File, Action::None},
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::SMS, Action::None},
      {"system entry", [](Conditions& c) { c.systemEntry = true; }, Area::PlanLine, Action::None},
      {"no file support", [](Conditions& c) { c.fileSupport = false; }, Area::File, Action::None},
      {"no mobile for SMS", [](Conditions& c) { c.smsSupport = false; }, Area::SMS, Action::None},
      {"inactive", [](Conditions& c) { c.userActive = false; }, Area::PlanLine, Action::PlanInactive},
      // Without the plan interface there is no plan line to press.
      {"plan hidden", [](Conditions& c) { c.planLineShown = false; }, Area::PlanLine, Action::None},
  };
  for (const Case& c : cases) {
    // A fresh baseline for each case keeps a flag changed by one from leaking into the next.
    Conditions conditions = everything();
    c.change(conditions);
    EXPECT_EQ(actionName(actionForRelease(c.area, conditions)), actionName(c.action)) << c.what;
  }
}

TEST(ContactRowTest, PresencePictureAndNote) {
  struct Case {
    PresenceFacts facts;
    const char* picture;
    const char* note;
  };
  // The facts are filled in by position, so reordering the fields of PresenceFacts would silently
  // change what these rows mean. The user's own note passes through when available, is replaced by
  // a fixed text on the phone or away, is dropped when idle, and is appended after a colon for do
  // not disturb. The value 9 matches no known state and must fall back to the offline picture
  // while keeping its note.
  const Case cases[] = {
      {{ContactPresence::Available, "at lunch"}, "presence-online-small", "at lunch"},
      {{ContactPresence::OnThePhone, "at lunch"}, "presence-onphone-small", "On the Phone"},
      {{ContactPresence::Idle, "at lunch"}, "presence-idle-small", ""},
      {{ContactPresence::Away, "at lunch"}, "presence-away-small", "Away"},
      {{ContactPresence::DoNotDisturb, "at lunch"}, "presence-away-small", "Do Not Disturb: at lunch"},
      {{ContactPresence::DoNotDisturb, ""}, "presence-away-small", "Do Not Disturb"},
      {{ContactPresence::Offline, "gone", true}, "contact_offline_available", "gone"},
      {{std::nullopt, "", false, true, true, true}, "presence-sip-small", ""},
      {{ContactPresence::Offline, "", false, false, true, true, true}, "presence-phone-small", ""},  // a SIP number only counts for phone-book ids
      {{ContactPresence::Offline, "", false, false, false, false, true}, "presence-mobile-small", ""},
      {{ContactPresence::Offline, ""}, "presence-offline-small", ""},
      {{static_cast<ContactPresence>(9), "x"}, "presence-offline-small", "x"},
  };
  for (const Case& c : cases) {
    const Presence p = presenceFor(c.facts);
    EXPECT_EQ(p.picture, QString::fromLatin1(c.picture)) << c.picture;
    EXPECT_EQ(p.note, QString::fromLatin1(c.note)) << c.picture;
  }
}

TEST(ContactDropTest, ContactDataFromThisProcessOnly) {
  using namespace contactdrop;
  // The encoded form is the process token, a line break and one id. The refusals below take that
  // apart: no token, a token from elsewhere, a token with an empty id, a token with two ids, and
  // no data at all.
  EXPECT_EQ(decodeContact(encodeContact("bob@chat.example.net")), QString("bob@chat.example.net"));
  EXPECT_FALSE(decodeContact("bob@chat.example.net"));
  EXPECT_FALSE(decodeContact("0b7a61e2-0000-4000-8000-000000000000\nbob@chat.example.net"));
  EXPECT_FALSE(decodeContact(processToken() + "\n"));
  EXPECT_FALSE(decodeContact(processToken() + "\nbob\nmallory"));
  EXPECT_FALSE(decodeContact({}));
}

TEST(ContactDropTest, AMoveKeepsTheOtherGroups) {
  using namespace contactdrop;
  struct Case {
    QStringList groups;
    const char* target;
    std::optional<QStringList> result;
    // Left empty, the contact is taken out of the first group in its list.
    const char* from = "";  // the group row dragged from
  };
  // No result means that the move changes nothing. Otherwise the target goes to the front, the
  // source group leaves, and empty names and repeats are dropped in any case of letters. With
  // Work, Chess and family moved to Family, Work leaves as the first group, family is the target
  // again, and Family, Chess remains.
  const Case cases[] = {
      {{"Work", "Chess"}, "Family", QStringList{"Family", "Chess"}},
      {{"Work", "Chess"}, "Family", QStringList{"Family", "Work"}, "chess"},  // leaves the row's group
      {{"Work", "Chess"}, "Family", QStringList{"Family", "Chess"}, "Zoo"},   // not in it: leaves the first
      {{"Work", "Chess"}, "Work", QStringList{"Work"}, "Chess"},               // already in the target
      {{"Work", "Chess"}, "Chess", std::nullopt, "Chess"},                     // onto its own group
      {{}, "Family", QStringList{"Family"}, "Contacts"},
      {{"Work", "Chess", "family"}, "Family", QStringList{"Family", "Chess"}},  // no repeat
      {{"Work"}, "Family", QStringList{"Family"}},
      {{}, "Family", QStringList{"Family"}},
      {{"Work", "Chess"}, "work", std::nullopt},  // already first there
      {{}, "Contacts", std::nullopt},             // no group is the default group
      {{""}, "Contacts", std::nullopt},
      {{"Work", "", "Chess"}, "Chess", QStringList{"Chess"}},
  };
  for (const Case& c : cases) {
    // Contacts is passed as the default group, which stands for having no group, so dropping an
    // ungrouped contact there is no move.
    EXPECT_EQ(groupsAfterMove(c.groups, c.target, "Contacts", c.from), c.result)
        << c.target << " " << c.groups.join(',').toStdString() << " from " << c.from;
  }
}

TEST(ContactDropTest, OneReadableRegularFileOntoAContact) {
  using namespace contactdrop;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("notes.txt");
  {
    // The inner scope closes the file, so its content is written out before the drop check looks
    // at it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }
  const QString secret = dir.filePath("secret.txt");
  {
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    // Write permission alone leaves a regular file that exists but can't be opened for reading,
    // which separates Unreadable from NotRegularFile.
    f.setPermissions(QFileDevice::WriteOwner);
  }
  const QUrl url = QUrl::fromLocalFile(file);
  EXPECT_EQ(checkFileDrop({url}, false), FileVerdict::Accept);
  EXPECT_EQ(checkFileDrop({url}, true), FileVerdict::OnGroup);
  // The list is counted as it comes: the same file given twice is two files.
  EXPECT_EQ(checkFileDrop({url, url}, false), FileVerdict::NotOneFile);
  EXPECT_EQ(checkFileDrop({}, false), FileVerdict::NotOneFile);
  EXPECT_EQ(checkFileDrop({QUrl::fromLocalFile(dir.path())}, false), FileVerdict::NotRegularFile);
  EXPECT_EQ(checkFileDrop({QUrl::fromLocalFile(dir.filePath("missing"))}, false), FileVerdict::NotRegularFile);
  EXPECT_EQ(checkFileDrop({QUrl("https://example.net/a.txt")}, false), FileVerdict::NotLocal);
  // Root can read a file whatever its permission bits say, so the verdict would differ when the
  // tests run as root.
  if (::geteuid() != 0) {
    EXPECT_EQ(checkFileDrop({QUrl::fromLocalFile(secret)}, false), FileVerdict::Unreadable);
  }
  EXPECT_FALSE(fileVerdictText(FileVerdict::NotRegularFile).isEmpty());
}

}  // namespace
}  // namespace velto
