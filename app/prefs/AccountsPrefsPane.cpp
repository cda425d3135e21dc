/*
 * Shows the saved accounts in a table and keeps three places in step: the list in mAccounts, the
 * stored settings and the keychain's passwords. Row n of the table is mAccounts[n], so a change to
 * the list is followed by reloadTable(); across sorting and keychain answers an entry is known by
 * its uuid. Adding and editing share one sheet, whose accepted signal runs acceptChanges();
 * deleting asks first and goes on in deleteConfirmed(). In both, mAccounts is changed before the
 * keychain is, because the in-use tests read the new list to tell whether another entry still
 * needs an item.
 */
#include "app/prefs/AccountsPrefsPane.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

#include "app/account/AccountKeychain.h"
#include "app/core/services/Settings.h"
#include "app/prefs/AccountEditSheet.h"
#include "app/prefs/PrefsListButtons.h"
#include "app/widgets/UniqueString.h"
#include "app/widgets/VeltoTableView.h"

namespace velto {

AccountsPrefsPane::AccountsPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("AccountsPrefsPane"), parent) {}

void AccountsPrefsPane::buildView(QWidget* view) {
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* title = new QLabel(tr("Saved accounts:"), view);
  layout->addWidget(title);
  // One column: an item shows the description and carries the entry's uuid under Qt::UserRole.
  mModel = new QStandardItemModel(0, 1, view);
  mTable = new VeltoTableView(view);
  mTable->setModel(mModel);
  mTable->setAccessibleName(tr("Saved accounts"));
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->horizontalHeader()->hide();
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->verticalHeader()->hide();
  mTable->setShowGrid(false);
  mTable->setMinimumSize(360, 180);
  title->setBuddy(mTable);
  layout->addWidget(mTable);
  mTable->setDeleteHandler([this](VeltoTableView&) { deleteSelection(); });
  mTable->setReturnOrEnterHandler([this](VeltoTableView&) { editAccount(); });
  connect(mTable, &QAbstractItemView::doubleClicked, this, [this] { editAccount(); });
  mTable->setContextMenuProvider([this](int, int row) -> std::unique_ptr<QMenu> {
    auto menu = std::make_unique<QMenu>();
    QAction* edit = menu->addAction(tr("Edit…"), this, [this] { editAccount(); });
    QAction* remove = menu->addAction(tr("Delete"), this, [this] { deleteSelection(); });
    // A click below the last row gives a negative row, for which both actions are greyed out.
    edit->setEnabled(row >= 0);
    remove->setEnabled(row >= 0);
    return menu;
  });

  const PrefsListButtons buttons = PrefsListButtons::make(
      view, layout, mTable, this, {tr("Add account"), tr("Edit account"), tr("Remove account")}, [this] { addAccount(); },
      [this] { editAccount(); }, [this] { deleteSelection(); });
  mAdd = buttons.add;
  mEdit = buttons.edit;
  mRemove = buttons.remove;

  // One sheet serves every add and edit, so both clear its fields before opening it.
  mSheet = new AccountEditSheet(view);
  // Runs inside the sheet's done(), before the passwords are emptied; a queued connection here
  // would read blank ones.
  connect(mSheet, &QDialog::accepted, this, [this] { acceptChanges(); });
  reload();
}

// Replaces mAccounts with the stored list, without the entries that have no name or no
// description. It writes back only when a uuid had to be made, and does so without emitting
// accountsChanged, so a listener that answers the signal with a reload does not set off another
// one.
void AccountsPrefsPane::reload() {
  Settings& settings = *context().settings;
  mAccounts.clear();
  bool gaveUuid = false;
  for (SavedAccount account : loadSavedAccounts(settings)) {
    if (account.name.isEmpty() || account.description.isEmpty()) continue;
    if (account.uuid.isEmpty()) {
      account.uuid = widgets::uniqueString();
      gaveUuid = true;
    }
    mAccounts.push_back(std::move(account));
  }
  // Sorted by description without regard to case, so "beta" comes after "Alpha"; equal ones keep
  // their stored order. acceptChanges() sorts by the same rule, so a later reload does not move
  // the rows.
  std::stable_sort(mAccounts.begin(), mAccounts.end(), [](const SavedAccount& a, const SavedAccount& b) {
    return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
  });
  // An entry keeps its uuid from now on, whoever reads the list next.
  if (gaveUuid) storeSavedAccounts(settings, mAccounts);
  reloadTable();
}

// Rebuilds every row from mAccounts in list order, which keeps row numbers usable as indexes into
// it. The selection is lost on the way; a caller that wants it back uses selectUuid(). Does
// nothing before the view is built.
void AccountsPrefsPane::reloadTable() {
  if (!mModel) return;
  mModel->setRowCount(0);
  for (const SavedAccount& account : mAccounts) {
    auto* item = new QStandardItem(account.description.isEmpty() ? QStringLiteral("???") : account.description);
    item->setData(account.uuid, Qt::UserRole);
    item->setToolTip(account.name);
    mModel->appendRow(item);
  }
  mTable->clearSelection();
}

// Without a view there is nothing to refresh: buildView() ends with a reload and reads the list as
// it is then.
void AccountsPrefsPane::accountsChangedElsewhere() {
  if (!view()) return;
  reload();
}

// The row an edit or a delete question is about, or -1. With several rows selected the current one
// wins: rows 2 and 4 selected with 4 current give 4. The current row may itself be unselected,
// hence the test, and then the first index of the selection is taken.
int AccountsPrefsPane::selectedRow() const {
  if (!mTable) return -1;
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  const QModelIndex current = mTable->currentIndex();
  if (current.isValid() && mTable->selectionModel()->isRowSelected(current.row(), QModelIndex())) return current.row();
  return rows.first().row();
}

// Finds the row by uuid because sorting may have moved the entry. It also becomes the current row,
// which selectedRow() prefers. An unknown uuid leaves the selection as it is.
void AccountsPrefsPane::selectUuid(const QString& uuid) {
  for (int row = 0; row < mModel->rowCount(); ++row) {
    if (mModel->item(row)->data(Qt::UserRole).toString() != uuid) continue;
    mTable->selectRow(row);
    mTable->setCurrentIndex(mModel->index(row, 0));
    return;
  }
}

void AccountsPrefsPane::addAccount() {
  paneView();
  mSheet->clearFields();
  mAdding = true;
  // With no uuid being edited, a keychain answer still under way for an earlier edit matches
  // nothing and is dropped.
  mEditingUuid.clear();
  mEditingOriginal = SavedAccount();
  mSheet->open();
  mSheet->descriptionField()->setFocus();
}

void AccountsPrefsPane::editAccount() {
  paneView();
  const int row = selectedRow();
  if (row < 0 || row >= int(mAccounts.size())) {
    QApplication::beep();
    return;
  }
  const SavedAccount& account = mAccounts[row];
  mSheet->clearFields();
  mAdding = false;
  mEditingUuid = account.uuid;
  // A copy of the entry as it was, since acceptChanges() needs the old name and server to find the
  // old keychain items after the list has changed.
  mEditingOriginal = account;
  mSheet->descriptionField()->setText(account.description);
  mSheet->nameField()->setText(account.name);
  // Ticking the box also enables the three secondary fields, through the sheet's toggled handler.
  mSheet->secondaryButton()->setChecked(account.secondaryAccountEnabled);
  mSheet->secondaryServerField()->setText(account.secondaryServer);
  mSheet->secondaryNameField()->setText(account.secondaryName);
  mSheet->open();
  mSheet->descriptionField()->setFocus();

  // The passwords come from the keychain's worker; what the user typed
  // meanwhile wins, and an answer for another entry is dropped.
  if (!context().keychain) return;
  // Copied, as the callbacks outlive this call and `account` refers into mAccounts, which a reload
  // replaces.
  const QString uuid = account.uuid;
  auto fill = [this, uuid](QLineEdit* field) {
    return [this, uuid, field](const KeychainRead& read) {
      if (!mSheet || !mSheet->isVisible() || mEditingUuid != uuid) return;
      // isModified() covers a field typed into and emptied again: it is blank, but the user's
      // choice stands. setText() resets that flag, so a freshly cleared field can be filled.
      if (read.status == KeychainStatus::ok && field->text().isEmpty() && !field->isModified()) {
        field->setText(read.password);
      }
    };
  };
  int pending = 0;
  // Counts the reads under way through a shared pointer, since each callback holds its own copy of
  // the lambda. With a login and a secondary read the count goes to 2, the first answer makes it
  // 1, the second 0, and only then is the indicator hidden. The uuid test keeps answers for one
  // entry from hiding the indicator of another.
  auto finished = [this, uuid, pendingReads = std::make_shared<int>(0)](bool start) mutable {
    if (start) {
      ++*pendingReads;
    } else if (--*pendingReads == 0 && mSheet && mEditingUuid == uuid) {
      mSheet->setBusy(false);
    }
  };
  if (!account.name.isEmpty()) {
    ++pending;
    finished(true);
    context().keychain->read(AccountKeychain::loginItem(context().processName, account.name), mSheet,
                             [fill, finished, field = mSheet->passwordField()](const KeychainRead& read) mutable {
                               fill(field)(read);
                               finished(false);
                             });
  }
  if (!account.secondaryServer.isEmpty() && !account.secondaryName.isEmpty()) {
    ++pending;
    finished(true);
    context().keychain->read(AccountKeychain::secondaryItem(account.secondaryServer, account.secondaryName), mSheet,
                             [fill, finished, field = mSheet->secondaryPasswordField()](const KeychainRead& read) mutable {
                               fill(field)(read);
                               finished(false);
                             });
  }
  mSheet->setBusy(pending > 0);
}

// Takes the sheet's fields into the list, stores it, then brings the keychain in line. The order
// matters: the keep functions count the uses of a name in mAccounts and so need the new entry in
// it.
void AccountsPrefsPane::acceptChanges() {
  mSheet->setBusy(true);
  SavedAccount entry;
  entry.description = mSheet->descriptionField()->text();
  // Name and server are trimmed because they also name the keychain items, where a stray space
  // would make a different item; the description is kept as typed.
  entry.name = mSheet->nameField()->text().trimmed();
  entry.secondaryAccountEnabled = mSheet->secondaryButton()->isChecked();
  entry.secondaryServer = mSheet->secondaryServerField()->text().trimmed();
  entry.secondaryName = mSheet->secondaryNameField()->text().trimmed();
  entry.uuid = mAdding ? widgets::uniqueString() : mEditingUuid;
  const QString password = mSheet->passwordField()->text();
  const QString secondaryPassword = mSheet->secondaryPasswordField()->text();

  // Matched by uuid, since the description and the name may both have been edited.
  auto found = std::find_if(mAccounts.begin(), mAccounts.end(),
                            [&](const SavedAccount& a) { return a.uuid == entry.uuid; });
  // An entry removed elsewhere while it was edited comes back with the edit:
  // what the user typed is not lost.
  const bool wasThere = found != mAccounts.end();
  if (wasThere) *found = entry;
  else mAccounts.push_back(entry);
  std::stable_sort(mAccounts.begin(), mAccounts.end(), [](const SavedAccount& a, const SavedAccount& b) {
    return a.description.compare(b.description, Qt::CaseInsensitive) < 0;
  });
  reloadTable();
  selectUuid(entry.uuid);
  store();

  // A new or returning entry has blank old values, which makes the keep functions skip moving or
  // removing an old item.
  const SavedAccount before = (mAdding || !wasThere) ? SavedAccount() : mEditingOriginal;
  keepLoginItem(before.name, entry.name, password);
  keepSecondaryItem(before.secondaryServer, before.secondaryName, entry.secondaryServer, entry.secondaryName,
                    secondaryPassword);
  // From here on a late read for this entry no longer matches and cannot fill the sheet.
  mEditingUuid.clear();
  mEditingOriginal = SavedAccount();
  mSheet->setBusy(false);
}

// Writes the whole list and then tells the listeners, so one that reads the settings on the signal
// finds the new state.
void AccountsPrefsPane::store() {
  storeSavedAccounts(*context().settings, mAccounts);
  emit accountsChanged();
}

// Several accounts may share a login name and so one keychain item; the item may go only when no
// entry has the name. The comparison is exact, case included.
bool AccountsPrefsPane::loginNameInUse(const QString& name) const {
  return std::any_of(mAccounts.begin(), mAccounts.end(), [&](const SavedAccount& a) { return a.name == name; });
}

bool AccountsPrefsPane::secondaryInUse(const QString& server, const QString& name) const {
  return std::any_of(mAccounts.begin(), mAccounts.end(), [&](const SavedAccount& a) {
    return a.secondaryServer == server && a.secondaryName == name;
  });
}

// Brings the login item in line with an edit. A typed password is stored under the new name; then
// the old item is left, removed or moved. It is left when the name did not change or another entry
// still has it: with two accounts named "anna", renaming one keeps the item for the other.
void AccountsPrefsPane::keepLoginItem(const QString& oldName, const QString& newName, const QString& password) {
  const std::shared_ptr<AccountKeychain> keychain = context().keychain;
  if (!keychain) return;
  const QString service = context().processName;
  // An empty password leaves the keychain as it is.
  if (!newName.isEmpty() && !password.isEmpty()) keychain->store(AccountKeychain::loginItem(service, newName), password);
  if (oldName.isEmpty() || oldName == newName || loginNameInUse(oldName)) return;
  const KeychainItem oldItem = AccountKeychain::loginItem(service, oldName);
  // The edited entry is in mAccounts already and counts as 1, so only a count above 1 means
  // another entry has the new name. That entry's password must not be overwritten by the old one,
  // so the old item is removed and not moved.
  const bool newNameShared =
      std::count_if(mAccounts.begin(), mAccounts.end(), [&](const SavedAccount& a) { return a.name == newName; }) > 1;
  if (!password.isEmpty() || newName.isEmpty() || newNameShared) {
    keychain->remove(oldItem);
    return;
  }
  // Renamed without a password typed: the old item moves to the new name.
  // Only a password read back is moved; a locked keychain keeps the old item.
  keychain->read(oldItem, this, [this, keychain, oldItem, oldName, newItem = AccountKeychain::loginItem(service, newName)](
                                    const KeychainRead& read) {
    if (read.status != KeychainStatus::ok) return;
    // Stored under the new name before the old item is removed. The use of the old name is tested
    // again, because the list may have changed while the read was under way.
    keychain->store(newItem, read.password);
    if (!loginNameInUse(oldName)) keychain->remove(oldItem);
  });
}

// Follows the same steps as keepLoginItem(), but an item here is named by server and name
// together. Changing only one of them, such as the name from "x" to "y" on the same server, makes
// it another item. If the new pair is incomplete, there is nowhere to move the password and the
// old item is removed.
void AccountsPrefsPane::keepSecondaryItem(const QString& oldServer, const QString& oldName, const QString& newServer,
                                          const QString& newName, const QString& password) {
  const std::shared_ptr<AccountKeychain> keychain = context().keychain;
  if (!keychain) return;
  // An incomplete item (no server or no name) is never stored: the keychain
  // refuses it.
  const bool newComplete = !newServer.isEmpty() && !newName.isEmpty();
  if (newComplete && !password.isEmpty()) keychain->store(AccountKeychain::secondaryItem(newServer, newName), password);
  const bool oldComplete = !oldServer.isEmpty() && !oldName.isEmpty();
  if (!oldComplete || (oldServer == newServer && oldName == newName) || secondaryInUse(oldServer, oldName)) return;
  const KeychainItem oldItem = AccountKeychain::secondaryItem(oldServer, oldName);
  const bool newShared = std::count_if(mAccounts.begin(), mAccounts.end(), [&](const SavedAccount& a) {
                           return a.secondaryServer == newServer && a.secondaryName == newName;
                         }) > 1;
  if (!password.isEmpty() || !newComplete || newShared) {
    keychain->remove(oldItem);
    return;
  }
  keychain->read(oldItem, this,
                 [this, keychain, oldItem, oldServer, oldName,
                  newItem = AccountKeychain::secondaryItem(newServer, newName)](const KeychainRead& read) {
                   if (read.status != KeychainStatus::ok) return;
                   keychain->store(newItem, read.password);
                   if (!secondaryInUse(oldServer, oldName)) keychain->remove(oldItem);
                 });
}

bool AccountsPrefsPane::validateDelete() const { return mTable && mTable->selectionModel()->hasSelection(); }

// Only asks: true means the question was opened, not that anything was deleted. Returns false with
// no row selected or while an earlier question is held in mDeleteSheet.
bool AccountsPrefsPane::deleteSelection() {
  paneView();
  const int row = selectedRow();
  if (row < 0 || mDeleteSheet) return false;
  const QString description = mAccounts[row].description.isEmpty() ? QStringLiteral("???") : mAccounts[row].description;
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete Confirmation"),
                              tr("Are you sure you want to delete the account “%1”?").arg(description),
                              QMessageBox::Yes | QMessageBox::No, view()->window());
  // The description is the user's own text; as plain text, one such as "<b>Home</b>" is shown as
  // typed and not rendered.
  box->setTextFormat(Qt::PlainText);
  // Return answers Yes, Escape answers No.
  box->setDefaultButton(QMessageBox::Yes);
  box->setEscapeButton(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(tr("Yes"));
  box->button(QMessageBox::No)->setText(tr("No"));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this, [this, box](int) {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) deleteConfirmed();
  });
  mDeleteSheet = box;
  box->open();
  return true;
}

// Deletes the rows selected at the moment of the answer. Their uuids are collected first, as
// reloadTable() empties the model they are read from; with nothing selected any more the list
// stays as it was.
void AccountsPrefsPane::deleteConfirmed() {
  QStringList uuids;
  for (const QModelIndex& index : mTable->selectionModel()->selectedRows()) {
    uuids.append(mModel->item(index.row())->data(Qt::UserRole).toString());
  }
  std::vector<SavedAccount> removed;
  std::vector<SavedAccount> kept;
  for (const SavedAccount& account : mAccounts) {
    (uuids.contains(account.uuid) ? removed : kept).push_back(account);
  }
  // The list must shrink before the in-use tests below, or each removed entry would count as a
  // user of its own items. With two accounts named "anna", deleting one keeps the login item and
  // deleting both removes it.
  mAccounts = std::move(kept);
  store();
  reloadTable();
  const std::shared_ptr<AccountKeychain> keychain = context().keychain;
  if (!keychain) return;
  for (const SavedAccount& account : removed) {
    if (!account.name.isEmpty() && !loginNameInUse(account.name)) {
      keychain->remove(AccountKeychain::loginItem(context().processName, account.name));
    }
    if (!account.secondaryServer.isEmpty() && !account.secondaryName.isEmpty() &&
        !secondaryInUse(account.secondaryServer, account.secondaryName)) {
      keychain->remove(AccountKeychain::secondaryItem(account.secondaryServer, account.secondaryName));
    }
  }
}

}  // namespace velto
