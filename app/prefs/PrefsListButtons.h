#pragma once

#include <QString>

#include <functional>

class QAbstractItemView;
class QBoxLayout;
class QObject;
class QPushButton;
class QWidget;

namespace velto {

// Add…, Edit… and Remove in a row under a pane's list; Edit and Remove are
// enabled while a row of `table` is selected.
struct PrefsListButtons {
  QPushButton* add = nullptr;
  QPushButton* edit = nullptr;
  QPushButton* remove = nullptr;

  struct Names {
    QString add, edit, remove;  // accessible names
  };
  // The row added to `layout`; the buttons' clicks call `onAdd`, `onEdit` and
  // `onRemove` while `context` lives.
  static PrefsListButtons make(QWidget* view, QBoxLayout* layout, QAbstractItemView* table, QObject* context,
                              const Names& names, std::function<void()> onAdd, std::function<void()> onEdit,
                              std::function<void()> onRemove);
};

}  // namespace velto
