/*
 * Adds owner callbacks for keys and context menus to a table view and marks the drop target during
 * a drag. A context click settles editing, focus and selection, then asks the provider for a menu,
 * stamps the clicked row on its actions and shows it. The drag handlers share mDropRow with
 * paintEvent(), which draws the mark over the finished table.
 */
#include "app/widgets/VeltoTableView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPersistentModelIndex>

namespace velto {

namespace {

constexpr const char* kClickedRowProperty = "veltoClickedRow";

// Stamps submenus too, by recursion. The persistent index follows the model: if a row is inserted
// above row 3 while the menu is open, clickedRow() returns 4, and if the row is removed it returns
// -1.
void stampRow(QMenu& menu, const QPersistentModelIndex& row) {
  for (QAction* action : menu.actions()) {
    action->setProperty(kClickedRowProperty, QVariant::fromValue(row));
    if (QMenu* sub = action->menu()) stampRow(*sub, row);
  }
}

}  // namespace

VeltoTableView::VeltoTableView(QWidget* parent) : QTableView(parent) {
  // The drop target is drawn here (paintEvent), not by the style.
  setDropIndicatorShown(false);
}

VeltoTableView::~VeltoTableView() = default;

int VeltoTableView::clickedRow(const QAction* action) {
  if (!action) return -1;
  const QVariant value = action->property(kClickedRowProperty);
  // An action that was not stamped yields an invalid variant, which fails this test.
  if (!value.canConvert<QPersistentModelIndex>()) return -1;
  const auto index = value.value<QPersistentModelIndex>();
  return index.isValid() ? index.row() : -1;
}

bool VeltoTableView::hasSelectedRow() const {
  return model() && model()->rowCount(rootIndex()) > 0 && selectionModel() && selectionModel()->hasSelection();
}

void VeltoTableView::keyPressEvent(QKeyEvent* event) {
  // Only the bare key counts: Shift-Delete, Ctrl-Return or the keypad's
  // Enter go to Qt's handling.
  const bool plain = event->modifiers() == Qt::NoModifier;
  const int key = event->key();
  // With no selected row or no handler, the key falls through to Qt's handling below.
  if (plain && (key == Qt::Key_Delete || key == Qt::Key_Backspace) && hasSelectedRow() && mDelete) {
    mDelete(*this);
    event->accept();
    return;
  }
  if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter) && hasSelectedRow() && mReturnOrEnter) {
    mReturnOrEnter(*this);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void VeltoTableView::contextMenuEvent(QContextMenuEvent* event) {
  // Accepted at once, so the event does not pass on to the parent even when no menu is shown.
  event->accept();
  const QModelIndex index = indexAt(event->pos());
  if (!index.isValid()) {
    clearSelection();
    if (mTableMenu) {
      mShown = mTableMenu;
      mTableMenu->popup(event->globalPos());
    }
    return;
  }
  if (state() == EditingState) {
    if (QWidget* editor = QApplication::focusWidget(); editor && viewport()->isAncestorOf(editor)) {
      // Closes the open editor with the hint to revert rather than submit, before focus and
      // selection change.
      closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    }
  }
  const int row = index.row();
  if (!mShouldSelectRow || mShouldSelectRow(row)) {
    setFocus(Qt::PopupFocusReason);
    // A row that is already selected leaves the selection alone, so a click inside a multiple
    // selection keeps all of it.
    if (!selectionModel()->isRowSelected(row, rootIndex())) {
      selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  if (!mMenuProvider) return;
  // The provider takes the column first, then the row; a null result means no menu.
  std::unique_ptr<QMenu> menu = mMenuProvider(index.column(), row);
  if (!menu) return;
  stampRow(*menu, QPersistentModelIndex(index));
  // From here the menu deletes itself on closing, which is why ownership is released below; mShown
  // is a QPointer and then becomes null.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  mShown = menu.release();
  mShown->popup(event->globalPos());
}

void VeltoTableView::setDropRow(int row) {
  // Drag moves arrive in quick succession; this repaints just when the target changes.
  if (row == mDropRow) return;
  mDropRow = row;
  viewport()->update();
}

void VeltoTableView::dragMoveEvent(QDragMoveEvent* event) {
  // Runs first because the base class decides whether the drop is acceptable, which the next test
  // reads.
  QTableView::dragMoveEvent(event);
  if (!event->isAccepted()) {
    setDropRow(kNoDrop);
    return;
  }
  const QModelIndex index = indexAt(event->position().toPoint());
  setDropRow(index.isValid() ? index.row() : -1);
}

void VeltoTableView::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropRow(kNoDrop);
  QTableView::dragLeaveEvent(event);
}

void VeltoTableView::dropEvent(QDropEvent* event) {
  // Cleared before the base class handles the drop, so the mark does not outlast the drag while
  // the model changes.
  setDropRow(kNoDrop);
  QTableView::dropEvent(event);
}

void VeltoTableView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (mDropRow == kNoDrop || !model()) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  // The active group keeps the mark's colour the same when the window is inactive, as it can be
  // during a drag from elsewhere.
  const QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
  QPen pen(colour, 2.0);
  if (mDropRow < 0) {
    const QRect r = viewport()->rect();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(r.x() + 1, r.y() + 1, r.width() - 3, r.height() - 2));
    return;
  }
  // The model may have lost rows since the last drag move.
  if (mDropRow >= model()->rowCount(rootIndex())) return;
  const QRectF row(0, rowViewportPosition(mDropRow), viewport()->width(), rowHeight(mDropRow));
  // Leaves room for the 2-pixel pen inside the row: a row at y = 40, 24 high and 300 wide, gives a
  // box from 41 to 63 and from 2 to 298, and its stroke reaches exactly 40 and 64.
  const QRectF box = QRectF(row.x() + 2.5, row.y() + 1.5, row.width() - 5, row.height() - 3).toAlignedRect();
  QPainterPath path;
  path.addRoundedRect(box, 4.0, 4.0);
  QColor fill = colour;
  fill.setAlphaF(0.25f);
  painter.fillPath(path, fill);
  painter.strokePath(path, pen);
}

}  // namespace velto
