#pragma once

#include <QTreeView>

namespace velto {

// A contact tree that takes files dropped from outside as a copy, never a
// move: on a move the file manager may delete the file it handed over (a
// file manager proposes a move with Shift held, or as its default). A drag
// that allows no copy keeps its action, and the model refuses it. The
// contact list and the roster share it. Main thread.
class FileDropTreeView : public QTreeView {
  Q_OBJECT

 public:
  using QTreeView::QTreeView;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace velto
