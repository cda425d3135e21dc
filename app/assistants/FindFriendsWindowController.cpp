/*
 * Runs the find-friends wizard: five pages in one stack, with goToStep as the single way from page
 * to page. Step one collects accounts, step two registers and searches them, step three adds the
 * members found, step four sends invitations and step five sums up. The work is started through
 * mParts.findFriends and comes back as AppEvents carrying a run number, which observe() compares
 * with this wizard's own. Found records flow into two table models that steps three and four show,
 * while a shared search object carries the cancel flag and the address-book results. Step two ends
 * only when the registration batch has finished and the ended searches have caught up with the
 * started ones. Parts that may be null are tested before use, and a missing or refusing service
 * moves the wizard on instead of leaving it waiting.
 */
#include "app/assistants/FindFriendsWindowController.h"

#include <QLoggingCategory>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/assistants/FindFriendsAddressBookSearch.h"
#include "app/core/transfers/AppEvents.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/bridge/EngineRefusals.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/PlainText.h"

namespace velto {

Q_LOGGING_CATEGORY(lcFindFriendsWindow, "velto.assistants.findfriends")

namespace {

constexpr const char* kFindFriendsFrameKey = keys::kFindFriendsWindowFrame;

// Gives the line shown for a registration's result code: code 0 with network "icq" reads "Added
// ICQ account". A code without its own case, such as the -1 set for a report without a code, takes
// the default text.
QString findFriendsDescriptionFor(int code, const QString& network) {
  switch (code) {
    case 0: return FindFriendsWindowController::tr("Added %1 account").arg(network.toUpper());
    case 2003: return FindFriendsWindowController::tr("Invalid XML");
    case 60000: return FindFriendsWindowController::tr("Password required");
    case 70010: return FindFriendsWindowController::tr("Invalid username/password");
    case 70060: return FindFriendsWindowController::tr("Already registered");
    default: return FindFriendsWindowController::tr("Unkown");
  }
}

// Decides which results bring up the retry sheet. An account that is already registered (70060)
// needs no new details, so it counts as done; 60000, 70010 and -1 do ask again.
bool findFriendsCodeFailed(int code) { return code != 0 && code != 2003 && code != 70060; }

QLabel* findFriendsPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Network names and service messages end up in these labels, so the format is fixed to plain
  // text. Qt's automatic detection could otherwise read such a text as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

// Takes the zero-based page index, the same number goToStep hands to the stack, so 1 gives the
// title of step two.
QString findFriendsStepTitle(int step) {
  switch (step) {
    case 0: return FindFriendsWindowController::tr("Your other IM accounts");
    case 1: return FindFriendsWindowController::tr("Finding your friends");
    case 2: return FindFriendsWindowController::tr("Friends who are already here");
    case 3: return FindFriendsWindowController::tr("Invite your other friends");
    default: return FindFriendsWindowController::tr("All done");
  }
}

}  // namespace

FindFriendsWindowController::FindFriendsWindowController(Parts parts, QWidget* parent)
    : QDialog(parent), mParts(std::move(parts)) {
  // Closing deletes the wizard, while searches, contact requests and queued calls can still answer
  // afterwards. That is why those callbacks hold a QPointer and test it first.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle(tr("Find Friends"));
  setAccessibleName(tr("Find Friends"));
  mSearch = std::make_shared<FindFriendsAddressBookSearch>();
  QPointer<FindFriendsWindowController> self(this);
  // The search object is shared with the find-friends service and may outlive this window, so its
  // callbacks must not keep a bare pointer to it.
  mSearch->setCallbacks([self](const QVariantList& a) { if (self) self->addCompletedActions(a); },
                        [self](const QVariantList& f) { if (self) self->addFoundFriends(f); });
  if (mParts.findFriends) {
    mParts.findFriends->setAssistant(mSearch);
    // The number marks the events that belong to this wizard; observe() drops events of any other
    // run.
    mRun = mParts.findFriends->beginRun();
  }

  // The models come before the pages, because the build functions hand them to their tables at
  // once.
  mNetworks = new FindFriendsNetworksModel(mNetworkImages, this);
  mFoundFriends = new FindFriendsRecordsModel(FindFriendsRecordsModel::Kind::FoundFriends, mNetworkImages, this);
  mInviteFriends = new FindFriendsRecordsModel(FindFriendsRecordsModel::Kind::InviteFriends, mNetworkImages, this);
  mActionsModel = new QStringListModel(this);

  auto* layout = new QVBoxLayout(this);
  mStack = new QStackedWidget(this);
  // The pages must be added in the order of the Step values: step() turns the stack's index
  // straight into a Step.
  mStack->addWidget(buildStepOne());
  mStack->addWidget(buildStepTwo());
  mStack->addWidget(buildStepThree());
  mStack->addWidget(buildStepFour());
  mStack->addWidget(buildStepFive());
  layout->addWidget(mStack);
  // Rows can arrive while the page is already on screen, for example late address-book results, so
  // the "none" labels go with the first insertion and not only at the next goToStep.
  connect(mFoundFriends, &QAbstractItemModel::rowsInserted, mNoneFound, &QWidget::hide);
  connect(mInviteFriends, &QAbstractItemModel::rowsInserted, mNoneToInvite, &QWidget::hide);

  // The retry sheet, made once: its title is the network's name.
  mRetrySheet = new QDialog(this);
  // Blocks only the wizard, not the application's other windows.
  mRetrySheet->setWindowModality(Qt::WindowModal);
  mRetrySheet->setMinimumWidth(380);
  auto* retryLayout = new QVBoxLayout(mRetrySheet);
  mRetryMessage = findFriendsPlainLabel(QString(), mRetrySheet);
  retryLayout->addWidget(mRetryMessage);
  auto* form = new QFormLayout;
  mRetryUsername = new QLineEdit(mRetrySheet);
  mRetryUsername->setAccessibleName(tr("User name"));
  mRetryPassword = new QLineEdit(mRetrySheet);
  mRetryPassword->setEchoMode(QLineEdit::Password);
  mRetryPassword->setAccessibleName(tr("Password"));
  form->addRow(tr("User name:"), mRetryUsername);
  form->addRow(tr("Password:"), mRetryPassword);
  retryLayout->addLayout(form);
  auto* retryButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, mRetrySheet);
  retryLayout->addWidget(retryButtons);
  connect(retryButtons, &QDialogButtonBox::accepted, mRetrySheet, &QDialog::accept);
  connect(retryButtons, &QDialogButtonBox::rejected, mRetrySheet, &QDialog::reject);
  // OK, Cancel and Escape all end in finished, so each of them passes through loginRetryEnded,
  // which clears the typed password.
  connect(mRetrySheet, &QDialog::finished, this, [this](int code) { loginRetryEnded(code == QDialog::Accepted ? 1 : 0); });

  // Comes after the pages and the retry sheet, because the event handlers write straight to those
  // widgets without testing them.
  observe();
  resize(620, 460);
  goToStep(StepOne);
}

FindFriendsWindowController::~FindFriendsWindowController() {
  // A later search asks a fresh wizard; this one's workers see a cancel.
  if (mSearch) {
    // The callbacks go before the flag is set, so nothing the search still reports is delivered to
    // a wizard that is being destroyed. A worker holding the shared object goes on to see the
    // cancel.
    mSearch->setCallbacks({}, {});
    mSearch->setUserCanceled(true);
  }
}

// Frames a step: heading, optional text, then the body in a WizardBox that takes the spare height.
// The body may come without a parent, since the layout gives it to the box. Callers add their
// button row to the page's layout afterwards and cast it to QVBoxLayout, so the layout type here
// must stay.
QWidget* FindFriendsWindowController::stepPage(const QString& title, const QString& text, QWidget* body) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* heading = findFriendsPlainLabel(title, page);
  QFont bold = heading->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  heading->setFont(bold);
  layout->addWidget(heading);
  if (!text.isEmpty()) layout->addWidget(findFriendsPlainLabel(text, page));
  auto* box = new WizardBox(page);
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(body);
  layout->addWidget(box, 1);
  return page;
}

QTableView* FindFriendsWindowController::recordsTable(FindFriendsRecordsModel* model) {
  auto* table = new QTableView;
  // The model is set before the column modes below, because a header can set a mode only for a
  // section that exists.
  table->setModel(model);
  // A view does not take ownership of its delegates; giving the table as parent lets the delegate
  // go with it.
  table->setItemDelegateForColumn(FindFriendsRecordsModel::NetworkColumn, new FindFriendsNetworkCell(table));
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setIconSize(QSize(32, 32));
  table->verticalHeader()->hide();
  // Leaves room for the 32-point icon and the 6 points FindFriendsNetworkCell::sizeHint adds to
  // it.
  table->verticalHeader()->setDefaultSectionSize(38);
  table->horizontalHeader()->setSectionResizeMode(FindFriendsRecordsModel::NameColumn, QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(FindFriendsRecordsModel::NetworkColumn, QHeaderView::ResizeToContents);
  table->setShowGrid(false);
  return table;
}

QWidget* FindFriendsWindowController::buildStepOne() {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  mNetworksTable = new QTableView(body);
  mNetworksTable->setAccessibleName(tr("Your accounts on other networks"));
  mNetworksTable->setModel(mNetworks);
  mNetworksTable->setItemDelegateForColumn(FindFriendsNetworksModel::NetworkColumn, new FindFriendsNetworkCell(mNetworksTable));
  mNetworksTable->setItemDelegateForColumn(FindFriendsNetworksModel::UserNameColumn, new FindFriendsUserNameCell(mNetworksTable));
  mNetworksTable->setItemDelegateForColumn(FindFriendsNetworksModel::PasswordColumn, new FindFriendsPasswordCell(mNetworksTable));
  mNetworksTable->verticalHeader()->hide();
  mNetworksTable->verticalHeader()->setDefaultSectionSize(30);
  mNetworksTable->horizontalHeader()->setSectionResizeMode(FindFriendsNetworksModel::UserNameColumn, QHeaderView::Stretch);
  mNetworksTable->setColumnWidth(FindFriendsNetworksModel::NetworkColumn, 140);
  mNetworksTable->setColumnWidth(FindFriendsNetworksModel::PasswordColumn, 140);
  // A plain click only selects the row; editing starts with a double click, the edit key or
  // typing.
  mNetworksTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::AnyKeyPressed);
  layout->addWidget(mNetworksTable, 1);
  auto* status = new QHBoxLayout;
  mNetworksProgress = new QProgressBar(body);
  // A range of 0 to 0 makes Qt show a busy bar without a percentage, as the length of the wait is
  // not known.
  mNetworksProgress->setRange(0, 0);
  mNetworksProgress->setMaximumWidth(80);
  mNetworksProgress->setTextVisible(false);
  mNetworksStatus = findFriendsPlainLabel(tr("Finding Meta IM Networks..."), body);
  status->addWidget(mNetworksProgress);
  status->addWidget(mNetworksStatus, 1);
  layout->addLayout(status);
  auto* addressBook = new QHBoxLayout;
  mSearchAddressBook = new QCheckBox(tr("Also search my address book"), body);
  mAddressBookButton = new QPushButton(tr("Address Book…"), body);
  // Push buttons in a dialog are auto-default, so Enter could press this one. Enter is meant for
  // the step's Continue button, which goToStep makes the default.
  mAddressBookButton->setAutoDefault(false);
  addressBook->addWidget(mSearchAddressBook, 1);
  addressBook->addWidget(mAddressBookButton);
  layout->addLayout(addressBook);
  connect(mAddressBookButton, &QPushButton::clicked, this, &FindFriendsWindowController::addressBookRequested);
  // Without an address book to read, there is nothing to tick.
  mSearchAddressBook->setEnabled(bool(mParts.addressBookPeople));
  mAddressBookButton->setEnabled(bool(mParts.addressBookPeople));

  QWidget* page = stepPage(findFriendsStepTitle(0),
                           tr("Enter your accounts on the other networks. Your friends there who already use %1 "
                              "are found for you; the others can be invited.").arg(mParts.processName),
                           body);
  auto* buttons = new QHBoxLayout;
  mShowAtLogin = new QCheckBox(tr("Show this assistant at login"), page);
  Settings* settings = mParts.settings;
  // The box shows the opposite of the stored value: a stored true means unticked. Without settings
  // it is ticked but hidden, as there is nowhere to keep the choice.
  mShowAtLogin->setChecked(!settings || !settings->boolValue(keys::kShowFindFriends));
  mShowAtLogin->setVisible(settings != nullptr);
  // Uses clicked, which comes from the user only. The setChecked call in the changed handler below
  // therefore does not write the setting back.
  connect(mShowAtLogin, &QCheckBox::clicked, this, [settings](bool show) {
    if (settings) settings->setBool(keys::kShowFindFriends, !show);
  });
  if (settings) {
    // The checkbox is the context object, so the connection ends with it and the settings cannot
    // call into a deleted widget.
    connect(settings, &Settings::changed, mShowAtLogin, [this, settings](const QString& key) {
      if (key == QLatin1String(keys::kShowFindFriends)) mShowAtLogin->setChecked(!settings->boolValue(key));
    });
  }
  buttons->addWidget(mShowAtLogin);
  mSkip[StepOne] = new QPushButton(tr("Skip"), page);
  mContinue[StepOne] = new QPushButton(tr("Continue"), page);
  // Stays off until networksDidChange, which turns it on after success and failure alike. Skip
  // works from the start.
  mContinue[StepOne]->setEnabled(false);
  buttons->addStretch(1);
  buttons->addWidget(mSkip[StepOne]);
  buttons->addWidget(mContinue[StepOne]);
  static_cast<QVBoxLayout*>(page->layout())->addLayout(buttons);
  connect(mSkip[StepOne], &QPushButton::clicked, this, &FindFriendsWindowController::stepOneSkip);
  connect(mContinue[StepOne], &QPushButton::clicked, this, &FindFriendsWindowController::stepOneContinue);
  return page;
}

QWidget* FindFriendsWindowController::buildStepTwo() {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  mStepTwoStatus = findFriendsPlainLabel(QString(), body);
  mFindingProgress = new QProgressBar(body);
  mFindingProgress->setTextVisible(false);
  // Here the bar is an ordinary one. stepOneContinue makes it busy while work runs, and completion
  // or a cancel gives it this range back.
  mFindingProgress->setRange(0, 100);
  mActionsList = new QListView(body);
  mActionsList->setModel(mActionsModel);
  mActionsList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mActionsList->setAccessibleName(tr("What was done"));
  layout->addWidget(mStepTwoStatus);
  layout->addWidget(mFindingProgress);
  layout->addWidget(mActionsList, 1);
  QWidget* page = stepPage(findFriendsStepTitle(1), tr("Your accounts are being added and searched for friends."), body);
  auto* buttons = new QHBoxLayout;
  mStepTwoCancel = new QPushButton(tr("Cancel"), page);
  mSkip[StepTwo] = new QPushButton(tr("Skip"), page);
  mContinue[StepTwo] = new QPushButton(tr("Continue"), page);
  // Only checkStepTwoComplete turns this on. After a cancel it stays off, since the wizard has
  // then already moved to step three.
  mContinue[StepTwo]->setEnabled(false);
  buttons->addWidget(mStepTwoCancel);
  buttons->addStretch(1);
  buttons->addWidget(mSkip[StepTwo]);
  buttons->addWidget(mContinue[StepTwo]);
  static_cast<QVBoxLayout*>(page->layout())->addLayout(buttons);
  connect(mStepTwoCancel, &QPushButton::clicked, this, &FindFriendsWindowController::stepTwoCancel);
  connect(mSkip[StepTwo], &QPushButton::clicked, this, &FindFriendsWindowController::stepTwoSkip);
  connect(mContinue[StepTwo], &QPushButton::clicked, this, &FindFriendsWindowController::stepTwoContinue);
  return page;
}

QWidget* FindFriendsWindowController::buildStepThree() {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  mFoundTable = recordsTable(mFoundFriends);
  mFoundTable->setAccessibleName(tr("Members found"));
  mSelectAllFound = new QCheckBox(tr("Select All"), body);
  mSelectAllFound->setChecked(true);
  auto* viewProfile = new QPushButton(tr("View Profile"), body);
  viewProfile->setAutoDefault(false);
  auto* row = new QHBoxLayout;
  row->addWidget(mSelectAllFound, 1);
  row->addWidget(viewProfile);
  mNoneFound = findFriendsPlainLabel(tr("No members were found among your friends."), body);
  layout->addWidget(mNoneFound);
  layout->addWidget(mFoundTable, 1);
  layout->addLayout(row);
  // Connected to clicked and not to toggled: the slot calls setChecked itself, which must not call
  // the slot again.
  connect(mSelectAllFound, &QCheckBox::clicked, this, &FindFriendsWindowController::stepThreeSelectAllFriends);
  connect(viewProfile, &QPushButton::clicked, this, &FindFriendsWindowController::stepThreeViewProfile);
  QWidget* page = stepPage(findFriendsStepTitle(2),
                           tr("These friends already use %1. The ticked ones are added to your contacts.")
                               .arg(mParts.processName),
                           body);
  auto* buttons = new QHBoxLayout;
  mSkip[StepThree] = new QPushButton(tr("Skip"), page);
  mContinue[StepThree] = new QPushButton(tr("Continue"), page);
  buttons->addStretch(1);
  buttons->addWidget(mSkip[StepThree]);
  buttons->addWidget(mContinue[StepThree]);
  static_cast<QVBoxLayout*>(page->layout())->addLayout(buttons);
  connect(mSkip[StepThree], &QPushButton::clicked, this, &FindFriendsWindowController::stepThreeSkip);
  connect(mContinue[StepThree], &QPushButton::clicked, this, &FindFriendsWindowController::stepThreeContinue);
  return page;
}

QWidget* FindFriendsWindowController::buildStepFour() {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  mInviteTable = recordsTable(mInviteFriends);
  mInviteTable->setAccessibleName(tr("Friends to invite"));
  mSelectAllInvite = new QCheckBox(tr("Select All"), body);
  mSelectAllInvite->setChecked(true);
  mInviteMessage = new QLineEdit(body);
  mInviteMessage->setAccessibleName(tr("Invitation message"));
  mInviteMessage->setText(tr("Come and join me on %1!").arg(mParts.processName));
  auto* status = new QHBoxLayout;
  mInviteProgress = new QProgressBar(body);
  // A range of 0 to 1 keeps the bar still while it is hidden; stepFourContinue makes it busy.
  mInviteProgress->setRange(0, 1);
  mInviteProgress->setTextVisible(false);
  mInviteProgress->setMaximumWidth(80);
  mInviteProgress->hide();
  // Empty until the invitations are sent, and emptied again when they are done.
  mInviteStatus = findFriendsPlainLabel(QString(), body);
  status->addWidget(mInviteProgress);
  status->addWidget(mInviteStatus, 1);
  mNoneToInvite = findFriendsPlainLabel(tr("There is nobody to invite."), body);
  layout->addWidget(mNoneToInvite);
  layout->addWidget(mInviteTable, 1);
  layout->addWidget(mSelectAllInvite);
  layout->addWidget(findFriendsPlainLabel(tr("Message:"), body));
  layout->addWidget(mInviteMessage);
  layout->addLayout(status);
  connect(mSelectAllInvite, &QCheckBox::clicked, this, &FindFriendsWindowController::stepFourSelectAllFriends);
  QWidget* page = stepPage(findFriendsStepTitle(3),
                           tr("These friends do not use %1 yet. The ticked ones get an invitation.").arg(mParts.processName),
                           body);
  auto* buttons = new QHBoxLayout;
  mSkip[StepFour] = new QPushButton(tr("Skip"), page);
  mContinue[StepFour] = new QPushButton(tr("Continue"), page);
  buttons->addStretch(1);
  buttons->addWidget(mSkip[StepFour]);
  buttons->addWidget(mContinue[StepFour]);
  static_cast<QVBoxLayout*>(page->layout())->addLayout(buttons);
  connect(mSkip[StepFour], &QPushButton::clicked, this, &FindFriendsWindowController::stepFourSkip);
  connect(mContinue[StepFour], &QPushButton::clicked, this, &FindFriendsWindowController::stepFourContinue);
  return page;
}

QWidget* FindFriendsWindowController::buildStepFive() {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  mSummary = findFriendsPlainLabel(QString(), body);
  mSummary->setAccessibleName(tr("Summary"));
  layout->addWidget(mSummary);
  auto* editProfile = new QPushButton(tr("Edit My Profile"), body);
  auto* credit = new QPushButton(tr("Purchase Call-Out Credit"), body);
  auto* testCall = new QPushButton(tr("Make a Test Call"), body);
  // None of the three may take Enter from the Close button, which stands in the Continue place of
  // this step.
  for (QPushButton* b : {editProfile, credit, testCall}) {
    b->setAutoDefault(false);
    layout->addWidget(b, 0, Qt::AlignLeft);
  }
  layout->addStretch(1);
  connect(editProfile, &QPushButton::clicked, this, &FindFriendsWindowController::stepFiveEditMyProfile);
  connect(credit, &QPushButton::clicked, this, &FindFriendsWindowController::stepFivePurchaseCallOutCredit);
  connect(testCall, &QPushButton::clicked, this, &FindFriendsWindowController::stepFiveMakeTestCall);
  QWidget* page = stepPage(findFriendsStepTitle(4), QString(), body);
  auto* buttons = new QHBoxLayout;
  // This step gets a button in mContinue but none in mSkip, which is why goToStep tests both
  // arrays before using an entry.
  mContinue[StepFive] = new QPushButton(tr("Close"), page);
  buttons->addStretch(1);
  buttons->addWidget(mContinue[StepFive]);
  static_cast<QVBoxLayout*>(page->layout())->addLayout(buttons);
  // Goes through closeEvent, reject and done, the same way as the window's own close button.
  connect(mContinue[StepFive], &QPushButton::clicked, this, &QDialog::close);
  return page;
}

void FindFriendsWindowController::observe() {
  AppEvents* events = mParts.events;
  if (!events) return;
  // These connections are kept in a list so that stopObservingSearch can cut them together after a
  // cancel. The invitation signal below stays out of the list, because step four still needs it.
  mSearchConnections = {
      connect(events, &AppEvents::findFriendsNetworksDidChange, this, &FindFriendsWindowController::networksDidChange),
      // Only this wizard's run: an earlier wizard's work may still be ending.
      connect(events, &AppEvents::registerMetaImAccountsDidChange, this,
              [this](const QString& network, quint64 run) {
                if (run == mRun) registerMetaImAccountsDidChange(network);
              }),
      connect(events, &AppEvents::registerMetaImAccountDidFinish, this,
              [this](const QVariantMap& report, quint64 run) {
                if (run == mRun) registerMetaImAccountDidFinish(report);
              }),
      connect(events, &AppEvents::registerMetaImAccountsDidFinish, this,
              [this](quint64 run) {
                if (run == mRun) registerMetaImAccountsDidFinish();
              }),
      connect(events, &AppEvents::findFriendsOnNetworkStatusDidChange, this,
              [this](const QVariantMap& result, quint64 run) {
                if (run == mRun) findFriendsOnNetworkStatusDidChange(result);
              }),
      connect(events, &AppEvents::findFriendsOnNetworkStatusDidFinish, this,
              [this](bool, quint64 run) {
                // The success flag is ignored on purpose: a failed search has ended too, and
                // without counting it step two would wait for ever.
                if (run == mRun) findFriendsOnNetworkStatusDidFinish();
              }),
  };
  // Heard until it comes, also after a cancel.
  connect(events, &AppEvents::inviteFriendsDidFinish, this, [this](quint64 run) {
    if (run == mRun) inviteFriendsDidFinish();
  });
}

void FindFriendsWindowController::stopObservingSearch() {
  // From here on late registrations and searches reach neither the tables nor the counters, so
  // nothing can complete step two behind the user's back.
  for (const QMetaObject::Connection& c : std::as_const(mSearchConnections)) disconnect(c);
  mSearchConnections.clear();
}

void FindFriendsWindowController::showWindow() {
  // A wizard already on screen is only raised; its place is left as the user set it.
  if (!isVisible()) {
    const QByteArray frame = mParts.settings ? mParts.settings->frame(kFindFriendsFrameKey) : QByteArray();
    if (frame.isEmpty() || !restoreGeometry(frame)) {
      // Used when no frame is stored or Qt cannot restore it. On a free area of 1920 by 1080 at
      // the origin, the centre (959, 539) less the window's (309, 229) puts a 620 by 460 window at
      // (650, 310).
      if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    }
  }
  show();
  raise();
  activateWindow();
  // Asked once per wizard, so calling showWindow again keeps the passwords and names already typed
  // into the table.
  if (!mNetworksRequested) {
    mNetworksRequested = true;
    mNetworksStatus->setText(tr("Finding Meta IM Networks..."));
    mNetworksStatus->show();
    mNetworksProgress->show();
    // A missing or refusing service sends no event, so the failure is reported here with an
    // invalid value. That stops the busy bar and lets the user continue.
    if (!mParts.findFriends || !mParts.findFriends->startFindFriendsNetworksRetrieval()) networksDidChange(QVariant());
  }
}

FindFriendsWindowController::Step FindFriendsWindowController::step() const {
  return static_cast<Step>(mStack->currentIndex());
}

void FindFriendsWindowController::goToStep(Step step) {
  // The counts are read just before the page shows. Contacts confirmed later refresh the text
  // through completeAddContact.
  if (step == StepFive) updateSummary();
  // An empty list says so.
  mNoneFound->setVisible(mFoundFriends->rowCount() == 0);
  mNoneToInvite->setVisible(mInviteFriends->rowCount() == 0);
  mStack->setCurrentIndex(step);
  // All pages live in one dialog, so each step's buttons are set each time: only the current
  // Continue answers Enter, and a Skip never does.
  for (int i = 0; i < kStepCount; ++i) {
    if (mContinue[i]) {
      mContinue[i]->setAutoDefault(i == step);
      mContinue[i]->setDefault(i == step);
    }
    if (mSkip[i]) mSkip[i]->setAutoDefault(false);
  }
  if (mStepTwoCancel) mStepTwoCancel->setAutoDefault(false);
  // Counts from one for people: index 1 is read out as "Step 2", followed by the number of steps
  // and the title.
  const QString name = tr("Step %1 of %2: %3").arg(step + 1).arg(kStepCount).arg(findFriendsStepTitle(step));
  mStack->setAccessibleName(name);
  mStack->currentWidget()->setAccessibleName(name);
  // The keyboard stays in the wizard: on the step's own button.
  QPushButton* focus = mContinue[step] && mContinue[step]->isEnabled() ? mContinue[step] : mSkip[step];
  if (!focus && step == StepTwo) focus = mStepTwoCancel;
  // In step one before the networks arrive, and in step two while searching, Continue is off and
  // the focus goes to Skip.
  if (focus) focus->setFocus(Qt::OtherFocusReason);
}

// Reads the flag from the shared search object, so the window and the workers cannot disagree
// about a cancel.
bool FindFriendsWindowController::userCanceled() const { return mSearch->userCanceled(); }

QStringList FindFriendsWindowController::completedActionDescriptions() const { return mActionsModel->stringList(); }

// --- step one ---

void FindFriendsWindowController::networksDidChange(const QVariant& networks) {
  // The type tells success from failure: a list, even an empty one, is an answer, and anything
  // else, such as the invalid value from showWindow, counts as failed.
  if (networks.typeId() == QMetaType::QVariantList) {
    const QVariantList list = networks.toList();
    for (const QVariant& item : list) {
      const QVariantMap record = item.toMap();
      const QImage image = record.value(QStringLiteral("kNetworkImage")).value<QImage>();
      // Icons are stored before setNetworks below, so that they can be found as soon as the rows
      // are painted.
      if (record.contains(QStringLiteral("kNetwork")) && !image.isNull())
        mNetworkImages.add(record.value(QStringLiteral("kNetwork")).toString(), image);
    }
    mNetworks->setNetworks(list);
    mNetworksStatus->hide();
  } else {
    mNetworksStatus->setText(tr("Failed retrieving networks"));
    mNetworksStatus->show();
  }
  mNetworksProgress->hide();
  // Also after a failure: the user can still go on with no accounts and search the address book
  // alone.
  mContinue[StepOne]->setEnabled(true);
  // Takes the focus only if no widget has it, so a user already typing in the table is not
  // interrupted.
  if (step() == StepOne && focusWidget() == nullptr) mContinue[StepOne]->setFocus();
}

// Leaves out registration, search, adding and inviting, and goes straight to the summary.
void FindFriendsWindowController::stepOneSkip() { goToStep(StepFive); }

void FindFriendsWindowController::stepOneContinue() {
  if (step() != StepOne || !mContinue[StepOne]->isEnabled()) return;
  mNetworksTable->closePersistentEditor(mNetworksTable->currentIndex());
  // The page changes before the work starts. If the start is refused, step two completes within
  // this very call, and checkStepTwoComplete moves the focus only when that page is current.
  goToStep(StepTwo);
  mFindingProgress->setRange(0, 0);
  // The worker never reads the list: the search gets its ids now.
  QSet<QString> contacts;
  // Ids are stored in lower case, so a look-up in this set must use lower case too.
  if (mParts.contacts)
    for (const ContactEntry& entry : mParts.contacts->contacts()) contacts.insert(entry.jabberId.toLower());
  const bool addressBook = mSearchAddressBook->isChecked();
  // Must be set before the registration starts, since the search works from this copy. An unticked
  // box passes an empty list of people, and the flag says not to search them.
  mSearch->setSnapshot(addressBook && mParts.addressBookPeople ? mParts.addressBookPeople() : QVariantList(), contacts,
                       addressBook);
  const QVariantList accounts = mNetworks->networks();
  FindFriends* work = mParts.findFriends;
  // On a refusal no event will follow, so the end of the batch is reported by hand. With no search
  // counted, 0 ended is not less than 0 started and step two completes at once.
  if (!work || !work->startRegisterMetaImAccounts(accounts)) {
    registerMetaImAccountsDidFinish();
    return;
  }
  // No account to search: the address book is searched on its own.
  if (accounts.isEmpty() && addressBook && work->startFindFriendsOnNetworks(QStringList())) ++mSearchesStarted;
}

// --- step two ---

void FindFriendsWindowController::registerMetaImAccountsDidChange(const QString& network) {
  // The count below goes up while the batch is still registering, so checkStepTwoComplete already
  // waits for this account's search before that search has reported anything.
  mStepTwoStatus->setText(network + tr(" account"));
  // Each account of the batch is searched once.
  ++mSearchesStarted;
}

void FindFriendsWindowController::registerMetaImAccountDidFinish(const QVariantMap& report) {
  // Works on a copy that gets a plain integer code and a description. The list of actions, the log
  // and the retry sheet all read this same record.
  QVariantMap record = report;
  // A report without a code had no answer from the service: not a success.
  const int code = record.contains(QStringLiteral("kResponseCode"))
                       ? FindFriends::responseCode(record.value(QStringLiteral("kResponseCode")))
                       : -1;
  record.insert(QStringLiteral("kResponseCode"), code);
  record.insert(QStringLiteral("kDescription"), findFriendsDescriptionFor(code, record.value(QStringLiteral("kNetwork")).toString()));
  if (findFriendsCodeFailed(code)) {
    // The failed record is kept whole, because the retry sheet needs its network and user name.
    mFailedActions.append(record);
    // The failure text alone does not name the account, so the network goes in front: "ICQ:
    // Password required".
    addCompletedActions(QVariantList{QVariantMap{
        {"kDescription", tr("%1: %2").arg(record.value(QStringLiteral("kNetwork")).toString().toUpper(),
                                          record.value(QStringLiteral("kDescription")).toString())}}});
    handleFailedActions();
  } else {
    addCompletedActions(QVariantList{record});
  }
}

void FindFriendsWindowController::registerMetaImAccountsDidFinish() {
  // The batch is over, but searches may still run, so the text changes to what is left to wait
  // for.
  mStepTwoStatus->setText(mSearch->shouldSearchAddressBook() ? tr("Current Action: Address book friends")
                                                             : tr("Current Action: Finding Friends..."));
  // The batch and the last search can end in either order; each reports to checkStepTwoComplete,
  // and the later one finishes the step.
  mBatchFinished = true;
  checkStepTwoComplete();
}

void FindFriendsWindowController::findFriendsOnNetworkStatusDidChange(const QVariantMap& result) {
  // A missing value reads as 0 and counts as no error.
  const int error = result.value(QStringLiteral("response_err")).toInt();
  if (error != 0) {
    // A refusal is only listed. The search still counts as ended through
    // findFriendsOnNetworkStatusDidFinish, not here.
    addCompletedActions(QVariantList{QVariantMap{
        {"kDescription", tr("A search was refused: %1").arg(result.value(QStringLiteral("response_msg")).toString())}}});
    return;
  }
  const QVariantList entries = result.value(QStringLiteral("entries")).toList();
  if (entries.isEmpty()) return;
  QVariantMap summary;
  int total = 0;
  QVariantList found;
  QVariantList invite;
  for (const QVariant& item : entries) {
    const QVariantMap record = item.toMap();
    const QVariantList connections = record.value(QStringLiteral("kConnections")).toList();
    // Adds up over the entries of one result. With 2 and then 3 connections the total is 5, and
    // since the summary has one description, the later text replaces the earlier and a single line
    // reports 5.
    total += int(connections.size());
    if (!connections.isEmpty()) {
      summary.insert(QStringLiteral("kDescription"), tr("Found %1 Velto5 contacts in your %2 account")
                                                         .arg(total)
                                                         .arg(record.value(QStringLiteral("kNetwork")).toString().toUpper()));
      found += connections;
    } else {
      // An entry without connections has no member behind it, so the entry itself becomes a
      // candidate for step four.
      invite.append(record);
    }
  }
  // Added after the loop, so each table takes the whole result in one call.
  mFoundFriends->append(found);
  mInviteFriends->append(invite);
  if (summary.contains(QStringLiteral("kDescription"))) addCompletedActions(QVariantList{summary});
}

void FindFriendsWindowController::findFriendsOnNetworkStatusDidFinish() {
  ++mSearchesEnded;
  checkStepTwoComplete();
}

void FindFriendsWindowController::checkStepTwoComplete() {
  // With two searches started and one ended, 1 is less than 2 and the step waits; the second end
  // lets it pass. The first test keeps the finished line from being listed twice.
  if (mStepTwoComplete || !mBatchFinished || mSearchesEnded < mSearchesStarted) return;
  mStepTwoComplete = true;
  // Besides stopping a late cancel, this changes Escape: reject() treats it as Cancel only while
  // this button is enabled.
  mStepTwoCancel->setEnabled(false);
  mFindingProgress->setRange(0, 100);
  mFindingProgress->setValue(100);
  mContinue[StepTwo]->setEnabled(true);
  mStepTwoStatus->clear();
  addCompletedActions(QVariantList{
      QVariantMap{{"kDescription", tr("Finished. Click %1Continue%2 button").arg(tr("\u201C"), tr("\u201D"))}}});
  // The user may have skipped ahead while searches ran, and the focus must not be pulled back to a
  // hidden page.
  if (step() == StepTwo) mContinue[StepTwo]->setFocus(Qt::OtherFocusReason);
}

void FindFriendsWindowController::addCompletedActions(const QVariantList& actions) {
  // The records are kept and the visible list is rebuilt from all of them on each call. One
  // without a description stays in the records but gets no line.
  mCompletedActions += actions;
  QStringList texts;
  for (const QVariant& a : std::as_const(mCompletedActions)) {
    const QString text = a.toMap().value(QStringLiteral("kDescription")).toString();
    if (!text.isEmpty()) texts.append(text);
  }
  // Sorted in descending order by text, not by time, so "Finished" stands above "Added" whichever
  // came first.
  std::sort(texts.begin(), texts.end(), [](const QString& a, const QString& b) { return a > b; });
  mActionsModel->setStringList(texts);
}

// Address-book finds come through the search callback and join the network finds in the table of
// step three.
void FindFriendsWindowController::addFoundFriends(const QVariantList& friends) { mFoundFriends->append(friends); }

void FindFriendsWindowController::handleFailedActions() {
  if (mFailedActions.isEmpty()) return;
  for (const QVariant& a : std::as_const(mFailedActions))
    CLogger::Log(QStringLiteral("***\n***\n***\n***%1").arg(a.toMap().value(QStringLiteral("kDescription")).toString()));
  QPointer<FindFriendsWindowController> self(this);
  // Queued because loginRetryEnded calls this while the sheet is still ending; it is shown again
  // only once that has returned. The pointer is tested, as the wizard may be gone by then.
  QMetaObject::invokeMethod(this, [self] { if (self) self->showLoginRetry(); }, Qt::QueuedConnection);
}

void FindFriendsWindowController::showLoginRetry() {
  // Several failures queue several calls. The first opens the sheet, and the others return here
  // while it is visible or when nothing is left to ask.
  if (mRetrySheet->isVisible() || mFailedActions.isEmpty()) return;
  // The newest failure is asked first: after failures A and B the sheet shows B, and A follows
  // when B is answered.
  const QVariantMap record = mFailedActions.last().toMap();
  const QString network = record.value(QStringLiteral("kNetwork")).toString();
  const QString username = record.value(QStringLiteral("kNetworkUsername")).toString();
  // Without a user name there is no account to correct, so the record is dropped and not asked
  // about.
  if (username.isEmpty()) {
    mFailedActions.removeLast();
    return;
  }
  const QString message = tr("There was an error adding your %1 account. Please enter your details again.").arg(network);
  CLogger::Log(message);
  CLogger::Log(QStringLiteral("*** networkName: %1, networkUsername: %2, message: %3").arg(network, username, message));
  mRetryMessage->setText(message);
  mRetryUsername->setText(username);
  mRetryPassword->clear();
  mRetrySheet->setWindowTitle(network);
  // Kept as a copy because more failures can be appended while the sheet is open, and the last
  // entry may then be another one.
  mRetryRecord = record;
  // Returns at once; the answer arrives later through the finished signal.
  mRetrySheet->open();
  mRetryPassword->setFocus();
}

void FindFriendsWindowController::loginRetryEnded(int returnCode) {
  // Removed by value before the next step, whatever the answer. A retry that fails again comes
  // back as a new report with its own record.
  mFailedActions.removeOne(mRetryRecord);
  if (returnCode == 1 && mParts.findFriends) {
    // The network is read back from the sheet's title, where showLoginRetry put it, so the title
    // must hold the bare name. The user name loses outer blanks; the password is passed as typed.
    mParts.findFriends->startRegisterMetaImAccount(QVariantMap{{"kNetwork", mRetrySheet->windowTitle()},
                                                               {"kNetworkUsername", mRetryUsername->text().trimmed()},
                                                               {"kPassword", mRetryPassword->text()}});
  }
  // The map above already has its copies, so the fields can be emptied and no password stays
  // behind in the reused sheet.
  mRetryUsername->clear();
  mRetryPassword->clear();
  mRetryRecord.clear();
  // Brings up the next failed account, if there is one.
  handleFailedActions();
}

void FindFriendsWindowController::stepTwoCancel() {
  if (step() != StepTwo) return;
  // The flag is set first so that the workers can stop; then the events are cut. What was found so
  // far stays in the tables and is offered in step three.
  mSearch->setUserCanceled(true);
  // With the button off, a further Escape closes the wizard instead of cancelling again.
  mStepTwoCancel->setEnabled(false);
  stopObservingSearch();
  mFindingProgress->setRange(0, 100);
  mFindingProgress->setValue(0);
  goToStep(StepThree);
}

void FindFriendsWindowController::stepTwoSkip() { goToStep(StepFive); }

void FindFriendsWindowController::stepTwoContinue() {
  if (step() != StepTwo || !mContinue[StepTwo]->isEnabled()) return;
  goToStep(StepThree);
}

// --- step three ---

void FindFriendsWindowController::stepThreeSelectAllFriends(bool selected) {
  // Needed when stepThreeSkip calls this directly, as the box has not been clicked then.
  // setChecked sends no clicked signal, so the slot is not entered twice.
  mSelectAllFound->setChecked(selected);
  mFoundFriends->setAllSelected(selected);
}

void FindFriendsWindowController::stepThreeViewProfile() {
  // Goes by the highlighted rows, not by the check marks, and asks for one profile per row.
  for (const QModelIndex& index : mFoundTable->selectionModel()->selectedRows())
    emit viewProfileRequested(
        index.data(FindFriendsRecordsModel::RecordRole).toMap().value(QStringLiteral("jabberId")).toString());
}

void FindFriendsWindowController::stepThreeSkip() {
  // Unticks the members first, then passes over the invitations as well and ends at the summary.
  stepThreeSelectAllFriends(false);
  goToStep(StepFive);
}

void FindFriendsWindowController::stepThreeContinue() {
  if (step() != StepThree) return;
  const QStringList groups{tr("Contacts")};
  for (const QVariant& item : mFoundFriends->selectedRecords()) {
    const QString id = item.toMap().value(QStringLiteral("jabberId")).toString();
    // A member found twice (two networks, the address book) is added once.
    if (id.isEmpty() || mAddRequested.contains(id.toLower())) continue;
    // Holds the ids asked for, not those accepted; a success is noted separately in
    // mAddedContacts. In lower case, "Bob" and "bob" make one request.
    mAddRequested.insert(id.toLower());
    if (!mParts.requests) continue;
    QPointer<FindFriendsWindowController> self(this);
    // The answers come later, when the wizard may already show another step or be gone. The id is
    // captured because the reply itself carries only success and error.
    mParts.requests->addContact(id, std::nullopt, groups, false, this, [self, id](bool success, const QString& error) {
      if (self) self->completeAddContact(id, success, error);
    });
  }
  // Does not wait for the replies; completeAddContact deals with them on whatever page is current.
  goToStep(StepFour);
}

void FindFriendsWindowController::completeAddContact(const QString& jabberId, bool success, const QString& error) {
  if (success) {
    mAddedContacts.insert(jabberId.toLower());
    // The summary may already be on screen when a reply arrives, so its numbers are written again.
    updateSummary();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Add Contact Failed"), QString(), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  qCWarning(lcFindFriendsWindow).noquote() << "add contact refused:" << jabberId << error;
  // The user gets the reason worked out from the service's error, set as plain text so that no
  // part of it is read as markup.
  widgets::setPlainText(box, tr("Add contact failed, error %1.").arg(enginerefusal::reasonFor(enginerefusal::Service::ChatServer, error)));
  box->setWindowModality(Qt::WindowModal);
  mErrorSheet = box;
  // Opens without blocking, so other replies are still handled while the warning is up. The box
  // deletes itself when closed.
  box->open();
}

// --- step four ---

void FindFriendsWindowController::stepFourSelectAllFriends(bool selected) {
  // As in step three, this brings the box into line when stepFourSkip makes the call.
  mSelectAllInvite->setChecked(selected);
  mInviteFriends->setAllSelected(selected);
}

void FindFriendsWindowController::stepFourSkip() {
  stepFourSelectAllFriends(false);
  goToStep(StepFive);
}

void FindFriendsWindowController::stepFourContinue() {
  // One round of invitations at a time: a second press before the service has finished is ignored.
  if (step() != StepFour || mInviting) return;
  mContinue[StepFour]->setEnabled(false);
  // Skip goes off too, because inviteFriendsDidFinish will change the page by itself.
  mSkip[StepFour]->setEnabled(false);
  mInviteProgress->setRange(0, 0);
  mInviteProgress->show();
  mInviteStatus->setText(tr("Inviting friends..."));
  // Only what the service reads: the network as it named it, the friends
  // and the message.
  QVariantList request;
  const QString message = mInviteMessage->text();
  for (const QVariant& item : mInviteFriends->records()) {
    const QVariantMap record = item.toMap();
    if (!record.value(QStringLiteral("kSelected")).toBool()) continue;
    const QString network = record.value(QStringLiteral("kNetwork")).toString();
    // The request's list is the entry's own friends plus its id: friends a and b with id c are
    // sent as a, b, c.
    QVariantList friends = record.value(QStringLiteral("kFriends")).toList();
    const QString id = record.value(QStringLiteral("jabberId")).toString();
    // An entry without an id is left out, even when it lists friends.
    if (id.isEmpty()) continue;
    friends.append(id);
    // The key joins network and id, as in "icq:bob", so one id on two networks gives two entries
    // while a repeat on the same network gives one.
    mInvitedContacts.insert(network.toLower() + QLatin1Char(':') + id.toLower());
    request.append(QVariantMap{{"kNetwork", network}, {"kFriends", friends}, {"kMessage", message}});
  }
  // Set before the start, because inviteFriendsDidFinish does nothing without it. On a refusal it
  // is called directly from the next line and would otherwise leave the wizard in step four.
  mInviting = true;
  if (!mParts.findFriends || !mParts.findFriends->startInviteFriends(request)) inviteFriendsDidFinish();
}

void FindFriendsWindowController::inviteFriendsDidFinish() {
  if (!mInviting) return;  // another wizard's
  // Cleared first, so a second finish event is ignored and cannot move the wizard again.
  mInviting = false;
  mInviteProgress->hide();
  mInviteStatus->clear();
  goToStep(StepFive);
}

// --- step five ---

void FindFriendsWindowController::updateSummary() {
  const QString name = mParts.processName;
  // The values are filled in by one arg() call with several strings. Chained calls would search
  // the inserted name again and replace a "%1" inside it.
  mSummary->setText(QStringLiteral("Congratulations you have added [%1] of your friends as %2 contacts and invited "
                                   "[%3] of your friends to join you on %4.\n\rUse these buttons below to help you get "
                                   "started using %5.")
                        .arg(QString::number(addedContacts()), name, QString::number(invitedContacts()), name, name)
                        // The carriage return would show as a blank.
                        .replace(QStringLiteral("\n\r"), QStringLiteral("\n")));
}

// The wizard only sends the wish; whoever is connected to the signal opens the profile.
void FindFriendsWindowController::stepFiveEditMyProfile() { emit editProfileRequested(); }

void FindFriendsWindowController::stepFivePurchaseCallOutCredit() { emit purchaseCallOutCreditRequested(); }

void FindFriendsWindowController::stepFiveMakeTestCall() {
  // Without a session, or while logged out, the button does nothing.
  if (mParts.session && mParts.session->isLoggedIn()) emit testCallRequested();
}

// --- closing ---

void FindFriendsWindowController::reject() {
  // Escape: in step two while searching it is the Cancel button.
  if (!mClosing && step() == StepTwo && mStepTwoCancel->isEnabled()) {
    // This also turns the Cancel button off, so the next Escape passes the test above and closes
    // the wizard.
    stepTwoCancel();
    return;
  }
  QDialog::reject();
}

void FindFriendsWindowController::done(int result) {
  CLogger::Log(QStringLiteral("windowWillClose"));
  // Closing from any step sets the cancel flag, so that work still running for this wizard can
  // stop.
  mSearch->setUserCanceled(true);
  QDialog::done(result);
}

void FindFriendsWindowController::hideEvent(QHideEvent* event) {
  // Saved on hiding, which happens however the wizard is closed. showWindow reads the frame back
  // under the same key.
  if (mParts.settings) mParts.settings->setFrame(kFindFriendsFrameKey, saveGeometry());
  QDialog::hideEvent(event);
}

void FindFriendsWindowController::closeEvent(QCloseEvent* event) {
  // The window's own close button closes, also while searching.
  mClosing = true;
  // QDialog answers a close by calling the virtual reject(). With mClosing set, the override above
  // lets it through in step two instead of turning it into a cancel that keeps the window open.
  QDialog::closeEvent(event);
  mClosing = false;
}

}  // namespace velto
