// The gallery: every interface widget of this folder in one window, driven
// as a user would (pointer away, over it, pressed on it) and
// disabled, each state saved at scale 1 and 2 under screenshots/widgets/ for
// a person to look at.
#include "app/widgets/Artwork.h"
#include "app/widgets/CircleButton.h"
#include "app/widgets/EtchedText.h"
#include "app/widgets/FadeView.h"
#include "app/widgets/GradientBar.h"
#include "app/widgets/ImageViews.h"
#include "app/widgets/NSButtonWithHand.h"
#include "app/widgets/OvalButton.h"
#include "app/widgets/Palette.h"
#include "app/widgets/PlainViews.h"
#include "app/widgets/RolloverButton.h"
#include "app/widgets/RolloverPopupButton.h"
#include "app/widgets/VeltoLinkButton.h"
#include "app/widgets/WindowFurniture.h"

#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"
#include "tests/app/core/EventLoopWait.h"

#include <QAbstractItemView>
#include <QDeadlineTimer>
#include <QAccessible>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Shows a window with widgets laid out in a grid, then acts as a user on them one after another
// with synthetic events and saves a picture at each stage. The fixture builds the window anew for
// each test and records in `exhibits` what the grid holds, with a hover query where the widget has
// one. The main test walks that list, checking hover and pop-ups as it goes; another searches the
// same window for buttons without text. The fade test needs none of this and builds its own small
// window.
const QString kGroup = QStringLiteral("widgets");

// A widget of the gallery and how to tell it is hovered.
struct Exhibit {
  // Caption in the window and stem of the picture files, so it has to be unique: a second exhibit
  // of the same name would overwrite the first one's pictures.
  QString name;
  // Not owned: the window that holds the grid deletes it, so the pointer is good for as long as
  // that window lives.
  QWidget* widget;
  std::function<bool()> hovered;  // empty when the widget has no hover look
};

// Saves `widget` as drawn now at a device pixel ratio of 2.
QString saveAtScale2(QWidget* widget, const QString& name) {
  const QString dir = screenshots::folder(kGroup);
  // A bar of 200 by 24 becomes 400 by 48 pixels; the ratio of 2 keeps painting in widget
  // coordinates, so the widget still fills the whole pixmap.
  QPixmap pixmap(widget->size() * 2);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(widget->palette().color(QPalette::Window));
  widget->render(&pixmap, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  const QString path = dir + "/" + name + ".png";
  // An empty string reports failure, which is what saveBoth tests for.
  return pixmap.save(path, "PNG") ? path : QString();
}

void saveBoth(QWidget* widget, const QString& name) {
  EXPECT_FALSE(screenshots::save(widget, kGroup, name + "-1x").isEmpty()) << name.toStdString();
  EXPECT_FALSE(saveAtScale2(widget, name + "-2x").isEmpty()) << name.toStdString();
}

// A cell of the gallery: something placed on a view, so the view shows.
QWidget* framed(QWidget* view, QWidget* content) {
  // Installing the layout on `view` makes `content` a child of it; returning `view` lets the call
  // sit inside add().
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->addWidget(content);
  return view;
}

class Gallery : public ::testing::Test {
 protected:
  // Leaves `window` null and `exhibits` empty where no windows can be shown, so a test has to pass
  // VELTO_REQUIRE_WINDOWS before it touches them.
  void SetUp() override {
    if (!windowtests::haveWindows()) return;
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Interface widgets"));
    auto* grid = new QGridLayout(window.get());
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    int row = 0, column = 0;
    // Puts a caption and its widget in the next free cell, going down, and starts a new pair of
    // grid columns after twelve rows: the 13th exhibit lands in row 0, columns 2 and 3. Without a
    // hover query, the later checks on hovering are skipped for that widget.
    auto add = [&](const QString& name, QWidget* widget, std::function<bool()> hovered = {}) {
      auto* caption = new QLabel(name);
      caption->setTextFormat(Qt::PlainText);
      grid->addWidget(caption, row, column * 2, Qt::AlignRight | Qt::AlignVCenter);
      grid->addWidget(widget, row, column * 2 + 1, Qt::AlignLeft | Qt::AlignVCenter);
      exhibits.push_back({name, widget, std::move(hovered)});
      if (++row == 12) {
        row = 0;
        ++column;
      }
    };

    add("hand-button", new NSButtonWithHand(QStringLiteral("Open…")));
    auto* link = new VeltoLinkButton(QStringLiteral("Edit my profile"));
    add("link-button", link);
    auto* boldLink = new VeltoLinkButton(QStringLiteral("Buy credit"));
    boldLink->setIsBold(true);
    boldLink->setFontSize(12);
    add("link-button-bold", boldLink);
    auto* circleOn = new CircleButton(QStringLiteral("Show call details"));
    circleOn->setChecked(true);
    add("circle-button-on", circleOn);
    add("circle-button-off", new CircleButton(QStringLiteral("Hide call details")));
    auto* oval = new OvalButton(QStringLiteral("Call back"));
    add("oval-button", oval, [oval] { return oval->mouseInside(); });

    // One menu serves both rollover buttons, so menuShown counts openings from either; the test
    // sets it back to 0 before each press.
    menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Available"));
    menu->addAction(QStringLiteral("Away"));
    menu->addAction(QStringLiteral("Do not disturb"));
    QObject::connect(menu.get(), &QMenu::aboutToShow, [this] { ++menuShown; });
    auto* rollover = new RolloverButton(QStringLiteral("Available"));
    rollover->setMenu(menu.get());
    add("rollover-button", rollover, [rollover] { return rollover->mouseInside(); });
    auto* longRollover = new RolloverButton(QStringLiteral("In a meeting until four o'clock this afternoon"));
    longRollover->setMenu(menu.get());
    longRollover->setFixedWidth(130);
    add("rollover-button-long", longRollover, [longRollover] { return longRollover->mouseInside(); });

    auto* popup = new RolloverPopupButton;
    popup->addItem(Artwork::shared().icon(QStringLiteral("Search")), QStringLiteral("All contacts"));
    popup->addItem(QStringLiteral("Online contacts"));
    popup->setFixedWidth(160);
    add("rollover-popup-plain", popup, [popup] { return popup->mouseInside(); });
    auto* textured = new RolloverPopupButton;
    textured->setTexturedAppearance(true);
    textured->addItem(QStringLiteral("Sort by name"));
    textured->addItem(QStringLiteral("Sort by status"));
    textured->setFixedWidth(160);
    add("rollover-popup-textured", textured, [textured] { return textured->mouseInside(); });

    auto* box = new ColorBoxView;
    box->setFillColor(widgets::palette::fadedYellowColor());
    box->setFrameColor(widgets::palette::grayColor());
    box->setRadius(8);
    box->setFixedSize(160, 40);
    add("color-box-rounded", box);
    auto* square = new ColorBoxView;
    square->setFillColor(widgets::palette::fadedPurpleColor());
    square->setFrameColor(widgets::palette::titleBoxFillColor());
    square->setFixedSize(160, 40);
    add("color-box-square", square);

    auto* content = new VeltoContentView;
    add("content-view", framed(content, new QLabel(QStringLiteral("Window content"))));
    auto* bordered = new WhiteBorderedBox;
    bordered->setFixedSize(180, 60);
    add("white-bordered-box", framed(bordered, new QLabel(QStringLiteral("Bordered panel"))));

    add("etched-text-field", new EtchedTextField(QStringLiteral("Recent calls")));
    auto* cell = new EtchedTextCell(QStringLiteral("Contacts & groups"));
    cell->setShadowColor(Qt::white);
    add("etched-text-cell", cell);
    auto* line = new EtchedLineView;
    line->setFixedSize(160, 2);
    add("etched-line", line);
    add("oval-text-field", new OvalTextField(QStringLiteral("12 new")));

    auto* bar = new GradientBarView;
    bar->setFixedSize(200, 24);
    add("gradient-bar", bar);
    add("gradient-bar-button", new GradientBarButton(QStringLiteral("Options")));
    auto* iconButton = new GradientBarButton(Artwork::shared().icon(QStringLiteral("Add")), QStringLiteral("Add contact"));
    add("gradient-bar-button-icon", iconButton);
    auto* footer = new UnifiedWindowFooterView;
    footer->setFixedSize(200, 24);
    add("window-footer", footer);
    auto* navigation = new NavigationBackgroundView;
    add("navigation-background", framed(navigation, new QLabel(QStringLiteral("Transparent container"))));
    auto* whiteView = new WhiteView;
    add("white-view", framed(whiteView, new QLabel(QStringLiteral("On white"))));

    const QImage avatar = Artwork::shared().image(QStringLiteral("DefaultAvatar"), 2.0);
    auto* framedImage = new FramedImageView;
    framedImage->setImage(avatar);
    framedImage->setFixedSize(64, 64);
    add("framed-image", framedImage);
    auto* dropTarget = new DragDropImageView;
    dropTarget->setImage(avatar);
    dropTarget->setFixedSize(48, 48);
    add("drop-image", dropTarget);

    auto* drawer = new VeltoDrawerContentView;
    drawer->setFixedSize(160, 420);
    // The 26 exhibits added so far take grid columns 0 to 5 (12, 12 and 2 cells), leaving 6 and 7
    // for the tall drawers; a 37th call to add() would run into them. The drawers span rows 1 to
    // 11 under their captions and are recorded by hand, since they bypass add().
    grid->addWidget(new QLabel(QStringLiteral("drawer-content")), 0, 6, Qt::AlignTop);
    grid->addWidget(drawer, 1, 6, 11, 1, Qt::AlignTop);
    exhibits.push_back({"drawer-content", drawer, {}});
    auto* collapsed = new VeltoDrawerContentView;
    collapsed->setBottomViewCollapsed(true);
    collapsed->setFixedSize(160, 420);
    grid->addWidget(new QLabel(QStringLiteral("drawer-collapsed")), 0, 7, Qt::AlignTop);
    grid->addWidget(collapsed, 1, 7, 11, 1, Qt::AlignTop);
    exhibits.push_back({"drawer-collapsed", collapsed, {}});

    window->show();
    // A fatal failure in SetUp keeps googletest from running the test body, so no test works on a
    // window that never appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // The pointer goes over a widget and away by the events Qt sends for it:
  // under Xvfb, with no window manager, the X server's own crossing reports
  // stop coming after a pop-up has held the pointer.
  static void pointerOver(QWidget* w) {
    // Taken in floating point, this is the true middle: (80, 20) for a box of 160 by 40, where the
    // whole-number centre used for the press is (79, 19).
    const QPointF centre = QRectF(w->rect()).center();
    QEnterEvent enter(centre, w->mapToGlobal(centre), w->mapToGlobal(centre));
    QCoreApplication::sendEvent(w, &enter);
  }
  static void pointerAway(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
  }

  std::unique_ptr<QWidget> window;
  std::unique_ptr<QMenu> menu;
  std::vector<Exhibit> exhibits;
  int menuShown = 0;
};

// The order of steps within the loop matters. The release has to come before the Leave, and the
// Leave before disabling, or a held button or a hover look could show in the disabled picture. The
// picture of the whole window comes first, while nothing has been touched.
TEST_F(Gallery, EveryWidgetInEveryState) {
  VELTO_REQUIRE_WINDOWS();
  saveBoth(window.get(), "gallery");

  for (const Exhibit& exhibit : exhibits) {
    SCOPED_TRACE(exhibit.name.toStdString());
    QWidget* w = exhibit.widget;
    const QPoint centre = w->rect().center();

    if (exhibit.hovered) {
      EXPECT_FALSE(exhibit.hovered()) << "not hovered with the pointer away";
    }
    saveBoth(w, exhibit.name + "-normal");

    pointerOver(w);
    if (exhibit.hovered) {
      EXPECT_TRUE(exhibit.hovered()) << "hovered with the pointer over it";
    }
    saveBoth(w, exhibit.name + "-hovered");

    // Pressed: the button's own pressed look, or what the press opens.
    menuShown = 0;
    // The button stays down until one of the three branches below sends the matching release, so
    // the picture catches the press itself.
    QTest::mousePress(w, Qt::LeftButton, {}, centre);
    QCoreApplication::processEvents();
    saveBoth(w, exhibit.name + "-pressed");
    if (auto* rollover = qobject_cast<RolloverButton*>(w)) {
      // Exactly one: zero would mean the press opened nothing, two that it opened the menu twice.
      EXPECT_EQ(menuShown, 1) << "the press pops up the menu";
      // Its picture, opened from the keyboard: a menu opened by a synthetic
      // press may close again at once under Xvfb, which has no window
      // manager to settle the pointer grab. A press while a pop-up is open
      // would only close it, and Qt holds the button down until let go.
      rollover->menu()->hide();
      // The test goes on when Qt reports no active pop-up, or records a failure after 10 seconds
      // and still continues with the release.
      EXPECT_TRUE(velto::test::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
      QTest::mouseRelease(w, Qt::LeftButton, {}, centre);
      QTest::keyClick(rollover, Qt::Key_Space);
      EXPECT_TRUE(velto::test::processEventsUntil([rollover] { return rollover->menu()->isVisible(); }, 10s))
          << "Space pops up the menu";
      screenshots::save(rollover->menu(), kGroup, exhibit.name + "-pressed-menu");
      rollover->menu()->hide();
      EXPECT_TRUE(velto::test::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      // The list's picture, opened from the keyboard, as the menu's above.
      combo->hidePopup();
      EXPECT_TRUE(velto::test::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
      QTest::mouseRelease(w, Qt::LeftButton, {}, centre);
      // Alt+Down is the key by which a Qt combo box opens its list.
      QTest::keyClick(combo, Qt::Key_Down, Qt::AltModifier);
      EXPECT_TRUE(velto::test::processEventsUntil([combo] { return combo->view()->isVisible(); }, 10s))
          << "Alt+Down pops up the list";
      // The view sits inside the combo box's pop-up window; saving that window takes in the frame
      // around the list.
      screenshots::save(combo->view()->window(), kGroup, exhibit.name + "-pressed-list");
      combo->hidePopup();
      EXPECT_TRUE(velto::test::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
    } else {
      // Completes a full click, so a widget that reacts to clicks has already done so by the
      // disabled picture.
      QTest::mouseRelease(w, Qt::LeftButton, {}, centre);
    }

    pointerAway(w);
    if (exhibit.hovered) {
      EXPECT_FALSE(exhibit.hovered()) << "the pointer left";
    }
    w->setEnabled(false);
    saveBoth(w, exhibit.name + "-disabled");
    w->setEnabled(true);
  }
}

// A button with no text says what it does to assistive technology.
TEST_F(Gallery, IconOnlyButtonsHaveAccessibleNames) {
  VELTO_REQUIRE_WINDOWS();
  int iconOnly = 0;
  // Searches the whole tree below the window, so buttons inside composite widgets are held to the
  // rule as well.
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (!button->text().isEmpty()) continue;
    ++iconOnly;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << button->metaObject()->className();
  }
  // Keeps the test from passing on an empty search: if no button lacked text, the loop would have
  // checked nothing.
  EXPECT_GE(iconOnly, 3) << "the circle buttons and the icon bar button are in the gallery";
}

// The fade cover at each step, drawn over a label.
TEST(GalleryFade, FadeSteps) {
  VELTO_REQUIRE_WINDOWS();
  QWidget holder;
  holder.resize(200, 60);
  auto* layout = new QVBoxLayout(&holder);
  layout->addWidget(new QLabel(QStringLiteral("Revealed under the cover")));
  // Created after the label, so it is stacked above it, and kept out of the layout, which would
  // give it a place of its own under the label instead of over it.
  auto* cover = new FadeView(&holder);
  // Set once from the holder's 200 by 60; it would not follow a later resize.
  cover->setGeometry(holder.rect());
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  cover->reset();
  for (int step = 0; cover->isVisible(); ++step) {
    // Stops a cover that never hides: steps 0 to 9 may be saved, and the tenth fade at the latest
    // has to hide it.
    ASSERT_LT(step, 10);
    saveBoth(&holder, QStringLiteral("fade-step-%1").arg(step));
    cover->fade();
  }
  // The loop ended because the cover is hidden, so this picture has the label in full.
  saveBoth(&holder, QStringLiteral("fade-done"));
}

}  // namespace
