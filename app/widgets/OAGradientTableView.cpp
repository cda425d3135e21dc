/*
 * Paints the selection as blocks beneath the cells of a table. paintEvent turns the selection into
 * runs of rows, fills each run, and then lets QTableView draw the cells on top. The blocks stay
 * visible because initViewItemOption makes the highlight brush transparent and VeltoTextCell
 * clears the selected state. All of them test mDisableGradient, so they switch together. Focus and
 * activation handlers repaint because the colours depend on drawsFocused().
 */
#include "app/widgets/OAGradientTableView.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace velto {

namespace {

// The weights add up to 1, so a grey comes back unchanged and white stays white; alpha is kept.
QColor toGrey(const QColor& c) {
  const float grey = 0.299f * c.redF() + 0.587f * c.greenF() + 0.114f * c.blueF();
  return QColor::fromRgbF(grey, grey, grey, c.alphaF());
}

}  // namespace

// Shifts saturation and value in HSV and keeps the hue. A selection with s 0.5 and v 0.6 gives a
// top of 0.38 and 0.9 and a bottom of 0.62 and 0.555.
GradientSelectionColours gradientSelectionColours(const QColor& selection, bool focused) {
  const QColor base = selection.toRgb();
  float h = 0;
  float s = 0;
  float v = 0;
  float a = 0;
  base.getHsvF(&h, &s, &v, &a);
  if (h < 0) h = 0;  // achromatic
  const QColor top = QColor::fromHsvF(h, std::max(s - 0.12f, 0.0f), std::min(v + 0.3f, 1.0f), a);
  // A grey has no hue of its own and was given 0, which is red; adding saturation here would tint
  // the bottom of its gradient.
  const float bottomS = s <= 0.04f ? 0.0f : std::min(s + 0.12f, 1.0f);
  const QColor bottom = QColor::fromHsvF(h, bottomS, std::max(v - 0.045f, 0.0f), a);
  if (focused) return {base, top.toRgb(), bottom.toRgb()};
  return {toGrey(base), toGrey(top), toGrey(bottom)};
}

std::vector<std::pair<int, int>> rowRuns(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  // A repeated row would not equal the run's end plus one and would start a second run. Rows 5, 2,
  // 3, 3 become 2, 3, 5 and give (2, 3) and (5, 5).
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<std::pair<int, int>> runs;
  for (int row : rows) {
    if (!runs.empty() && runs.back().second + 1 == row) {
      runs.back().second = row;
    } else {
      runs.emplace_back(row, row);
    }
  }
  return runs;
}

OAGradientTableView::OAGradientTableView(QWidget* parent) : QTableView(parent) {
  // The view does not take ownership of a delegate; passing the table as its parent is what gets
  // it deleted.
  setItemDelegate(new VeltoTextCell(this));
  setSelectionBehavior(SelectRows);
  setShowGrid(false);
}

void OAGradientTableView::setShowGradientSelection(bool show) {
  mDisableGradient = !show;
  viewport()->update();
}

std::vector<std::pair<int, int>> OAGradientTableView::selectedRowRuns() const {
  std::vector<int> rows;
  if (!selectionModel()) return {};
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    // Row numbers count within one parent, so rows selected under another parent would mark the
    // wrong ones here.
    if (range.parent() != rootIndex()) continue;
    for (int row = range.top(); row <= range.bottom(); ++row) {
      // A hidden row splits its run: rows 2 to 4 selected with 3 hidden give two blocks, each with
      // its own line and gradient.
      if (!isRowHidden(row)) rows.push_back(row);
    }
  }
  return rowRuns(std::move(rows));
}

bool OAGradientTableView::drawsFocused() const { return hasFocus() && window()->isActiveWindow(); }

void OAGradientTableView::paintEvent(QPaintEvent* event) {
  if (!mDisableGradient && model()) {
    QPainter painter(viewport());
    const auto colours = gradientSelectionColours(palette().color(QPalette::Active, QPalette::Highlight), drawsFocused());
    for (const auto& [first, last] : selectedRowRuns()) {
      const int y = rowViewportPosition(first);
      // Positions are in viewport coordinates, scrolling included. Unscrolled rows of 20 pixels, 2
      // to 4, give y 40 and bottom 100.
      const int bottom = rowViewportPosition(last) + rowHeight(last);
      const QRect block(0, y, viewport()->width(), bottom - y);
      if (!block.intersects(event->rect())) continue;
      painter.fillRect(QRect(block.x(), block.y(), block.width(), 1), colours.line);
      const QRect rest = block.adjusted(0, 1, 0, 0);
      // The gradient spans the whole block, not just the exposed part, so a partial repaint
      // matches the pixels already there.
      QLinearGradient gradient(0, rest.top(), 0, rest.top() + rest.height());
      gradient.setColorAt(0, colours.top);
      gradient.setColorAt(1, colours.bottom);
      painter.fillRect(rest, gradient);
    }
  }
  // Runs last so that the text lies over the blocks, and after the painter above has gone out of
  // scope, since the base class opens its own on the viewport.
  QTableView::paintEvent(event);
}

void OAGradientTableView::initViewItemOption(QStyleOptionViewItem* option) const {
  QTableView::initViewItemOption(option);
  // The style fills a selected row with the highlight before the cell draws:
  // with the gradient on that fill would cover it.
  if (!mDisableGradient) {
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      option->palette.setBrush(group, QPalette::Highlight, Qt::transparent);
    }
  }
}

void OAGradientTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  // A block's gradient spans several rows: a change repaints them all.
  if (!mDisableGradient) viewport()->update();
}

void OAGradientTableView::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  viewport()->update();
}

void OAGradientTableView::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void OAGradientTableView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) viewport()->update();
}

VeltoTextCell::VeltoTextCell(OAGradientTableView* table) : QStyledItemDelegate(table), mTable(table) {}

void VeltoTextCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  if (!mTable->showsGradientSelection() || !(option->state & QStyle::State_Selected)) return;
  // Without this flag the style draws the cell as unselected and takes the ordinary text colour,
  // so the highlighted-text colour is copied there. It must follow the base call, which puts the
  // model's foreground colour into the palette.
  option->state &= ~QStyle::State_Selected;
  const QColor text = option->palette.color(QPalette::Active, QPalette::HighlightedText);
  option->palette.setColor(QPalette::Text, text);
  option->palette.setColor(QPalette::WindowText, text);
}

}  // namespace velto
