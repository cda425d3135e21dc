#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/presence/StatusMachine.h"
#include "base/Clock.h"

class QActionGroup;
class QToolBar;

namespace velto {

class MainWindowController;
class SpellChecking;

// The own presence on the main window: the status pop-up (a toolbar row of
// its own under the main toolbar), the custom-status sheet, the tray's
// status submenu when one is attached, all made from the one StatusMachine,
// and its timer: ticks on a 2 s grid from the controller's start, set only
// for the first one at which an automatic rule may apply, so an active or
// freshly idle user costs no wake-ups between. A refused presence shows its reason beside the pop-up
// (plain text) until the next accepted one. Owned by the window; main thread.
class StatusMenuController : public QObject {
  Q_OBJECT

 public:
  // `clock`: borrowed; none: the steady clock.
  StatusMenuController(MainWindowController& window, StatusMachine::Parts parts,
                       const base::Clock* clock = nullptr);
  ~StatusMenuController() override;

  StatusMachine& machine() { return *mMachine; }
  QComboBox* statusPopup() const { return mPopup; }
  QLabel* errorLabel() const { return mError; }
  bool errorShown() const;
  QDialog* customSheet() const { return mSheet; }
  QComboBox* customStatePopup() const { return mSheetState; }
  QLineEdit* customNoteField() const { return mSheetNote; }
  // The custom status sheet's note is spell-checked with it (null: not).
  void setSpelling(SpellChecking* spelling) { mSpelling = spelling; }
  // Something the automatic status reads changed (the session's state, a
  // call, a preference): the timer is set again.
  void planCheck();
  // Off: the timer stays stopped (tests step the machine themselves).
  void setAutomaticChecks(bool on);
  // The next tick, in ms from when it was set; nothing when none is due.
  std::optional<int> nextCheckInMs() const;
  // The tray's status submenu follows the same entries (null: none).
  void attachMenu(QMenu* menu);
  QMenu* attachedMenu() const { return mMenu; }
  // Chooses the entry with this id as a click in the pop-up would.
  bool choose(const QString& uuid);

  // The account pop-up: the session's name first, then the saved accounts
  // with a name and a description (their titles, in stored order), then
  // "Add Account…". `accounts` gives (description, index) pairs.
  struct AccountItem {
    QString description;
    int index = 0;
  };
  void setAccountSource(std::function<QList<AccountItem>()> accounts) { mAccounts = std::move(accounts); }
  void buildAccountsMenu();
  QComboBox* accountPopup() const { return mAccountPopup; }

 signals:
  // A saved account was chosen (its index in the stored list): the login
  // window logs in with it. The pop-up stays disabled until the window is
  // shown again.
  void accountChosen(int index);
  void addAccountRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void showSelection(int index);
  void openSheet(bool away, const QString& note);
  // Sets the timer for the first grid time at which a rule may apply, later
  // than now and than `afterMs`.
  void plan(std::uint64_t afterMs);

  MainWindowController& mWindow;
  std::unique_ptr<StatusMachine> mMachine;
  QToolBar* mBar = nullptr;
  QComboBox* mPopup = nullptr;
  QLabel* mError = nullptr;
  QPointer<QMenu> mMenu;
  QActionGroup* mMenuGroup = nullptr;
  QPointer<QDialog> mSheet;
  QPointer<QComboBox> mSheetState;
  QPointer<QLineEdit> mSheetNote;
  SpellChecking* mSpelling = nullptr;
  const base::Clock& mClock;
  std::uint64_t mStartMs = 0;
  std::uint64_t mDueMs = 0;  // the grid time the timer is set for
  bool mChecking = true;
  QTimer mTimer;
  QComboBox* mAccountPopup = nullptr;
  std::function<QList<AccountItem>()> mAccounts;
};

}  // namespace velto
