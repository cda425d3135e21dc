// What the widgets do and draw, driven through their API and events; pixels
// are read only where the drawing is the behaviour (a pressed look, a line's
// row).
#include "app/widgets/Artwork.h"
#include "app/widgets/CircleButton.h"
#include "app/widgets/EtchedText.h"
#include "app/widgets/FadeView.h"
#include "app/widgets/GradientBar.h"
#include "app/widgets/ImageViews.h"
#include "app/widgets/NSButtonWithHand.h"
#include "app/widgets/OvalButton.h"
#include "app/widgets/Palette.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/PlainViews.h"
#include "app/widgets/RolloverButton.h"
#include "app/widgets/RolloverPopupButton.h"
#include "app/widgets/VeltoLinkButton.h"
#include "app/widgets/WindowFurniture.h"

#include "tests/support/WindowTests.h"
#include "tests/app/core/EventLoopWait.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

// Draws without DrawWindowBackground over an image filled beforehand, so a pixel the widget does
// not paint keeps the fill. With the default, red means that nothing was drawn there.
QImage render(QWidget& widget, QColor background = Qt::red) {
  QImage image(widget.size(), QImage::Format_ARGB32);
  image.fill(background);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Sent directly to the widget, so the hover logic runs without moving the real pointer and also
// for a widget that was not shown.
void sendEnter(QWidget& widget) {
  const QPointF centre = QRectF(widget.rect()).center();
  QEnterEvent enter(centre, widget.mapToGlobal(centre), widget.mapToGlobal(centre));
  QCoreApplication::sendEvent(&widget, &enter);
}

void sendLeave(QWidget& widget) {
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&widget, &leave);
}

TEST(HandButton, CursorFollowsTheEnabledState) {
  VELTO_REQUIRE_WINDOWS();
  QWidget window;
  NSButtonWithHand button(QStringLiteral("Open"), &window);
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  button.setEnabled(false);
  // setCursor sets this attribute and unsetCursor clears it. Without it the button has no cursor
  // of its own and takes the one of its parent window.
  EXPECT_FALSE(button.testAttribute(Qt::WA_SetCursor)) << "a disabled button shows the arrow";
  button.setEnabled(true);
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor) << "the hand is back at once";
}

TEST(LinkButton, LookFollowsTitleFontAndPress) {
  VELTO_REQUIRE_WINDOWS();
  VeltoLinkButton button;
  EXPECT_FALSE(button.hasLinkLook()) << "an empty title keeps the plain look";
  button.setText(QStringLiteral("Edit my profile"));
  EXPECT_TRUE(button.hasLinkLook());
  EXPECT_EQ(button.titleColor(), widgets::palette::linkColor());
  button.setDown(true);
  EXPECT_EQ(button.titleColor(), widgets::palette::linkActiveColor());
  button.setDown(false);

  // Measured after the title is set, so the greater width further down can come only from the
  // larger font.
  const QSize before = button.sizeHint();
  button.setFontSize(20);
  EXPECT_DOUBLE_EQ(button.linkFont().pointSizeF(), 20);
  EXPECT_GT(button.sizeHint().width(), before.width());
  button.setIsBold(true);
  EXPECT_TRUE(button.linkFont().bold());
}

TEST(CircleButton, PlusWhenOnCrossWhenOffDarkerWhilePressed) {
  VELTO_REQUIRE_WINDOWS();
  CircleButton button(QStringLiteral("Show details"));
  button.resize(18, 18);
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Show details"));
  // (9, 6) lies on the plus's upright and off the cross; (9, 15) on neither.
  button.setChecked(true);
  // value() is the brightness from 0 to 255, so above 240 is nearly white and below 120 is clearly
  // the darker disc.
  EXPECT_GT(render(button).pixelColor(9, 6).value(), 240) << "plus";
  button.setChecked(false);
  EXPECT_LT(render(button).pixelColor(9, 6).value(), 120) << "no plus";
  EXPECT_GT(render(button).pixelColor(6, 6).value(), 240) << "cross";
  // Taken off both strokes with the button still unchecked, so the two readings differ only by the
  // press: about 102 falls to about 77, roughly three quarters.
  const int normal = render(button).pixelColor(9, 15).value();
  button.setDown(true);
  const int pressed = render(button).pixelColor(9, 15).value();
  EXPECT_NEAR(normal, 102, 3);
  EXPECT_NEAR(pressed, 77, 3);
}

TEST(OvalButton, PlainLookAgainWhenThePointerLeftDuringAClick) {
  VELTO_REQUIRE_WINDOWS();
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  // The label takes the space to the left of the button, where the mouse is let go.
  auto* away = new QLabel(QStringLiteral("away from the button"));
  auto* button = new OvalButton(QStringLiteral("Call back"));
  layout->addWidget(away);
  layout->addWidget(button);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTest::mouseMove(button, button->rect().center());
  // The hover state must be on before the press, or the final check would pass without having
  // shown anything.
  ASSERT_TRUE(velto::test::processEventsUntil([button] { return button->mouseInside(); }, 10s));
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  // Let go 30 pixels left of the button's edge; the hover state has to be off by the time this
  // release has been handled.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-30, button->height() / 2));
  EXPECT_FALSE(button->mouseInside()) << "let go outside";
}

TEST(RolloverButton, PillAndArrowFollowTheText) {
  VELTO_REQUIRE_WINDOWS();
  RolloverButton button(QStringLiteral("In a meeting until four o'clock this afternoon"));
  button.resize(120, 20);
  EXPECT_TRUE(button.rolloverPath().isEmpty()) << "no pill with the pointer outside";
  sendEnter(button);
  EXPECT_TRUE(button.mouseInside());
  EXPECT_NEAR(button.rolloverPath().boundingRect().right(), 120, 1e-6) << "a long label's pill stops at the width";
  sendLeave(button);
  EXPECT_TRUE(button.rolloverPath().isEmpty());

  RolloverButton shortOne(QStringLiteral("Away"));
  shortOne.resize(200, 20);
  sendEnter(shortOne);
  const qreal textWidth = shortOne.fontMetrics().horizontalAdvance(QStringLiteral("Away"));
  // The pill follows the label and not the widget: a text 30 wide gives 30 + 18 + 7 = 55, far
  // short of the 200 available.
  EXPECT_NEAR(shortOne.rolloverPath().boundingRect().width(), textWidth + 18 + 7, 1.0);
}

TEST(RolloverButton, ClickOrKeyPopsUpTheMenuBelowTheLabel) {
  VELTO_REQUIRE_WINDOWS();
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* button = new RolloverButton(QStringLiteral("Available"));
  layout->addWidget(button);
  QMenu menu;
  menu.addAction(QStringLiteral("Away"));
  button->setMenu(&menu);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int shown = 0;
  QObject::connect(&menu, &QMenu::aboutToShow, [&] {
    ++shown;
    // A menu opened by a synthetic press may close again at once under Xvfb
    // (no window manager settles the grab); that it opens is what counts.
  });
  QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center());
  // Counted before any release, so the press alone must open the menu.
  EXPECT_EQ(shown, 1);
  menu.hide();
  // Qt sends input to an open popup first, so the popup has to be gone before the button gets its
  // release and the key.
  ASSERT_TRUE(velto::test::processEventsUntil([] { return QApplication::activePopupWidget() == nullptr; }, 10s));
  QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(shown, 2) << "Space opens it too";
  // The position is compared only once the menu is visible, since showing it is what places it.
  EXPECT_TRUE(velto::test::processEventsUntil([&menu] { return menu.isVisible(); }, 10s));
  EXPECT_EQ(menu.pos(), button->mapToGlobal(QPoint(5, button->height() + 4))) << "at the left edge, below";
  menu.hide();
}

TEST(RolloverPopupButton, LayoutByStyle) {
  VELTO_REQUIRE_WINDOWS();
  RolloverPopupButton button;
  button.resize(200, 22);
  EXPECT_TRUE(button.layout().pill.isEmpty()) << "no item: nothing drawn";
  button.addItem(QString());
  EXPECT_TRUE(button.layout().pill.isEmpty()) << "an item without a title: nothing drawn, not even the arrow";
  // In the plain style the arrow ends at 200 - 6 = 194, so a drawn arrow would lie around x = 190.
  EXPECT_EQ(render(button).pixelColor(190, 11), QColor(Qt::red));

  button.clear();
  button.addItem(QStringLiteral("Online"));
  button.addItem(QStringLiteral("Online and reachable by phone"));
  // Taken from the shared artwork, so the expected position follows the picture's size: an arrow 8
  // wide would start at 200 - 8 - 6 = 186.
  const qreal arrowWidth = Artwork::shared().size(QStringLiteral("DownArrow")).width();
  // Two titles of different length must give the same arrow position here, unlike in the textured
  // style below.
  for (int i = 0; i < 2; ++i) {
    button.setCurrentIndex(i);
    EXPECT_NEAR(button.layout().arrow.left(), 200 - arrowWidth - 6, 1e-6) << "plain: the arrow at the right end";
    EXPECT_DOUBLE_EQ(button.layout().pill.width(), 200);
  }
  button.setTexturedAppearance(true);
  button.setCurrentIndex(0);
  // Kept as a copy, because changing the index below changes the button's layout.
  const RolloverPopupButton::Layout first = button.layout();
  EXPECT_NEAR(first.arrow.left(), 12 + first.text.width(), 1e-6) << "textured: the arrow right after the title";
  button.setCurrentIndex(1);
  EXPECT_GT(button.layout().arrow.left(), first.arrow.left());
}

TEST(RolloverPopupButton, DisabledDoesNotLightUp) {
  VELTO_REQUIRE_WINDOWS();
  RolloverPopupButton button;
  button.addItem(QStringLiteral("Online"));
  button.setEnabled(false);
  // Qt holds back mouse and key input from a disabled widget but not Enter events, so the button
  // has to look at its own state.
  sendEnter(button);
  EXPECT_FALSE(button.mouseInside());
  button.setEnabled(true);
  sendEnter(button);
  EXPECT_TRUE(button.mouseInside());
}

TEST(ColorBoxView, CornersAndColours) {
  VELTO_REQUIRE_WINDOWS();
  ColorBoxView box;
  box.resize(40, 20);
  EXPECT_EQ(render(box).pixelColor(20, 10), QColor(Qt::red)) << "no colours: nothing drawn";
  box.setFillColor(Qt::blue);
  EXPECT_EQ(render(box).pixelColor(0, 0), QColor(Qt::blue)) << "radius 0: square corners";
  // The centre of pixel (0, 0) is about 10.6 from the arc's centre at (8, 8), more than the radius
  // of 8, so the background shows there.
  box.setRadius(8);
  EXPECT_EQ(render(box).pixelColor(0, 0), QColor(Qt::red)) << "rounded corner";
  EXPECT_EQ(render(box).pixelColor(20, 10), QColor(Qt::blue));
}

TEST(FadeView, OneFadeOfSixTicks) {
  VELTO_REQUIRE_WINDOWS();
  FadeView view;
  EXPECT_TRUE(view.isHidden());
  view.reset();
  view.reset();  // ignored: a fade is running
  EXPECT_TRUE(view.isFading());
  const qreal expected[] = {1.0, 0.8, 0.6, 0.4, 0.2, 0.0};
  for (qreal alpha : expected) {
    // Alpha is read before each tick, so the view is still visible at 0.0 and only the sixth call
    // hides it. No events are processed in this loop, so the view's timer cannot add ticks of its
    // own.
    EXPECT_NEAR(view.alpha(), alpha, 1e-9);
    EXPECT_FALSE(view.isHidden());
    view.fade();
  }
  EXPECT_TRUE(view.isHidden()) << "gone after the sixth tick";
  EXPECT_FALSE(view.isFading());

  // A finished fade can be started again. This time nothing calls fade() by hand, and the timer
  // runs while the wait processes events.
  view.reset();
  EXPECT_TRUE(velto::test::processEventsUntil([&view] { return view.isHidden(); }, 10s))
      << "the timer runs it to the end";
}

TEST(DrawerContentView, CollapsingGrowsTheMiddlePanel) {
  VELTO_REQUIRE_WINDOWS();
  VeltoDrawerContentView drawer;
  drawer.resize(160, 500);
  const auto open = drawer.panels();
  drawer.setBottomViewCollapsed(true);
  const auto collapsed = drawer.panels();
  EXPECT_EQ(collapsed.top, open.top);
  // The bottom panel shrinks from 160 to 24, and the middle one gains exactly that difference, 160
  // - 24 = 136.
  EXPECT_EQ(collapsed.middle.height(), open.middle.height() + 136);
  EXPECT_EQ(open.bottom.height(), 160);
  EXPECT_EQ(collapsed.bottom.height(), 24);
  EXPECT_EQ(open.top, QRect(0, 44, 160, 136));
}

// The light copy is exactly one row below the black text.
TEST(EtchedText, LightCopyOneRowLower) {
  VELTO_REQUIRE_WINDOWS();
  EtchedTextField field(QStringLiteral("I"));
  field.resize(field.sizeHint());
  // A middle grey lies between the black text and its light copy, so both can be told from the
  // background by brightness.
  const QImage image = render(field, widgets::palette::white(0.5));
  // Finds the leftmost column with a dark pixel; -1 means none was found and also keeps the outer
  // loop going.
  int column = -1, lastBlack = -1;
  for (int x = 0; x < image.width() && column < 0; ++x)
    for (int y = 0; y < image.height(); ++y)
      if (image.pixelColor(x, y).value() < 40) column = x;
  ASSERT_GE(column, 0) << "the text is drawn";
  // Later matches overwrite earlier ones, which leaves the lowest dark row of that column.
  for (int y = 0; y < image.height(); ++y)
    if (image.pixelColor(column, y).value() < 40) lastBlack = y;
  // The row below must still be in the image before its pixel is read.
  ASSERT_LT(lastBlack + 1, image.height());
  EXPECT_GT(image.pixelColor(column, lastBlack + 1).value(), 200);
}

TEST(OvalTextField, PillOfHalfTheHeight) {
  VELTO_REQUIRE_WINDOWS();
  OvalTextField field(QStringLiteral("12"));
  field.resize(60, 18);
  const QImage image = render(field);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red)) << "round corner";
  // With a height of 18 the radius is 9, so at x = 9 the arc has reached the top edge and row 1 is
  // inside the pill.
  EXPECT_EQ(image.pixelColor(9, 1).red(), 128) << "inside the corner of radius 9";
}

TEST(GradientBar, ViewRowsAndPressedButton) {
  VELTO_REQUIRE_WINDOWS();
  GradientBarView bar;
  bar.resize(100, 40);
  // Of 40 rows the upper 20 hold the gradient, with the line in row 0. The rows from 20 on have
  // the flat fill.
  EXPECT_EQ(bar.gradientRect(), QRect(0, 0, 100, 20));
  const QImage image = render(bar);
  EXPECT_EQ(image.pixelColor(50, 0).red(), 204) << "the top line";
  EXPECT_GE(image.pixelColor(50, 1).red(), 252) << "white at the top of the gradient";
  // 0.95 of 255 is 242.25, and the tolerance covers the step of the gradient at this row.
  EXPECT_NEAR(image.pixelColor(50, 19).red(), 242, 2) << "0.95 at its lower edge";
  EXPECT_EQ(image.pixelColor(50, 30).red(), 230) << "the fill below";

  GradientBarButton button(Artwork::shared().icon(QStringLiteral("Add")), QStringLiteral("Add contact"));
  button.resize(40, 24);
  const QColor normal = render(button).pixelColor(4, 20);
  button.setDown(true);
  const QColor pressed = render(button).pixelColor(4, 20);
  // Black at 0.35 leaves 0.65 of each channel: a red of 200 would become 130.
  EXPECT_NEAR(pressed.red(), normal.red() * 0.65, 2) << "darkened by black at 0.35";
  EXPECT_EQ(button.accessibleName(), QStringLiteral("Add contact"));
}

TEST(ImageViews, FramedImageInsetByFour) {
  VELTO_REQUIRE_WINDOWS();
  FramedImageView view;
  view.resize(64, 64);
  // A single colour, so scaling the 10 by 10 picture up to the frame cannot change the pixels read
  // below.
  QImage blue(10, 10, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  view.setImage(blue);
  // 64 less 4 on both sides is 56, so the picture covers pixels 4 to 59 and both its corners are
  // checked.
  EXPECT_EQ(view.imageRect(), QRect(4, 4, 56, 56));
  const QImage image = render(view);
  EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(59, 59), QColor(Qt::blue));
  EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::white));
  EXPECT_EQ(image.pixelColor(0, 30).red(), 128) << "the grey frame inside the bounds";
}

TEST(ImageViews, DropTakesPicturesOnly) {
  VELTO_REQUIRE_WINDOWS();
  // Qt routes a drop event only within a drag it runs itself; the view's
  // handler is called directly.
  struct View : DragDropImageView {
    using DragDropImageView::dropEvent;
  } view;
  view.resize(48, 48);
  int dropped = 0;
  QObject::connect(&view, &DragDropImageView::imageDropped, [&dropped] { ++dropped; });
  // A drop event does not own its data, so the QMimeData objects can live on the stack and need to
  // last only for the call.
  auto drop = [&view](QMimeData* data) {
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    view.dropEvent(&event);
  };
  QMimeData text;
  text.setText(QStringLiteral("not a picture"));
  drop(&text);
  EXPECT_TRUE(view.image().isNull());
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QStringLiteral("/nonexistent/picture.png"))});
  drop(&file);
  EXPECT_TRUE(view.image().isNull()) << "an unreadable file changes nothing";
  QMimeData picture;
  QImage green(8, 8, QImage::Format_RGB32);
  green.fill(Qt::green);
  picture.setImageData(green);
  // Makes sure the data counts as a picture, so that a failure further down points to the view.
  ASSERT_TRUE(picture.hasImage());
  drop(&picture);
  EXPECT_EQ(view.image().size(), QSize(8, 8));
  // One signal for three drops: the text and the unreadable file must not emit it.
  EXPECT_EQ(dropped, 1);
}

TEST(WindowFooter, LinesAlongTheTop) {
  VELTO_REQUIRE_WINDOWS();
  UnifiedWindowFooterView footer;
  footer.resize(50, 24);
  const QImage image = render(footer);
  EXPECT_EQ(image.pixelColor(10, 0).red(), 170);
  EXPECT_GT(image.pixelColor(10, 1).red(), 240);
  // render() leaves out the window background, so the footer has to paint this colour itself or
  // the pixel would be red.
  EXPECT_EQ(image.pixelColor(10, 12), footer.palette().color(QPalette::Window));
}

TEST(PlainText, OutsideTextShowsAsItStands) {
  VELTO_REQUIRE_WINDOWS();
  const QString outside = QStringLiteral("<b>Tom</b> & Jerry %1");
  // Only the ampersand is doubled; the tags and the %1 pass through unchanged.
  EXPECT_EQ(widgets::escapeMnemonics(outside), QStringLiteral("<b>Tom</b> && Jerry %1"));

  QLabel label(QStringLiteral("<i>old</i>"));
  widgets::setPlainText(&label, outside);
  // The format has to be set along with the text, because a label left to detect it would take the
  // tags for markup.
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), outside);
  QLineEdit buddy;
  label.setBuddy(&buddy);
  // Called again once the buddy is there: the same string now needs its ampersand doubled, which
  // the first call rightly did not do. The helper must therefore run after setBuddy.
  widgets::setPlainText(&label, outside);
  EXPECT_EQ(label.text(), widgets::escapeMnemonics(outside)) << "a label with a buddy reads & as a mark";

  QMessageBox box;
  widgets::setPlainText(&box, outside);
  EXPECT_EQ(box.textFormat(), Qt::PlainText);
  EXPECT_EQ(box.text(), outside);

  QPushButton button;
  widgets::setPlainText(&button, outside);
  // Buttons, actions and menus read a single & as a shortcut mark, so the ampersand is doubled for
  // all three.
  EXPECT_EQ(button.text(), widgets::escapeMnemonics(outside));
  QAction action;
  widgets::setPlainText(&action, outside);
  EXPECT_EQ(action.text(), widgets::escapeMnemonics(outside));
  QMenu menu;
  widgets::setPlainText(&menu, outside);
  EXPECT_EQ(menu.title(), widgets::escapeMnemonics(outside));

  widgets::setPlainToolTip(&button, outside);
  // A tool tip has no text format to set, and Qt guesses from the content. The text is therefore
  // escaped and wrapped so that it is read as markup and shows its tags literally.
  EXPECT_TRUE(Qt::mightBeRichText(button.toolTip()));
  EXPECT_TRUE(button.toolTip().contains(QStringLiteral("&lt;b&gt;Tom&lt;/b&gt; &amp; Jerry %1")))
      << button.toolTip().toStdString();
  // No text gives an empty string and not empty markup, which would still count as a tool tip.
  EXPECT_TRUE(widgets::plainToolTip(QString()).isEmpty());
}

TEST(Artwork, PaintedAtAnyScale) {
  VELTO_REQUIRE_WINDOWS();
  Artwork& artwork = Artwork::shared();
  for (const QString& name : {QStringLiteral("DownArrow"), QStringLiteral("DownArrowSelected"), QStringLiteral("Add"),
                              QStringLiteral("Remove"), QStringLiteral("Search"), QStringLiteral("DefaultAvatar")}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(artwork.contains(name));
    const QSizeF points = artwork.size(name);
    for (qreal scale : {1.0, 2.0, 3.0}) {
      const QImage image = artwork.image(name, scale);
      // Sizes are rounded up, so a fraction of a pixel is not cut off: a width of 7.5 points at
      // scale 3 is 22.5 and gives 23 pixels.
      EXPECT_EQ(image.size(), QSize(qCeil(points.width() * scale), qCeil(points.height() * scale)));
      EXPECT_DOUBLE_EQ(image.devicePixelRatio(), scale);
      // The scan stops at the first pixel that is not fully transparent; one is enough to show
      // that something was drawn.
      bool painted = false;
      for (int y = 0; y < image.height() && !painted; ++y)
        for (int x = 0; x < image.width() && !painted; ++x) painted = qAlpha(image.pixel(x, y)) > 0;
      EXPECT_TRUE(painted);
    }
    const QPixmap icon = artwork.icon(name).pixmap(QSize(16, 16), 2.0);
    // 16 points at a ratio of 2 make 32 pixels.
    EXPECT_EQ(icon.size(), QSize(32, 32));
  }
  // An unknown name gives a null image and a null icon, so callers can test for it.
  EXPECT_TRUE(artwork.image(QStringLiteral("NoSuchImage"), 1.0).isNull());
  EXPECT_TRUE(artwork.icon(QStringLiteral("NoSuchImage")).isNull());

  // The artwork is shared, so this entry is still there for tests that run later in the process.
  artwork.add(QStringLiteral("TestDot"), QSizeF(4, 4), [](QPainter& p, const QRectF& r) { p.fillRect(r, Qt::black); });
  // The painter works in points: 4 by 4 at scale 2 makes 8 by 8 pixels, and (7, 7) is black only
  // if the fill was scaled as well.
  EXPECT_EQ(artwork.image(QStringLiteral("TestDot"), 2.0).pixelColor(7, 7), QColor(Qt::black));
}

}  // namespace
