/*
 * Keeps a menu, its selected action and the button's icon and size in step. A choice in the menu
 * comes back through QMenu::triggered to setSelectedItem, which moves the check mark and may
 * change the icon. Mouse and key presses either pop the menu up, trigger the selected action or
 * fall through to QToolButton. The menu and the action are held in QPointers, so they read as null
 * once deleted elsewhere.
 */
#include "app/widgets/PopUpImage.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace velto {

namespace {

int sideFor(int controlSize) {
  switch (controlSize) {
    case PopUpImage::Small:
      return 24;
    case PopUpImage::Mini:
      return 16;
    // Regular and any unknown number end up here, so a bad size gives the 32 icon.
    default:
      return 32;
  }
}

}  // namespace

PopUpImage::PopUpImage(const QIcon& icon, bool withArrow, QWidget* parent)
    : QToolButton(parent), mIcon(icon), mArrow(withArrow) {
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  // Comes last because it fixes the button's size from mArrow as well: 41 by 32 with the arrow, 32
  // by 32 without.
  setControlSize(Regular);
}

PopUpImage::~PopUpImage() = default;

int PopUpImage::arrowWidth() { return 9; }

QSize PopUpImage::toolbarItemSize(int controlSize) {
  switch (controlSize) {
    case Small:
      return {36, 24};
    case Mini:
      return {28, 16};
    default:
      return {44, 32};
  }
}

QAction* PopUpImage::addItem(const QString& title, const QIcon& image, const QVariant& representedObject) {
  if (!mMenu) setPopUpMenu(new QMenu(this));
  QAction* item = mMenu->addAction(image, title);
  item->setData(representedObject);
  // Also selects the new item when the earlier selected action has been deleted, since mSelected
  // is then null.
  if (!mSelected) setSelectedItem(item);
  return item;
}

void PopUpImage::addSeparator() {
  if (!mMenu) setPopUpMenu(new QMenu(this));
  mMenu->addSeparator();
}

void PopUpImage::setPopUpMenu(QMenu* menu) {
  // Must run before the old menu is deleted, while its selected item can still be unchecked.
  setSelectedItem(nullptr);
  if (mMenu) {
    // Needed even when the same menu is set again, or its triggered signal would be connected
    // twice.
    disconnect(mMenu, nullptr, this, nullptr);
    if (mMenu != menu) delete mMenu.data();
  }
  mMenu = menu;
  if (!mMenu) return;
  // The window flags are passed on because setParent without them clears them, and the menu would
  // become an ordinary child widget instead of a pop-up.
  if (mMenu->parent() != this) mMenu->setParent(this, mMenu->windowFlags());
  connect(mMenu, &QMenu::triggered, this, [this](QAction* item) {
    if (item != mSelected) setSelectedItem(item);
  });
  for (QAction* item : mMenu->actions()) {
    if (!item->isSeparator()) {
      setSelectedItem(item);
      break;
    }
  }
}

void PopUpImage::setSelectedItem(QAction* item) {
  // The old mark goes first, so selecting the same item again ends with it checked if marks are
  // shown and unchecked if not.
  if (mSelected && mSelected->isCheckable()) mSelected->setChecked(false);
  mSelected = item;
  if (!item) return;
  if (mShowsSelectedItem) {
    item->setCheckable(true);
    item->setChecked(true);
  }
  // An item without an icon leaves the button's present picture in place.
  if (mDisplaysIconOfSelectedItem && !item->icon().isNull()) setButtonIcon(item->icon());
}

void PopUpImage::setShowsSelectedItem(bool shows) {
  mShowsSelectedItem = shows;
  // Selecting the current item again applies the new setting to its check mark at once.
  setSelectedItem(mSelected);
}

QString PopUpImage::titleOfSelectedItem() const { return mSelected ? mSelected->text() : QString(); }

int PopUpImage::indexOfSelectedItem() const {
  if (!mMenu || !mSelected) return -1;
  // Separators count, as they are actions too: in a menu of item, separator, item, the last has
  // index 2.
  return static_cast<int>(mMenu->actions().indexOf(mSelected.data()));
}

void PopUpImage::setButtonIcon(const QIcon& icon) {
  mIcon = icon;
  update();
}

void PopUpImage::setHasArrow(bool arrow) {
  mArrow = arrow;
  resizeToFit();
}

void PopUpImage::setCanGetKeyboardFocus(bool can) { setFocusPolicy(can ? Qt::StrongFocus : Qt::NoFocus); }

void PopUpImage::setControlSize(int size) {
  mIconSide = sideFor(size);
  setIconSize(QSize(mIconSide, mIconSide));
  resizeToFit();
}

QSize PopUpImage::sizeHint() const { return QSize(mIconSide + (mArrow ? arrowWidth() : 0), mIconSide); }

void PopUpImage::resizeToFit() {
  // The size is fixed, so every change to mIconSide or mArrow has to come through here to show.
  setFixedSize(sizeHint());
  update();
}

QPoint PopUpImage::menuPosition() const { return mapToGlobal(QPoint(-1, height() + 2)); }

bool PopUpImage::inIconPart(const QPoint& pos) const { return pos.x() < mIconSide; }

void PopUpImage::popUp() {
  // popup() returns at once; the choice arrives later through the triggered signal.
  if (mMenu) mMenu->popup(menuPosition());
}

// False means nothing was triggered, and the caller then passes the event on to QToolButton.
bool PopUpImage::performSelected() {
  if (!mSelected || !mSelected->isEnabled()) return false;
  mSelected->trigger();
  return true;
}

void PopUpImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QToolButton::mousePressEvent(event);
    return;
  }
  const bool onIcon = inIconPart(event->position().toPoint());
  if (!mShowsMenuWhenIconClicked && onIcon) {
    if (mDisplaysIconOfSelectedItem && performSelected()) {
      event->accept();
      return;
    }
  } else if (mMenu) {
    popUp();
    event->accept();
    return;
  }
  QToolButton::mousePressEvent(event);
}

void PopUpImage::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  const bool space = key == Qt::Key_Space;
  // Up and Down still open the menu when icon clicks do not; only Space follows that setting.
  if (!mMenu || (!mShowsMenuWhenIconClicked && space)) {
    if (space && mDisplaysIconOfSelectedItem && performSelected()) {
      event->accept();
      return;
    }
  } else if (space || key == Qt::Key_Up || key == Qt::Key_Down) {
    popUp();
    event->accept();
    return;
  }
  QToolButton::keyPressEvent(event);
}

void PopUpImage::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  mIcon.paint(&painter, QRect(0, 0, mIconSide, mIconSide), Qt::AlignCenter, mode);
  if (mArrow) {
    // A small triangle pointing down, drawn at the device's resolution.
    const qreal w = arrowWidth() - 2;
    const qreal x = mIconSide + 1;
    const qreal y = height() / 2.0 + 1;
    QPainterPath arrow;
    arrow.moveTo(x, y - w / 4);
    arrow.lineTo(x + w, y - w / 4);
    arrow.lineTo(x + w / 2, y + w / 4);
    arrow.closeSubpath();
    painter.fillPath(arrow, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  }
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

}  // namespace velto
