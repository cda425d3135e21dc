#pragma once

#include <QColor>
#include <QStyledItemDelegate>
#include <QTableView>

#include <utility>
#include <vector>

namespace velto {

// The three colours of a selection block: the one-pixel line at its top and
// the gradient's top and bottom, made from the system's selection colour;
// grey when the table is not the focused view of the active window.
struct GradientSelectionColours {
  QColor line;
  QColor top;
  QColor bottom;
};
GradientSelectionColours gradientSelectionColours(const QColor& selection, bool focused);

// Runs of consecutive rows among `rows` (any order), as (first, last) pairs
// in ascending order.
std::vector<std::pair<int, int>> rowRuns(std::vector<int> rows);

// A table that draws each run of selected rows as one block: a line at its
// top and a vertical gradient below, in shades of the selection colour. Its
// cells (VeltoTextCell) draw no highlight of their own and light text on
// selected rows. With the gradient turned off it is Qt's table. Main thread.
class OAGradientTableView : public QTableView {
  Q_OBJECT

 public:
  explicit OAGradientTableView(QWidget* parent = nullptr);

  void setShowGradientSelection(bool show);
  bool showsGradientSelection() const { return !mDisableGradient; }

  std::vector<std::pair<int, int>> selectedRowRuns() const;
  bool drawsFocused() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool mDisableGradient = false;
};

// The text cell of a gradient table: no highlight of its own while the
// table draws the gradient, and its text in the highlighted-text colour on a
// selected row, whatever colour the model gives it.
class VeltoTextCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit VeltoTextCell(OAGradientTableView* table);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  OAGradientTableView* mTable;
};

}  // namespace velto
