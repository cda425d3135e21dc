/*
 * Builds the button row under a list and ties Edit and Remove to the list's selection. The
 * returned struct holds plain pointers, as the buttons belong to `view` as its children.
 */
#include "app/prefs/PrefsListButtons.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QPushButton>

namespace velto {

PrefsListButtons PrefsListButtons::make(QWidget* view, QBoxLayout* layout, QAbstractItemView* table, QObject* context,
                                       const Names& names, std::function<void()> onAdd,
                                       std::function<void()> onEdit, std::function<void()> onRemove) {
  PrefsListButtons b;
  auto* buttons = new QHBoxLayout;
  b.add = new QPushButton(QCoreApplication::translate("PrefsListButtons", "Add…"), view);
  b.edit = new QPushButton(QCoreApplication::translate("PrefsListButtons", "Edit…"), view);
  b.remove = new QPushButton(QCoreApplication::translate("PrefsListButtons", "Remove"), view);
  b.add->setAccessibleName(names.add);
  b.edit->setAccessibleName(names.edit);
  b.remove->setAccessibleName(names.remove);
  buttons->addWidget(b.add);
  buttons->addWidget(b.edit);
  buttons->addWidget(b.remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  QObject::connect(b.add, &QPushButton::clicked, context, [onAdd = std::move(onAdd)] { onAdd(); });
  QObject::connect(b.edit, &QPushButton::clicked, context, [onEdit = std::move(onEdit)] { onEdit(); });
  QObject::connect(b.remove, &QPushButton::clicked, context, [onRemove = std::move(onRemove)] { onRemove(); });
  b.edit->setEnabled(false);
  b.remove->setEnabled(false);
  // Plain pointers are captured below because `b` is a local that is returned by value, so a
  // reference to it would dangle.
  QPushButton* edit = b.edit;
  QPushButton* remove = b.remove;
  // This connects to the selection model the table has now, so the table needs its model before
  // make() is called: a later setModel() brings a new selection model whose changes would not
  // reach this lambda.
  QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, context, [table, edit, remove] {
    const bool selected = table->selectionModel()->hasSelection();
    edit->setEnabled(selected);
    remove->setEnabled(selected);
  });
  return b;
}

}  // namespace velto
