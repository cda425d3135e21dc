// A gallery of the second lot of interface widgets, saved as pictures for a
// person to look at: each widget in its states (normal, hovered, pressed,
// disabled where it has them), at scale 1 and 2.

#include <QApplication>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/widgets/MouseOverButton.h"
#include "app/widgets/OAGradientTableView.h"
#include "app/widgets/PopUpImage.h"
#include "app/widgets/SliceButtons.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VXToolbarItem.h"
#include "app/widgets/VeltoSplitView.h"
#include "app/widgets/VeltoTableView.h"
#include "tests/app/widgets/PaintedIcons.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Builds small windows around interface widgets and writes pictures of them as PNG files. The
// tests share one path: build, show, wait until the window is exposed, change state where needed
// by setter or synthetic event, then call saveScaled, which draws whatever the widget looks like
// at that moment. Hover and drags are faked by sending events straight to the target, so the real
// pointer is not moved. The expectations mostly guard the setup and the saving; the looks are left
// to the person who views the pictures.
const QString kGroup = "widgets2";

// Saves `widget` as <name>-1x and <name>-2x: the second drawn at twice the
// resolution, as on a high-density screen.
void saveScaled(QWidget* widget, const QString& name) {
  EXPECT_FALSE(screenshots::save(widget, kGroup, name + "-1x").isEmpty()) << name.toStdString();
  // Twice the widget's size: a view of 440 by 120 gets a pixmap of 880 by 240. The ratio of 2 set
  // next keeps painting in widget coordinates; without it the view would cover just the top left
  // quarter.
  QPixmap doubled(widget->size() * 2);
  doubled.setDevicePixelRatio(2.0);
  // A new QPixmap holds undefined pixels, so areas the widget leaves unpainted need a colour
  // first.
  doubled.fill(widget->palette().color(QPalette::Window));
  widget->render(&doubled);
  EXPECT_TRUE(doubled.save(screenshots::folder(kGroup) + "/" + name + "-2x.png", "PNG")) << name.toStdString();
}

// Delivers the Enter event synchronously to the widget itself, as if the pointer had arrived at
// its centre: (40, 12) for a button of 80 by 24. It sends no Leave, so a hover look can stay on
// for the picture.
void hover(QWidget& w) {
  const QPointF at(w.width() / 2.0, w.height() / 2.0);
  QEnterEvent event(at, at, w.mapToGlobal(at));
  QApplication::sendEvent(&w, &event);
}

enum class State { Normal, Hovered, Pressed, Disabled };

// One row of the button gallery: makes a button of its kind.
struct ButtonKind {
  QString name;
  // Has to return a new widget per call, owned by `parent`, because the test calls it once for
  // each state.
  std::function<QWidget*(QWidget* parent)> make;
};

TEST(GalleryII, ButtonsInEachState) {
  VELTO_REQUIRE_WINDOWS();
  const std::vector<ButtonKind> kinds = {
      {"GreyButton",
       [](QWidget* parent) {
         auto* b = new GreyButton("Add Contact", parent);
         b->setAlternateText("Adding\u2026");
         return b;
       }},
      {"VXToolsButton",
       [](QWidget* parent) {
         auto* b = new VXToolsButton("Tools", parent);
         b->setIcon(testicons::smiley());
         b->setIconSize(QSize(16, 16));
         return b;
       }},
      {"MouseOverButton",
       [](QWidget* parent) {
         auto* b = new MouseOverButton(parent);
         b->setIcon(testicons::roundPhone(QColor(40, 150, 60)));
         b->setHoverIcon(testicons::roundPhone(QColor(70, 200, 90)));
         b->setPressedIcon(testicons::roundPhone(QColor(20, 90, 30)));
         b->setIconSize(QSize(32, 32));
         b->setAccessibleName("Call");
         return b;
       }},
      {"PopUpImage",
       [](QWidget* parent) {
         auto* b = new PopUpImage(testicons::smiley(), true, parent);
         b->addItem("Smile", testicons::smiley());
         b->setAccessibleName("Emoticons");
         return b;
       }},
  };
  const std::vector<std::pair<State, QString>> states = {
      {State::Normal, "Normal"}, {State::Hovered, "Hovered"}, {State::Pressed, "Pressed"}, {State::Disabled, "Disabled"}};

  QWidget gallery;
  gallery.setWindowTitle("Buttons");
  auto* grid = new QGridLayout(&gallery);
  grid->setHorizontalSpacing(18);
  for (size_t s = 0; s < states.size(); ++s) grid->addWidget(new QLabel(states[s].second), 0, static_cast<int>(s) + 1, Qt::AlignCenter);
  // Kept so that states can be set in a second pass, once the window is exposed. The wait runs the
  // event loop, and events handled there could disturb a state set earlier.
  std::vector<std::pair<QWidget*, State>> made;
  for (size_t k = 0; k < kinds.size(); ++k) {
    grid->addWidget(new QLabel(kinds[k].name), static_cast<int>(k) + 1, 0);
    for (size_t s = 0; s < states.size(); ++s) {
      // Four kinds in four states give sixteen widgets in one picture. Row 0 and column 0 hold the
      // captions, hence the + 1: kind 2 in state 3 lands at row 3, column 4.
      QWidget* button = kinds[k].make(&gallery);
      grid->addWidget(button, static_cast<int>(k) + 1, static_cast<int>(s) + 1, Qt::AlignCenter);
      made.emplace_back(button, states[s].first);
    }
  }
  gallery.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
  for (auto& [button, state] : made) {
    if (state == State::Hovered) hover(*button);
    if (state == State::Pressed) {
      // setDown gives the pressed look without emitting pressed or clicked, so nothing connected
      // to those signals runs. A widget that is no QAbstractButton would silently stay in its
      // normal look.
      if (auto* b = qobject_cast<QAbstractButton*>(button)) b->setDown(true);
    }
    if (state == State::Disabled) button->setEnabled(false);
  }
  saveScaled(&gallery, "buttons");
}

TEST(GalleryII, PopUpImageMenuAndToolbar) {
  VELTO_REQUIRE_WINDOWS();
  QMainWindow window;
  QToolBar* toolbar = window.addToolBar("Chat");
  auto* emoticons = new PopUpImage(testicons::smiley(), true);
  emoticons->setAccessibleName("Emoticons");
  emoticons->setShowsSelectedItem(true);
  emoticons->setControlSize(PopUpImage::Small);
  for (const char* name : {"Smile", "Wink", "Laugh"}) emoticons->addItem(name, testicons::smiley(QColor(255, 170, 60)));
  emoticons->addSeparator();
  emoticons->addItem("More Emoticons\u2026");
  auto* emoticonItem = new VXToolbarItem(toolbar);
  emoticonItem->setDefaultWidget(emoticons);
  // Accepting here keeps the item enabled through validateToolbar, and the mouse click further
  // down needs an enabled widget.
  emoticonItem->setValidator([](const VXToolbarItem&) { return true; });
  toolbar->addAction(emoticonItem);

  auto* record = new VXToolbarItem(toolbar);
  auto* recordButton = new VXToolsButton("Record");
  record->setDefaultWidget(recordButton);
  toolbar->addAction(record);  // no check: disabled
  VXToolbarItem::validateToolbar(*toolbar);

  window.setCentralWidget(new QLabel("  Chat with Alice"));
  window.resize(360, 140);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  saveScaled(&window, "toolbar-items");

  // The click has to return while the menu stays open; a menu run in a blocking loop would hold
  // the test here and no picture could be taken.
  QTest::mouseClick(emoticons, Qt::LeftButton, {}, QPoint(4, 4));
  QMenu* menu = emoticons->popUpMenu();
  ASSERT_TRUE(menu && menu->isVisible());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  saveScaled(menu, "popupimage-menu");
  menu->close();
}

TEST(GalleryII, LinkTextView) {
  VELTO_REQUIRE_WINDOWS();
  URLTextView view;
  view.resize(440, 120);
  view.setLinkedText(
      "Your account has a new voicemail. Listen at https://my.velto.example/voicemail or write to "
      "mailto:support@velto.example. Our page www.velto.example lists rates; file:///etc/passwd and "
      "velto://call/123 stay text.",
      QColor(30, 80, 200));
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  saveScaled(&view, "urltextview");

  // Pressed on the first link: orange until released.
  const QString text = view.toPlainText();
  QTextCursor at(view.document());
  // Three characters into the address, between the second t and the p of https, so inside the
  // link. cursorRect answers in viewport coordinates, which is why the press goes to the viewport
  // and not to the view.
  at.setPosition(static_cast<int>(text.indexOf("https://")) + 3);
  const QPoint onLink = view.cursorRect(at).center();
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, onLink);
  saveScaled(&view, "urltextview-pressed");
  // Let go at the bottom left corner, away from the link, so press and release do not add up to a
  // click on it.
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, QPoint(2, view.viewport()->height() - 2));
}

// Names repeat after seven and the numbers follow the row: row 3 is Dan Dyer with +49 30 555 0103.
// A view does not own its model, so the tests declare the model before the view to have it outlive
// the view.
std::unique_ptr<QStandardItemModel> contactModel(int rows) {
  auto model = std::make_unique<QStandardItemModel>(0, 2);
  model->setHorizontalHeaderLabels({"Name", "Number"});
  const char* names[] = {"Alice Archer", "Bob Baker", "Carol Cooper", "Dan Dyer", "Eve Ellis", "Frank Fisher", "Grace Gill"};
  for (int r = 0; r < rows; ++r) {
    model->appendRow({new QStandardItem(names[r % 7]), new QStandardItem(QString("+49 30 555 01%1").arg(r, 2, 10, QChar('0')))});
  }
  return model;
}

// Enter comes before Move, as in a real drag, and both go to the viewport, where a scroll area
// receives its drag events. The events merely borrow `data`, so it has to stay alive until the
// drag has ended.
void dragOver(VeltoTableView& table, QMimeData* data, QPoint pos) {
  QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(table.viewport(), &enter);
  QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(table.viewport(), &move);
}

// Ends the drag without a drop, so the model keeps its rows and the next dragOver starts afresh.
void dragAway(VeltoTableView& table) {
  QDragLeaveEvent leave;
  QApplication::sendEvent(table.viewport(), &leave);
}

TEST(GalleryII, TableDropTargets) {
  VELTO_REQUIRE_WINDOWS();
  auto model = contactModel(4);
  VeltoTableView table;
  table.setModel(model.get());
  table.setDragDropMode(QAbstractItemView::DropOnly);
  table.setAcceptDrops(true);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  table.horizontalHeader()->setStretchLastSection(true);
  table.resize(340, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  std::unique_ptr<QMimeData> data(model->mimeData({model->index(0, 0)}));

  dragOver(table, data.get(), table.visualRect(model->index(1, 0)).center());
  saveScaled(&table, "tableview-drop-row");
  dragAway(table);

  // Aims at the empty space under the last row. This relies on four rows ending above the point;
  // more rows or a lower table would make it a second drop on a row.
  dragOver(table, data.get(), QPoint(20, table.viewport()->height() - 10));
  saveScaled(&table, "tableview-drop-table");
  dragAway(table);
}

TEST(GalleryII, GradientSelection) {
  VELTO_REQUIRE_WINDOWS();
  auto model = contactModel(7);
  QWidget window;
  auto* layout = new QGridLayout(&window);
  auto* table = new OAGradientTableView;
  table->setModel(model.get());
  // Lets the selectRow calls below add up; in extended mode a later call would replace the earlier
  // one.
  table->setSelectionMode(QAbstractItemView::MultiSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  for (int r : {1, 2, 3, 5}) table->selectRow(r);
  auto* other = new QListWidget;
  other->addItem("Another view");
  layout->addWidget(table, 0, 0);
  layout->addWidget(other, 0, 1);
  window.resize(480, 260);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // A widget gains keyboard focus once its window is active, so activation has to be settled
  // before the focus look is checked.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  table->setFocus();
  QTRY_VERIFY_WITH_TIMEOUT(table->drawsFocused(), 5000);
  // Runs are pairs of first and last row, both included: rows 1, 2, 3 and 5 give {1, 3} and, as
  // row 4 is missing, {5, 5}.
  EXPECT_EQ(table->selectedRowRuns(), (std::vector<std::pair<int, int>>{{1, 3}, {5, 5}}));
  saveScaled(&window, "gradient-table-focused");
  other->setFocus();
  QTRY_VERIFY_WITH_TIMEOUT(!table->drawsFocused(), 5000);
  saveScaled(&window, "gradient-table-unfocused");
}

TEST(GalleryII, SplitViews) {
  VELTO_REQUIRE_WINDOWS();
  VeltoSplitView outer(Qt::Horizontal);
  auto* contacts = new QListWidget;
  contacts->addItems({"Alice Archer", "Bob Baker", "Carol Cooper"});
  auto* inner = new VeltoSplitView(Qt::Vertical);
  auto* transcript = new QTextEdit;
  transcript->setPlainText("Alice: Are we still on for three?");
  inner->addWidget(transcript);
  inner->addWidget(new QTextEdit);
  outer.addWidget(contacts);
  outer.addWidget(inner);
  outer.resize(460, 260);
  // The two sizes add up to the full 460 pixels with nothing left for the handle, so QSplitter
  // shrinks the panes a little in proportion.
  outer.setSizes({150, 310});
  inner->setSizes({180, 80});
  outer.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&outer));
  saveScaled(&outer, "split-views");
}

}  // namespace
}  // namespace velto
