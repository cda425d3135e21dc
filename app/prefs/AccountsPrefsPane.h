#pragma once

#include <QMessageBox>
#include <QPointer>

#include <vector>

#include "app/account/SavedAccounts.h"
#include "app/prefs/AccountEditSheet.h"
#include "app/prefs/PrefsPaneBase.h"

class QPushButton;
class QStandardItemModel;

namespace velto {

class VeltoTableView;

// The "Accounts" pane: the remembered logins ("accounts"), sorted by
// description, with an edit sheet. Passwords go to the keychain (the login
// item and the secondary SIP item) and are never kept by the pane. An entry
// is found by its "uuid", so a list that re-sorts or changes elsewhere while
// the sheet is open never edits another row. The keychain follows the list:
// the items of a removed or renamed account go (or move to the new name),
// unless another saved account still uses them. Main thread only.
class AccountsPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  explicit AccountsPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Accounts"); }
  QString paneTitle() const override { return tr("Accounts"); }
  QString paneToolTip() const override { return tr("Change account settings"); }
  bool deleteSelection() override;
  bool validateDelete() const override;

  // The pane's copy of the list, in the table's order.
  const std::vector<SavedAccount>& accounts() const { return mAccounts; }
  VeltoTableView* tableView() const { return mTable; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* editButton() const { return mEdit; }
  QPushButton* removeButton() const { return mRemove; }
  AccountEditSheet* sheet() const { return mSheet; }
  QMessageBox* deleteSheet() const { return mDeleteSheet; }
  // The uuid the open sheet edits; empty while adding.
  QString editingUuid() const { return mEditingUuid; }

  void addAccount();
  void editAccount();
  // The list changed elsewhere (the login window): read it again.
  void accountsChangedElsewhere();

 signals:
  // "accountsChangedNotification": this pane stored a new list.
  void accountsChanged();

 protected:
  void buildView(QWidget* view) override;

 private:
  void reload();
  void reloadTable();
  void selectUuid(const QString& uuid);
  int selectedRow() const;
  void store();
  void acceptChanges();
  void deleteConfirmed();
  bool loginNameInUse(const QString& name) const;
  bool secondaryInUse(const QString& server, const QString& name) const;
  void keepLoginItem(const QString& oldName, const QString& newName, const QString& password);
  void keepSecondaryItem(const QString& oldServer, const QString& oldName, const QString& newServer,
                         const QString& newName, const QString& password);

  std::vector<SavedAccount> mAccounts;
  VeltoTableView* mTable = nullptr;
  QStandardItemModel* mModel = nullptr;
  QPushButton* mAdd = nullptr;
  QPushButton* mEdit = nullptr;
  QPushButton* mRemove = nullptr;
  QPointer<AccountEditSheet> mSheet;
  QPointer<QMessageBox> mDeleteSheet;
  QString mEditingUuid;
  bool mAdding = false;
  // The entry as it was when the sheet opened (its keychain names).
  SavedAccount mEditingOriginal;
};

}  // namespace velto
