#pragma once

#include <QMenu>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <memory>

namespace velto {

// The table of the application's list windows. Beside Qt's table it hands
// the Delete (or Backspace) key and the Return key to its owner's handlers,
// builds a context menu for the clicked row from its owner's menu provider,
// and draws a drop target as a translucent rounded box. A handler that is
// not set means the key goes to Qt's own handling. Main thread only.
//
// A context-menu click selects the clicked row first, unless the
// row-selection check refuses it; the menu is built for the clicked row
// either way, and each of its actions carries that row (clickedRow), so an
// action acts on the row the menu was opened for, never on a selection the
// click did not change.
class VeltoTableView : public QTableView {
  Q_OBJECT

 public:
  using KeyHandler = std::function<void(VeltoTableView& table)>;
  using RowCheck = std::function<bool(int row)>;
  using MenuProvider = std::function<std::unique_ptr<QMenu>(int column, int row)>;

  explicit VeltoTableView(QWidget* parent = nullptr);
  ~VeltoTableView() override;

  void setDeleteHandler(KeyHandler handler) { mDelete = std::move(handler); }
  void setReturnOrEnterHandler(KeyHandler handler) { mReturnOrEnter = std::move(handler); }
  // Asked before a context-menu click selects a row.
  void setShouldSelectRow(RowCheck check) { mShouldSelectRow = std::move(check); }
  void setContextMenuProvider(MenuProvider provider) { mMenuProvider = std::move(provider); }
  // Shown for a context-menu click beside the rows; not owned.
  void setTableMenu(QMenu* menu) { mTableMenu = menu; }

  // The row a context menu's action was built for, or -1 (not from a row's
  // menu, or the row is gone since).
  static int clickedRow(const QAction* action);

  // The menu on screen from the last context-menu click, if still open.
  QMenu* shownMenu() const { return mShown; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool hasSelectedRow() const;
  void setDropRow(int row);

  KeyHandler mDelete;
  KeyHandler mReturnOrEnter;
  RowCheck mShouldSelectRow;
  MenuProvider mMenuProvider;
  QPointer<QMenu> mTableMenu;
  QPointer<QMenu> mShown;
  static constexpr int kNoDrop = -2;
  int mDropRow = kNoDrop;  // -1: the whole table
};

}  // namespace velto
