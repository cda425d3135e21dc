/*
 * Runs a step-by-step dialog that looks up the address book's email addresses in the service's
 * directory, adds ticked members to the contact list and emails invitations to the rest. goToStep
 * is the hub: it shows a step's page and, for searching, adding and inviting, starts the work,
 * whose callbacks lead back to goToStep. Two record models hold the search result, people with and
 * without accounts, and later steps read the ticked rows from them. Cancelling sets a flag that
 * the callbacks look at, and sets of lower-cased ids and addresses keep people from being asked
 * twice until the hidden window is opened again.
 */
#include "app/assistants/ImportAssistantWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "app/assistants/AddressBookFiles.h"
#include "app/assistants/AssistantPanel.h"
#include "app/assistants/FindFriendsAddressBookSearch.h"
#include "app/assistants/ImportRecordsModel.h"
#include "app/assistants/InviteAddresses.h"
#include "app/assistants/TextEntrySheet.h"
#include "app/core/services/CLogger.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// saveFrame writes the window's geometry under this key and showWindow reads it back, so both must
// use the same one.
constexpr const char* kImportAssistantFrameKey = keys::kImportAssistantWindowFrame;

// Plain text is forced because these labels also show names, file problems and service messages,
// in which a stray "<" would otherwise be taken for markup.
QLabel* importPlainLabel(QWidget* parent, const QString& text = {}) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

// The assistant's picture: a stack of address cards on a blue ground.
QPixmap importAssistantBackground() {
  // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it holds
  // 300 by 600 pixels, while the drawing below keeps to 150 by 300.
  const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
  QPixmap pixmap(QSize(150, 300) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient ground(0, 0, 0, 300);
  ground.setColorAt(0, QColor(70, 120, 190));
  ground.setColorAt(1, QColor(25, 55, 110));
  p.fillRect(QRectF(0, 0, 150, 300), ground);
  for (int i = 0; i < 3; ++i) {
    QPainterPath card;
    // The cards step right, down and towards opaque: the corners are (22, 90), (30, 104) and (38,
    // 118), with alpha 0.55, 0.70 and 0.85. The last one drawn lies in front, and the fixed
    // coordinates of the person below are chosen to fall inside it.
    card.addRoundedRect(QRectF(22 + i * 8, 90 + i * 14, 96, 64), 6, 6);
    p.setPen(QPen(QColor(20, 40, 80), 1));
    p.setBrush(QColor::fromRgbF(1, 1, 1, 0.55 + 0.15 * i));
    p.drawPath(card);
  }
  // The person on the front card.
  p.setBrush(QColor(90, 130, 190));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(60, 140), 10, 10);
  p.drawRoundedRect(QRectF(46, 152, 28, 14), 6, 6);
  p.setBrush(QColor(150, 170, 200));
  p.drawRect(QRectF(82, 136, 30, 4));
  p.drawRect(QRectF(82, 146, 24, 4));
  return pixmap;
}

// The two invitation pages and the sending step share one title, so that they read as a single
// stage. The empty return after the switch covers a value outside the enumeration.
QString importStepTitle(ImportAssistantWindowController::Step step) {
  using S = ImportAssistantWindowController::Step;
  switch (step) {
    case S::Introduction: return ImportAssistantWindowController::tr("Introduction");
    case S::Searching: return ImportAssistantWindowController::tr("Searching contacts");
    case S::ContactsFound: return ImportAssistantWindowController::tr("Contacts found");
    case S::Adding: return ImportAssistantWindowController::tr("Adding contacts to your list");
    case S::InviteContacts:
    case S::ManualEntries:
    case S::Inviting: return ImportAssistantWindowController::tr("Invite contacts");
    case S::Finished: return ImportAssistantWindowController::tr("Import complete");
  }
  return {};
}

}  // namespace

// The order matters here: the models must exist before the pages whose tables show them, and the
// pages, the buttons and the title before the closing goToStep, which touches them all.
ImportAssistantWindowController::ImportAssistantWindowController(Parts parts, QWidget* parent)
    : QDialog(parent), mParts(std::move(parts)) {
  setModal(false);
  setWindowTitle(tr("Add Contacts Assistant"));
  setObjectName(QStringLiteral("ImportAssistantWindow"));
  // Column 0 carries the tick and has an empty heading, which is why the tables sort by column 1
  // at first. The second model has no account column because its people have no account.
  mAddable = new ImportRecordsModel({QString::fromLatin1(ImportRecordsModel::kActive), "name", "account", "emailAddress",
                                     "country"},
                                    {QString(), tr("Name"), tr("Account"), tr("Email"), tr("Country")}, this);
  mTellable = new ImportRecordsModel({QString::fromLatin1(ImportRecordsModel::kActive), "name", "emailAddress", "country"},
                                     {QString(), tr("Name"), tr("Email"), tr("Country")}, this);

  auto* outer = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(importAssistantBackground());
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setAccessibleName(tr("Add Contacts Assistant"));
  outer->addWidget(picture, 0, Qt::AlignTop);

  auto* right = new QVBoxLayout;
  outer->addLayout(right, 1);
  mTitle = new QLabel(this);
  mTitle->setTextFormat(Qt::PlainText);
  QFont titleFont = mTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(15);
  mTitle->setFont(titleFont);
  right->addWidget(mTitle);

  auto* panel = new AssistantPanel(this);
  auto* panelLayout = new QVBoxLayout(panel);
  mPages = new QStackedWidget(panel);
  panelLayout->addWidget(mPages);
  // goToStep selects pages by number, so this order is fixed: start 0, confirm add 1, confirm tell
  // 2, manual 3, activity 4, finish 5. A page inserted in between shifts the numbers used there.
  mPages->addWidget(buildStart());
  mPages->addWidget(buildConfirmAdd());
  mPages->addWidget(buildConfirmTell());
  mPages->addWidget(buildManual());
  mPages->addWidget(buildActivity());
  mPages->addWidget(buildFinish());
  right->addWidget(panel, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  mPrevious = new QPushButton(tr("Go Back"), this);
  mNext = new QPushButton(tr("Continue"), this);
  // Return presses Continue. The buttons inside the pages switch off auto-default, since a push
  // button in a dialog would otherwise take over Return when it has the focus.
  mNext->setDefault(true);
  buttons->addWidget(mPrevious);
  buttons->addWidget(mNext);
  right->addLayout(buttons);
  connect(mNext, &QPushButton::clicked, this, &ImportAssistantWindowController::next);
  connect(mPrevious, &QPushButton::clicked, this, &ImportAssistantWindowController::previous);

  // The checking function returns an empty string for an acceptable address and the message to
  // show for a bad one; the group sheet below follows the same convention.
  mAddressSheet = new TextEntrySheet(this, tr("Add Email Address"), tr("Email address:"), [](const QString& text) {
    return invite::isEmailAddress(text) ? QString() : tr("“%1” is not an email address.").arg(text);
  });
  connect(mAddressSheet, &TextEntrySheet::textAccepted, this, [this](const QString& address) {
    // mManual is the real list and the widget a copy of it, so each change edits mManual and then
    // refills the widget. Refilling drops the selection, hence Remove is disabled as well.
    mManual << address;
    invite::sortAddresses(mManual);
    mManualList->clear();
    mManualList->addItems(mManual);
    mManualList->clearSelection();
    mManualRemove->setEnabled(false);
  });
  mGroupSheet = new TextEntrySheet(this, tr("New Group"), tr("Group name:"), [](const QString& text) {
    return text.isEmpty() ? tr("A group needs a name.") : QString();
  });
  connect(mGroupSheet, &TextEntrySheet::textAccepted, this, [this](const QString& name) {
    // The group is added before the combo box is rebuilt, because setupGroupButton takes its names
    // from the session and can select just a name it finds there.
    if (mParts.session) mParts.session->addGroup(name);
    setupGroupButton(name);
  });
  connect(mGroupSheet, &QDialog::rejected, this, [this] { mGroupButton->setCurrentIndex(0); });
  if (mParts.addressBook)
    connect(mParts.addressBook, &AddressBookFiles::changed, this, &ImportAssistantWindowController::updateBookStatus);
  resize(720, 480);
  goToStep(Introduction);
}

ImportAssistantWindowController::~ImportAssistantWindowController() = default;

QWidget* ImportAssistantWindowController::buildStart() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  mStartText = importPlainLabel(page);
  QString start = tr("Welcome to the Add Contacts Assistant.\n\nThis assistant looks for contacts in your Address Book and "
                     "checks which of those contacts already have accounts with %1.  You can automatically add these "
                     "people to your contact list and call them for free.");
  mStartText->setText(start.arg(mParts.processName));
  layout->addWidget(mStartText);
  layout->addStretch(1);
  auto* row = new QHBoxLayout;
  mBookStatus = importPlainLabel(page);
  mChooseFiles = new QPushButton(tr("Choose Address Book Files…"), page);
  mChooseFiles->setAutoDefault(false);
  row->addWidget(mBookStatus, 1);
  row->addWidget(mChooseFiles);
  layout->addLayout(row);
  connect(mChooseFiles, &QPushButton::clicked, this, &ImportAssistantWindowController::chooseFiles);
  // This has to follow the creation of both the status label and the file button, because
  // updateBookStatus writes to both.
  updateBookStatus();
  return page;
}

// Builds a sortable table over a model and hands the proxy back through the reference parameter.
// The view's row numbers are the proxy's, so a caller must map a row to the source before using it
// on the model, as addViewProfile does. The table has no parent until the caller puts it into a
// page's layout.
QTableView* ImportAssistantWindowController::recordsTable(ImportRecordsModel* model, QSortFilterProxyModel*& proxy) {
  proxy = new QSortFilterProxyModel(this);
  proxy->setSourceModel(model);
  // Sorting compares the values the model gives for Qt::UserRole rather than the displayed text,
  // so the model has to supply that role for its columns.
  proxy->setSortRole(Qt::UserRole);
  proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
  auto* table = new QTableView;
  table->setModel(proxy);
  table->setSortingEnabled(true);
  table->sortByColumn(1, Qt::AscendingOrder);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  QFont small = table->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  table->setFont(small);
  return table;
}

QWidget* ImportAssistantWindowController::buildConfirmAdd() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  mAddText = importPlainLabel(page);
  mAddText2 = importPlainLabel(page);
  mAddText2->setText(tr("The following people were found in your Address Book and appear to have %1 accounts.  You can "
                        "now choose to add these people to your contact list.\n\nClick “Continue” to add the selected "
                        "people to your contact list.")
                         .arg(mParts.processName));
  layout->addWidget(mAddText);
  layout->addWidget(mAddText2);
  mAddTable = recordsTable(mAddable, mAddProxy);
  mAddTable->setAccessibleName(tr("Contacts found with accounts"));
  layout->addWidget(mAddTable, 1);
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton(tr("Select All"), page);
  auto* none = new QPushButton(tr("Deselect All"), page);
  mViewProfile = new QPushButton(tr("View Profile"), page);
  for (QPushButton* b : {all, none, mViewProfile}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  auto* groupLabel = new QLabel(tr("Add to group:"), page);
  mGroupButton = new QComboBox(page);
  mGroupButton->setAccessibleName(tr("Add to group"));
  groupLabel->setBuddy(mGroupButton);
  row->addWidget(groupLabel);
  row->addWidget(mGroupButton);
  layout->addLayout(row);
  connect(all, &QPushButton::clicked, this, [this] { addSelectAll(true); });
  connect(none, &QPushButton::clicked, this, [this] { addSelectAll(false); });
  connect(mViewProfile, &QPushButton::clicked, this, &ImportAssistantWindowController::addViewProfile);
  // The selection model comes into being when the table gets its model, which recordsTable has
  // already done. Giving the table another model later would replace it and leave this connection
  // on the old one.
  connect(mAddTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { mViewProfile->setEnabled(mAddTable->selectionModel()->hasSelection()); });
  // The activated signal reports the user's choices, not setCurrentIndex calls, so rebuilding the
  // box in setupGroupButton does not run groupChosen.
  connect(mGroupButton, &QComboBox::activated, this, &ImportAssistantWindowController::groupChosen);
  return page;
}

QWidget* ImportAssistantWindowController::buildConfirmTell() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  mTellText = importPlainLabel(page);
  mTellText2 = importPlainLabel(page);
  // Passing both values in one arg call fills %1 and %2 in a single pass, so a percent sequence
  // within the name itself is not expanded again.
  mTellText2->setText(tr("The following people do not have %1 accounts.  Do you want to invite them to use %2 so you "
                         "can call them for free?\n\nClick “Continue” to invite the selected people.")
                          .arg(mParts.processName, mParts.processName));
  layout->addWidget(mTellText);
  layout->addWidget(mTellText2);
  mTellTable = recordsTable(mTellable, mTellProxy);
  mTellTable->setAccessibleName(tr("Contacts found without accounts"));
  layout->addWidget(mTellTable, 1);
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton(tr("Select All"), page);
  auto* none = new QPushButton(tr("Deselect All"), page);
  for (QPushButton* b : {all, none}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  layout->addLayout(row);
  connect(all, &QPushButton::clicked, this, [this] { tellSelectAll(true); });
  connect(none, &QPushButton::clicked, this, [this] { tellSelectAll(false); });
  return page;
}

QWidget* ImportAssistantWindowController::buildManual() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(importPlainLabel(page, tr("You can also invite people by typing their email addresses.")));
  mManualList = new QListWidget(page);
  mManualList->setAccessibleName(tr("Email addresses to invite"));
  layout->addWidget(mManualList, 1);
  auto* row = new QHBoxLayout;
  auto* add = new QPushButton(tr("Add…"), page);
  mManualRemove = new QPushButton(tr("Remove"), page);
  for (QPushButton* b : {add, mManualRemove}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  row->addStretch(1);
  layout->addLayout(row);
  connect(add, &QPushButton::clicked, this, &ImportAssistantWindowController::manualAdd);
  connect(mManualRemove, &QPushButton::clicked, this, &ImportAssistantWindowController::manualRemove);
  connect(mManualList, &QListWidget::itemSelectionChanged, this,
          [this] { mManualRemove->setEnabled(!mManualList->selectedItems().isEmpty()); });
  return page;
}

QWidget* ImportAssistantWindowController::buildActivity() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  mActivityTitle = importPlainLabel(page);
  QFont bold = mActivityTitle->font();
  bold.setBold(true);
  mActivityTitle->setFont(bold);
  mActivityLabel = importPlainLabel(page);
  mActivityProgress = new QProgressBar(page);
  // A range from 0 to 0 makes the bar a busy indicator, as the steps sharing this page report no
  // fraction done.
  mActivityProgress->setRange(0, 0);
  mActivityCancel = new QPushButton(tr("Cancel"), page);
  mActivityCancel->setAutoDefault(false);
  layout->addWidget(mActivityTitle);
  layout->addWidget(mActivityProgress);
  layout->addWidget(mActivityLabel);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(mActivityCancel);
  layout->addLayout(row);
  layout->addStretch(1);
  connect(mActivityCancel, &QPushButton::clicked, this, &ImportAssistantWindowController::activityCancel);
  return page;
}

QWidget* ImportAssistantWindowController::buildFinish() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  mFinishText = importPlainLabel(page);
  layout->addWidget(mFinishText);
  layout->addStretch(1);
  return page;
}

// A window that is already visible is just brought to the front, with its step and lists intact. A
// hidden one starts afresh: the remembered sets are emptied, so people asked during the last
// opening may be asked again, and the step returns to the introduction, which makes late answers
// of an earlier activity find a different mState.
void ImportAssistantWindowController::showWindow() {
  if (!isVisible()) {
    mAdded.clear();
    mAddAsked.clear();
    mTold.clear();
    mManual.clear();
    mManualList->clear();
    mAddable->setRecords({});
    mTellable->setRecords({});
    mContactsFound = 0;
    mUserCanceled = false;
    mInviteError.clear();
    goToStep(Introduction);
    const QByteArray frame = mParts.settings ? mParts.settings->frame(kImportAssistantFrameKey) : QByteArray();
    // Geometry that is absent or that Qt refuses to restore leads to centring instead.
    if (frame.isEmpty() || !restoreGeometry(frame)) {
      // Subtracting the window's own centre gives its top left corner: on a free area of 1440 by
      // 900 at the origin, a 720 by 480 window has centres (719, 449) and (359, 239) and so moves
      // to (360, 210).
      if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    }
  }
  show();
  raise();
  activateWindow();
  mNext->setFocus();
}

void ImportAssistantWindowController::updateBookStatus() {
  const int people = mParts.addressBook ? mParts.addressBook->personCount() : 0;
  const int files = mParts.addressBook ? int(mParts.addressBook->sources().size()) : 0;
  mBookStatus->setText(people == 0 ? tr("No address book files chosen yet.")
                                   : tr("%1 people from %2 address book files.").arg(people).arg(files));
  mChooseFiles->setEnabled(mParts.addressBook != nullptr);
}

// The file picker can be supplied through Parts; without one the address book's own dialog is
// used. An empty choice, such as a cancelled dialog, leaves the book and the status text as they
// are.
void ImportAssistantWindowController::chooseFiles() {
  if (!mParts.addressBook) return;
  const QStringList paths = mParts.pickFiles ? mParts.pickFiles(this) : AddressBookFiles::pickFiles(this);
  if (paths.isEmpty()) return;
  const QStringList problems = mParts.addressBook->addFiles(paths);
  updateBookStatus();
  // Problems are appended after updateBookStatus because that call replaces the whole text. They
  // last until the status is next refreshed, for example by a return to the first step.
  if (!problems.isEmpty()) mBookStatus->setText(mBookStatus->text() + QLatin1Char('\n') + problems.join('\n'));
}

// A null title keeps the present one, while the label is replaced on each call. So
// setActivity(QString(), "Contacts found: 12") changes the lower line and leaves the heading
// standing. The test is isNull, so an empty but non-null title would clear the heading.
void ImportAssistantWindowController::setActivity(const QString& title, const QString& label) {
  if (!title.isNull()) mActivityTitle->setText(title);
  mActivityLabel->setText(label);
  mActivityProgress->setAccessibleName(label.isEmpty() ? mActivityTitle->text() : mActivityTitle->text() + ' ' + label);
}

// Makes step the current one and sets title, buttons and page to suit. mState is set first because
// an activity begins inside this call and may go on to another step before it returns: a search
// without usable rows calls afterSearch at once. After the switch, mState can therefore differ
// from step.
void ImportAssistantWindowController::goToStep(Step step) {
  mState = step;
  mTitle->setText(importStepTitle(step));
  mNext->setText(step == Finished ? tr("Finish") : tr("Continue"));
  const bool activity = step == Searching || step == Adding || step == Inviting;
  mNext->setEnabled(!activity);
  mPrevious->setEnabled(!activity && step != Introduction);
  // The three activities share page 4, so the texts of the previous one are cleared before the new
  // one writes its own.
  if (activity) {
    mActivityTitle->clear();
    mActivityLabel->clear();
    mPages->setCurrentIndex(4);
    mActivityCancel->setFocus();
  }
  switch (step) {
    case Introduction:
      mPages->setCurrentIndex(0);
      updateBookStatus();
      break;
    case ContactsFound: {
      // This counts the listed rows, ticked or not; next() looks at the ticked ones.
      const int n = mAddable->rowCount();
      mAddText->setText(n == 1 ? tr("1 contact found with accounts.") : tr("%1 contacts found with accounts.").arg(n));
      mAddTable->clearSelection();
      mViewProfile->setEnabled(false);
      // The groups may have changed since the last visit, so the box is rebuilt, with its current
      // text passed along to keep the user's choice. At the first visit that text is empty and the
      // first group is selected.
      setupGroupButton(mGroupButton->currentText());
      mPages->setCurrentIndex(1);
      break;
    }
    case InviteContacts: {
      const int n = mTellable->rowCount();
      mTellText->setText(n == 1 ? tr("1 contact found without accounts.")
                                : tr("%1 contacts found without accounts.").arg(n));
      mTellTable->clearSelection();
      mPages->setCurrentIndex(2);
      break;
    }
    case ManualEntries:
      mManualList->clearSelection();
      mManualRemove->setEnabled(false);
      mPages->setCurrentIndex(3);
      break;
    case Finished:
      mFinishText->setText(finishMessage());
      mPages->setCurrentIndex(5);
      break;
    case Searching: startSearch(); break;
    case Adding: startAdding(); break;
    case Inviting: startInviting(); break;
  }
  if (!activity) mNext->setFocus();
  mPages->setAccessibleName(tr("Step %1 of 8: %2").arg(int(step) + 1).arg(importStepTitle(step)));
}

// Cancelling takes precedence over the counts and over an invitation error. Otherwise the choice
// rests on mContactsFound, the people in the book with an email address, not on matches: 12 such
// people with nobody added still get the success text, with a count of zero.
QString ImportAssistantWindowController::finishMessage() const {
  if (mUserCanceled) return tr("The import process has been canceled.");
  QString text;
  if (mContactsFound > 0) {
    text = tr("The import process has completed successfully.\n\n    %1 contacts were added to your list.\n    %2 "
              "friends were told about %3.")
               .arg(contactsAdded())
               .arg(contactsTold())
               .arg(mParts.processName);
  } else {
    text = tr("The import process has completed.  No contacts where found.");
  }
  if (!mInviteError.isEmpty()) text += QStringLiteral("\n\n") + tr("The invitations were not sent: %1").arg(mInviteError);
  return text;
}

// Carries out Continue for the current step. The activity steps ignore it, as they end by their
// own callbacks.
void ImportAssistantWindowController::next() {
  switch (mState) {
    case Introduction: goToStep(Searching); break;
    // With nothing ticked the adding step is skipped. Going on does not depend on the other list,
    // so the invitation page may come up with no rows.
    case ContactsFound: goToStep(mAddable->activeCount() > 0 ? Adding : InviteContacts); break;
    case InviteContacts: {
      const int n = mTellable->activeCount();
      // With nobody ticked there is nothing to confirm, and the user can still type addresses on
      // the next page.
      if (n == 0) {
        goToStep(ManualEntries);
        break;
      }
      // One question at a time. The box deletes itself on closing, so mConfirm has to read as null
      // afterwards, or this return would block Continue on this step from then on.
      if (mConfirm) return;
      mConfirm = new QMessageBox(QMessageBox::Question, n == 1 ? tr("Confirm Invitation") : tr("Confirm Invitations"),
                                 n == 1 ? tr("You are about to send an email invitation to one contact.  Are you sure "
                                             "you wish to do this?")
                                        : tr("You are about to send email invitations to %1 contacts.  Are you sure "
                                             "you wish to do this?")
                                              .arg(n),
                                 QMessageBox::NoButton, this);
      mConfirm->setTextFormat(Qt::PlainText);
      QPushButton* yes = mConfirm->addButton(tr("Yes"), QMessageBox::YesRole);
      mConfirm->addButton(tr("No"), QMessageBox::NoRole);
      mConfirm->setDefaultButton(yes);
      mConfirm->setAttribute(Qt::WA_DeleteOnClose);
      mConfirm->setWindowModality(Qt::WindowModal);
      // The clicked button is compared with yes because the buttons carry custom texts and roles,
      // not standard button codes. An answer other than Yes is passed on as 0 and leaves the step
      // unchanged.
      connect(mConfirm, &QMessageBox::finished, this, [this, yes] {
        confirmTellEnded(mConfirm && mConfirm->clickedButton() == yes ? 1 : 0);
      });
      // open() returns at once; the answer arrives later through confirmTellEnded. Saying Yes does
      // not send anything yet, as the typed addresses are still to be collected.
      mConfirm->open();
      break;
    }
    // Ticked and typed addresses go out together from here. If none is left, for instance because
    // the service took them all before, the sending step is skipped.
    case ManualEntries: goToStep(addressesToInvite().isEmpty() ? Finished : Inviting); break;
    case Finished: accept(); break;
    case Searching:
    case Adding:
    case Inviting: break;
  }
}

void ImportAssistantWindowController::confirmTellEnded(int result) {
  // The step is checked again because the window can be reset by showWindow while the question is
  // open, and a late Yes must not pull it forward from there.
  if (result == 1 && mState == InviteContacts) goToStep(ManualEntries);
}

// Goes back past the activities and past pages with empty lists. From the manual page with no one
// to invite and three members found it returns to the members; with both lists empty it returns to
// the introduction.
void ImportAssistantWindowController::previous() {
  const auto fromInvite = [this] { return mAddable->rowCount() > 0 ? ContactsFound : Introduction; };
  switch (mState) {
    case ContactsFound: goToStep(Introduction); break;
    case InviteContacts: goToStep(fromInvite()); break;
    case ManualEntries: goToStep(mTellable->rowCount() > 0 ? InviteContacts : fromInvite()); break;
    case Finished: goToStep(ManualEntries); break;
    case Introduction: goToStep(Introduction); break;
    case Searching:
    case Adding:
    case Inviting: break;
  }
}

// Cancelling does not abort a request that is under way. It raises a flag for the callbacks to
// see, and the page stays up until the answer comes. The button is disabled against a second
// press; the start of the next activity enables it again.
void ImportAssistantWindowController::activityCancel() {
  mUserCanceled = true;
  mActivityCancel->setEnabled(false);
  setActivity(QString(), tr("Canceling…"));
}

void ImportAssistantWindowController::reject() {
  // Escape on an activity page is its Cancel; elsewhere it closes.
  if (mState == Searching || mState == Adding || mState == Inviting) {
    activityCancel();
    return;
  }
  QDialog::reject();
}

void ImportAssistantWindowController::closeEvent(QCloseEvent* event) {
  // The title bar's close button: a running step is cancelled and heard out
  // behind the hidden window.
  if (mState == Searching || mState == Adding || mState == Inviting) mUserCanceled = true;
  // The event is accepted here and not passed to QDialog::closeEvent, which would call reject();
  // during an activity that keeps the window open.
  event->accept();
}

// Finish, Escape and the title bar's button all end in hiding the window, so saving the geometry
// here covers every one of them.
void ImportAssistantWindowController::hideEvent(QHideEvent* event) {
  saveFrame();
  QDialog::hideEvent(event);
}

void ImportAssistantWindowController::saveFrame() {
  if (mParts.settings) mParts.settings->setFrame(kImportAssistantFrameKey, saveGeometry());
}

// True while the user for whom the activity began is still logged in. Requests take time, and a
// logout or another login in between must not have the remaining work done, or its result
// recorded, for the wrong account.
bool ImportAssistantWindowController::stillSameLogin() const {
  return mParts.session && mParts.session->isLoggedIn() &&
         mParts.session->sipUserName().value_or(QString()) == mLogin;
}

// --- the search ---

void ImportAssistantWindowController::startSearch() {
  // The lists and the error belong to one search and are cleared. The sets of people already
  // asked, added or told are left alone, so going back and searching again does not approach them
  // a second time.
  mAddable->setRecords({});
  mTellable->setRecords({});
  mUserCanceled = false;
  mContactsFound = 0;
  mInviteError.clear();
  mActivityCancel->setEnabled(true);
  mLogin = mParts.session ? mParts.session->sipUserName().value_or(QString()) : QString();
  setActivity(tr("Searching for contacts in Address Book…"), QString());
  const QVariantList people = mParts.addressBook ? mParts.addressBook->people() : QVariantList();
  for (const QVariant& person : people) {
    // Counts people, not addresses: someone with two addresses adds one, and someone whose
    // addresses are all blank adds none.
    bool counted = false;
    for (const QVariant& address : person.toMap().value(QStringLiteral("emailAddresses")).toList())
      counted = counted || !address.toString().trimmed().isEmpty();
    if (counted) ++mContactsFound;
  }
  setActivity(QString(), tr("Contacts found: ") + QString::number(mContactsFound));
  const QVariantList rows = FindFriendsAddressBookSearch::addressBookRows(people);
  // Without rows or without a request object there is no one to ask. Both models are still empty
  // at this point, so afterSearch goes straight to the finish page.
  if (rows.isEmpty() || !mParts.requests) {
    afterSearch();
    return;
  }
  QStringList addresses;
  for (const QVariant& row : rows) addresses << row.toMap().value(QStringLiteral("emailAddress")).toString();
  // The current label is passed back in so that the count of contacts found stays on view under
  // the new heading.
  setActivity(tr("Searching for matching accounts…"), mActivityLabel->text());
  mBusy = true;
  mParts.requests->downloadWhitePagesWithEmailAddresses(
      addresses, this, [this, rows](const SessionRequests::WebAnswer& answer) {
        mBusy = false;
        // The window may have been closed and opened again in the meantime, which puts it back at
        // the introduction; an answer meant for the old search must not change the step then.
        if (mState != Searching) return;
        // Cancelled while the directory was asked: its answer is not used.
        if (mUserCanceled) {
          afterSearch();
          return;
        }
        // A failed look-up found no one: everybody is offered an invitation.
        const QVariantList entries = answer.responseError == 0 ? answer.payload.toList() : QVariantList();
        QSet<QString> contacts;
        if (mParts.session)
          for (const ContactEntry& entry : mParts.session->contactModel().contacts()) contacts.insert(entry.jabberId.toLower());
        mAddable->setRecords(FindFriendsAddressBookSearch::foundFriendsOf(entries, contacts));
        // Collects the addresses of everyone the directory returned, trimmed and lower-cased, to
        // keep them off the invitation list. It is built from all entries, so it does not depend
        // on which of them foundFriendsOf keeps. After a failed look-up it is empty and each row
        // stays.
        QSet<QString> members;
        for (const QVariant& entry : entries) {
          const std::optional<QString> email = ContactNames::emailAddressForProfile(entry.toMap());
          if (email) members.insert(email->trimmed().toLower());
        }
        QVariantList tellable;
        for (const QVariant& row : rows) {
          QVariantMap record = row.toMap();
          if (members.contains(record.value(QStringLiteral("emailAddress")).toString().toLower())) continue;
          // These rows start out ticked, so pressing Continue without a change proposes to invite
          // everybody listed; the question in next() stands before that.
          record.insert(QLatin1String(ImportRecordsModel::kActive), true);
          tellable << record;
        }
        mTellable->setRecords(tellable);
        // The widths are fitted here, once the records are in place, since before that there is no
        // content to measure.
        mAddTable->resizeColumnsToContents();
        mTellTable->resizeColumnsToContents();
        afterSearch();
      });
}

void ImportAssistantWindowController::afterSearch() {
  mAddTable->clearSelection();
  mTellTable->clearSelection();
  // The order sets the priority: a cancelled search ends even if rows exist, members come before
  // invitations, and with both lists empty nothing remains to choose.
  if (mUserCanceled) goToStep(Finished);
  else if (mAddable->rowCount() > 0) goToStep(ContactsFound);
  else if (mTellable->rowCount() > 0) goToStep(InviteContacts);
  else goToStep(Finished);
}

// --- adding ---

void ImportAssistantWindowController::setupGroupButton(const QString& select) {
  // Rebuilds the box from the session's groups. An unnamed group and "Contacts" both appear under
  // the default name, once: "", "Contacts" and "Family" give the default name and Family at 0 and
  // 1, a separator at 2 and "New Group…" at 3.
  mGroupButton->clear();
  const QString defaultName = ContactListModel::defaultGroupName();
  QStringList names;
  if (mParts.session)
    for (const QString& name : mParts.session->contactModel().groupNames()) {
      const QString shown = name.isEmpty() || name == QLatin1String("Contacts") ? defaultName : name;
      if (!names.contains(shown)) names << shown;
    }
  if (names.isEmpty()) names << defaultName;
  mGroupButton->addItems(names);
  mGroupButton->insertSeparator(mGroupButton->count());
  mGroupButton->addItem(tr("New Group…"));
  const int index = select.isEmpty() ? -1 : mGroupButton->findText(select);
  // The upper bound keeps out "New Group…", which findText can also return: with two names it sits
  // at 3, so the selection falls back to 0. A name that is not found, -1, ends there too.
  mGroupIndex = index >= 0 && index < int(names.size()) ? index : 0;
  mGroupButton->setCurrentIndex(mGroupIndex);
}

void ImportAssistantWindowController::groupChosen(int index) {
  // The last entry is a command, not a group. The box is set back to the last real group before
  // the sheet opens, because startAdding reads the current text as the group's name.
  if (index == mGroupButton->count() - 1) {
    mGroupButton->setCurrentIndex(mGroupIndex);
    mGroupSheet->ask();
    return;
  }
  mGroupIndex = index;
}

void ImportAssistantWindowController::startAdding() {
  const QString title = mGroupButton->currentText();
  // Reverses the renaming in setupGroupButton: the default name is a display text, and the group
  // behind it is "Contacts".
  mGroup = title == ContactListModel::defaultGroupName() ? QStringLiteral("Contacts") : title;
  mUserCanceled = false;
  mActivityCancel->setEnabled(true);
  mLogin = mParts.session ? mParts.session->sipUserName().value_or(QString()) : QString();
  setActivity(tr("Adding contacts to your list…"), QString());
  // The ticked records are copied into a queue, so the run works through the choice as it stood
  // when Continue was pressed.
  mAddQueue = mAddable->activeRecords();
  addNext();
}

// Adds people one after another. The loop passes over records that need no request, sends one
// request and returns; its callback calls addNext again for the rest. When the queue is empty, the
// code after the loop picks the next step.
void ImportAssistantWindowController::addNext() {
  while (!mAddQueue.isEmpty()) {
    ContactRequests* adds = mParts.contactRequests ? mParts.contactRequests : mParts.requests;
    // Tested before each request, so a cancel, a logout or a change of user drops everyone still
    // waiting. People added before that stay added.
    if (mUserCanceled || !stillSameLogin() || !adds) {
      mAddQueue.clear();
      break;
    }
    const QString id = mAddQueue.takeFirst().toMap().value(QStringLiteral("jabberId")).toString();
    // Asked once per opening: back and forth through the steps adds no one twice.
    if (id.isEmpty() || mAddAsked.contains(id.toLower())) continue;
    // Marked before the answer is known, so a person whose request fails is not tried again during
    // this opening.
    mAddAsked.insert(id.toLower());
    setActivity(QString(), id);
    mBusy = true;
    auto done = [this, id](bool success, const QString& error) {
      mBusy = false;
      if (success) mAdded.insert(id.toLower());
      else CLogger::sharedInstance().WriteLog(QStringLiteral("Import assistant: adding a contact failed: %1").arg(error));
      // A failure is logged and the queue goes on with the next person. If the window was reset
      // meanwhile, mState is no longer Adding and the run stops here.
      if (mState == Adding) addNext();
    };
    adds->addContact(id, std::nullopt, {mGroup}, false, this, std::move(done));
    return;
  }
  // After adding, the invitation page follows if it has rows. Otherwise the assistant finishes,
  // and the page for typed addresses can still be reached with Go Back.
  if (mUserCanceled) goToStep(Finished);
  else goToStep(mTellable->rowCount() > 0 ? InviteContacts : Finished);
}

// --- inviting ---

void ImportAssistantWindowController::addSelectAll(bool active) { mAddable->setAllActive(active); }
void ImportAssistantWindowController::tellSelectAll(bool active) { mTellable->setAllActive(active); }

void ImportAssistantWindowController::addViewProfile() {
  const QModelIndexList rows = mAddTable->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // The table may be sorted, so the first row on screen can be, say, the eighth record; without
  // this mapping the wrong person's profile would open.
  const QModelIndex source = mAddProxy->mapToSource(rows.first());
  emit viewProfileRequested(
      mAddable->records().value(source.row()).toMap().value(QStringLiteral("jabberId")).toString());
}

void ImportAssistantWindowController::manualAdd() { mAddressSheet->ask(); }

void ImportAssistantWindowController::manualRemove() {
  const int row = mManualList->currentRow();
  // A list widget can keep a current row after its selection is cleared, so both are checked;
  // otherwise an entry that is not highlighted could be removed.
  if (row < 0 || mManualList->selectedItems().isEmpty()) return;
  mManual.removeOne(mManualList->item(row)->text());
  mManualList->clear();
  mManualList->addItems(mManual);
  mManualList->clearSelection();
  mManualRemove->setEnabled(false);
}

// Joins the ticked people's addresses with the typed ones. next() uses it to decide whether to
// send at all, and startInviting calls it again for the list to send.
QStringList ImportAssistantWindowController::addressesToInvite() const {
  QStringList addresses;
  for (const QVariant& record : mTellable->activeRecords())
    addresses << record.toMap().value(QStringLiteral("emailAddress")).toString();
  QStringList out;
  // Each address once, and none the service already took while this window is open.
  for (const QString& address : invite::merged(addresses, mManual))
    if (!mTold.contains(address.toLower())) out << address;
  return out;
}

void ImportAssistantWindowController::startInviting() {
  mUserCanceled = false;
  // An error from an earlier attempt is dropped, or the finish page would show it again after a
  // successful one.
  mInviteError.clear();
  mActivityCancel->setEnabled(true);
  mLogin = mParts.session ? mParts.session->sipUserName().value_or(QString()) : QString();
  setActivity(tr("Inviting your friends…"), QString());
  const QStringList addresses = addressesToInvite();
  // Nothing to send, or no one to send it through, ends the step without setting an error text.
  if (addresses.isEmpty() || !mParts.requests || !mParts.session) {
    goToStep(Finished);
    return;
  }
  const QVariantMap& profile = mParts.session->profile();
  // A profile without an email address or a full name does not stop the sending; an empty string
  // is passed in its place.
  const QString from = ContactNames::emailAddressForProfile(profile).value_or(QString());
  const QString fullName = ContactNames::fullNameForProfile(profile).value_or(QString());
  mBusy = true;
  mParts.requests->tellFriends(
      addresses, from, tr("Check out Velto5!"),
      tr("Hey, check out this free new software that lets you talk for free. I am using it now."),
      mParts.session->veltoUserName().value_or(QString()), fullName, this,
      [this, addresses](const SessionRequests::WebAnswer& answer) {
        // The callback holds its own copy of the addresses sent, so what gets recorded does not
        // depend on later changes to the ticks or to the typed list.
        mBusy = false;
        inviteAnswered(addresses, answer.responseError, answer.responseMessage);
      });
}

// Success records the addresses as told, provided the same user is still logged in. Failure
// records none, so going back and pressing Continue offers them again. This holds after a cancel
// as well: the request had already gone out, although the finish page then reports the cancelling.
void ImportAssistantWindowController::inviteAnswered(const QStringList& sent, int responseError, const QString& message) {
  if (responseError == 0 && stillSameLogin()) {
    for (const QString& address : sent) mTold.insert(address.toLower());
  } else if (responseError != 0) {
    mInviteError = message.isEmpty() ? tr("the service did not answer.") : message;
  }
  // The finish page is shown if the step is still waiting; after a reset of the window the answer
  // leaves the current page alone.
  if (mState == Inviting) goToStep(Finished);
}

}  // namespace velto
