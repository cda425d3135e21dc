#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include "app/core/session/ContactListModel.h"
#include "app/core/services/PeerText.h"
#include "app/core/rules/RosterModel.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/mainwindow/OrsensCanvasView.h"
#include "app/mainwindow/RosterCell.h"
#include "app/mainwindow/RosterTooltipController.h"
#include "app/mainwindow/RosterOutlineView.h"
#include "app/mainwindow/RosterViewController.h"
#include "app/mainwindow/RosterWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/support/FakeContactDirectory.h"

using namespace velto;
using velto::testing::MainWindowFixture;

namespace {

ContactEntry rosterPeer(const QString& jid, const QString& name, QStringList groups, std::optional<int> state,
                        const QString& note = {}) {
  ContactEntry e;
  e.jabberId = jid;
  e.nameSort = name;
  e.groups = std::move(groups);
  if (state) e.state = e.statusSort = ContactPresence(*state);
  e.statusNote = note;
  e.contactType = 0;
  return e;
}

struct RosterWindowFixture : MainWindowFixture {
  RosterWindowFixture() {
    session.contactModel().resetContacts({
        rosterPeer("bob@chat.example.net", "Bob Stone", {"Work", "Golf"}, 0, "in a meeting"),
        rosterPeer("carol@chat.example.net", "Carol <b>Ray</b>", {"Work"}, 3, "<i>back soon</i>"),
        rosterPeer("dave@chat.example.net", "Dave", {"Family"}, 6),
        rosterPeer("erin@other.org", "Erin", {}, 2),
    });
    prefs.setValue("kShowAvatars", "1");
  }
  MainWindowController& makeWithProfiles() {
    MainWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    parts.program = &program;
    const QString bob = QStringLiteral("bob@chat.example.net");
    const QVariantMap home{{"locality", ""}, {"region", "Oregon"}, {"country", "USA"}, {"preferred", true}};
    directory.profiles[bob] = QVariantMap{{"first_name", "Bob"}, {"last_name", "Stone"}, {"jabber_id", bob},
                                          {"addressList", QVariantList{home}}};
    parts.contacts = &directory;
    window = std::make_unique<MainWindowController>(std::move(parts));
    return *window;
  }
  RosterViewController& roster() {
    if (!window) makeWithProfiles();
    window->switchToRosterView();
    shown();
    window->switchToRosterView();
    return *window->rosterView();
  }
};

QPoint centreOf(RosterOutlineView& outline, const QString& chatId, const QString& group = {}) {
  return outline.contactRect(chatId, group).center();
}

// A pointer move delivered at once (a real cursor move arrives whenever the
// window system sends it).
void hoverAt(QWidget* viewport, const QPoint& pos) {
  QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
}

// A paint device that keeps the text drawn on it, as the text engine hands
// each run of it to the painter: what the user would read.
class DrawnText : public QPaintDevice {
 public:
  QString text() const { return mEngine.drawn.join(QString()); }
  QStringList runs() const { return mEngine.drawn; }
  QPaintEngine* paintEngine() const override { return &mEngine; }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth:
        return 800;
      case PdmHeight:
        return 40;
      case PdmWidthMM:
        return 212;
      case PdmHeightMM:
        return 11;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmNumColors:
        return INT_MAX;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
      default:
        return 0;
    }
  }

 private:
  struct Engine : QPaintEngine {
    QStringList drawn;
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { drawn << item.text(); }
    Type type() const override { return User; }
  };
  mutable Engine mEngine;
};

// The text the roster's cell draws for a row (with the pointer elsewhere).
QString drawnRow(RosterViewController& view, const QModelIndex& index) {
  DrawnText device;
  QPainter painter(&device);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, 800, RosterCell::kContactHeight);
  option.widget = view.outline();
  view.cell()->paint(&painter, option, index);
  painter.end();
  const QString text = device.text();
  for (const QString& run : device.runs()) {
    for (char32_t c : run.toUcs4()) {
      EXPECT_FALSE(PeerText::isDirectionControl(c) || PeerText::isLineBreak(c)) << std::hex << uint32_t(c);
    }
  }
  return text;
}

// A file manager's drag of files over a row of the outline, proposing a move
// (Shift held), then the drop: whether each step was taken, and as what.
struct FileDrag {
  bool entered = false, moved = false, dropped = false;
  Qt::DropAction action = Qt::IgnoreAction;
};
FileDrag dragFiles(RosterOutlineView& outline, const QPoint& at, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
  FileDrag result;
  QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(enter.proposedAction(), Qt::MoveAction);
  QApplication::sendEvent(outline.viewport(), &enter);
  result.entered = enter.isAccepted();
  QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  QApplication::sendEvent(outline.viewport(), &move);
  result.moved = move.isAccepted();
  if (!result.moved) return result;
  QDropEvent drop(QPointF(at), offered, &data, Qt::LeftButton, Qt::ShiftModifier);
  drop.ignore();  // as the window system hands it over
  QApplication::sendEvent(outline.viewport(), &drop);
  result.dropped = drop.isAccepted();
  result.action = drop.dropAction();
  return result;
}

}  // namespace

TEST(RosterViewTest, TheMainWindowSwitchesToTheRosterAndBack) {
  RosterWindowFixture f;
  RosterViewController& view = f.roster();
  QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(f.window->currentView(), 5);  // after the five views
  for (int v = 0; v < 5; ++v) EXPECT_FALSE(f.window->viewButton(v)->isChecked()) << v;
  RosterOutlineView& outline = *view.outline();
  // bob is listed in both his groups, offline dave in Family.
  EXPECT_TRUE(outline.contactRect("bob@chat.example.net", "Work").isValid());
  EXPECT_TRUE(outline.contactRect("bob@chat.example.net", "Golf").isValid());
  EXPECT_TRUE(outline.contactRect("dave@chat.example.net").isValid());
  // Markup in names and notes is text.
  EXPECT_EQ(view.model()->indexOfContact("carol@chat.example.net").data(RosterModel::NameRole).toString(),
            "Carol <b>Ray</b>");
  outline.setCurrentIndex(view.model()->indexOfContact("carol@chat.example.net"));
  outline.setFocus();
  f.snap("roster", "main-window-roster");

  view.model()->setShowOfflineContacts(false);
  EXPECT_FALSE(outline.contactRect("dave@chat.example.net").isValid());
  f.snap("roster", "main-window-roster-online-only");

  f.window->setCurrentView(MainWindowController::Contacts);
  EXPECT_EQ(f.window->currentView(), int(MainWindowController::Contacts));
  EXPECT_TRUE(f.window->viewButton(MainWindowController::Contacts)->isChecked());
  f.snap("roster", "main-window-contacts");
}

TEST(RosterViewTest, HoverRowAndMenuButtonSurviveAReset) {
  RosterWindowFixture f;
  RosterViewController& view = f.roster();
  RosterOutlineView& outline = *view.outline();
  const QPoint bob = centreOf(outline, "bob@chat.example.net", "Work");
  hoverAt(outline.viewport(), bob);
  EXPECT_EQ(view.cell()->trackedChatId(), "bob@chat.example.net");

  // A new group reshapes the roster: a reset; the hover row is kept by id.
  QSignalSpy resets(view.model(), &QAbstractItemModel::modelReset);
  f.session.contactModel().addOrUpdateContact(rosterPeer("amy@chat.example.net", "Amy", {"Book club"}, 0));
  EXPECT_GE(resets.size(), 1);
  EXPECT_TRUE(view.cell()->showsMenuButton(view.model()->indexOfContact("bob@chat.example.net", "Work")));
  EXPECT_FALSE(view.cell()->showsMenuButton(view.model()->indexOfContact("bob@chat.example.net", "Golf")));

  // The menu button opens the contact menu without selecting the row.
  const QRect row = outline.contactRect("bob@chat.example.net", "Work");
  const QPoint button = RosterCell::menuButtonRect(QRectF(0, row.top(), outline.viewport()->width(), row.height()))
                            .center()
                            .toPoint();
  hoverAt(outline.viewport(), button);
  EXPECT_TRUE(view.cell()->mouseOverMenuButton());
  QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, button);
  ASSERT_TRUE(outline.openMenu());
  EXPECT_TRUE(outline.selectionModel()->selectedIndexes().isEmpty());
  QSignalSpy chats(&view, &RosterViewController::chatRequested);
  outline.openMenu()->actions().first()->trigger();
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats[0][0].toString(), "bob@chat.example.net");
  outline.openMenu()->close();

  // An offline contact shows no button.
  hoverAt(outline.viewport(), centreOf(outline, "dave@chat.example.net"));
  EXPECT_FALSE(view.cell()->showsMenuButton(view.model()->indexOfContact("dave@chat.example.net")));
}

TEST(RosterViewTest, GroupsOpenOnAClickAndStaySoAcrossResets) {
  RosterWindowFixture f;
  RosterViewController& view = f.roster();
  RosterOutlineView& outline = *view.outline();
  const QModelIndex work = view.model()->indexOfGroup("Work");
  QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, outline.visualRect(work).center());
  EXPECT_FALSE(outline.isExpanded(view.model()->indexOfGroup("Work")));
  EXPECT_TRUE(outline.selectionModel()->selectedIndexes().isEmpty());
  EXPECT_EQ(f.prefs.value(RosterOutlineView::kAutosaveKey), "work");
  f.session.contactModel().addOrUpdateContact(rosterPeer("amy@chat.example.net", "Amy", {"Book club"}, 0));
  EXPECT_FALSE(outline.isExpanded(view.model()->indexOfGroup("Work")));
  EXPECT_TRUE(outline.isExpanded(view.model()->indexOfGroup("Golf")));

  // A right click on a group clears the selection and opens no menu.
  outline.setCurrentIndex(view.model()->indexOfContact("bob@chat.example.net", "Golf"));
  const QPoint golf = outline.visualRect(view.model()->indexOfGroup("Golf")).center();
  QContextMenuEvent onGroup(QContextMenuEvent::Mouse, golf, outline.viewport()->mapToGlobal(golf));
  QApplication::sendEvent(outline.viewport(), &onGroup);
  EXPECT_TRUE(outline.selectionModel()->selectedIndexes().isEmpty());
  EXPECT_FALSE(outline.openMenu());
}

TEST(RosterViewTest, TheHoverCardShowsNameLocationAndPlanStatus) {
  RosterWindowFixture f;
  f.session.setShowZTLUserInterface(true);
  ZTLStatusCache::sharedInstance().clear();
  ZTLStatusCache::sharedInstance().setZTLStatus(true, "bob");
  RosterViewController& view = f.roster();
  RosterOutlineView& outline = *view.outline();

  // Resting on a contact brings the card (after the rest timer fires).
  QSignalSpy asked(&outline, &RosterOutlineView::hoverCardRequested);
  hoverAt(outline.viewport(), centreOf(outline, "bob@chat.example.net", "Work"));
  ASSERT_TRUE(asked.wait(5000));
  RosterTooltipController& card = *view.hoverCard();
  ASSERT_TRUE(card.isVisible());
  EXPECT_EQ(card.nameText(), "Bob Stone");
  EXPECT_EQ(card.locationText(), "Oregon USA");  // no empty locality before the comma
  EXPECT_EQ(card.noteText(), "ZTL Status: Active");
  EXPECT_FALSE(screenshots::save(&card, "roster", "hover-card").isEmpty());
  EXPECT_FALSE(card.hasFocus());

  // Following at once to another contact; no profile: the user part, no
  // status for another network.
  hoverAt(outline.viewport(), centreOf(outline, "erin@other.org"));
  EXPECT_EQ(card.shownChatId(), "erin@other.org");
  EXPECT_EQ(card.nameText(), "erin");
  EXPECT_EQ(card.locationText(), "");
  EXPECT_EQ(card.noteText(), "");

  // Without the plan interface the third line is empty.
  f.session.setShowZTLUserInterface(false);
  view.showHoverCard("bob@chat.example.net", outline.viewport()->mapToGlobal(QPoint(20, 20)));
  EXPECT_EQ(card.noteText(), "");
  // A group row hides it.
  hoverAt(outline.viewport(), outline.visualRect(view.model()->indexOfGroup("Golf")).center());
  EXPECT_FALSE(card.isVisible());
  ZTLStatusCache::sharedInstance().clear();
}

TEST(RosterViewTest, GradientSelectionColours) {
  const QColor base = QColor::fromHsvF(0.6, 0.5, 0.6);
  const auto active = RosterOutlineView::selectionColors(base, true);
  EXPECT_NEAR(active.top.hsvSaturationF(), 0.38, 0.01);
  EXPECT_NEAR(active.top.valueF(), 0.9, 0.01);
  EXPECT_NEAR(active.bottom.hsvSaturationF(), 0.62, 0.01);
  EXPECT_NEAR(active.bottom.valueF(), 0.555, 0.01);
  const auto inactive = RosterOutlineView::selectionColors(base, false);
  for (const QColor& c : {inactive.base, inactive.top, inactive.bottom}) {
    EXPECT_EQ(c.red(), c.green());
    EXPECT_EQ(c.green(), c.blue());
  }
  // Almost grey stays grey at the bottom.
  EXPECT_EQ(RosterOutlineView::selectionColors(QColor::fromHsvF(0.6, 0.03, 0.5), true).bottom.hsvSaturationF(), 0.0);
}

TEST(RosterViewTest, RosterWindowAndCanvas) {
  RosterWindowFixture f;
  f.makeWithProfiles();
  // A view of its own that knows no profiles.
  FakeContactDirectory nobody;
  auto* view = new RosterViewController(f.session.contactModel(), nobody, f.session, nullptr, f.settings);
  RosterWindowController window(view, f.settings);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* toolbar = window.findChild<QToolBar*>("kToolbarMainIdentifier");
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(view->callField()->parentWidget(), toolbar);
  // Typing filters; Return calls what was typed.
  QSignalSpy calls(view, &RosterViewController::callRequested);
  view->callField()->setFocus();
  QTest::keyClicks(view->callField(), "bo");
  EXPECT_EQ(view->model()->rowCount(view->model()->indexOfGroup("Work")), 1);
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(&window, "roster", "roster-window-filtered").isEmpty());
  QTest::keyClick(view->callField(), Qt::Key_Return);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0][0].toString(), "bo");
  view->callField()->clear();
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(&window, "roster", "roster-window").isEmpty());
  window.hide();
  EXPECT_TRUE(f.prefs.value("RosterWindow Frame").has_value());

  OrsensCanvasView canvas;
  canvas.resize(200, 120);
  canvas.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
  EXPECT_FALSE(screenshots::save(&canvas, "roster", "orsens-canvas").isEmpty());
}

// A peer who names himself like a contact, with direction overrides, an
// invisible space and line breaks in his name and note: his row and the
// contact's draw one line each with their ids, in the main window's roster
// and the roster window alike; his hover card shows the id too.
TEST(RosterViewTest, AHostileNameDrawsAsOneLineWithTheIdBesideTheContactItMimics) {
  RosterWindowFixture f;
  const QString mallory = QStringLiteral("mallory@evil.example");
  // "Bob Stone" with a Cyrillic o, a zero-width space and an override.
  const QString hostile = QString::fromUcs4(U"\u202EB\u043Eb St\u200Bone\u2028");
  f.session.contactModel().addOrUpdateContact(
      rosterPeer(mallory, hostile, {"Work"}, 0, QString::fromUcs4(U"pay\u202E\nnow\u2029")));
  f.makeWithProfiles();
  f.directory.profiles[mallory] = QVariantMap{{"jabber_id", mallory},
                                              {"first_name", QString::fromUcs4(U"\u202EB\u043Eb")},
                                              {"last_name", QString::fromUcs4(U"St\u200Bone\u2028")}};
  RosterViewController& view = f.roster();
  const QModelIndex bobRow = view.model()->indexOfContact("bob@chat.example.net", "Work");
  const QModelIndex malloryRow = view.model()->indexOfContact(mallory);
  EXPECT_EQ(drawnRow(view, malloryRow), QString::fromUcs4(U"B\u043Eb Stone (mallory@evil.example)  pay now"));
  EXPECT_EQ(drawnRow(view, bobRow), "Bob Stone (bob@chat.example.net)  in a meeting");
  EXPECT_EQ(drawnRow(view, view.model()->indexOfContact("dave@chat.example.net")), "Dave");
  f.snap("roster", "main-window-roster-hostile-name");

  // The roster window draws the same rows.
  RosterWindowController* window = f.window->openRosterWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  RosterViewController& own = *window->view();
  EXPECT_EQ(drawnRow(own, own.model()->indexOfContact(mallory)),
            QString::fromUcs4(U"B\u043Eb Stone (mallory@evil.example)  pay now"));
  QApplication::processEvents();
  EXPECT_FALSE(screenshots::save(window, "roster", "roster-window-hostile-name").isEmpty());

  // His hover card: one line, with his id.
  own.showHoverCard(mallory, own.outline()->viewport()->mapToGlobal(QPoint(20, 20)));
  EXPECT_EQ(own.hoverCard()->nameText(), QString::fromUcs4(U"B\u043Eb Stone (mallory@evil.example)"));
  EXPECT_FALSE(screenshots::save(own.hoverCard(), "roster", "hover-card-hostile-name").isEmpty());
  own.hoverCard()->hide();

  // Renamed, he no longer looks like bob: neither row shows an id.
  f.session.contactModel().updateContact(mallory, [](ContactEntry& e) { e.nameSort = "Mallory"; });
  EXPECT_EQ(drawnRow(own, own.model()->indexOfContact(mallory)), "Mallory  pay now");
  EXPECT_EQ(drawnRow(own, own.model()->indexOfContact("bob@chat.example.net", "Work")), "Bob Stone  in a meeting");
}

// Files dragged from a file manager onto the roster window, as onto the
// contact list: taken as a copy though the file manager proposes a move,
// and two files are refused with the reason over the main window.
TEST(RosterViewTest, FilesDroppedOnTheRosterWindowAreCopiedOrRefusedWithAReason) {
  RosterWindowFixture f;
  f.shown();
  QTemporaryDir dir;
  const QString path = dir.filePath("notes.txt");
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hi");
  }
  const QUrl file = QUrl::fromLocalFile(path);
  RosterWindowController* window = f.window->openRosterWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  RosterOutlineView& outline = *window->view()->outline();
  QSignalSpy sends(f.window.get(), &MainWindowController::fileTransferRequested);
  const QPoint bob = centreOf(outline, "bob@chat.example.net", "Work");

  const FileDrag one = dragFiles(outline, bob, {file});
  EXPECT_TRUE(one.entered);
  EXPECT_TRUE(one.moved);
  EXPECT_TRUE(one.dropped);
  EXPECT_EQ(one.action, Qt::CopyAction);  // the file manager keeps its file
  ASSERT_EQ(sends.size(), 1);
  EXPECT_EQ(sends[0][0].toString(), path);
  EXPECT_EQ(sends[0][1].toString(), "bob@chat.example.net");

  struct Case {
    const char* what;
    QList<QUrl> urls;
    const char* reason;
  } cases[] = {
      {"two files", {file, file}, "Only one file can be sent at a time."},
      {"a folder", {QUrl::fromLocalFile(dir.path())}, "Only files can be sent, not folders or devices."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QMessageBox* const before = f.window->sheet();
    const FileDrag refused = dragFiles(outline, bob, c.urls);
    EXPECT_TRUE(refused.moved);  // taken over the row, so the drop can say why
    EXPECT_FALSE(refused.dropped);
    EXPECT_EQ(sends.size(), 1);
    ASSERT_TRUE(f.window->sheet());
    EXPECT_NE(f.window->sheet(), before);
    EXPECT_EQ(f.window->sheet()->informativeText(), c.reason);
  }
  EXPECT_FALSE(screenshots::save(f.window->sheet(), "roster", "roster-window-folder-dropped").isEmpty());

  // A drag that allows no copy is not taken, and says nothing.
  QMimeData data;
  data.setUrls({file});
  QDragMoveEvent moveOnly(bob, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(outline.viewport(), &moveOnly);
  EXPECT_FALSE(moveOnly.isAccepted());
}
