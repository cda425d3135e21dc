// The Accounts pane over the saved accounts and the keychain: add, edit,
// rename and remove, the entry found by its uuid while the list re-sorts,
// and the keychain left holding exactly the saved accounts' items. Once
// over the fake keychain, once over gnome-keyring on the test's own bus.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include "app/account/SavedAccounts.h"
#include "app/core/services/SecretServiceKeychain.h"
#include "app/prefs/AccountEditSheet.h"
#include "app/prefs/AccountsPrefsPane.h"
#include "app/widgets/VeltoTableView.h"
#include "tests/app/keychain/PrivateKeyring.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

class PrefsKeyringEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { keyringtest::PrivateKeyring::destroy(); }
};
[[maybe_unused]] ::testing::Environment* const kPrefsKeyring =
    ::testing::AddGlobalTestEnvironment(new PrefsKeyringEnvironment);

// Runs each case over the fake keychain and over gnome-keyring.
class AccountsPaneTest : public PrefsFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PrefsFixture::SetUp();
    if (IsSkipped()) return;
    if (GetParam()) {
      ASSERT_EQ(keyringtest::PrivateKeyring::instance().start(), "");
      SecretServiceKeychain::Options options;
      options.unlockPrompt = false;
      options.timeoutMs = 10000;
      backing = std::make_shared<SecretServiceKeychain>(options);
    } else {
      backing = store;
    }
    keychain = std::make_shared<AccountKeychain>(backing, QStringLiteral("Velto5"));
    for (const char* name : kNames) backing->removePassword(login(name));
    for (const char* name : kNames) backing->removePassword(AccountKeychain::secondaryItem("sip.test", name));
  }

  static constexpr const char* kNames[] = {"alice", "bob", "carol", "dave", "erin"};
  static KeychainItem login(const QString& name) { return AccountKeychain::loginItem("Velto5", name); }
  // Lets the keychain's worker and the moves it answers finish.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      keychain->waitForIdle();
      QApplication::processEvents();
    }
  }
  QString password(const KeychainItem& item) {
    settle();
    const KeychainRead read = backing->password(item);
    return read.status == KeychainStatus::ok ? read.password : QString();
  }
  // The login names that have an item, of those the test uses.
  QStringList loginItems() {
    settle();
    QStringList names;
    for (const char* name : kNames) {
      if (backing->password(login(name)).status == KeychainStatus::ok) names << name;
    }
    return names;
  }
  static QStringList storedDescriptions(const Settings& settings) {
    QStringList list;
    for (const SavedAccount& a : loadSavedAccounts(settings)) list << a.description;
    return list;
  }

  AccountsPrefsPane* open() {
    shownWindow(QStringLiteral("Accounts"));
    return pane<AccountsPrefsPane>("Accounts");
  }
  void select(AccountsPrefsPane* accounts, const QString& description) {
    for (int row = 0; row < int(accounts->accounts().size()); ++row) {
      if (accounts->accounts()[row].description == description) {
        accounts->tableView()->selectRow(row);
        return;
      }
    }
    ADD_FAILURE() << "no row " << description.toStdString();
  }
  void fillSheet(AccountsPrefsPane* accounts, const QString& description, const QString& name,
                 const QString& password) {
    AccountEditSheet* sheet = accounts->sheet();
    sheet->descriptionField()->setText(description);
    sheet->nameField()->setText(name);
    sheet->passwordField()->setText(password);
  }
  void storeAccounts(std::vector<SavedAccount> list) { storeSavedAccounts(settings, list); }

  std::shared_ptr<Keychain> backing;
};

TEST_P(AccountsPaneTest, AddEditRenameRemoveKeepTheKeychainInStep) {
  AccountsPrefsPane* accounts = open();
  QSignalSpy changed(accounts, &AccountsPrefsPane::accountsChanged);
  prefsShot(window.get(), "accounts-empty");

  // Add two.
  accounts->addButton()->click();
  ASSERT_TRUE(accounts->sheet()->isVisible());
  EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == accounts->sheet()->descriptionField(); }));
  fillSheet(accounts, "Work", "bob", "bob-secret");
  prefsShot(accounts->sheet(), "accounts-add-sheet");
  QTest::keyClick(accounts->sheet()->passwordField(), Qt::Key_Return);
  ASSERT_FALSE(accounts->sheet()->isVisible());
  EXPECT_TRUE(accounts->sheet()->passwordField()->text().isEmpty());
  accounts->addAccount();
  fillSheet(accounts, "home", "alice", "alice-secret");
  accounts->sheet()->accept();
  EXPECT_EQ(storedDescriptions(settings), QStringList({"home", "Work"}));
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(loginItems(), QStringList({"alice", "bob"}));
  prefsShot(window.get(), "accounts-two");

  // Edit: the sheet fills the password from the keychain.
  select(accounts, "Work");
  accounts->editButton()->click();
  ASSERT_TRUE(processEventsUntil([&] { return accounts->sheet()->passwordField()->text() == "bob-secret"; }));
  prefsShot(accounts->sheet(), "accounts-edit-sheet");
  // Rename without typing a password: the item moves to the new name.
  accounts->sheet()->passwordField()->clear();
  accounts->sheet()->nameField()->setText("carol");
  accounts->sheet()->accept();
  EXPECT_EQ(loginItems(), QStringList({"alice", "carol"}));
  EXPECT_EQ(password(login("carol")), "bob-secret");

  // Rename with a new password typed.
  select(accounts, "home");
  accounts->editAccount();
  ASSERT_TRUE(processEventsUntil([&] { return accounts->sheet()->passwordField()->text() == "alice-secret"; }));
  accounts->sheet()->nameField()->setText("dave");
  accounts->sheet()->passwordField()->setText("dave-secret");
  accounts->sheet()->accept();
  EXPECT_EQ(loginItems(), QStringList({"carol", "dave"}));

  // Remove: asked first; No keeps it, Yes removes account and item.
  select(accounts, "Work");
  accounts->removeButton()->click();
  ASSERT_NE(accounts->deleteSheet(), nullptr);
  EXPECT_EQ(accounts->deleteSheet()->text(), "Are you sure you want to delete the account “Work”?");
  prefsShot(accounts->deleteSheet(), "accounts-delete-sheet");
  QTest::keyClick(accounts->deleteSheet(), Qt::Key_Escape);
  ASSERT_TRUE(processEventsUntil([&] { return accounts->deleteSheet() == nullptr; }));
  EXPECT_EQ(accounts->accounts().size(), 2u);
  select(accounts, "Work");
  accounts->deleteSelection();
  accounts->deleteSheet()->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(processEventsUntil([&] { return accounts->deleteSheet() == nullptr; }));
  EXPECT_EQ(storedDescriptions(settings), QStringList({"home"}));
  EXPECT_EQ(loginItems(), QStringList({"dave"}));
}

TEST_P(AccountsPaneTest, ItemsSharedByAnotherAccountStay) {
  storeAccounts({{"Alice at home", "alice", false, "", "", "U-1"}, {"Alice at work", "alice", false, "", "", "U-2"}});
  backing->setPassword(login("alice"), "alice-secret");
  AccountsPrefsPane* accounts = open();
  select(accounts, "Alice at work");
  accounts->deleteSelection();
  accounts->deleteSheet()->button(QMessageBox::Yes)->click();
  ASSERT_TRUE(processEventsUntil([&] { return accounts->deleteSheet() == nullptr; }));
  EXPECT_EQ(loginItems(), QStringList({"alice"}));
  // A rename of the other one: the item follows, nobody else uses it.
  select(accounts, "Alice at home");
  accounts->editAccount();
  ASSERT_TRUE(processEventsUntil([&] { return accounts->sheet()->passwordField()->text() == "alice-secret"; }));
  accounts->sheet()->nameField()->setText("erin");
  accounts->sheet()->accept();
  EXPECT_EQ(loginItems(), QStringList({"erin"}));
}

TEST_P(AccountsPaneTest, EditWhileListResortsChangesTheRightAccount) {
  storeAccounts({{"Beta", "bob", false, "", "", ""}, {"Delta", "dave", false, "", "", ""}});
  AccountsPrefsPane* accounts = open();
  // Entries read without a uuid got one, stored at once.
  for (const SavedAccount& a : loadSavedAccounts(settings)) EXPECT_FALSE(a.uuid.isEmpty());
  select(accounts, "Delta");
  accounts->editAccount();
  const QString uuid = accounts->editingUuid();
  // Meanwhile the login window saves an account that sorts first.
  std::vector<SavedAccount> list = loadSavedAccounts(settings);
  list.insert(list.begin(), SavedAccount{"Alpha", "alice", false, "", "", ""});
  storeAccounts(list);
  accounts->accountsChangedElsewhere();
  ASSERT_EQ(accounts->accounts().size(), 3u);
  accounts->sheet()->descriptionField()->setText("Aardvark");
  accounts->sheet()->accept();
  std::vector<SavedAccount> stored = loadSavedAccounts(settings);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].description, "Aardvark");
  EXPECT_EQ(stored[0].name, "dave");
  EXPECT_EQ(stored[0].uuid, uuid);
  EXPECT_EQ(stored[1].name, "alice");
  EXPECT_EQ(stored[2].name, "bob");
  // The selection follows the entry.
  EXPECT_EQ(accounts->tableView()->selectionModel()->selectedRows().value(0).row(), 0);
}

TEST_P(AccountsPaneTest, SecondaryItemFollowsItsRulesAndEmptyFieldsAreRefused) {
  AccountsPrefsPane* accounts = open();
  accounts->addAccount();
  AccountEditSheet* sheet = accounts->sheet();
  // An empty name is refused at the field; nothing is stored.
  fillSheet(accounts, "Second", "", "x");
  sheet->accept();
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(sheet->messageLine()->text().isEmpty());
  prefsShot(sheet, "accounts-sheet-refused");
  EXPECT_TRUE(loadSavedAccounts(settings).empty());
  QTest::keyClicks(sheet->nameField(), "erin");
  EXPECT_TRUE(sheet->messageLine()->text().isEmpty());
  fillSheet(accounts, "Second", "erin", "");
  sheet->secondaryButton()->setChecked(true);
  sheet->secondaryServerField()->setText("sip.test");
  sheet->secondaryNameField()->setText("erin");
  sheet->secondaryPasswordField()->setText("sip-secret");
  prefsShot(sheet, "accounts-sheet-secondary");
  sheet->accept();
  EXPECT_FALSE(sheet->isVisible());
  // No login password typed: no login item; the secondary item is there.
  EXPECT_EQ(loginItems(), QStringList());
  EXPECT_EQ(password(AccountKeychain::secondaryItem("sip.test", "erin")), "sip-secret");
  // Without a server the item is incomplete: nothing stored, the old one goes.
  select(accounts, "Second");
  accounts->editAccount();
  ASSERT_TRUE(processEventsUntil([&] { return sheet->secondaryPasswordField()->text() == "sip-secret"; }));
  sheet->secondaryServerField()->clear();
  sheet->accept();
  EXPECT_EQ(password(AccountKeychain::secondaryItem("sip.test", "erin")), "");
  EXPECT_EQ(password(AccountKeychain::secondaryItem("", "erin")), "");
  // Escape discards the sheet.
  accounts->addAccount();
  fillSheet(accounts, "Never", "nobody", "p");
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_EQ(loadSavedAccounts(settings).size(), 1u);
}

// The keychain was locked when the sheet opened (no password shown); it is
// unlocked by the save: the rename moves the stored password, never drops it.
class AccountsLockedKeychainTest : public PrefsFixture {};

TEST_F(AccountsLockedKeychainTest, RenameAfterALockedReadMovesTheItem) {
  storeSavedAccounts(settings, std::vector<SavedAccount>{{"Home", "alice", false, "", "", "U-1"}});
  store->setPassword(AccountKeychain::loginItem("Velto5", "alice"), "alice-secret");
  shownWindow(QStringLiteral("Accounts"));
  auto* accounts = pane<AccountsPrefsPane>("Accounts");
  accounts->tableView()->selectRow(0);
  store->setForcedStatus(KeychainStatus::locked);
  accounts->editAccount();
  keychain->waitForIdle();
  QApplication::processEvents();
  EXPECT_TRUE(accounts->sheet()->passwordField()->text().isEmpty());
  store->setForcedStatus(KeychainStatus::ok);
  accounts->sheet()->nameField()->setText("erin");
  accounts->sheet()->accept();
  for (int i = 0; i < 3; ++i) {
    keychain->waitForIdle();
    QApplication::processEvents();
  }
  EXPECT_EQ(loadSavedAccounts(settings).at(0).name, "erin");
  EXPECT_EQ(storedPassword("erin"), "alice-secret");
  EXPECT_EQ(storedPassword("alice"), "");
}

INSTANTIATE_TEST_SUITE_P(Keychains, AccountsPaneTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("GnomeKeyring") : std::string("FakeKeychain");
                         });

}  // namespace
}  // namespace velto::test
