#pragma once

#include <QWidget>

#include <optional>

#include "app/core/ContactEntry.h"

class QLabel;
class QStackedLayout;
class QTreeView;

namespace velto {

class MainWindowController;

// The Contacts view: the contact tree over the session's display list, or
// a line saying there is nothing to show. Main thread.
class ContactsView : public QWidget {
  Q_OBJECT

 public:
  ContactsView(MainWindowController& window, QWidget* parent = nullptr);

  QTreeView* tree() const { return mTree; }
  QLabel* emptyLabel() const { return mEmpty; }
  // The selected row's contact; nothing for a group or no selection.
  std::optional<ContactEntry> selectedContact() const;
  // Enables what needs the chat client.
  void setupControls();

 private:
  void updateEmptyState();

  MainWindowController& mWindow;
  QStackedLayout* mStack = nullptr;
  QTreeView* mTree = nullptr;
  QLabel* mEmpty = nullptr;
};

}  // namespace velto
