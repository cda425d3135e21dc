/*
 * Builds the main window around one stack of views and keeps its controls in step with the
 * session. Clicks, shortcuts and Return pass through a few funnels (setCurrentView, callNumber,
 * openChoiceSheet), and calls, file transfers and logout leave as signals for others to carry out.
 * Changes come back through the setup methods, which recompute their part of the window from the
 * current state and so may be repeated. View numbers serve at once as button ids, stack indexes
 * and stored settings, so their order must agree in all these places.
 */
#include "app/mainwindow/MainWindowController.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileDialog>
#include <QMenu>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/core/services/CallRatesCache.h"
#include "app/core/services/SettingKeys.h"
#include "app/widgets/Formatters.h"
#include "app/core/services/ZTLStatusCache.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/ContactUtils.h"
#include "app/mainwindow/ContactListTooltipController.h"
#include "app/mainwindow/ContactsDataSource.h"
#include "app/core/session/LoginSession.h"
#include "app/core/rules/BusinessCard.h"
#include "app/core/calls/CallListModel.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/services/MenuRules.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/session/ProgramState.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/mainwindow/BusinessCardView.h"
#include "app/mainwindow/CallsView.h"
#include "app/mainwindow/ContactActions.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/DialPadView.h"
#include "app/mainwindow/HomeView.h"
#include "app/mainwindow/MainWindowArtwork.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

const char* kFrameKey = keys::kMainWindowFrame;
// Written by setCurrentView together with kShownTabKey; showWindow reads back only the latter.
const char* kSelectedTabKey = keys::kMainWindowSelectedTab;
// The view shown when the window comes up from hidden.
const char* kShownTabKey = keys::kMainWindowShownTab;
const char* kCollapseCardKey = keys::kCollapseBusinessCard;

}  // namespace

// The order matters. Artwork is registered before buildToolbar asks for icons, and buildSwitcher
// creates mHome before buildStatusLine reads the balance text from it. The session is connected
// only when the widgets its handlers touch exist.
MainWindowController::MainWindowController(Parts parts, QWidget* parent) : QMainWindow(parent), mParts(std::move(parts)) {
  // These three are used without a null check in most methods, so the caller must supply them. The
  // program and requests parts may be null and are tested before use.
  Q_ASSERT(mParts.session && mParts.settings && mParts.contacts);
  registerMainWindowArtwork();
  setObjectName(QStringLiteral("MainWindow"));
  setAccessibleName(tr("Main Window"));
  // Closing only hides the window, so the same object can be brought back by showWindow.
  setAttribute(Qt::WA_DeleteOnClose, false);

  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("mainContentView"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(4);
  setCentralWidget(central);

  buildToolbar();
  buildSwitcher(central);
  buildStatusLine();
  buildShortcuts();

  resize(330, 403);
  const QByteArray frame = mParts.settings->frame(kFrameKey);
  // The default size and the centred position apply when no frame is stored or Qt rejects the
  // stored one.
  if (frame.isEmpty() || !restoreGeometry(frame)) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Puts the window's centre on the centre of the usable screen area. With 330 x 403 the
      // window's own centre is (164, 201), so a usable area centred on (959, 519) gives a top left
      // corner of (795, 318).
      move(screen->availableGeometry().center() - rect().center());
    }
  }
  setBusinessCardCollapsed(mParts.settings->boolValue(kCollapseCardKey, false));
  // While this flag is set, saveGeometryNow and setBusinessCardCollapsed store nothing, so putting
  // the saved state back cannot overwrite it. From here on the user's changes are stored.
  mRestoring = false;

  connectSession();
  // Checking the button from code does not emit idClicked, and the stack is set by hand.
  // setCurrentView is thus not run, and the stored view is still intact when showWindow reads it.
  mSwitcher->button(Home)->setChecked(true);
  mStack->setCurrentIndex(Home);
  setupWindowControls();
  setupCallButton();
  setupForClientStatus();
  setMainWindowTitle();
  // Must exist before the button signal is connected below, because contactsButtonClicked uses it
  // without a check.
  mContactActions = new ContactActions(*this);
  connect(mContacts, &ContactListController::buttonClicked, this,
          [this](ContactListController::Button which) { contactsButtonClicked(int(which)); });
  // Bound to the selection model the tree has now. Setting another model on the tree would give it
  // a new selection model, and this connection, like the one for the business card, would fall
  // silent.
  connect(mContacts->tree()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { setupContactsButtons(); });
  connect(mContacts->searchField(), &QLineEdit::textChanged, this, [this] { setupContactsButtons(); });
  setupContactsButtons();
}

MainWindowController::~MainWindowController() {
  // A hidden window has already stored its frame in hideEvent. For a visible one it must happen
  // here, since the hide done by the base destructor no longer reaches this class's override.
  if (isVisible()) saveGeometryNow();
}

void MainWindowController::buildToolbar() {
  mToolbar = addToolBar(tr("Main Window Toolbar"));
  mToolbar->setObjectName(QStringLiteral("MainWindowToolbar"));
  mToolbar->setAccessibleName(tr("Main Window Toolbar"));
  mToolbar->setMovable(false);
  mToolbar->setFloatable(false);
  mToolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  mToolbar->setIconSize(QSize(28, 28));

  mDialField = new QLineEdit(mToolbar);
  mDialField->setObjectName(QStringLiteral("kControlToolbarItem"));
  mDialField->setPlaceholderText(tr("Name Or Number"));
  mDialField->setToolTip(tr("Name Or Number"));
  mDialField->setAccessibleName(tr("Name Or Number"));
  mDialField->setClearButtonEnabled(true);
  mDialField->setMinimumWidth(40);
  mToolbar->addWidget(mDialField);
  // The call button depends on whether the field holds text, so it is looked at again on each
  // edit.
  connect(mDialField, &QLineEdit::textChanged, this, [this] { setupCallButton(); });
  connect(mDialField, &QLineEdit::returnPressed, this, [this] { fieldReturnPressed(); });

  mCallButton = new QToolButton(mToolbar);
  mCallButton->setObjectName(QStringLiteral("kCallToolbarItem"));
  mCallButton->setText(tr("Call"));
  mCallButton->setToolTip(tr("Call"));
  mCallButton->setAccessibleName(tr("Call"));
  mCallButton->setIcon(Artwork::shared().icon(QStringLiteral("ToolbarCallStart")));
  mCallButton->setAutoRaise(true);
  mToolbar->addWidget(mCallButton);
  connect(mCallButton, &QToolButton::clicked, this, [this] { callNumberOrCallButtonAction(); });
  // Escape during a call is the call button: it hangs up. Enabled only then,
  // so at other times the key goes where it would have gone.
  mEscapeAction = new QAction(tr("Hang Up"), this);
  mEscapeAction->setObjectName(QStringLiteral("escapeKeyPressed"));
  mEscapeAction->setShortcut(QKeySequence(Qt::Key_Escape));
  mEscapeAction->setShortcutContext(Qt::WindowShortcut);
  mEscapeAction->setEnabled(false);
  // A shortcut works only while its action belongs to a widget; being the action's parent is not
  // enough.
  addAction(mEscapeAction);
  connect(mEscapeAction, &QAction::triggered, this, [this] {
    // The enabled flag is only as fresh as the last setupCallButton, so the call is checked again.
    // Without this, a late Escape could dial the typed number or answer a ringing call.
    if (mParts.session->isCallActive()) callNumberOrCallButtonAction();
  });
  // Comes last because it puts an action into the dial field and a button in front of it.
  buildSubjectBar();
}

void MainWindowController::buildSubjectBar() {
  mRecentsAction = mDialField->addAction(Artwork::shared().icon(QStringLiteral("recents-cell-image-small")),
                                         QLineEdit::LeadingPosition);
  mRecentsAction->setObjectName(QStringLiteral("recentsButton"));
  mRecentsAction->setText(tr("Recent Numbers"));
  mRecentsAction->setToolTip(tr("Recent Numbers"));
  // Passes the lower left corner of the dial field in screen coordinates, so a menu can open right
  // below it.
  connect(mRecentsAction, &QAction::triggered, this,
          [this] { emit recentsMenuRequested(mDialField->mapToGlobal(QPoint(0, mDialField->height()))); });

  mSubjectButton = new QToolButton(mToolbar);
  mSubjectButton->setObjectName(QStringLiteral("disclosureButton"));
  mSubjectButton->setAccessibleName(tr("Show Subject"));
  mSubjectButton->setToolTip(tr("Show Subject"));
  mSubjectButton->setCheckable(true);
  mSubjectButton->setAutoRaise(true);
  mSubjectButton->setArrowType(Qt::RightArrow);
  // The toolbar's first action at this point is the dial field, so the button is inserted before
  // it.
  mToolbar->insertWidget(mToolbar->actions().value(0), mSubjectButton);

  addToolBarBreak();
  mSubjectBar = addToolBar(tr("Subject"));
  mSubjectBar->setObjectName(QStringLiteral("MainWindowSubjectBar"));
  mSubjectBar->setMovable(false);
  mSubjectBar->setFloatable(false);
  mSubjectField = new QLineEdit(mSubjectBar);
  mSubjectField->setObjectName(QStringLiteral("callSubjectField"));
  mSubjectField->setPlaceholderText(tr("Subject"));
  mSubjectField->setAccessibleName(tr("Subject"));
  // The service takes 64 bytes of subject.
  mSubjectField->setValidator(new widgets::UTF8LengthFormatter(64, mSubjectField));
  mSubjectBar->addWidget(mSubjectField);
  connect(mSubjectField, &QLineEdit::returnPressed, this, [this] { fieldReturnPressed(); });
  connect(mSubjectButton, &QToolButton::toggled, this, [this](bool on) { setSubjectShown(on); });
  const bool shown = mParts.settings && mParts.settings->boolValue(keys::kShowSubject, false);
  // Checking the button runs setSubjectShown through toggled. Unchecking an unchecked button emits
  // nothing, so the arrow and the bar are also set directly below to cover the hidden case.
  mSubjectButton->setChecked(shown);
  mSubjectButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
  mSubjectBar->setVisible(shown);
}

// The button's checked state is the master. A call that disagrees with it only flips the button
// and returns; the toggled signal then calls again with both equal, and that second pass does the
// work. A click on the button enters at the second pass.
void MainWindowController::setSubjectShown(bool shown) {
  if (mSubjectButton->isChecked() != shown) {
    mSubjectButton->setChecked(shown);  // comes back here through toggled
    return;
  }
  mSubjectButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
  // Stops when the bar is already as wanted, so the window is not resized twice. isHidden is used
  // because isVisible would also be false whenever the whole window is hidden.
  if (mSubjectBar->isHidden() == !shown) return;
  // The window grows by the subject line and shrinks back, the views keep their size.
  const int before = mSubjectBar->sizeHint().height();
  mSubjectBar->setVisible(shown);
  // With a bar 30 pixels high, a window of 403 grows to 433 and returns to 403 when the bar goes.
  // A window not yet on screen keeps its height.
  if (isVisible()) resize(width(), height() + (shown ? before : -before));
  if (mParts.settings) mParts.settings->setBool(keys::kShowSubject, shown);
}

void MainWindowController::buildSwitcher(QWidget* central) {
  auto* layout = static_cast<QVBoxLayout*>(central->layout());
  auto* bar = new QWidget(central);
  bar->setObjectName(QStringLiteral("navigationBackgroundView"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(0);
  row->addStretch();
  mSwitcher = new QButtonGroup(this);
  mSwitcher->setExclusive(true);
  // In the order of the view numbers, since the index becomes the button id below. A new view
  // needs a title here, a widget at the same place in the stack and a higher kViewCount.
  const char* titles[kViewCount] = {"Home", "Contacts", "Calls", "Conference", "Dial Pad"};
  for (int view = 0; view < kViewCount; ++view) {
    auto* button = new QToolButton(bar);
    button->setText(tr(titles[view]));
    button->setAccessibleName(tr(titles[view]));
    // Views count from 0 but the keys from 1: view 0 shows Ctrl+1, as bound in buildShortcuts.
    button->setToolTip(QStringLiteral("%1 (Ctrl+%2)").arg(tr(titles[view])).arg(view + 1));
    button->setCheckable(true);
    button->setAutoRaise(false);
    // The buttons take focus by Tab but not by click, so switching views with the mouse leaves the
    // cursor in the dial field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setObjectName(QStringLiteral("viewButton%1").arg(view));
    mSwitcher->addButton(button, view);
    row->addWidget(button);
  }
  buildRosterButton(bar);
  row->addStretch();
  layout->addWidget(bar);
  // idClicked comes from clicks only, so setCurrentView can check a button without calling itself
  // again.
  connect(mSwitcher, &QButtonGroup::idClicked, this, [this](int view) { setCurrentView(view); });

  mStack = new QStackedWidget(central);
  mStack->setObjectName(QStringLiteral("contentView"));
  mHome = new HomeView(*this, mStack);
  mContacts = new ContactListController(*this, mStack);
  connect(mContacts, &ContactListController::visibleContactsChanged, this, &MainWindowController::visibleContactsChanged);
  mCalls = new CallsView(*this, mStack);
  connect(mContacts, &ContactListController::actionTriggered, this,
          [this](contactrow::Action action, const ContactEntry& entry, const QRect& rect) {
            contactRowAction(action, entry, rect);
          });
  // Activating a contact calls it, by the same path as the call icon in its row.
  connect(mContacts, &ContactListController::contactActivated, this, [this](const ContactEntry& entry) { callContact(entry); });
  connect(mContacts, &ContactListController::planStatusRequested, this, &MainWindowController::planStatusRequested);
  connect(mContacts->dataSource(), &ContactsDataSource::contactMoveRequested, this,
          &MainWindowController::contactGroupsChangeRequested);
  connect(mContacts->dataSource(), &ContactsDataSource::fileSendRequested, this,
          &MainWindowController::fileTransferRequested);
  // A refused drop is explained in a sheet under the same title that chooseFileFor uses for a
  // refused choice.
  connect(mContacts->dataSource(), &ContactsDataSource::dropRefused, this,
          [this](const QString& reason) { openSheet(tr("The file cannot be sent"), reason, false, {}); });

  // A stand-by page that keeps the Conference index taken until setConferenceView swaps in another
  // widget.
  mConference = new QWidget(mStack);
  mConference->setObjectName(QStringLiteral("conferenceView"));
  mConference->setAccessibleName(tr("Conference"));
  {
    auto* box = new QVBoxLayout(mConference);
    box->setContentsMargins(16, 16, 16, 16);
    auto* text = new QLabel(mConference);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setAccessibleName(tr("Conference"));
    widgets::setPlainText(text, tr("Conference calls cannot be started from %1 yet.").arg(mParts.processName));
    box->addStretch();
    box->addWidget(text);
    box->addStretch();
  }

  mDialPad = new DialPadView(mStack);
  connect(mDialPad, &DialPadView::keyPressed, this, [this](const QString& key) {
    // During a call the keys are tones; they never change the dial field.
    if (mParts.session->isCallActive()) {
      emit toneRequested(key);
      return;
    }
    // Goes in at the cursor and replaces selected text, as typing would. The change also refreshes
    // the call button through textChanged.
    mDialField->insert(key);
    mDialField->setFocus();
  });

  // The order of these five calls fixes the stack indexes and must match the view numbers, because
  // setCurrentView and viewWidget use the number directly as the index.
  mStack->addWidget(mHome);
  mStack->addWidget(mContacts);
  mStack->addWidget(mCalls);
  mStack->addWidget(mConference);
  mStack->addWidget(mDialPad);
  // The stretch factor gives all spare height to the views; the card section below takes only what
  // it needs.
  layout->addWidget(mStack, 1);

  mCardSection = new QWidget(central);
  mCardSection->setObjectName(QStringLiteral("contactTitleBox"));
  {
    auto* section = new QVBoxLayout(mCardSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    auto* title = new QHBoxLayout();
    title->setContentsMargins(4, 0, 8, 0);
    title->setSpacing(2);
    mCardDisclosure = new QToolButton(mCardSection);
    mCardDisclosure->setObjectName(QStringLiteral("contactTitleButton"));
    mCardDisclosure->setCheckable(true);  // checked: collapsed
    mCardDisclosure->setAutoRaise(true);
    mCardDisclosure->setArrowType(Qt::DownArrow);
    mCardDisclosure->setAccessibleName(tr("Show Business Card"));
    mCardDisclosure->setToolTip(tr("Show or hide the business card"));
    auto* label = new QLabel(tr("Business Card"), mCardSection);
    label->setObjectName(QStringLiteral("contactTitleField"));
    label->setBuddy(mCardDisclosure);
    title->addWidget(mCardDisclosure);
    title->addWidget(label, 1);
    section->addLayout(title);
    mCard = new BusinessCardView(mCardSection);
    section->addWidget(mCard);
  }
  layout->addWidget(mCardSection);
  // Handles clicks on the arrow as well as changes from code, which setBusinessCardCollapsed makes
  // by checking this same button.
  connect(mCardDisclosure, &QToolButton::toggled, this, [this](bool collapsed) { setBusinessCardCollapsed(collapsed); });
  connect(mCard, &BusinessCardView::numberClicked, this,
          [this](const QString& number) { callNumber(CallRequest{.number = number}); });
  // mCardRecord is filled only while a single row of the call list is selected, and
  // setupBusinessCard empties it on each run. The signal therefore carries the call on display.
  connect(mCard, &BusinessCardView::addContactClicked, this, [this] { emit addContactFromCardRequested(mCardRecord); });
  connect(mCard, &BusinessCardView::blockCallerClicked, this, [this] {
    const QString name = mCardRecord.value(QStringLiteral("remote_velto")).toString();
    if (!name.isEmpty()) emit blockCallerRequested(name);
    // Hidden at once, without waiting for an answer. The next setupBusinessCard decides anew from
    // isCallerBlocked.
    mCard->blockCallerButton()->hide();
  });
  connect(mCard, &BusinessCardView::viewProfileClicked, this, &MainWindowController::viewProfileRequested);
  connect(mCard, &BusinessCardView::planActiveClicked, this, &MainWindowController::openPlanPage);
  // No SIP number is passed from the card, so an id without an "@" yields no recipient and Send
  // Now then sends nothing.
  connect(mCard, &BusinessCardView::planInactiveClicked, this,
          [this](const QString& chatId) { askPlanInvitation(chatId, QString()); });
  connect(mContacts->tree()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { setupBusinessCard(); });
  connect(mCalls, &CallsView::selectionChangedSignal, this, [this] { setupBusinessCard(); });
}

void MainWindowController::buildStatusLine() {
  QStatusBar* bar = statusBar();
  bar->setSizeGripEnabled(true);
  bar->setAccessibleName(tr("Status"));
  mStatusIndicator = new QProgressBar(bar);
  mStatusIndicator->setObjectName(QStringLiteral("statusProgressIndicator"));
  mStatusIndicator->setAccessibleName(tr("Activity"));
  // An equal minimum and maximum make Qt show a running bar with no percentage.
  mStatusIndicator->setRange(0, 0);
  mStatusIndicator->setTextVisible(false);
  mStatusIndicator->setFixedSize(48, 10);
  mStatusIndicator->setVisible(false);
  mStatusText = new QLabel(bar);
  mStatusText->setObjectName(QStringLiteral("statusTextField"));
  mStatusText->setAccessibleName(tr("Status"));
  // Status text can come from outside through updateStatusBar, so it is shown as typed and not
  // read as markup.
  mStatusText->setTextFormat(Qt::PlainText);
  mBalanceButton = new QToolButton(bar);
  mBalanceButton->setObjectName(QStringLiteral("balanceButton"));
  mBalanceButton->setAccessibleName(tr("Call Out Balance"));
  mBalanceButton->setAutoRaise(true);
  mBalanceButton->setText(mHome->statusBarBalance());
  connect(mBalanceButton, &QToolButton::clicked, this, [this] { setCurrentView(Home); });
  bar->addWidget(mBalanceButton);
  bar->addWidget(mStatusIndicator);
  bar->addWidget(mStatusText, 1);
}

void MainWindowController::buildShortcuts() {
  for (int view = 0; view < kViewCount; ++view) {
    auto* action = new QAction(this);
    // Counts up from the key 1: view 0 gets Ctrl+1 and view 4 gets Ctrl+5.
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + view)));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, view] { setCurrentView(view); });
    addAction(action);
  }
}

// Each session signal refreshes only the part that depends on it. Contact changes take the widest
// path, since setupWindowControls covers the dial field, the contact buttons and the call button.
void MainWindowController::connectSession() {
  LoginSession& s = *mParts.session;
  connect(&s, &LoginSession::contactsChanged, this, [this] { setupWindowControls(); });
  connect(&s, &LoginSession::callListChanged, this, [this] { setupCallButton(); });
  connect(&s, &LoginSession::profileChanged, this, [this] { setMainWindowTitle(); });
}

// The stored view and the focus in the dial field are restored only when the window comes up from
// hidden. A window already open or minimized keeps its view and is only brought to the front.
void MainWindowController::showWindow() {
  if (!isVisible() && !isMinimized()) {
    const int shown = mParts.settings->intValue(kShownTabKey, 0);
    // A stored number outside the known views is ignored, and the window stays on the view it has.
    if (shown >= 0 && shown < kViewCount) setCurrentView(shown);
    setupForClientStatus();
    show();
    mDialField->setFocus();
  }
  setMainWindowTitle();
  show();
  raise();
  activateWindow();
}

// Both values go into one arg call, so a "%2" inside the first is not taken for a placeholder.
// Without a user name the part after the dash stays empty.
void MainWindowController::setMainWindowTitle() {
  // The user's own name, never read as markup: window titles are plain.
  setWindowTitle(QStringLiteral(" %1 - %2").arg(mParts.processName, mParts.session->veltoUserName().value_or(QString())));
}

int MainWindowController::currentView() const { return mStack->currentIndex(); }

// Offers the selected call's party as a new contact. The result is empty outside the Calls view,
// unless exactly one row is selected, or when the name or number already belongs to a contact.
MainWindowController::AddContactPrefill MainWindowController::prefetchAddContact() const {
  if (currentView() != Calls) return {};
  const QModelIndexList rows = mCalls->list()->selectionModel()->selectedRows();
  if (rows.size() != 1) return {};
  const QVariantMap record = rows.first().data(CallListModel::RecordRole).toMap();
  const QString velto = record.value(QStringLiteral("remote_velto")).toString();
  const QString number = record.value(QStringLiteral("remote_number")).toString();
  LoginSession& s = *mParts.session;
  // Either match is enough: a known number suppresses the prefill even if the name is new. The
  // lookup takes the raw number, while the form gets the formatted one.
  if ((!velto.isEmpty() && s.findContactByNameOrNumber(velto)) ||
      (!number.isEmpty() && s.findContactByNameOrNumber(number)))
    return {};
  return {velto, record.value(QStringLiteral("remote_number_formatted")).toString(),
          record.value(QStringLiteral("remote_full_name")).toString()};
}

// Returns null for a number that is no view; viewButton does the same, as the group knows no
// button with that id.
QWidget* MainWindowController::viewWidget(int view) const {
  return view >= 0 && view < kViewCount ? mStack->widget(view) : nullptr;
}

QAbstractButton* MainWindowController::viewButton(int view) const { return mSwitcher->button(view); }

// The one way to change views, for clicks, shortcuts, the balance button and code. An unknown
// number is ignored. Choosing the current view again still stores it and refreshes the card and
// buttons, but viewChanged is emitted only on a real change.
void MainWindowController::setCurrentView(int view) {
  if (view < 0 || view >= kViewCount) return;
  if (QAbstractButton* button = mSwitcher->button(view)) button->setChecked(true);
  const bool changed = mStack->currentIndex() != view;
  mStack->setCurrentIndex(view);
  mParts.settings->setInt(kSelectedTabKey, view);
  mParts.settings->setInt(kShownTabKey, view);
  // Opening the call list counts as seeing the calls. They are marked first, then the home view
  // sets up its own call list, so it works from the new state.
  if (view == Calls) {
    mCalls->markSeen();
    mHome->setupCallList();
  }
  if (view != Contacts) mContacts->hoverTracker()->hide();
  // Both methods ask currentView what to show, so they must run after the stack has switched.
  setupBusinessCard();
  setupContactsButtons();
  if (changed) emit viewChanged(view);
}

// Rebuilds the card from nothing for the current selection. The Contacts view uses the selected
// contact's profile; the Calls view tries a known contact, then a profile found for the record,
// then the bare record. With no usable selection the card stays empty and the whole section is
// hidden.
void MainWindowController::setupBusinessCard() {
  if (!mCard) return;
  mCard->clear();
  mCardRecord.clear();
  LoginSession& s = *mParts.session;
  // Hands the card rules their lookups as values and functions, so the businesscard functions need
  // neither the session nor the directory.
  CardContext context;
  context.xmppDomain = s.xmppDomain().value_or(QString());
  context.planInterface = s.showZTLUserInterface();
  const ContactDirectory* contacts = mParts.contacts;
  context.isNonJabberId = [contacts](const QString& id) { return contacts->isNonJabberId(id); };
  context.supportsIM = [contacts](const QString& id) { return contacts->supportsIM(id); };
  context.callOutRate = [](const QString& number) { return CallRatesCache::sharedInstance().callOutRateForNumber(number); };
  // Puts a finished card on screen and starts what is still needed for it. The cached plan status
  // is shown at once and a new one requested; planStatusAnswered fills that in later.
  auto show = [this](const BusinessCard& card, const QVariantMap& profile) {
    mCard->showCard(card, ProfileObject::fromProfile(profile).avatarImage);
    if (!card.planUser.isEmpty()) {
      mCard->setPlanStatus(ZTLStatusCache::sharedInstance().ztlStatusForVeltoName(card.planUser));
      mContacts->requestPlanStatus(card.planUser);
    }
    if (card.ratesWanted.isEmpty() || !mParts.requests) return;
    // The rates arrive later, possibly after the card view is gone, so the callback holds a
    // guarded pointer and tests it for each rate.
    QPointer<BusinessCardView> view = mCard;
    mParts.requests->downloadCallOutRates(card.ratesWanted, this, [view](const QList<businesscard::CallOutRate>& rates) {
      for (const businesscard::CallOutRate& rate : rates)
        if (view) view->callOutRateArrived(rate);
    });
  };
  if (currentView() == Contacts) {
    const std::optional<ContactEntry> entry = mContacts->selectedContact();
    if (entry) {
      if (const std::optional<QVariantMap> profile = displayProfile(entry->jabberId)) {
        show(businesscard::fromProfile(*profile, QString(), context), *profile);
      }
    }
  } else if (currentView() == Calls) {
    // Several selected calls have no single party, so only a selection of exactly one row gets a
    // card.
    const QModelIndexList rows = mCalls->list()->selectionModel()->selectedRows();
    if (rows.size() == 1) {
      const QVariantMap record = rows.first().data(CallListModel::RecordRole).toMap();
      mCardRecord = record;
      bool shown = false;
      // Tried in this order, and the first value that finds a contact ends the search. A call with
      // no name but a known number skips the first key and matches on the second, and that value
      // is passed on to the card.
      for (const char* key : {"remote_velto", "remote_number", "remote_number_formatted"}) {
        const QString value = record.value(QString::fromLatin1(key)).toString();
        if (value.isEmpty()) continue;
        const ContactEntry* contact = s.findContactByNameOrNumber(value);
        if (!contact) continue;
        if (const std::optional<QVariantMap> profile = displayProfile(contact->jabberId)) {
          show(businesscard::fromProfile(*profile, value, context), *profile);
          shown = true;
        }
        // Leaves the loop even when the contact had no profile. In that case shown is still false
        // and the card is built from the record below.
        break;
      }
      if (!shown) {
        const QString chatId = businesscard::recordChatId(record, context.xmppDomain);
        const std::optional<QVariantMap> profile = chatId.isEmpty() ? std::nullopt : displayProfile(chatId);
        const bool blocked = s.isCallerBlocked(record.value(QStringLiteral("remote_velto")).toString());
        // Made even when a profile exists, because the profile's card may take its add and block
        // flags from it.
        BusinessCard card = businesscard::fromRecord(record, blocked);
        if (profile) {
          BusinessCard fromProfile =
              businesscard::fromProfile(*profile, record.value(QStringLiteral("remote_velto")).toString(), context);
          // For a call that was not dialed, the profile's number slots are dropped and the add and
          // block flags follow the record. A dialed call keeps the profile's card unchanged.
          if (CallListItem::typeOf(record) != CallRecordType::Dialed) {
            fromProfile.numberSlots.clear();
            fromProfile.showAddContact = card.showAddContact;
            fromProfile.showBlockCaller = card.showBlockCaller;
          }
          card = fromProfile;
        }
        // Without a profile an empty map goes along, and the avatar is then whatever fromProfile
        // makes of no data.
        show(card, profile.value_or(QVariantMap()));
      }
    }
  }
  const bool shown = (currentView() == Contacts || currentView() == Calls) && !mCard->isEmpty();
  mCardSection->setVisible(shown);
  // When collapsed, only the card is hidden. The section with its title and arrow stays, or there
  // would be nothing to open it with.
  mCard->setVisible(shown && !businessCardCollapsed());
}

bool MainWindowController::businessCardCollapsed() const { return mCardDisclosure->isChecked(); }

// Works like setSubjectShown: if the arrow button disagrees, it is flipped and the work is done in
// the nested call that toggled makes.
void MainWindowController::setBusinessCardCollapsed(bool collapsed) {
  if (mCardDisclosure->isChecked() != collapsed) {
    mCardDisclosure->setChecked(collapsed);  // comes back here through toggled
    return;
  }
  mCardDisclosure->setArrowType(collapsed ? Qt::RightArrow : Qt::DownArrow);
  // isVisibleTo asks whether the section would show if the window did, so the answer is also right
  // while the window is still hidden during construction.
  mCard->setVisible(!collapsed && mCardSection->isVisibleTo(this) && !mCard->isEmpty());
  if (!mRestoring) mParts.settings->setBool(kCollapseCardKey, collapsed);
}

// Flips one filter bit. The mode is a local copy, so it must be written back, and the list must be
// rebuilt before the card and buttons are refreshed, because both read the selection that remains.
void MainWindowController::setViewFilter(int bit) {
  ContactDisplayProxy& display = mParts.session->displayModel();
  ContactsDisplayMode mode = display.contactsDisplayMode();
  mode.flipBit(bit);
  display.setDisplayMode(mode.value());
  mParts.session->rebuildDisplayContacts();
  setupBusinessCard();
  setupContactsButtons();
}

bool MainWindowController::viewFilterChecked(int bit) const {
  return mParts.session->displayModel().contactsDisplayMode().isBitOn(bit);
}

// Decides which buttons under the contact list can be used. Four follow the shared menu rules for
// the present login and call state; the chat and profile buttons depend on the selected contact.
void MainWindowController::setupContactsButtons() {
  using B = ContactListController::Button;
  const LoginSession& s = *mParts.session;
  MenuState state;
  state.clientStatus = s.clientStatus();
  state.xmppClientRegistered = s.xmppClientRegistered();
  state.sipClientRegistered = s.sipClientRegistered();
  state.callActive = s.isCallActive();
  auto rule = [&state](MenuCommand command) { return menuItemState(command, state).enabled; };
  mContacts->button(B::GroupChat)->setEnabled(rule(MenuCommand::GroupChat));
  mContacts->button(B::Search)->setEnabled(rule(MenuCommand::SearchMember));
  mContacts->button(B::AddContact)->setEnabled(rule(MenuCommand::AddContact));
  mContacts->button(B::SmsInvite)->setEnabled(rule(MenuCommand::SendSms));
  // A chat needs the chat client; a selected contact must take chats and be
  // no system entry. Without a selection the button asks whom to chat with.
  const std::optional<ContactEntry> entry = currentView() == Contacts ? mContacts->selectedContact() : std::nullopt;
  const bool supportsIM = entry && contacts().supportsIM(entry->jabberId);
  const bool systemEntry = entry && contacts().isSystemEntry(entry->jabberId);
  mContacts->button(B::InstantMessage)->setEnabled(s.xmppClientRegistered() && (!entry || (supportsIM && !systemEntry)));
  // Needs a selected contact with an id that takes chats. Unlike the chat button it does not ask
  // for a registered chat client and does not exclude system entries.
  mContacts->button(B::Profile)->setEnabled(entry && !entry->jabberId.isEmpty() && supportsIM);
}

void MainWindowController::contactsButtonClicked(int which) {
  using B = ContactListController::Button;
  switch (B(which)) {
    case B::GroupChat:
      mContactActions->trigger(ContactAction::GroupChatWindow, mContactActions->selection());
      return;
    case B::InstantMessage:
      mContactActions->trigger(ContactAction::SendInstantMessage, mContactActions->selection());
      return;
    case B::Profile:
      if (const std::optional<ContactEntry> entry = mContacts->selectedContact()) emit viewProfileRequested(entry->jabberId);
      return;
    case B::Search:
      // The text may be empty; the request goes out all the same.
      emit searchMembersRequested(mContacts->searchField()->text().trimmed());
      return;
    case B::AddContact:
      emit mContactActions->addContactWindowRequested();
      return;
    case B::SmsInvite:
      // With no contact selected the picker opens with an empty id, so the button also works
      // without a selection.
      openSMSInviteWindow(std::nullopt, getSelectedItemJid().value_or(QString()));
      return;
  }
}

// Turns the session's state into the status line. Without a program object the default agents
// report is used. callsUnreachableChanged is emitted only when the value differs from the last
// one, so calling this on every tick does not flood listeners.
void MainWindowController::setupForClientStatus() {
  AgentsReport agents;
  if (mParts.program) agents = mParts.program->agents();
  const StatusLine line = statusLineForClientStatus(mParts.session->clientStatus(), agents);
  applyStatusLine(line);
  if (line.callsUnreachable == mCallsUnreachable) return;
  mCallsUnreachable = line.callsUnreachable;
  emit callsUnreachableChanged(mCallsUnreachable);
}

void MainWindowController::applyStatusLine(const StatusLine& line) {
  // Written on every application tick: only what changed goes to the screen.
  if (mStatusText->text() != line.text) mStatusText->setText(line.text);
  // An absent busy value leaves the indicator alone. Hidden equal to busy means the two disagree:
  // hidden and busy are both true when the bar should be running but is not.
  if (line.busy && mStatusIndicator->isHidden() == *line.busy) mStatusIndicator->setVisible(*line.busy);
}

// Any text also starts the activity bar, and an empty text clears the line and stops it.
// mCallsUnreachable is not touched here.
void MainWindowController::updateStatusBar(const QString& text) {
  // Queued to the window's thread; a window gone by then takes nothing.
  QMetaObject::invokeMethod(
      this, [this, text] { applyStatusLine(StatusLine{text, !text.isEmpty()}); }, Qt::QueuedConnection);
}

QString MainWindowController::statusText() const { return mStatusText->text(); }

// Uses isHidden so that the answer does not depend on whether the window itself is on screen.
bool MainWindowController::statusBusy() const { return !mStatusIndicator->isHidden(); }

void MainWindowController::setupWindowControls() {
  // Numbers can be typed only while the SIP client is registered.
  mDialField->setEnabled(mParts.session->sipClientRegistered());
  mContacts->setupControls();
  setupContactsButtons();
  setupCallButton();
}

bool MainWindowController::canMakeCalls() const {
  // The qualified name reaches the free function; a plain canMakeCalls here would call this method
  // again without end.
  return velto::canMakeCalls(*mParts.session, mParts.program);
}

// Works out the icon, the enabled state and the Escape action together. The button hangs up during
// a call, answers while one rings, and otherwise dials.
void MainWindowController::setupCallButton() {
  const bool active = mParts.session->isCallActive();
  // Refreshed on every application tick: an icon set anew repaints the button.
  if (mCallButtonShowsStop != active) {
    mCallButtonShowsStop = active;
    mCallButton->setIcon(Artwork::shared().icon(active ? QStringLiteral("ToolbarCallStop") : QStringLiteral("ToolbarCallStart")));
  }
  const bool ringing = !active && mParts.program && mParts.program->incomingCallRinging();
  // Hanging up and answering need no typed number. Dialing needs one that is more than blanks, and
  // a state in which calls can be made.
  mCallButton->setEnabled(active || ringing || (canMakeCalls() && !mDialField->text().trimmed().isEmpty()));
  mEscapeAction->setEnabled(active);
}

// Swaps the conference page in place. Taking a page out shifts the later ones down, so Dial Pad
// moves from 4 to 3 until the new widget is inserted at Conference. The index is remembered first
// and set again at the end. The replaced page is deleted, and so is a view given by an earlier
// call.
void MainWindowController::setConferenceView(QWidget* view) {
  const int current = mStack->currentIndex();
  mStack->removeWidget(mConference);
  mConference->deleteLater();
  mConference = view;
  mStack->insertWidget(Conference, view);
  mStack->setCurrentIndex(current);
}

void MainWindowController::addCallPanel(QWidget* panel) {
  auto* layout = static_cast<QVBoxLayout*>(centralWidget()->layout());
  const int card = layout->indexOf(mCardSection);
  // The panel goes right above the business card, or at the bottom if the card section is not in
  // the layout.
  layout->insertWidget(card < 0 ? layout->count() : card, panel);
}

// The common gate for outgoing calls. Blank numbers, or a state without calls, give a beep and
// false. True means only that the call was requested, not that it was set up.
bool MainWindowController::callNumber(const CallRequest& request) {
  if (request.number.trimmed().isEmpty() || !canMakeCalls()) {
    QApplication::beep();
    return false;
  }
  emit callRequested(request);
  return true;
}

void MainWindowController::fieldReturnPressed() {
  // Return dials or answers; it never hangs up a running call.
  if (mParts.session->isCallActive() || !mCallButton->isEnabled()) {
    QApplication::beep();
    return;
  }
  callNumberOrCallButtonAction();
}

// The state decides, in this order: a running call is hung up, a ringing one is answered, and only
// then is the typed number dialed. Text in the field is therefore ignored while a call is active
// or ringing.
void MainWindowController::callNumberOrCallButtonAction() {
  if (mParts.session->isCallActive()) {
    emit hangUpRequested();
  } else if (mParts.program && mParts.program->incomingCallRinging()) {
    emit answerRingingCallRequested();
  } else {
    const QString text = mDialField->text().trimmed();
    if (text.isEmpty()) QApplication::beep();
    else {
      // A subject left in the field while its bar is hidden is not sent, as the user cannot see
      // it.
      const QString subject = mSubjectBar->isHidden() ? QString() : mSubjectField->text().trimmed();
      callNumber(CallRequest{.number = text,
                             .subject = subject.isEmpty() ? std::nullopt : std::optional<QString>(subject),
                             .userAgentId = mParts.session->callOutUserAgent()});
    }
  }
  // Slots run directly may already have changed the call state, so the button is brought up to
  // date at once.
  setupCallButton();
}

std::optional<QVariantMap> MainWindowController::displayProfile(const QString& chatId) const {
  return mParts.contacts->displayProfile(chatId);
}

// Prefers the contact's dial string and falls back to its id. Only when both yield nothing does it
// beep and return false.
bool MainWindowController::callContact(const ContactEntry& entry) {
  const std::optional<QString> dial = ContactNames::dialStringForContact(&entry, mContacts->contactContext());
  const QString number = dial.value_or(entry.jabberId);
  if (number.isEmpty()) {
    QApplication::beep();
    return false;
  }
  return callNumber(CallRequest{.number = number});
}

// Carries out a click on one part of a contact row. The numbers come from the row's current info,
// looked up by id; rowRect, in the tree viewport's coordinates, serves only to place the menus.
void MainWindowController::contactRowAction(contactrow::Action action, const ContactEntry& entry, const QRect& rowRect) {
  using contactrow::Action;
  const ContactRowInfo info = mContacts->rowInfo(mContacts->indexOfContact(entry.jabberId));
  QWidget* viewport = mContacts->tree()->viewport();
  switch (action) {
    case Action::None:
      return;
    case Action::CallContact:
      callContact(entry);
      return;
    case Action::OpenCallMenu: {
      // At most one call menu is open: an earlier one is closed, and deletes itself, before the
      // next appears.
      if (mCallMenu) mCallMenu->close();
      auto* menu = new QMenu(this);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->setAccessibleName(tr("Call"));
      const struct {
        const char* title;
        QString number;
      } items[] = {{"Call SIP (%1)", info.sipNumber}, {"Call Home (%1)", info.homeNumber}, {"Call Mobile (%1)", info.mobileNumber}};
      for (const auto& item : items) {
        const QString number = item.number;
        // Numbers and translated titles are escaped, so an "&" in them is shown instead of
        // becoming a keyboard mnemonic.
        QAction* a = menu->addAction(widgets::escapeMnemonics(tr(item.title).arg(number.isEmpty() ? tr("N/A") : number)));
        // Nothing to call behind "N/A".
        a->setEnabled(!number.isEmpty());
        // Captures a copy of the number: popup returns at once, so info is gone by the time an
        // entry is chosen.
        connect(a, &QAction::triggered, this, [this, number] { callNumber(CallRequest{.number = number}); });
      }
      mCallMenu = menu;
      const QRectF split = contactrow::areaRect(contactrow::Area::CallHalf, rowRect, ContactListCell::sizes());
      // Opens 110 pixels below the top of the row. Horizontally, an area starting at 40 and a
      // callMenu width of 30 give 40 + 30 - 12 = 58. Both are then mapped from the viewport to the
      // screen.
      menu->popup(viewport->mapToGlobal(QPoint(int(split.x() + ContactListCell::sizes().callMenu.width() - 12), rowRect.y() + 110)));
      return;
    }
    case Action::CallHome:
      // An empty number needs no check here, as callNumber beeps and refuses it.
      callNumber(CallRequest{.number = info.homeNumber});
      return;
    case Action::CallMobile:
      callNumber(CallRequest{.number = info.mobileNumber});
      return;
    case Action::EditHomeNumber:
      emit editContactRequested(entry.jabberId, QStringLiteral("home"));
      return;
    case Action::EditMobileNumber:
      emit editContactRequested(entry.jabberId, QStringLiteral("mobile"));
      return;
    case Action::PlanActive:
      openPlanPage();
      return;
    case Action::PlanInactive:
      askPlanInvitation(entry.jabberId, info.sipNumber);
      return;
    case Action::VideoCall:
      callNumber(CallRequest{.number = info.sipNumber, .isVideoCall = true});
      return;
    case Action::OpenChat:
      emit chatRequested(entry.jabberId);
      return;
    case Action::SendFile:
      chooseFileFor(entry.jabberId);
      return;
    case Action::OpenArrowMenu: {
      const QRectF arrow = contactrow::areaRect(contactrow::Area::Arrow, rowRect, ContactListCell::sizes());
      emit contactMenuRequested(entry, viewport->mapToGlobal(QPoint(int(arrow.center().x()), rowRect.y() + 110)));
      return;
    }
    case Action::InviteToSms:
      // inviteContactToSMS works on a map, so the entry is converted; it reads only the jabber_id
      // key.
      inviteContactToSMS(entry.toCbor().toVariantMap());
      return;
  }
}

// Asks for one existing file to send to a chat. The dialog does not block, so the chat id is
// captured now, and a later change of selection cannot redirect the file.
void MainWindowController::chooseFileFor(const QString& chatId) {
  if (mFileDialog) mFileDialog->close();
  auto* dialog = new QFileDialog(this, tr("Select"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QFileDialog::fileSelected, this, [this, chatId](const QString& path) {
    // A chosen file goes through the checkFileDrop rules too, and a refusal is shown with its
    // reason instead of emitting the request.
    const contactdrop::FileVerdict verdict = contactdrop::checkFileDrop({QUrl::fromLocalFile(path)}, false);
    if (verdict != contactdrop::FileVerdict::Accept) {
      openSheet(tr("The file cannot be sent"), contactdrop::fileVerdictText(verdict), false, {});
      return;
    }
    emit fileTransferRequested(path, chatId);
  });
  mFileDialog = dialog;
  dialog->open();
}

// Empty text is ignored and leaves both the field and the remembered id as they were. Otherwise
// the id is replaced along with the text, and passing none clears the old one.
void MainWindowController::setDialString(const QString& text, const std::optional<QString>& chatId) {
  if (text.isEmpty()) return;
  mDialField->setText(text);
  mSelectedItemJid = chatId;
  setupCallButton();
}

// A selection left in the contact list counts only while that view is in front.
std::optional<ContactEntry> MainWindowController::getSelectedItem() const {
  if (currentView() != Contacts) return std::nullopt;
  return mContacts->selectedContact();
}

std::optional<QString> MainWindowController::getSelectedItemJid() const {
  const std::optional<ContactEntry> entry = getSelectedItem();
  if (!entry) return std::nullopt;
  return entry->jabberId;
}

// Gives the enabled state first and the tick second. A disabled item is never ticked, whatever the
// panel state says.
MainWindowController::MenuItemState MainWindowController::validateMenuItem(CallMenuItem item) const {
  const CallPanelState& p = mCallPanel;
  switch (item) {
    case CallMenuItem::Record:
      return {p.recordEnabled, p.recordEnabled && p.recording};
    case CallMenuItem::Hold:
      return {p.holdEnabled, p.holdEnabled && p.onHold};
    case CallMenuItem::Mute:
      // On hold the tick follows holdAndMute, otherwise muted. A call on hold with muted set but
      // holdAndMute clear therefore shows no tick.
      return {p.muteEnabled, p.muteEnabled && (p.onHold ? p.holdAndMute : p.muted)};
  }
  return {};
}

// The plain form of a sheet: done receives 1 for Yes or OK and 0 for No.
void MainWindowController::openSheet(const QString& title, const QString& text, bool yesNo,
                                     std::function<void(int)> done) {
  if (yesNo) {
    openChoiceSheet(title, text, tr("Yes"), tr("No"), std::move(done));
  } else {
    openChoiceSheet(title, text, tr("OK"), QString(), std::move(done));
  }
}

// Offers to send the instructions and reports only failures. The recipient is the part of the chat
// id before "@"; an id without one falls back to the SIP number, and if that is empty too, nothing
// is sent.
void MainWindowController::askPlanInvitation(const QString& chatId, const QString& sipNumber) {
  // The card's first number: the own-network name, else the SIP number.
  const QString user = chatId.contains(u'@') ? chatId.section(u'@', 0, 0) : sipNumber;
  const QString text =
      tr("PC-to-PC calls are always free, but Velto5 also lets many active Velto users call landline or mobile "
         "phones for free, under the Zerotoll (ZTL) plan.\n\nClick the \u201CSend Now\u201D button below to send "
         "your friend instructions on how to become an active Velto user.");
  openChoiceSheet(tr("Send Get Active Message"), text, tr("Send Now"), tr("Cancel"), [this, user](int answer) {
    if (answer != 1 || user.isEmpty()) return;
    if (!mParts.requests) {
      showMessage(tr("The invitation was not sent"), tr("Sending invitations is not available."));
      return;
    }
    // The answer may come after logout has deleted the window, so the pointer is guarded. It is
    // tested on arrival and again when the queued message runs.
    QPointer<MainWindowController> self = this;
    mParts.requests->tzlNudge(QStringList{user}, this, [self](const SessionRequests::WebAnswer& answer) {
      const int responseError = answer.responseError;
      const QString message = answer.responseMessage;
      // An error code of 0 means success and ends quietly, without a sheet.
      if (!self || responseError == 0) return;
      // A message sheet may open only after the invitation sheet is gone.
      QMetaObject::invokeMethod(self, [self, responseError, message] {
        if (!self) return;
        // The service's own words are shown only with a positive error code. Code 7 with a text
        // shows that text; code -1, or any code with an empty text, shows the general sentence.
        self->showMessage(tr("The invitation was not sent"),
                          message.isEmpty() || responseError < 0 ? tr("The service did not answer. Try again later.")
                                                                 : message);
      }, Qt::QueuedConnection);
    });
  });
}

// Shows at most one sheet at a time and returns at once; the choice arrives later through done. An
// empty alternate title leaves out the second button.
void MainWindowController::openChoiceSheet(const QString& title, const QString& text, const QString& defaultTitle,
                                           const QString& alternateTitle, std::function<void(int)> done) {
  // Closing runs the earlier sheet's finished handler before the new box is made. If that sheet
  // had two buttons, its callback is told 0, as for the alternate button.
  if (mSheet) mSheet->close();
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(title);
  box->setText(title);
  box->setInformativeText(text);
  box->setTextFormat(Qt::PlainText);
  // The message may be the service's text: never read as markup (the box
  // guesses the format of its informative line otherwise).
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  box->setAccessibleName(title);
  QPushButton* defaultButton = box->addButton(defaultTitle, QMessageBox::AcceptRole);
  if (!alternateTitle.isEmpty()) box->addButton(alternateTitle, QMessageBox::RejectRole);
  box->setDefaultButton(defaultButton);
  // With custom buttons the result code of finished has no useful meaning, so the clicked button
  // is compared instead. The callback is moved into the handler and lives as long as the box.
  connect(box, &QMessageBox::finished, this, [box, defaultButton, done = std::move(done)](int) {
    if (done) done(box->clickedButton() == defaultButton ? 1 : 0);
  });
  mSheet = box;
  box->open();
}

void MainWindowController::showMissedCalls() {
  // Filtered before the switch, so the card that setCurrentView builds fits the rows then listed.
  mCalls->filterCalls(CallsView::Missed);
  setCurrentView(Calls);
}

void MainWindowController::setStatusBarBalance(const QString& title) {
  if (!mBalanceButton) return;
  mBalanceButton->setText(title);
  // Laid out now: a paint before the posted layout pass would cut a longer text.
  if (QLayout* layout = statusBar()->layout()) layout->activate();
}

void MainWindowController::showMessage(const QString& title, const QString& text) { openSheet(title, text, false, {}); }

void MainWindowController::showSecondaryLoginFailure() {
  const std::optional<QString>& text = mParts.session->secondaryLoginFailureString();
  // Each registration's data download ends here: a failure shows once.
  if (!text || text->isEmpty() || *text == mSecondaryFailureShown) return;
  // Only the last text is remembered. Failures A, A, B open two sheets, while A, B, A opens three.
  mSecondaryFailureShown = *text;
  openSheet(tr("Secondary Login Failed"), *text, false, {});
}

// Shows the window first, since the sheet is modal to it and would have no visible parent if the
// window were hidden. Closing the sheet runs dismissed.
void MainWindowController::showUpgradeRequired(const QString& message, std::function<void()> dismissed) {
  show();
  raise();
  openSheet(mParts.processName, message, false, [dismissed = std::move(dismissed)](int) {
    if (dismissed) dismissed();
  });
}

void MainWindowController::planStatusAnswered(const QString& userId, std::optional<bool> active) {
  mContacts->planStatusAnswered(userId, active);
  const QString user = userId.section(QLatin1Char('@'), 0, 0);
  // The card is updated only if it still shows the user who was asked about, ignoring case. The
  // empty check keeps an empty id from matching a card without a plan user.
  if (!user.isEmpty() && user.compare(mCard->card().planUser, Qt::CaseInsensitive) == 0) mCard->setPlanStatus(active);
}

void MainWindowController::logout() {
  const QString text = mParts.session->showDualLoginSettingsAfterLogout()
                           ? tr("To setup %1 to login to your office phone system or other voice service, you have to "
                                "logout.  Would you like to do this now?")
                                 .arg(mParts.processName)
                           : tr("Are you sure you want to logout of your current session?");
  // Yes arrives as 1 and No as 0, which are the codes doAcceptLogout expects.
  openSheet(mParts.processName, text, true, [this](int code) { doAcceptLogout(code, false); });
}

void MainWindowController::doAcceptLogout(int returnCode, bool loggingAsAnotherUser) {
  if (returnCode != 1) {
    // The office-phone wording belongs to one attempt. Clearing the flag on refusal makes the next
    // logout ask the ordinary question.
    mParts.session->setShowDualLoginSettingsAfterLogout(false);
    return;
  }
  // Hiding also stores the frame through hideEvent, while the window and its settings still exist.
  hide();
  // The session's end deletes this window: the shell runs it after this
  // handler has returned.
  emit logoutAccepted(loggingAsAnotherUser);
}

void MainWindowController::loginAgain() { emit loginAgainRequested(); }

// Runs the action at once if the profile has an email address. Otherwise it offers the profile
// editor, and the action is dropped: after adding an address the user has to start it again.
void MainWindowController::askForEmailOr(const std::function<void()>& action) {
  const std::optional<QString> email = ContactNames::emailAddressForProfile(mParts.session->profile());
  if (email && !email->isEmpty()) {
    action();
    return;
  }
  openSheet(tr("Email Address Required"),
            tr("Sorry, this feature is currently unavailable because there is no email address associated with this "
               "account.  Do you wish to provide an email address now?"),
            true, [this](int code) {
              if (code == 1) emit editProfileRequested();
            });
}

void MainWindowController::inviteFriend() {
  askForEmailOr([this] { emit inviteFriendRequested(); });
}

void MainWindowController::showImportAssistant() {
  askForEmailOr([this] { emit importAssistantRequested(); });
}

// With no address, or an empty one, the user gets a message instead of a browser page.
void MainWindowController::openPlanPage() {
  // The address comes with the account's web links.
  if (const std::optional<QString> url = session().learnAboutZtlURL(); url && !url->isEmpty()) {
    emit openUrlRequested(QUrl(*url));
    return;
  }
  showMessage(tr("Learn more about ZTL"), tr("The page about the free-calling plan is not known yet."));
}

// These four pass the wish on without looking at the call state; validateMenuItem tells which of
// the last three are available.
void MainWindowController::hangUp() { emit hangUpRequested(); }
void MainWindowController::recordCall() { emit recordCallRequested(); }
void MainWindowController::holdCall() { emit holdCallRequested(); }
void MainWindowController::muteCall() { emit muteCallRequested(); }

// Opens the SMS chat directly if the contact has a mobile number, and otherwise the picker with
// the contact's id. A contact without an id is ignored.
void MainWindowController::inviteContactToSMS(const QVariantMap& contact) {
  const QString chatId = contact.value(QStringLiteral("jabber_id")).toString();
  if (chatId.isEmpty()) return;
  const ContactContext context = mContacts->contactContext();
  const std::optional<QString> mobile = ContactUtils::GetMobileNumberByJabberID(chatId, context);
  if (!mobile || mobile->trimmed().isEmpty()) {
    // Without a number to write to, the picker takes one.
    openSMSInviteWindow(std::nullopt, chatId);
    return;
  }
  // The recipient as the picker would hand it on.
  const QString name = ContactUtils::GetContactDisplayName(chatId, context).value_or(chatId.section(u'@', 0, 0));
  emit smsChatRequested(QVariantMap{{QStringLiteral("jabber_id"), chatId},
                                    {QStringLiteral("nameSort"), name},
                                    {QStringLiteral("mobile"), *mobile}});
}

void MainWindowController::saveGeometryNow() {
  // Move and hide events during construction must not replace the stored frame with a half-built
  // one.
  if (mRestoring) return;
  mParts.settings->setFrame(kFrameKey, saveGeometry());
}

void MainWindowController::closeEvent(QCloseEvent* event) {
  saveGeometryNow();
  QMainWindow::closeEvent(event);
}

void MainWindowController::hideEvent(QHideEvent* event) {
  saveGeometryNow();
  // The hover tracker is hidden along with the window, so nothing of it stays behind on the
  // screen.
  mContacts->hoverTracker()->hide();
  QMainWindow::hideEvent(event);
}

}  // namespace velto
