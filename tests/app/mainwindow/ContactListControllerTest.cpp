/*
 * Tests the contact list from its row texts and heights to clicks inside a row, drag and drop, and
 * the business card beside it. ContactsFixture fills roster, profiles and presence, then open()
 * builds the window over them; requests must be set before that call. Clicks are aimed with the
 * cell's own geometry, and outcomes are read from spies on the window's signals or from calls
 * recorded by the session core's facade. The plan status and call rate caches are shared instances
 * that outlive a test, so what one test leaves there can reach the next.
 */
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string_view>

#include "app/core/services/CallRatesCache.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactListCell.h"
#include "app/mainwindow/ContactsDataSource.h"
#include "app/mainwindow/ContactListController.h"
#include "app/widgets/VeltoLinkButton.h"
#include "tests/app/core/SessionCoreFixture.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using contactrow::Area;
using testing::contact;
using testing::MainWindowFixture;

const QString kContactsGroup = QStringLiteral("mainwindow-contacts");
const QString kBob = QStringLiteral("bob@chat.example.net");
const QString kCarol = QStringLiteral("carol@chat.example.net");
const QString kDave = QStringLiteral("dave@chat.example.net");

// alice's roster: bob (Friends and Chess, a nickname with markup in it),
// carol (Work), dave (no group); profiles with numbers for bob.
struct ContactsFixture : MainWindowFixture {
  // Null unless a test needs the service. open() copies the pointer into the window's parts, so a
  // later assignment has no effect on that window. The tests that set it declare their SessionCore
  // before the fixture, so the requests outlive the window.
  SessionRequests* requests = nullptr;

  ContactsFixture() {
    session.setSipClientRegistered(true);
    session.setHasVideoCamera(true);  // the engine found a camera
    // The three numbers feed different controls: type 8 ("200") is dialed by the video button,
    // type 0 by the home line, and type 2 is the call menu's mobile entry.
    directory.profiles[kBob] = QVariantMap{{"jabber_id", kBob},
                                           {"full_name", "<b>Bob</b> & Co"},
                                           {"telephoneList", QVariantList{QVariantMap{{"type", 8}, {"number", "200"}},
                                                                          QVariantMap{{"type", 0}, {"number", "+4930111"}},
                                                                          QVariantMap{{"type", 2}, {"number", "+49170222"}}}},
                                           {"addressList", QVariantList{QVariantMap{{"locality", "Austin"}, {"region", "TX"}, {"country", "US"}}}}};
    session.updateContacts({contact(kBob, "Friends", "<b>Bobby</b>"), contact(kCarol, "Work"), contact(kDave)});
    // A copy is changed and handed back through the session, since contact() takes a single group.
    // The order matters to the drop test: Friends is bob's first group, Chess his second.
    ContactEntry bob = *session.contactModel().findContact(kBob);
    bob.groups = QStringList{"Friends", "Chess"};
    session.addOrUpdateContact(bob);
    presence(kBob, 0, "at lunch <i>really</i>");
    presence(kCarol, 3, "in a meeting");
  }

  void presence(const QString& jid, int state, const QString& note) {
    // The lambda edits the model's own entry, so a presence change goes through the model's update
    // path and not through a new roster.
    session.contactModel().updateContact(jid, [&](ContactEntry& e) {
      e.state = ContactPresence(state);
      // Just state 0 sorts as available; the states 3 and 6 used in these tests both sort as away.
      e.statusSort = state == 0 ? ContactPresence::Available : ContactPresence::Away;
      e.statusNote = note;
    });
  }

  MainWindowController& open() {
    MainWindowController::Parts p = parts();
    p.requests = requests;
    // Tall enough for a selected row, the groups after it and the card
    // under the list with its search field and buttons.
    return showContacts(std::move(p), 620);
  }

  ContactListController& view() { return *window->contactsView(); }
  QTreeView& tree() { return *view().tree(); }
  // In viewport coordinates and only good for the moment: a row grows from 23 to 127 when selected
  // and moves the rows under it, so tests ask again after each selection.
  QRect rect(const QString& jid) { return tree().visualRect(view().indexOfContact(jid)); }

  void click(const QPoint& at) {
    // Sent to the viewport, because visualRect() and the area rectangles are in its coordinates.
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, at);
    QApplication::processEvents();
  }
  // A click on an area of the selected row of `jid`.
  void clickArea(const QString& jid, Area area) {
    // The areas are laid out for the height of a selected row, so jid has to be selected first.
    // Taking the rectangle afresh keeps the click right after rows have moved.
    const QRectF r = contactrow::areaRect(area, rect(jid), ContactListCell::sizes());
    click(r.center().toPoint());
  }

  // The window drawn at twice the scale, for the artwork.
  void snap2(const QString& name) {
    QApplication::processEvents();
    QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, painting stays in the window's logical units while the image has twice
    // the pixels: a window 300 wide fills 600 pixels.
    image.setDevicePixelRatio(2);
    // A new QImage starts with undefined pixels, so parts the window does not paint would show
    // garbage.
    image.fill(Qt::white);
    window->render(&image);
    const QString dir = screenshots::folder(kContactsGroup);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(image.save(dir + "/" + name + ".png"));
  }
};

TEST(ContactListControllerTest, RowsShowPresenceAndNotesAsPlainText) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  f.open();
  ASSERT_FALSE(f.view().emptyLabel()->isVisible());
  f.snap(kContactsGroup, "rows");
  f.snap2("rows-scale2");

  const ContactRowInfo bob = f.view().rowInfo(f.view().indexOfContact(kBob));
  EXPECT_EQ(bob.name, "<b>Bob</b> & Co");  // the profile's name, as it stands
  EXPECT_EQ(bob.presence.picture, "presence-online-small");
  EXPECT_EQ(bob.presence.note, "at lunch <i>really</i>");
  const ContactRowInfo carol = f.view().rowInfo(f.view().indexOfContact(kCarol));
  EXPECT_EQ(carol.name, "carol");  // no profile, no nickname: the user part
  // Her own note "in a meeting" is not shown in state 3; the row says "Away". Once her state turns
  // to 0 further down, the note "back" does appear.
  EXPECT_EQ(carol.presence.note, "Away");
  const ContactRowInfo dave = f.view().rowInfo(f.view().indexOfContact(kDave));
  // dave was given no presence by the fixture, so this is the picture of an untouched entry.
  EXPECT_EQ(dave.presence.picture, "presence-offline-small");

  // Row heights: groups 20, contacts 23.
  EXPECT_EQ(f.tree().visualRect(f.view().indexOfGroup("Friends")).height(), 20);
  EXPECT_EQ(f.rect(kBob).height(), 23);

  // A presence change repaints one row, never resets the list.
  QSignalSpy resets(f.view().dataSource(), &QAbstractItemModel::modelReset);
  f.presence(kCarol, 0, "back");
  EXPECT_EQ(f.view().rowInfo(f.view().indexOfContact(kCarol)).presence.note, "back");
  EXPECT_TRUE(resets.isEmpty());
  f.snap(kContactsGroup, "rows-carol-back");
}

// A nickname that hides and reorders, like carol's name: the row, the text
// the tree's accessibility and type-ahead read, all show the rule's one line
// with the id; a group's name is one line too.
TEST(ContactListControllerTest, ARowsAccessibleTextIsTheNameItShows) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  ContactEntry dave = *f.session.contactModel().findContact(kDave);
  dave.nickName = QString::fromUcs4(U"\u202Ec\u200Barol\u2028");
  f.session.addOrUpdateContact(dave);
  f.open();
  const QString shown = QStringLiteral("carol (dave@chat.example.net)");
  const QModelIndex row = f.view().indexOfContact(kDave);
  EXPECT_EQ(f.view().rowInfo(row).name, shown);
  EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), shown);
  EXPECT_EQ(row.data(Qt::DisplayRole).toString(), shown);
  // With no such namesake her row reads just "carol". Now that dave shows the same word, her row
  // carries its id as well, so the two can be told apart.
  EXPECT_EQ(f.view().indexOfContact(kCarol).data(Qt::AccessibleTextRole).toString(),
            QStringLiteral("carol (carol@chat.example.net)"));
  EXPECT_EQ(f.view().indexOfGroup("Friends").data(Qt::AccessibleTextRole).toString(), QStringLiteral("Friends"));
}

// A card without a name (no vCard yet, or one without names) leaves the
// row to the roster's nickname; a card's own name still comes first.
TEST(ContactListControllerTest, TheRosterNicknameNamesARowWhoseCardHasNoName) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  // This profile holds nothing but the id, so it exists and still offers no name.
  f.directory.profiles[kDave] = QVariantMap{{"jabber_id", kDave}};
  f.directory.profiles[kCarol] = QVariantMap{{"jabber_id", kCarol}, {"first_name", "Carol"}, {"last_name", "Cole"}};
  ContactEntry dave = *f.session.contactModel().findContact(kDave);
  dave.nickName = "Davy";
  f.session.addOrUpdateContact(dave);
  ContactEntry carol = *f.session.contactModel().findContact(kCarol);
  carol.nickName = "Caz";
  f.session.addOrUpdateContact(carol);
  f.open();
  EXPECT_EQ(f.view().rowInfo(f.view().indexOfContact(kDave)).name, "Davy");
  // First and last name of the card are joined with a space and win over the nickname "Caz".
  EXPECT_EQ(f.view().rowInfo(f.view().indexOfContact(kCarol)).name, "Carol Cole");
  f.snap(kContactsGroup, "rows-nicknames");
}

TEST(ContactListControllerTest, EmptyListSaysSo) {
  VELTO_REQUIRE_WINDOWS();
  // The plain fixture is used here, since ContactsFixture would fill the roster.
  MainWindowFixture f;
  MainWindowController& w = f.shown();
  w.setCurrentView(MainWindowController::Contacts);
  EXPECT_TRUE(w.contactsView()->emptyLabel()->isVisible());
  f.snap(kContactsGroup, "empty");
}

TEST(ContactListControllerTest, FirstClickSelectsThenTheButtonsAct) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  MainWindowController& w = f.open();
  QSignalSpy calls(&w, &MainWindowController::callRequested);
  QSignalSpy chats(&w, &MainWindowController::chatRequested);
  QSignalSpy files(&w, &MainWindowController::fileTransferRequested);

  // Where the IM button will be: the first click only selects.
  const QRect small = f.rect(kBob);
  // Asks for the button's place in a row 127 high before the row has grown. Only the x of the
  // result is used; the y comes from the middle of the 23 high row, so the click lands on bob and
  // in the button's column.
  const QRectF im = contactrow::areaRect(Area::IM, QRectF(small.x(), small.y(), small.width(), 127), ContactListCell::sizes());
  f.click(QPoint(int(im.center().x()), small.center().y()));
  ASSERT_EQ(w.contactsView()->selectedContact().value_or(ContactEntry()).jabberId, kBob);
  EXPECT_EQ(f.rect(kBob).height(), 127);
  EXPECT_TRUE(chats.isEmpty());
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(w.dialField()->text(), "bob");  // the dial string of the selection
  f.snap(kContactsGroup, "bob-selected");
  f.snap2("bob-selected-scale2");

  f.clickArea(kBob, Area::IM);
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats.first().first().toString(), kBob);
  f.clickArea(kBob, Area::CallHalf);
  ASSERT_EQ(calls.size(), 1);
  // The call button dials the network name "bob", although the profile also lists three numbers.
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "bob");
  f.clickArea(kBob, Area::Video);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_TRUE(calls.last().first().value<CallRequest>().isVideoCall);
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "200");  // the SIP number
  // Without a camera the video button calls no one.
  f.session.setHasVideoCamera(false);
  f.clickArea(kBob, Area::Video);
  // Still 2, so the click was swallowed. The camera is switched back on next so that the remaining
  // steps run under the fixture's usual state.
  EXPECT_EQ(calls.size(), 2);
  f.session.setHasVideoCamera(true);
  f.clickArea(kBob, Area::HomeLine);
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "+4930111");

  // The menu mark at the right edge does nothing, also over the mobile line.
  const QRect r = f.rect(kBob);
  f.click(QPoint(r.right() - 12, r.y() + 60));
  EXPECT_EQ(calls.size(), 3);
  EXPECT_TRUE(files.isEmpty());

  // The call menu lists the three numbers.
  f.clickArea(kBob, Area::CallMenuHalf);
  ASSERT_TRUE(w.callMenu());
  ASSERT_EQ(w.callMenu()->actions().size(), 3);
  EXPECT_EQ(w.callMenu()->actions().at(2)->text(), "Call Mobile (+49170222)");
  // Position 2 is the third entry, checked just above to be the mobile number; triggering it makes
  // bob's fourth call.
  w.callMenu()->actions().at(2)->trigger();
  EXPECT_EQ(calls.last().first().value<CallRequest>().number, "+49170222");
  w.callMenu()->close();

  // carol has no numbers: the call buttons do nothing, the home line offers to add one.
  QSignalSpy edits(&w, &MainWindowController::editContactRequested);
  f.click(f.rect(kCarol).center());
  ASSERT_EQ(w.contactsView()->selectedContact().value_or(ContactEntry()).jabberId, kCarol);
  // Only the selected row is tall: choosing carol brings bob back to 23.
  EXPECT_EQ(f.rect(kBob).height(), 23);
  f.clickArea(kCarol, Area::CallHalf);
  f.clickArea(kCarol, Area::Video);
  // The 4 are all bob's: call button, video, home line and the mobile entry of the menu. carol's
  // two clicks added none.
  EXPECT_EQ(calls.size(), 4);
  f.clickArea(kCarol, Area::HomeLine);
  ASSERT_EQ(edits.size(), 1);
  // The second argument tells the editor which field to open, here the home number that the
  // clicked line lacks.
  EXPECT_EQ(edits.first().at(1).toString(), "home");
  f.snap(kContactsGroup, "carol-selected");
}

TEST(ContactListControllerTest, AClickOnAGroupOpensOrClosesItWithoutSelecting) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  f.open();
  const QModelIndex friends = f.view().indexOfGroup("Friends");
  ASSERT_TRUE(f.tree().isExpanded(friends));
  f.click(f.tree().visualRect(friends).center());
  // The group is looked up again instead of reusing the index from before the click, which may
  // have changed the model.
  EXPECT_FALSE(f.tree().isExpanded(f.view().indexOfGroup("Friends")));
  // True is passed as the default, so false can only come from a stored value: closing the group
  // was saved under its name.
  EXPECT_FALSE(f.prefs.boolValue("Contacts Group Friends Expand", true));
  EXPECT_FALSE(f.view().selectedContact());
  EXPECT_TRUE(f.tree().selectionModel()->selectedRows().isEmpty());
  f.snap(kContactsGroup, "friends-closed");
  f.click(f.tree().visualRect(f.view().indexOfGroup("Friends")).center());
  EXPECT_TRUE(f.tree().isExpanded(f.view().indexOfGroup("Friends")));
}

TEST(ContactListControllerTest, AContactDroppedOnAGroupKeepsItsNicknameAndOtherGroups) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  MainWindowController& w = f.open();
  QSignalSpy moves(&w, &MainWindowController::contactGroupsChangeRequested);
  ContactsDataSource& model = *f.view().dataSource();
  // mimeData() hands ownership to the caller, hence the unique_ptr.
  std::unique_ptr<QMimeData> data(model.mimeData({f.view().indexOfContact(kBob)}));
  ASSERT_TRUE(data);
  EXPECT_EQ(model.draggedContact(), kBob);
  // The list changes during the drag: the drop still takes bob.
  f.presence(kCarol, 6, "");
  f.session.rebuildDisplayContacts();

  // Taken only after the rebuild, as an index from before it need not be valid any more. The drag
  // data is from before on purpose.
  const QModelIndex work = f.view().indexOfGroup("Work");
  const QModelIndex friends = f.view().indexOfGroup("Friends");
  // In Qt's drop calls row -1 means onto the parent item itself, while a row of 0 or more means a
  // place between its children.
  EXPECT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, work));
  EXPECT_FALSE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, friends));  // already first there
  EXPECT_FALSE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, f.view().indexOfContact(kCarol)));
  EXPECT_FALSE(model.canDropMimeData(data.get(), Qt::MoveAction, 0, 0, work));  // between rows
  ASSERT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, work));
  ASSERT_EQ(moves.size(), 1);
  EXPECT_EQ(moves.first().at(0).toString(), kBob);
  EXPECT_EQ(moves.first().at(1).value<std::optional<QString>>(), QString("<b>Bobby</b>"));
  // The group of the dragged row is replaced and the target comes first: from Friends and Chess,
  // with Friends dragged, it becomes Work and Chess.
  EXPECT_EQ(moves.first().at(2).toStringList(), (QStringList{"Work", "Chess"}));

  // bob shows under both his groups; dragged from his Chess row he leaves Chess.
  const QModelIndexList bobRows = f.view().indexesOfContact(kBob);
  ASSERT_EQ(bobRows.size(), 2);
  EXPECT_EQ(bobRows[0].parent(), friends);
  EXPECT_EQ(bobRows[1].parent(), f.view().indexOfGroup("Chess"));
  std::unique_ptr<QMimeData> fromChess(model.mimeData({bobRows[1]}));
  ASSERT_TRUE(fromChess);
  EXPECT_FALSE(model.canDropMimeData(fromChess.get(), Qt::MoveAction, -1, 0, f.view().indexOfGroup("Chess")));
  ASSERT_TRUE(model.dropMimeData(fromChess.get(), Qt::MoveAction, -1, 0, work));
  ASSERT_EQ(moves.size(), 2);
  // Chess is the dragged row now, so Friends is kept. The result still starts from Friends and
  // Chess, because the first drop only emitted a request and did not change the roster.
  EXPECT_EQ(moves.last().at(2).toStringList(), (QStringList{"Work", "Friends"}));
  f.snap(kContactsGroup, "rows-two-groups");

  // A group does not drag; data of another run is not a contact of ours.
  EXPECT_EQ(model.mimeData({friends}), nullptr);
  QMimeData forged;
  // The payload is one line for the run and then the contact's id. The first line is foreign here,
  // so the drop is refused even though the id is bob's.
  forged.setData(contactdrop::kContactMimeType, "someone-else\n" + kBob.toUtf8());
  EXPECT_FALSE(model.canDropMimeData(&forged, Qt::MoveAction, -1, 0, work));
  EXPECT_FALSE(model.dropMimeData(&forged, Qt::MoveAction, -1, 0, work));
  EXPECT_EQ(moves.size(), 2);
}

// A dragged contact shows as its avatar and name on a pale plate; the name
// is text, markup and all; a group row has no picture.
TEST(ContactListControllerTest, ADraggedContactShowsItsPictureAndName) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  f.open();
  ContactListTableView& table = *f.view().table();
  QFont small = table.font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  // Measured with the tags as ordinary letters at 0.85 of the list's font size. If the picture
  // treated them as markup, its width would not match the 52 added to this value below.
  const int nameWidth = QFontMetrics(small).horizontalAdvance("<b>Bob</b> & Co");
  const QPixmap bob = table.dragPictureFor(f.view().indexOfContact(kBob));
  ASSERT_FALSE(bob.isNull());
  EXPECT_EQ(bob.deviceIndependentSize().toSize(), QSize(nameWidth + 52, 36));
  EXPECT_TRUE(table.dragPictureFor(f.view().indexOfGroup("Friends")).isNull());

  const QImage image = ContactListTableView::dragPicture("Bob", QImage(), table.font()).toImage();
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);                    // the plate's rounded corner
  EXPECT_EQ(image.pixelColor(image.width() - 1, 18).alpha(), 0);   // beyond the plate
  // This point is on the plate but above the name and right of the avatar, so it shows the plate's
  // own opacity.
  EXPECT_NEAR(image.pixelColor(38, 4).alphaF(), 0.7, 0.02);        // the plate itself
  bool inked = false;  // the name, dark, right of the avatar
  for (int x = 40; x < image.width() - 2 && !inked; ++x) {
    // The plate's opacity of 0.7 is an alpha of about 179, below the limit of 200, so only the
    // dark name can pass this test.
    for (int y = 10; y < 34 && !inked; ++y) inked = image.pixelColor(x, y).alpha() > 200 && image.pixelColor(x, y).lightness() < 80;
  }
  EXPECT_TRUE(inked);
  const QString dir = screenshots::folder(kContactsGroup);
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(bob.save(dir + "/drag-picture-bob.png"));
}

TEST(ContactListControllerTest, OneFileDroppedOnAContactIsSentAsACopyAndOtherDropsSayWhyNot) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  MainWindowController& w = f.open();
  QSignalSpy sends(&w, &MainWindowController::fileTransferRequested);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("photo.png");
  {
    // The inner block closes the file, and with that writes it out, before any drop refers to it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a picture");
  }
  ContactsDataSource& model = *f.view().dataSource();
  const QModelIndex bob = f.view().indexOfContact(kBob);
  const QModelIndex work = f.view().indexOfGroup("Work");
  // Builds fresh mime data for each drop and gives the caller ownership, so no case shares data
  // with another.
  const auto urls = [](const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
  };
  const QUrl file = QUrl::fromLocalFile(path);

  // Taken onto a contact only as a copy; a refused drop says why over the
  // window (its sheet), and nothing is sent.
  struct Case {
    const char* what;
    QList<QUrl> urls;
    Qt::DropAction action;
    bool onGroup;
    // What the list answers while the data hovers. It can differ from the outcome: a folder may
    // hover over a contact, and is refused with a reason only when dropped.
    bool canDrop;
    // An empty text means refused without a sheet, as for the moved file; any other text must
    // appear in a new sheet.
    const char* refusal;  // nullptr: sent
  } cases[] = {
      {"a file", {file}, Qt::CopyAction, false, true, nullptr},
      {"a file moved", {file}, Qt::MoveAction, false, false, ""},
      {"a file on a group", {file}, Qt::CopyAction, true, false, "Files can only be sent to a contact."},
      {"a folder", {QUrl::fromLocalFile(dir.path())}, Qt::CopyAction, false, true,
       "Only files can be sent, not folders or devices."},
      {"two files", {file, file}, Qt::CopyAction, false, true, "Only one file can be sent at a time."},
      {"a web page", {QUrl("https://example.net/a.png")}, Qt::CopyAction, false, true,
       "Only files on this computer can be sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sends.clear();
    // A sheet from an earlier case may still be there, so a new one is recognised by a pointer
    // that differs from this.
    QMessageBox* const before = w.sheet();
    const auto data = urls(c.urls);
    const QModelIndex at = c.onGroup ? work : bob;
    EXPECT_EQ(model.canDropMimeData(data.get(), c.action, -1, 0, at), c.canDrop);
    // The return value is true only when the file was really sent, not when the drop was answered
    // with a sheet.
    EXPECT_EQ(model.dropMimeData(data.get(), c.action, -1, 0, at), c.refusal == nullptr);
    if (!c.refusal) {
      ASSERT_EQ(sends.size(), 1);
      EXPECT_EQ(sends.first().at(0).toString(), path);
      EXPECT_EQ(sends.first().at(1).toString(), kBob);
      EXPECT_EQ(w.sheet(), before);
      continue;
    }
    EXPECT_EQ(sends.size(), 0);
    // Looks at the first character, which is the terminator for the empty text.
    if (*c.refusal) {
      ASSERT_TRUE(w.sheet());
      EXPECT_NE(w.sheet(), before);
      EXPECT_EQ(w.sheet()->informativeText(), c.refusal);
      if (std::string_view(c.what) == "a folder") f.snap2("contacts-folder-dropped");
    } else {
      EXPECT_EQ(w.sheet(), before);
    }
  }

  // A file manager that proposes a move (shift held): the list takes the
  // file as a copy, so the file manager keeps its file.
  const auto data = urls({file});
  const QPointF at(f.rect(kBob).center());
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  QDragEnterEvent enter(at.toPoint(), offered, data.get(), Qt::LeftButton, Qt::ShiftModifier);
  // Makes sure the event really proposes a move; otherwise the copy found below would prove
  // nothing.
  ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
  // sendEvent() delivers before it returns, so the event can be read right after it.
  QApplication::sendEvent(f.tree().viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDragMoveEvent move(at.toPoint(), offered, data.get(), Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(f.tree().viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::CopyAction);
  QDropEvent drop(at, offered, data.get(), Qt::LeftButton, Qt::ShiftModifier);
  sends.clear();
  // Starting from ignored, the acceptance checked below can only come from handling the event.
  drop.ignore();  // as the window system hands it over
  QApplication::sendEvent(f.tree().viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
  ASSERT_EQ(sends.size(), 1);
  EXPECT_EQ(sends.first().at(1).toString(), kBob);
}

TEST(ContactListControllerTest, PlanStatusIsAskedOncePerUserAndNeverWhilePainting) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  // Set before open(), so the window is built with the plan interface on.
  f.session.setShowZTLUserInterface(true);
  MainWindowController& w = f.open();
  QSignalSpy asks(&w, &MainWindowController::planStatusRequested);
  f.click(f.rect(kBob).center());
  ASSERT_EQ(asks.size(), 1);
  // The question goes out under bob's SIP address, not under the chat id that the roster uses.
  EXPECT_EQ(asks.first().first().toString(), "bob@sip.example.net");
  for (int i = 0; i < 5; ++i) {
    // repaint() paints at once, while update() could merge the five rounds into one. None of them
    // may add a request.
    f.tree().viewport()->repaint();
    QApplication::processEvents();
  }
  f.click(f.rect(kCarol).center());
  f.click(f.rect(kBob).center());
  EXPECT_EQ(asks.size(), 2);  // bob once, carol once
  w.planStatusAnswered("bob@sip.example.net", false);
  // The answer reaches the row through its conditions, and that is what makes the plan line below
  // open the invitation.
  EXPECT_FALSE(f.view().rowInfo(f.view().indexOfContact(kBob)).conditions.userActive);
  f.snap(kContactsGroup, "bob-plan-inactive");
  f.clickArea(kBob, Area::PlanLine);
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->text(), "Send Get Active Message");
}

// The card shows the plan line once bob's status is known; its "Inactive"
// opens the invitation, "Active" asks to learn about the plan.
TEST(ContactListControllerTest, TheCardShowsThePlanLineAfterTheAnswer) {
  VELTO_REQUIRE_WINDOWS();
  // An answer left by an earlier test would show the plan button before the question is answered
  // and spoil the "unknown" step.
  ZTLStatusCache::sharedInstance().clear();
  ContactsFixture f;
  f.session.setShowZTLUserInterface(true);
  MainWindowController& w = f.open();
  QSignalSpy asks(&w, &MainWindowController::planStatusRequested);
  BusinessCardView& card = *w.businessCard();
  f.click(f.rect(kBob).center());
  ASSERT_TRUE(card.isVisible());
  EXPECT_EQ(asks.size(), 1);  // the row and the card share one request
  EXPECT_FALSE(card.planButton()->isVisibleTo(&card));  // unknown yet
  w.planStatusAnswered("carol@sip.example.net", false);  // another user: not bob's card
  EXPECT_FALSE(card.planButton()->isVisibleTo(&card));
  w.planStatusAnswered("bob@sip.example.net", false);
  ASSERT_TRUE(card.planButton()->isVisibleTo(&card));
  EXPECT_EQ(card.planButton()->text(), "Inactive");
  // The tooltip carries the profile's name with its tags unchanged.
  EXPECT_EQ(card.planButton()->toolTip(), "Tell <b>Bob</b> & Co to get Active");
  f.snap(QStringLiteral("mainwindow-home"), "card-plan-inactive");
  card.planButton()->click();
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->text(), "Send Get Active Message");
  w.sheet()->close();
  // Lets the closing finish, so the sheet found after a later click is a new one.
  QApplication::processEvents();

  // The cache goes by the user name alone, while answers arrive under the full address. Written
  // directly like this, the value is picked up by selecting carol and then bob again, which fills
  // the card anew.
  ZTLStatusCache::sharedInstance().setZTLStatus(true, "bob");
  f.click(f.rect(kCarol).center());
  f.click(f.rect(kBob).center());
  ASSERT_TRUE(card.planButton()->isVisibleTo(&card));
  EXPECT_EQ(card.planButton()->text(), "Active");
  // The plan's page, once the account's web links name it; a sheet before.
  QSignalSpy opened(&w, &MainWindowController::openUrlRequested);
  card.planButton()->click();
  EXPECT_TRUE(opened.isEmpty());
  ASSERT_TRUE(w.sheet());
  EXPECT_EQ(w.sheet()->text(), "Learn more about ZTL");
  w.sheet()->close();
  QApplication::processEvents();
  // Only the last argument, the plan's page, is given. The same button now asks to open that page
  // where it showed a sheet before.
  w.session().updateWebLinks(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             QStringLiteral("https://velto.example/plan"));
  card.planButton()->click();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0][0].toUrl(), QUrl("https://velto.example/plan"));
  ZTLStatusCache::sharedInstance().clear();
}

// The invitation goes through the session's requests to the facade; the
// service's refusal is shown, its acceptance is not.
TEST(ContactListControllerTest, ThePlanInvitationIsSentAndItsFailureShown) {
  VELTO_REQUIRE_WINDOWS();
  test::SessionCore core;
  core.logIn(QStringLiteral("alice"));
  ContactsFixture f;
  f.session.setShowZTLUserInterface(true);
  // Has to come before open(), which passes the pointer on to the window.
  f.requests = core.requests.get();
  MainWindowController& w = f.open();
  f.click(f.rect(kBob).center());
  // The invitation is offered for an inactive user, so this answer must be in before the plan line
  // is clicked.
  w.planStatusAnswered("bob@sip.example.net", false);

  // Opens the invitation, checks it and sends it by its default button, without waiting for the
  // result. A failed ASSERT in here leaves only the lambda, so the waits after each use are what
  // notice a missing request.
  auto sendNow = [&] {
    f.clickArea(kBob, Area::PlanLine);
    ASSERT_TRUE(w.sheet());
    EXPECT_EQ(w.sheet()->text(), "Send Get Active Message");
    EXPECT_EQ(w.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(w.sheet()->informativeText().startsWith("PC-to-PC calls are always free"));
    ASSERT_TRUE(w.sheet()->defaultButton());
    EXPECT_EQ(w.sheet()->defaultButton()->text(), "Send Now");
    w.sheet()->defaultButton()->click();
  };

  // Cancel sends nothing.
  f.clickArea(kBob, Area::PlanLine);
  ASSERT_TRUE(w.sheet());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.sheet()));
  f.snap(QStringLiteral("mainwindow-home"), "plan-invitation-sheet-window");
  EXPECT_FALSE(screenshots::save(w.sheet(), QStringLiteral("mainwindow-home"), "plan-invitation-sheet").isEmpty());
  for (QAbstractButton* b : w.sheet()->buttons()) {
    if (b->text() == "Cancel") b->click();
  }
  // Waits for pending work first; a count of 0 taken at once could merely be too early.
  ASSERT_TRUE(core.settle());
  EXPECT_EQ(core.facade->calls("tzlNudge"), 0);

  // Sent: the facade got bob's name; no sheet follows.
  sendNow();
  // The count runs over the whole test, so the three rounds wait for 1, 2 and 3.
  ASSERT_TRUE(core.waitForCalls("tzlNudge", 1));
  ASSERT_TRUE(core.settle());
  QApplication::processEvents();
  EXPECT_FALSE(w.sheet());
  ASSERT_EQ(core.facade->arguments("tzlNudge").size(), 1u);
  // The service is given a list of user names, so the address is cut to "bob".
  EXPECT_EQ(core.facade->arguments("tzlNudge").front()["users"], korvane::Value(korvane::Value::List{korvane::Value("bob")}));

  // Refused: the service's text, plain.
  core.facade->reply("tzlNudge", korvane::Value::Dict{{"response_err", 5}, {"response_msg", "<b>Unknown</b> user"}});
  sendNow();
  ASSERT_TRUE(core.waitForCalls("tzlNudge", 2));
  // Waits for the title rather than for any sheet, since the invitation itself may still be the
  // current sheet for a moment.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet() && w.sheet()->text() == "The invitation was not sent"; }));
  EXPECT_EQ(w.sheet()->informativeText(), "<b>Unknown</b> user");
  EXPECT_EQ(w.sheet()->textFormat(), Qt::PlainText);
  // The informative text sits in a label of its own inside the message box, found by Qt's object
  // name for it, so its format is checked apart from the main text's.
  QLabel* informative = w.sheet()->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_TRUE(informative);
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.sheet()));
  f.snap(QStringLiteral("mainwindow-home"), "plan-invitation-failed-window");
  EXPECT_FALSE(screenshots::save(w.sheet(), QStringLiteral("mainwindow-home"), "plan-invitation-failed").isEmpty());
  w.sheet()->defaultButton()->click();

  // No answer at all: said so.
  core.facade->reply("tzlNudge", korvane::Value());
  sendNow();
  ASSERT_TRUE(core.waitForCalls("tzlNudge", 3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.sheet() && w.sheet()->text() == "The invitation was not sent"; }));
  EXPECT_EQ(w.sheet()->informativeText(), "The service did not answer. Try again later.");
}

// Under the plan the card's home and mobile numbers ask their rates once:
// the free one turns bold "Free Call", a priced one stays as it was.
TEST(ContactListControllerTest, TheCardDownloadsCallOutRatesAndBoldsOnlyFreeNumbers) {
  VELTO_REQUIRE_WINDOWS();
  CallRatesCache::sharedInstance().clear();
  test::SessionCore core;
  core.logIn(QStringLiteral("alice"));
  // Prepared before bob is selected, because the selection already starts the download.
  core.facade->reply("downloadCallOutRates",
                     korvane::Value::Dict{{"response_err", 0},
                                          {"response_msg", ""},
                                          {"entries", korvane::Value::List{
                                                          korvane::Value::Dict{{"number", "+4930111"}, {"cost_per_min", "0"}},
                                                          korvane::Value::Dict{{"number", "+49170222"}, {"cost_per_min", "0.05"}}}}});
  ContactsFixture f;
  f.session.setShowZTLUserInterface(true);
  f.requests = core.requests.get();
  MainWindowController& w = f.open();
  BusinessCardView& card = *w.businessCard();
  f.click(f.rect(kBob).center());
  ASSERT_TRUE(card.isVisible());
  ASSERT_TRUE(core.waitForCalls("downloadCallOutRates", 1));
  const korvane::Value asked = core.facade->arguments("downloadCallOutRates").front()["numbers"];
  // Only the two outside numbers are asked for, home first. bob's network name and the number
  // "200" are left out.
  EXPECT_EQ(asked, korvane::Value(korvane::Value::List{korvane::Value("+4930111"), korvane::Value("+49170222")}));
  // Slot 0 is the network name, so home and mobile are slots 1 and 2.
  auto* home = static_cast<VeltoLinkButton*>(card.slotButton(1));
  auto* mobile = static_cast<VeltoLinkButton*>(card.slotButton(2));
  // The card is on screen before the rates are, so the bold type appears only when the answer
  // comes in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return home->isBold(); }));
  EXPECT_EQ(home->toolTip(), "Free Call");
  // By now the whole answer has been handled, so the mobile number not being bold is a result and
  // not just a delay.
  ASSERT_TRUE(core.settle());
  EXPECT_FALSE(mobile->isBold());
  EXPECT_EQ(mobile->toolTip(), "Requires Call Out Credits");
  // The priced number is cached as well: its cost of "0.05" is kept as text, and only the cost "0"
  // made a number free.
  EXPECT_EQ(CallRatesCache::sharedInstance().callOutRateForNumber("+49170222"), QString("0.05"));
  f.snap(QStringLiteral("mainwindow-home"), "card-rates");

  // Cached now: selecting bob again asks nothing.
  f.click(f.rect(kCarol).center());
  f.click(f.rect(kBob).center());
  ASSERT_TRUE(core.settle());
  // The total is still 1 after bob was selected a second time, and the home number is bold from
  // the cache alone.
  EXPECT_EQ(core.facade->calls("downloadCallOutRates"), 1);
  EXPECT_TRUE(static_cast<VeltoLinkButton*>(card.slotButton(1))->isBold());
  CallRatesCache::sharedInstance().clear();
}

TEST(ContactListControllerTest, TheBusinessCardShowsTheSelectedContactOrCall) {
  VELTO_REQUIRE_WINDOWS();
  ContactsFixture f;
  MainWindowController& w = f.open();
  BusinessCardView& card = *w.businessCard();
  EXPECT_FALSE(card.isVisible());  // nothing selected
  QSignalSpy calls(&w, &MainWindowController::callRequested);
  f.click(f.rect(kBob).center());
  ASSERT_TRUE(card.isVisible());
  EXPECT_EQ(card.nameLabel()->text(), "<b>Bob</b> & Co");
  // The two spaces between region and country belong to the expected text.
  EXPECT_EQ(card.locationLabel()->text(), "Austin, TX  US");
  ASSERT_EQ(card.card().numberSlots.size(), 3);
  EXPECT_EQ(card.card().numberSlots[0].number, "bob");  // the own-network name first
  EXPECT_EQ(card.slotButton(1)->text(), "+4930111");
  f.snap(kContactsGroup, "card-contact");
  QTest::mouseClick(card.slotButton(2), Qt::LeftButton);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls.first().first().value<CallRequest>().number, "+49170222");
  // carol has no cached profile: no card.
  f.click(f.rect(kCarol).center());
  EXPECT_FALSE(card.isVisible());

  // A missed call from a network name nobody has added: add and block.
  QSignalSpy blocks(&w, &MainWindowController::blockCallerRequested);
  QVariantMap missed = testing::callRecord("m1", 1, "2026-12-18 10:30:00", "Unlisted", "+15550100");
  // This name takes the place of the record's "Unlisted" on the card, and it is also what the
  // block request carries.
  missed.insert("remote_velto", "mallory");
  f.session.updateCallList({missed});
  w.setCurrentView(MainWindowController::Calls);
  CallsView& callsView = *w.callsView();
  // In the Calls view the card follows the list's current row, so making the row current is
  // enough; no click is needed.
  callsView.list()->setCurrentIndex(callsView.list()->model()->index(0, 0));
  ASSERT_TRUE(card.isVisible());
  EXPECT_EQ(card.nameLabel()->text(), "mallory");
  EXPECT_TRUE(card.addContactButton()->isVisible());
  EXPECT_TRUE(card.blockCallerButton()->isVisible());
  // The record's number +15550100 is not offered as a slot on this card.
  EXPECT_TRUE(card.card().numberSlots.isEmpty());
  f.snap(kContactsGroup, "card-call");
  QTest::mouseClick(card.blockCallerButton(), Qt::LeftButton);
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(blocks.first().first().toString(), "mallory");
  // The button goes away once the request has been made, so it cannot be sent twice from the same
  // card.
  EXPECT_FALSE(card.blockCallerButton()->isVisible());
  w.setCurrentView(MainWindowController::Home);
  EXPECT_FALSE(card.isVisible());
}

}  // namespace
}  // namespace velto
