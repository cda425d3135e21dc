/*
 * Shows the user's status in a toolbar pop-up and in an optional attached menu, and passes choices
 * on to the status machine. The machine owns the entries and the selection; its signals cause the
 * menus to be rebuilt, the selection to be marked, the custom status sheet to open or an error to
 * show. A single-shot timer runs the machine's tick() when a rule may be due, and is planned again
 * after each tick and each change the machine reports. A second pop-up lists the accounts and is
 * refilled whenever the window is shown.
 */
#include "app/mainwindow/StatusMenuController.h"

#include <QAction>
#include <QActionGroup>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QStandardItemModel>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "app/core/session/LoginSession.h"
#include "app/core/presence/StatusLine.h"
#include "app/desktop/SpellCheckedLine.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Formatters.h"
#include "app/widgets/PlainText.h"

namespace velto {

Q_LOGGING_CATEGORY(lcStatusMenu, "velto.mainwindow.status")


namespace {

// Spacing of the time grid on which plan() places the machine's ticks.
constexpr int kStatusTimerMs = 2000;
// Limit for the custom status note, counted in UTF-8 bytes, so accented letters use up more of it
// than plain ones.
constexpr int kStatusNoteBytes = 255;

void registerStatusArtwork() {
  Artwork& art = Artwork::shared();
  // The artwork store is shared, so a second controller finds the icon there and leaves it alone.
  if (art.contains(QStringLiteral("presence-invisible-small"))) return;
  art.add(QStringLiteral("presence-invisible-small"), QSizeF(12, 12), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(130, 130, 130), 1.5));
    p.setBrush(Qt::NoBrush);
    // Two units in on each side: at 12 by 12 this is a ring 8 across.
    p.drawEllipse(r.adjusted(2, 2, -2, -2));
  });
}

}  // namespace

// Without a clock the steady one is used. The time read here is the origin of the tick grid in
// plan(). The window is the parent object and is also used by reference, so it has to outlive the
// controller.
StatusMenuController::StatusMenuController(MainWindowController& window, StatusMachine::Parts parts,
                                           const base::Clock* clock)
    : QObject(&window),
      mWindow(window),
      mMachine(std::make_unique<StatusMachine>(std::move(parts))),
      mClock(clock ? *clock : base::SteadyClock::instance()),
      mStartMs(mClock.nowMs()) {
  registerStatusArtwork();
  mWindow.addToolBarBreak();
  mBar = mWindow.addToolBar(tr("Status"));
  mBar->setObjectName(QStringLiteral("statusToolbar"));
  mBar->setMovable(false);
  mBar->setFloatable(false);
  // The pop-up with the reason of a refused change under it, wrapped so
  // the narrow window shows all of it.
  auto* box = new QWidget(mBar);
  box->setObjectName(QStringLiteral("statusBox"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(2, 0, 2, 0);
  column->setSpacing(2);
  mPopup = new QComboBox(box);
  mPopup->setObjectName(QStringLiteral("statusPopupButton"));
  mPopup->setAccessibleName(tr("Status"));
  mPopup->setToolTip(tr("Status"));
  mPopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* popups = new QHBoxLayout;
  popups->setContentsMargins(0, 0, 0, 0);
  popups->addWidget(mPopup);
  mAccountPopup = new QComboBox(box);
  mAccountPopup->setObjectName(QStringLiteral("accountPopupButton"));
  mAccountPopup->setAccessibleName(tr("Account"));
  mAccountPopup->setToolTip(tr("Account"));
  mAccountPopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  popups->addWidget(mAccountPopup);
  popups->addStretch();
  column->addLayout(popups);
  mError = new QLabel(box);
  mError->setObjectName(QStringLiteral("statusErrorLabel"));
  mError->setAccessibleName(tr("Status Error"));
  mError->setTextFormat(Qt::PlainText);
  mError->setWordWrap(true);
  mError->setStyleSheet(QStringLiteral("color: #b00000;"));
  mError->hide();
  column->addWidget(mError);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  mBar->addWidget(box);

  // The item data is the index into the machine's entries, which differs from the row when the
  // unreachable note stands on top. activated() comes from user choices, not from
  // setCurrentIndex(), so marking the selection does not change the status again.
  connect(mPopup, &QComboBox::activated, this, [this](int row) {
    const QVariant index = mPopup->itemData(row);
    if (index.isValid()) mMachine->changeStatus(index.toInt());
  });
  connect(mMachine.get(), &StatusMachine::menusChanged, this, &StatusMenuController::buildMenus);
  connect(&mWindow, &MainWindowController::callsUnreachableChanged, this, &StatusMenuController::buildMenus);
  connect(mMachine.get(), &StatusMachine::selectionChanged, this, &StatusMenuController::showSelection);
  connect(mMachine.get(), &StatusMachine::customSheetRequested, this, &StatusMenuController::openSheet);
  connect(mMachine.get(), &StatusMachine::presenceFailed, this, [this](const QString& reason) {
    // The engine's words go to the log; the user reads ours. A presence the
    // engine refuses has no chat stream to go out on.
    qCWarning(lcStatusMenu).noquote() << "presence refused:" << reason;
    const QString text = tr("Status not changed: not connected to the chat server");
    mError->setText(text);
    mError->setToolTip(widgets::plainToolTip(text));
    mError->show();
  });
  connect(mMachine.get(), &StatusMachine::presenceAccepted, this, [this] { mError->hide(); });
  // The row's data decides: none for the user's own line, -1 for adding an account, otherwise the
  // account's index.
  connect(mAccountPopup, &QComboBox::activated, this, [this](int row) {
    const QVariant data = mAccountPopup->itemData(row);
    {
      const QSignalBlocker block(mAccountPopup);
      // Back to the user's own line, since picking an account does not change who is logged in
      // yet.
      mAccountPopup->setCurrentIndex(0);
    }
    if (!data.isValid()) return;
    if (data.toInt() < 0) {
      emit addAccountRequested();
      return;
    }
    // Until the window shows again (the next login's).
    mAccountPopup->setEnabled(false);
    emit accountChosen(data.toInt());
  });
  // Watches for the window's Show event, which enables and refills the account pop-up.
  mWindow.installEventFilter(this);
  mTimer.setSingleShot(true);
  // A coarse timer may come 5 % late: half a minute on the idle limit.
  mTimer.setTimerType(Qt::PreciseTimer);
  // The due time is copied before tick(), because a signal sent during the tick can run
  // planCheck() and overwrite mDueMs.
  connect(&mTimer, &QTimer::timeout, this, [this] {
    // The grid time it was set for is behind, even when it came a little early.
    const std::uint64_t fired = mDueMs;
    mMachine->tick();
    plan(fired);
  });
  // What the machine may do next changes with its own choices too.
  connect(mMachine.get(), &StatusMachine::selectionChanged, this, &StatusMenuController::planCheck);
  connect(mMachine.get(), &StatusMachine::menusChanged, this, &StatusMenuController::planCheck);
  connect(mMachine.get(), &StatusMachine::rulesChanged, this, &StatusMenuController::planCheck);
  buildMenus();
  buildAccountsMenu();
  planCheck();
}

// For changes outside a timer run: no grid time has to be skipped, so just the current time bounds
// the next tick.
void StatusMenuController::planCheck() { plan(0); }

// Sets the timer for the first grid time at which a rule may apply, later than both now and
// afterMs. With checks off, or nothing due in the machine, the timer is stopped.
void StatusMenuController::plan(std::uint64_t afterMs) {
  const std::optional<qint64> due = mChecking ? mMachine->secondsUntilDue() : std::nullopt;
  if (!due) {
    mTimer.stop();
    return;
  }
  // Idle time is read in whole seconds: a second early, so no tick at which
  // a rule applies is passed over.
  const std::uint64_t now = mClock.nowMs();
  const std::uint64_t target = now + std::uint64_t(std::max<qint64>(0, *due - 1)) * 1000;
  const std::uint64_t period = kStatusTimerMs;
  // Rounds the target up to the grid. With start 1000, now 4500 and a rule due in 10 s, the target
  // is 13500 and the tick 15000. If the timer for 15000 fires at 14999, afterMs pushes the next
  // tick to 17000 instead of running the same one twice.
  std::uint64_t tick = mStartMs + (target - mStartMs + period - 1) / period * period;
  while (tick <= std::max(now, afterMs)) tick += period;
  // QTimer takes an int of milliseconds; the cap keeps a very long wait from overflowing it.
  constexpr std::uint64_t kMaxWaitMs = std::uint64_t(std::numeric_limits<int>::max());
  mDueMs = tick;
  mTimer.start(int(std::min(tick - now, kMaxWaitMs)));
}

void StatusMenuController::setAutomaticChecks(bool on) {
  mChecking = on;
  planCheck();
}

// Gives the wait the timer was last started with, not the time that remains; none while it is
// stopped.
std::optional<int> StatusMenuController::nextCheckInMs() const {
  if (!mTimer.isActive()) return std::nullopt;
  return mTimer.interval();
}

StatusMenuController::~StatusMenuController() = default;

// Only looks on: the base class lets the event through, so the window still gets it.
bool StatusMenuController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &mWindow && event->type() == QEvent::Show) {
    mAccountPopup->setEnabled(true);
    buildAccountsMenu();
  }
  return QObject::eventFilter(watched, event);
}

// Refilled from the session and the account source, so it shows the names as they are at that
// moment. The signals are blocked because clearing and filling move the current row.
void StatusMenuController::buildAccountsMenu() {
  const QSignalBlocker block(mAccountPopup);
  mAccountPopup->clear();
  const LoginSession& s = mWindow.session();
  QString first = s.veltoUserName().value_or(QString());
  const QString secondary = s.secondaryUserName().value_or(QString());
  // A secondary name is put behind the first with a slash: "a" and "b" show as "a/b".
  if (!secondary.isEmpty()) first = QStringLiteral("%1/%2").arg(first, secondary);
  mAccountPopup->addItem(first);  // no action
  mAccountPopup->insertSeparator(mAccountPopup->count());
  int added = 0;
  if (mAccounts) {
    for (const AccountItem& a : mAccounts()) {
      // An account without a description would be a blank row, so it is skipped and not counted.
      if (a.description.isEmpty()) continue;
      mAccountPopup->addItem(a.description, a.index);
      ++added;
    }
  }
  // Without accounts the first separator already stands above the last item, and a second would
  // double it.
  if (added > 0) mAccountPopup->insertSeparator(mAccountPopup->count());
  mAccountPopup->addItem(tr("Add Account\u2026"), -1);
  mAccountPopup->setCurrentIndex(0);
}

// Asks whether the label was hidden explicitly, so the answer holds even while the window itself
// is not on screen.
bool StatusMenuController::errorShown() const { return !mError->isHidden(); }

// Fills the menu at once. Each rebuild clears it, so actions added to it elsewhere do not last.
void StatusMenuController::attachMenu(QMenu* menu) {
  mMenu = menu;
  buildMenus();
}

// Builds the pop-up and, if attached, the menu from the first offered() entries. Both store the
// entry's index as data, so that showSelection() can find an entry whatever notes and separators
// stand between.
void StatusMenuController::buildMenus() {
  const std::vector<StatusEntry>& entries = mMachine->entries();
  const size_t offered = mMachine->offered();
  // While calls cannot reach the user, both menus say so first: the status
  // chosen there is not what callers meet.
  const bool unreachable = mWindow.callsUnreachable();
  {
    const QSignalBlocker block(mPopup);
    mPopup->clear();
    if (unreachable) {
      mPopup->addItem(callsUnreachableText());  // no data: choosing it does nothing
      if (auto* model = qobject_cast<QStandardItemModel*>(mPopup->model())) model->item(0)->setEnabled(false);
      mPopup->insertSeparator(mPopup->count());
    }
    for (size_t i = 0; i < offered; ++i) {
      const StatusEntry& e = entries[i];
      if (e.isSeparator()) {
        mPopup->insertSeparator(mPopup->count());
      } else {
        // User-defined titles are the user's text: shown as written.
        mPopup->addItem(Artwork::shared().icon(e.icon), e.title, int(i));
      }
    }
  }
  if (mMenu) {
    mMenu->clear();
    // The group belongs to this object, not to the menu, so clearing the menu leaves it behind; it
    // is replaced to hold just the new actions.
    delete mMenuGroup;
    mMenuGroup = new QActionGroup(this);
    mMenuGroup->setExclusive(true);
    if (unreachable) {
      QAction* note = mMenu->addAction(widgets::escapeMnemonics(callsUnreachableText()));
      note->setObjectName(QStringLiteral("callsUnreachableItem"));
      note->setEnabled(false);
      mMenu->addSeparator();
    }
    for (size_t i = 0; i < offered; ++i) {
      const StatusEntry& e = entries[i];
      if (e.isSeparator()) {
        mMenu->addSeparator();
        continue;
      }
      QAction* a = mMenu->addAction(Artwork::shared().icon(e.icon), widgets::escapeMnemonics(e.title));
      a->setCheckable(true);
      a->setData(int(i));
      mMenuGroup->addAction(a);
      // The index is captured by value, since the loop variable moves on.
      connect(a, &QAction::triggered, this, [this, index = int(i)] { mMachine->changeStatus(index); });
    }
  }
  // Refilling dropped the marks in both places, so the machine's current choice is set again.
  showSelection(mMachine->selectedIndex());
}

// Marks the entry without sending a change back to the machine. If the index is not on offer, the
// pop-up keeps its row and no status in the menu is checked.
void StatusMenuController::showSelection(int index) {
  const int row = mPopup->findData(index);
  {
    const QSignalBlocker block(mPopup);
    if (row >= 0) mPopup->setCurrentIndex(row);
  }
  if (!mMenu) return;
  for (QAction* a : mMenu->actions()) {
    if (a->isSeparator() || !a->isCheckable()) continue;
    a->setChecked(a->data().toInt() == index);
  }
}

// Takes the same path as a user's choice: setCurrentIndex() does not send activated(), so it is
// sent by hand. An unknown id, or an entry not on offer, changes nothing and gives false.
bool StatusMenuController::choose(const QString& uuid) {
  const int index = mMachine->indexOf(uuid);
  const int row = mPopup->findData(index);
  if (index < 0 || row < 0) return false;
  mPopup->setCurrentIndex(row);
  emit mPopup->activated(row);
  return true;
}

void StatusMenuController::openSheet(bool away, const QString& note) {
  // One sheet at a time: an open one is closed before the members are pointed at the new sheet's
  // fields.
  if (mSheet) mSheet->close();
  auto* dialog = new QDialog(&mWindow);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("customStatusSheet"));
  dialog->setWindowTitle(tr("Custom Status"));
  dialog->setAccessibleName(tr("Custom Status"));
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  mSheetState = new QComboBox(dialog);
  mSheetState->setObjectName(QStringLiteral("customStatusPopUpButton"));
  mSheetState->setAccessibleName(tr("Status"));
  mSheetState->addItem(Artwork::shared().icon(QStringLiteral("presence-online-small")), tr("Available"));
  mSheetState->addItem(Artwork::shared().icon(QStringLiteral("presence-away-small")), tr("Away"));
  // Row 1 is Away; the accept handler below relies on this order.
  mSheetState->setCurrentIndex(away ? 1 : 0);
  mSheetNote = new QLineEdit(dialog);
  mSheetNote->setObjectName(QStringLiteral("customStatusTextField"));
  mSheetNote->setAccessibleName(tr("Status Note"));
  mSheetNote->setMinimumWidth(240);
  mSheetNote->setValidator(new widgets::UTF8LengthFormatter(kStatusNoteBytes, mSheetNote));
  mSheetNote->setText(note);
  SpellCheckedLine::attach(mSheetNote, mSpelling);
  form->addRow(tr("Status:"), mSheetState);
  form->addRow(tr("Note:"), mSheetNote);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  // The fields are read before accept(), because closing sets off the dialog's deletion and the
  // fields go with it. The machine hears of the choice last, with the sheet already closed; Cancel
  // does not reach it at all.
  connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
    const bool awayChosen = mSheetState->currentIndex() == 1;
    const QString text = mSheetNote->text();
    dialog->accept();
    mMachine->acceptCustomStatus(awayChosen, text);
  });
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  mSheet = dialog;
  dialog->open();
  mSheetNote->setFocus();
}

}  // namespace velto
