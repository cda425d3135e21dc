/*
 * Shows the session's contacts in an unindented tree, or a centred line of text when there are
 * none. A stacked layout holds both widgets and updateEmptyState picks the one to show, first from
 * the constructor and later on the display model's change signals. The tree reads through the
 * session's display proxy, so an index taken from it belongs to that proxy, and selectedContact
 * maps it back before it looks up the entry.
 */
#include "app/mainwindow/ContactsView.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTreeView>

#include "app/core/ContactDisplayProxy.h"
#include "app/core/ContactListModel.h"
#include "app/core/LoginSession.h"
#include "app/mainwindow/MainWindowController.h"

namespace velto {

ContactsView::ContactsView(MainWindowController& window, QWidget* parent) : QWidget(parent), mWindow(window) {
  setObjectName(QStringLiteral("contactsView"));
  setAccessibleName(tr("Contacts"));
  mStack = new QStackedLayout(this);
  mStack->setContentsMargins(0, 0, 0, 0);

  mTree = new QTreeView(this);
  mTree->setObjectName(QStringLiteral("contactsTableView"));
  mTree->setAccessibleName(tr("Contacts"));
  mTree->setHeaderHidden(true);
  mTree->setRootIsDecorated(false);
  mTree->setItemsExpandable(false);
  mTree->setIndentation(0);
  mTree->setUniformRowHeights(false);
  mTree->setSelectionMode(QAbstractItemView::SingleSelection);
  mTree->setModel(&mWindow.session().displayModel());
  mTree->expandAll();

  mEmpty = new QLabel(this);
  mEmpty->setObjectName(QStringLiteral("contactsEmptyLabel"));
  mEmpty->setAlignment(Qt::AlignCenter);
  mEmpty->setWordWrap(true);
  mEmpty->setTextFormat(Qt::PlainText);
  mEmpty->setText(tr("No contacts yet."));
  mEmpty->setAccessibleName(tr("No contacts yet."));
  mEmpty->setEnabled(false);

  mStack->addWidget(mTree);
  mStack->addWidget(mEmpty);

  QAbstractItemModel* model = mTree->model();
  // Both signals have the same signature, so one list can hold them.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model, signal, this, [this] { updateEmptyState(); });
  }
  connect(model, &QAbstractItemModel::modelReset, this, [this] { updateEmptyState(); });
  connect(model, &QAbstractItemModel::layoutChanged, this, [this] { updateEmptyState(); });
  updateEmptyState();
}

std::optional<ContactEntry> ContactsView::selectedContact() const {
  const QModelIndexList rows = mTree->selectionModel() ? mTree->selectionModel()->selectedRows() : QModelIndexList();
  if (rows.size() != 1) return std::nullopt;
  ContactDisplayProxy& proxy = mWindow.session().displayModel();
  const ContactEntry* entry = proxy.contactModel() ? proxy.contactModel()->contactAt(proxy.mapToSource(rows.first())) : nullptr;
  if (!entry) return std::nullopt;
  return *entry;
}

void ContactsView::setupControls() {}

void ContactsView::updateEmptyState() {
  // This counts the session's contact model, not the proxy's rows, so contacts that the proxy
  // leaves out still keep the tree in front.
  const bool empty = mWindow.session().contactModel().contactCount() == 0;
  mStack->setCurrentWidget(empty ? static_cast<QWidget*>(mEmpty) : mTree);
  // Rows cannot be expanded by hand here, so groups that arrived since the last call have to be
  // opened from code.
  if (!empty) mTree->expandAll();
}

}  // namespace velto
