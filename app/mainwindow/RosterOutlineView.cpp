/*
 * Paints the roster tree and turns pointer input into group toggles, menus and hover-card signals.
 * Painting goes in two layers: paintEvent fills the selection gradient, then the base class calls
 * drawRow, which hands the delegate the full row width. Pointer moves set the tracked row in mCell
 * and start mRest or, once mCardArmed is set, ask for the card at once; presses, wheel turns,
 * leaving and deactivation go through hideCard, which disarms it. mCollapsed is the record of
 * closed groups: toggleGroup changes and saves it, and applyExpansion puts it back on the tree
 * after a reset or an insertion.
 */
#include "app/mainwindow/RosterOutlineView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "app/core/rules/HoverCard.h"
#include "app/core/rules/RosterModel.h"
#include "app/mainwindow/RosterCell.h"
#include "app/core/services/Settings.h"

namespace velto {

RosterOutlineView::RosterOutlineView(RosterModel& model, RosterCell& cell, Settings& settings,
                                     QWidget* parent)
    : FileDropTreeView(parent), mModel(model), mCell(cell), mSettings(settings) {
  setObjectName(QStringLiteral("rosterOutline"));
  setAccessibleName(tr("Roster"));
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setItemsExpandable(true);
  // Double-clicks on groups go through toggleGroup instead, which keeps mCollapsed in step with
  // the tree.
  setExpandsOnDoubleClick(false);
  // Without tracking, moves arrive only while a button is held, and neither the hover row nor the
  // card would work.
  setMouseTracking(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setModel(&mModel);
  setItemDelegate(&mCell);
  // The saved names were folded by toggleGroup before saving, so they go into the set as they are.
  // This must come before the applyExpansion call below, which reads the set.
  const QString saved = mSettings.stringValue(kAutosaveKey);
  for (const QString& name : saved.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) mCollapsed.insert(name);
  mRest.setSingleShot(true);
  mRest.setInterval(hovercard::kRestMs);
  // The rows may have scrolled or changed during the rest, so the row is looked up again from the
  // last global position instead of being remembered from the move.
  connect(&mRest, &QTimer::timeout, this, [this] {
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(mLastPointer));
    if (!index.isValid() || mModel.isGroup(index) || !viewport()->rect().contains(viewport()->mapFromGlobal(mLastPointer)))
      return;
    mCardArmed = true;
    emit hoverCardRequested(index.data(RosterModel::ChatIdRole).toString(), mLastPointer);
  });
  // Connected after setModel, so the view's own reset handling, which drops the expansion state,
  // runs before the groups are opened again.
  connect(&mModel, &QAbstractItemModel::modelReset, this, [this] { applyExpansion(); });
  connect(&mModel, &QAbstractItemModel::rowsInserted, this, [this] { applyExpansion(); });
  connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && !mModel.isGroup(index)) emit contactActivated(index.data(RosterModel::ChatIdRole).toString());
  });
  applyExpansion();
}

// Folding makes the lookup ignore case: "Work" and "WORK" share one state.
bool RosterOutlineView::isGroupCollapsed(const QString& name) const { return mCollapsed.contains(name.toCaseFolded()); }

// Expects the groups to lead the top level: the first row that is not a group ends the loop.
void RosterOutlineView::applyExpansion() {
  for (int g = 0; g < mModel.rowCount(); ++g) {
    const QModelIndex group = mModel.index(g, 0);
    if (!mModel.isGroup(group)) break;
    setExpanded(group, !isGroupCollapsed(mModel.groupNameAt(group)));
  }
}

void RosterOutlineView::toggleGroup(const QModelIndex& index) {
  const QString key = mModel.groupNameAt(index).toCaseFolded();
  if (mCollapsed.contains(key)) mCollapsed.remove(key);
  else mCollapsed.insert(key);
  setExpanded(index, !mCollapsed.contains(key));
  // A QSet has no fixed order, so the names are sorted to make the same set always save the same
  // text: closing "Work" and then "Friends" saves "friends" and "work", one per line.
  QStringList names(mCollapsed.begin(), mCollapsed.end());
  names.sort();
  mSettings.setString(kAutosaveKey, names.join(QLatin1Char('\n')));
}

// The rectangle is in viewport coordinates, and empty too for a contact inside a closed group.
QRect RosterOutlineView::contactRect(const QString& chatId, const QString& group) const {
  return visualRect(mModel.indexOfContact(chatId, group));
}

// Derives the gradient in HSV: the top is paler and brighter than the base, the bottom stronger
// and slightly darker, each clamped to 0..1. A base with saturation 0.5 and value 0.8 gives a top
// of 0.38 and 1.0 (1.1 clamped) and a bottom of 0.62 and 0.755.
RosterOutlineView::SelectionColors RosterOutlineView::selectionColors(const QColor& baseColor, bool active) {
  const QColor base = baseColor.toRgb();
  float h, s, v, a;
  base.getHsvF(&h, &s, &v, &a);
  // A grey base reports hue -1. Any hue will do in its place, as both saturations come out as 0.
  if (h < 0) h = 0;
  const float topS = s - 0.12f > 0 ? s - 0.12f : 0.0f;
  const float topV = std::min(v + 0.3f, 1.0f);
  // A nearly grey base gets a bottom with no saturation; adding 0.12 would tint it with a hue that
  // hardly shows in the base.
  const float bottomS = s > 0.04f ? std::min(s + 0.12f, 1.0f) : 0.0f;
  const float bottomV = v - 0.045f > 0 ? v - 0.045f : 0.0f;
  SelectionColors c{base, QColor::fromHsvF(h, topS, topV, a), QColor::fromHsvF(h, bottomS, bottomV, a)};
  if (!active) {
    const auto grey = [](const QColor& col) {
      const int g = qGray(col.rgb());
      return QColor(g, g, g, col.alpha());
    };
    c = {grey(c.base), grey(c.top), grey(c.bottom)};
  }
  return c;
}

void RosterOutlineView::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before QTreeView::paintEvent opens its own on the same
    // viewport. The gradient must come first, or it would cover the row contents.
    QPainter p(viewport());
    const bool active = window()->isActiveWindow() && hasFocus();
    const SelectionColors colors = selectionColors(palette().color(QPalette::Active, QPalette::Highlight), active);
    QRect run;
    // Paints the rows gathered in run and empties it. Two selected rows of 22 pixels make a run of
    // 44: one line in the base colour, then 43 of gradient.
    const auto flush = [&] {
      if (run.isNull()) return;
      p.fillRect(QRect(run.left(), run.top(), run.width(), 1), colors.base);
      const QRect rest = run.adjusted(0, 1, 0, 0);
      QLinearGradient g(rest.topLeft(), rest.bottomLeft());
      g.setColorAt(0, colors.top);
      g.setColorAt(1, colors.bottom);
      p.fillRect(rest, g);
      run = QRect();
    };
    // Starts at the first visible row, so a run that begins above the viewport has its gradient
    // stretched over the visible rows only.
    for (QModelIndex i = indexAt(QPoint(0, 0)); i.isValid(); i = indexBelow(i)) {
      const QRect r = visualRect(i);
      if (r.top() > viewport()->height()) break;
      const QRect full(0, r.top(), viewport()->width(), r.height());
      if (selectionModel() && selectionModel()->isSelected(i)) run = run.isNull() ? full : run.united(full);
      else flush();
    }
    // A run that reaches the last row has no unselected row after it to flush it.
    flush();
  }
  QTreeView::paintEvent(event);
}

// Replaces the base drawing, so no branch or row background is painted over the gradient. The
// rectangle is widened to the viewport, and the selected and open states are set here because the
// delegate reads its state from the option.
void RosterOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  opt.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
  opt.widget = this;
  if (selectionModel() && selectionModel()->isSelected(index)) opt.state |= QStyle::State_Selected;
  else opt.state &= ~QStyle::State_Selected;
  if (mModel.isGroup(index) && isExpanded(index)) opt.state |= QStyle::State_Open;
  itemDelegate()->paint(painter, opt, index);
}

// Tests against the same full-width rectangle that drawRow paints in, so the clickable area
// matches the drawn button. Groups and offline contacts have none.
bool RosterOutlineView::onMenuButton(const QModelIndex& index, const QPoint& pos) const {
  if (!index.isValid() || mModel.isGroup(index)) return false;
  if (static_cast<ContactPresence>(index.data(RosterModel::PresenceRole).toInt()) == ContactPresence::Offline) return false;
  const QRect r = visualRect(index);
  return RosterCell::menuButtonRect(QRectF(0, r.top(), viewport()->width(), r.height())).contains(pos);
}

void RosterOutlineView::popUpMenu(const QString& chatId, const QPoint& globalPos, bool fromButton) {
  if (!mMenuFactory) return;
  QMenu* menu = mMenuFactory(chatId);
  if (!menu) return;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  mOpenMenu = menu;
  // popup() returns at once, so the button's pressed look has to be undone when the menu hides,
  // not after the call. mOpenMenu is a QPointer and clears itself once the closed menu is deleted.
  connect(menu, &QMenu::aboutToHide, this, [this, fromButton] {
    if (fromButton) {
      mCell.setMenuButtonDown(false);
      mCell.clearTracked();
    }
    viewport()->update();
  });
  menu->popup(globalPos);
}

void RosterOutlineView::mousePressEvent(QMouseEvent* event) {
  hideCard();
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (event->button() == Qt::LeftButton && onMenuButton(index, pos)) {
    // The button opens the menu without selecting the row.
    const QString chatId = index.data(RosterModel::ChatIdRole).toString();
    mCell.setTracked(chatId, index.data(RosterModel::GroupNameRole).toString(), true);
    mCell.setMenuButtonDown(true);
    viewport()->update();
    const QRect r = visualRect(index);
    // The menu opens 10 pixels in from the right edge and 10 below the row's middle: in a viewport
    // 200 wide, a 22-pixel row at y 44 gives (190, 64).
    popUpMenu(chatId, viewport()->mapToGlobal(QPoint(viewport()->width() - 10, r.center().y() + 10)), true);
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton && mModel.isGroup(index)) {
    mPressedGroup = index;  // groups open and close on the release, never select on a click
    event->accept();
    return;
  }
  mPressedGroup = QPersistentModelIndex();
  QTreeView::mousePressEvent(event);
}

void RosterOutlineView::mouseReleaseEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  // Toggles only when the button comes up on the group it went down on; dragging off cancels. The
  // persistent index follows the group if rows move meanwhile and turns invalid if the model
  // resets.
  if (mPressedGroup.isValid() && index == QModelIndex(mPressedGroup)) {
    mPressedGroup = QPersistentModelIndex();
    toggleGroup(index);
    event->accept();
    return;
  }
  mPressedGroup = QPersistentModelIndex();
  QTreeView::mouseReleaseEvent(event);
}

// Qt sends this in place of the second press. The first release has toggled the group already, so
// a double-click toggles twice and leaves it as it was; the release that follows finds no pressed
// group.
void RosterOutlineView::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (mModel.isGroup(index)) {
    toggleGroup(index);
    event->accept();
    return;
  }
  QTreeView::mouseDoubleClickEvent(event);
}

void RosterOutlineView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  mLastPointer = event->globalPosition().toPoint();
  const bool contact = index.isValid() && !mModel.isGroup(index) && viewport()->rect().contains(pos);
  if (contact) {
    const QString chatId = index.data(RosterModel::ChatIdRole).toString();
    mCell.setTracked(chatId, index.data(RosterModel::GroupNameRole).toString(), onMenuButton(index, pos));
    // Each start() restarts the countdown, so the timer fires only once the pointer has stayed
    // still for the whole interval.
    if (mCardArmed) emit hoverCardRequested(chatId, mLastPointer);
    else mRest.start();
  } else {
    mCell.clearTracked();
    mRest.stop();
    emit hoverCardHidden();  // stays armed: the next contact shows at once
  }
  viewport()->update();
  // Comes after the request above, so that no card stays up or armed during a drag.
  if (event->buttons() != Qt::NoButton) hideCard();
  QTreeView::mouseMoveEvent(event);
}

// Unlike moving onto a group or empty space, this disarms the card: the pointer must rest again
// before the next one shows.
void RosterOutlineView::hideCard() {
  mRest.stop();
  mCardArmed = false;
  emit hoverCardHidden();
}

void RosterOutlineView::leaveEvent(QEvent* event) {
  // An open menu takes the pointer away from the view; its row stays tracked so that the button
  // remains drawn.
  if (!mOpenMenu) mCell.clearTracked();
  hideCard();
  viewport()->update();
  QTreeView::leaveEvent(event);
}

void RosterOutlineView::wheelEvent(QWheelEvent* event) {
  hideCard();
  QTreeView::wheelEvent(event);
}

bool RosterOutlineView::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide) hideCard();
  // The selection colours depend on whether the window is active, so both changes need a repaint.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) viewport()->update();
  return QTreeView::event(event);
}

void RosterOutlineView::contextMenuEvent(QContextMenuEvent* event) {
  hideCard();
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid() || mModel.isGroup(index)) {
    clearSelection();
    event->accept();
    return;
  }
  // A row already selected keeps the whole selection; another row replaces it. The menu itself is
  // built for the one contact under the pointer.
  if (!selectionModel()->isSelected(index)) setCurrentIndex(index);
  popUpMenu(index.data(RosterModel::ChatIdRole).toString(), event->globalPos(), false);
  event->accept();
}

}  // namespace velto
