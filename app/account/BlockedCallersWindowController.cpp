/*
 * Shows the session's blocked callers in a table and turns the user's additions and removals into
 * service requests. An addition goes from add() through the sheet to acceptAdd(), which holds
 * mActivity until its own answer arrives. A removal goes from deleteSelected() through a
 * confirmation to removeEntries(), which changes the list at once and does not wait. Both paths
 * end in setupControlsForActivity(), which derives the enabled state of the buttons from mActivity
 * and the table's selection. List changes and refused removals come back as signals from the
 * session and the requests object.
 */
#include "app/account/BlockedCallersWindowController.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/account/WindowFrames.h"
#include "app/core/rules/BlockedCallersModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/VeltoTableView.h"

namespace velto {

namespace {
// One key serves both restoring in the constructor and saving in hideEvent(), so the two must keep
// using the same constant.
const char* kBlockedCallersFrame = keys::kBlockedCallersWindowFrame;
}

BlockedCallersWindowController::BlockedCallersWindowController(LoginSession& session, SessionRequests& requests, Settings& settings,
                                           QWidget* parent)
    : QWidget(parent, Qt::Window), mSession(session), mRequests(requests), mSettings(settings) {
  setWindowTitle(tr("Blocked Callers"));
  setObjectName(QStringLiteral("BlockedCallersWindow"));
  setAccessibleName(tr("Blocked Callers"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(tr("Calls from these members and numbers are blocked."), this);
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  mModel = new BlockedCallersModel(mSession, this);
  mTable = new VeltoTableView(this);
  mTable->setModel(mModel);
  mTable->setAccessibleName(tr("Blocked callers"));
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->horizontalHeader()->hide();
  mTable->verticalHeader()->hide();
  mTable->setShowGrid(false);
  mTable->setAlternatingRowColors(true);
  layout->addWidget(mTable, 1);

  // This action is not put into the table or its menu here; it is handed out through
  // deleteAction(), and its enabled state follows the Delete button's.
  mDeleteAction = new QAction(tr("Delete"), this);
  connect(mDeleteAction, &QAction::triggered, this, &BlockedCallersWindowController::deleteSelected);
  mTable->setDeleteHandler([this](VeltoTableView&) { deleteSelected(); });
  // The menu is built anew at each request, so its item reflects the busy state and selection of
  // that moment. The provider returns a unique_ptr, which passes ownership of the menu to the
  // caller.
  mTable->setContextMenuProvider([this](int, int) {
    auto menu = std::make_unique<QMenu>();
    QAction* remove = menu->addAction(tr("Delete"));
    remove->setEnabled(!mActivity && mTable->selectionModel()->hasSelection());
    connect(remove, &QAction::triggered, this, &BlockedCallersWindowController::deleteSelected);
    return menu;
  });

  auto* bottom = new QHBoxLayout;
  mAdd = new QPushButton(tr("Add…"), this);
  mAdd->setAccessibleName(tr("Add blocked caller"));
  mDelete = new QPushButton(tr("Delete"), this);
  mDelete->setAccessibleName(tr("Delete blocked caller"));
  mProgress = new QProgressBar(this);
  // Equal minimum and maximum make Qt draw a busy indicator without a percentage, as the length of
  // a request is unknown.
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(60);
  mProgress->setTextVisible(false);
  mProgress->hide();
  mProgressText = new QLabel(this);
  // The label shows messages that come from the service, so any markup in them appears literally
  // instead of being rendered.
  mProgressText->setTextFormat(Qt::PlainText);
  mProgressText->setWordWrap(true);
  mProgressText->setAccessibleName(tr("Status"));
  bottom->addWidget(mAdd);
  bottom->addWidget(mDelete);
  bottom->addStretch(1);
  bottom->addWidget(mProgress);
  layout->addLayout(bottom);
  // Its own row: a refusal from the service may be a sentence or two.
  layout->addWidget(mProgressText);
  connect(mAdd, &QPushButton::clicked, this, &BlockedCallersWindowController::add);
  connect(mDelete, &QPushButton::clicked, this, &BlockedCallersWindowController::deleteSelected);
  // This must follow setModel(), which gives the view a new selection model; a connection made
  // earlier would watch the old one.
  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &BlockedCallersWindowController::setupControlsForActivity);

  // The add sheet.
  mAddSheet = new QDialog(this);
  mAddSheet->setWindowModality(Qt::WindowModal);
  mAddSheet->setWindowTitle(tr("Add Blocked Caller"));
  auto* sheetLayout = new QVBoxLayout(mAddSheet);
  auto* prompt = new QLabel(tr("Enter the member name or phone number to block:"), mAddSheet);
  prompt->setTextFormat(Qt::PlainText);
  sheetLayout->addWidget(prompt);
  mAddField = new QLineEdit(mAddSheet);
  mAddField->setAccessibleName(tr("Member name or number"));
  mAddField->setMaxLength(100);
  sheetLayout->addWidget(mAddField);
  auto* sheetButtons = new QHBoxLayout;
  auto* cancel = new QPushButton(tr("Cancel"), mAddSheet);
  // Buttons in a QDialog are auto-default unless told otherwise. Without this, Return would press
  // Cancel while it has the focus, instead of OK.
  cancel->setAutoDefault(false);
  mAddOk = new QPushButton(tr("OK"), mAddSheet);
  mAddOk->setDefault(true);
  sheetButtons->addStretch(1);
  sheetButtons->addWidget(cancel);
  sheetButtons->addWidget(mAddOk);
  sheetLayout->addLayout(sheetButtons);
  // Blanks do not count as input: "  " leaves OK disabled, " 555 " enables it, and acceptAdd()
  // then sends "555".
  connect(mAddField, &QLineEdit::textChanged, this,
          [this](const QString& text) { mAddOk->setEnabled(!text.trimmed().isEmpty()); });
  connect(mAddOk, &QPushButton::clicked, this, &BlockedCallersWindowController::acceptAdd);
  connect(cancel, &QPushButton::clicked, this, &BlockedCallersWindowController::discardAdd);
  connect(mAddSheet, &QDialog::rejected, this, [this] { mAddSheet->hide(); });

  connect(&mSession, &LoginSession::blockedCallerListChanged, this, &BlockedCallersWindowController::listChanged);
  connect(&mRequests, &SessionRequests::blockedCallerChangeFailed, this, &BlockedCallersWindowController::changeFailed);
  // Called once the buttons, the action and the table exist, since it dereferences them. With
  // nothing selected yet, Delete starts disabled.
  setupControlsForActivity();
  // The default size comes first so that a remembered frame can replace it.
  resize(340, 360);
  restoreWindowFrame(*this, mSettings, kBlockedCallersFrame);
}

BlockedCallersWindowController::~BlockedCallersWindowController() = default;

void BlockedCallersWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

void BlockedCallersWindowController::hideEvent(QHideEvent* event) {
  saveWindowFrame(*this, mSettings, kBlockedCallersFrame);
  QWidget::hideEvent(event);
}

void BlockedCallersWindowController::add() {
  // One addition at a time: a second one would share mActivity and the progress display with the
  // first.
  if (mActivity) return;
  mAddField->clear();
  // Clearing a field that is already empty emits no textChanged, so OK has to be disabled
  // explicitly for the first opening.
  mAddOk->setEnabled(false);
  mAddSheet->open();
  mAddField->setFocus();
}

void BlockedCallersWindowController::acceptAdd() {
  const QString text = mAddField->text().trimmed();
  if (text.isEmpty()) return;
  mAddSheet->hide();
  // The busy state is set before the request is made, so the answer's handler is the last to write
  // it, however soon it runs.
  mActivity = true;
  showProgress(true);
  mProgressText->setText(tr("Adding blocked caller…"));
  setupControlsForActivity();
  // The busy state is this addition's: another change's answer does not end it.
  mRequests.addBlockedCaller(text, this, [this](bool success, const QString& message) {
    mActivity = false;
    showProgress(false);
    mProgressText->setText(success ? QString() : message);
    setupControlsForActivity();
  });
}

void BlockedCallersWindowController::discardAdd() { mAddSheet->hide(); }

void BlockedCallersWindowController::deleteSelected() {
  // mConfirm is a QPointer to a box that deletes itself on closing, so it is null again once the
  // question is answered. Until then a second Delete is ignored.
  if (mActivity || mConfirm) return;
  QList<QVariantMap> entries;
  QStringList names;
  // The entries themselves are collected, not their row numbers, because rows may shift while the
  // confirmation is open.
  for (const QModelIndex& index : mTable->selectionModel()->selectedRows()) {
    entries.append(index.data(BlockedCallersModel::EntryRole).toMap());
    names.append(index.data(Qt::DisplayRole).toString());
  }
  if (entries.isEmpty()) return;
  auto* box = new QMessageBox(QMessageBox::Question, tr("Delete Blocked Callers"), QString(),
                              QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setTextFormat(Qt::PlainText);
  box->setText(entries.size() == 1 ? tr("Stop blocking %1?").arg(names.first())
                                   : tr("Stop blocking these %1 callers?").arg(entries.size()));
  if (entries.size() > 1) box->setInformativeText(names.join(QStringLiteral(", ")));
  QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::AcceptRole);
  box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(remove);
  // The entries are captured by value. listChanged() may clear the selection while the box is
  // open, and the removal must still concern the callers named in the question.
  connect(remove, &QPushButton::clicked, this, [this, entries] { removeEntries(entries); });
  mConfirm = box;
  box->open();
}

void BlockedCallersWindowController::removeEntries(const QList<QVariantMap>& entries) {
  mProgressText->clear();
  mTable->clearSelection();
  for (const QVariantMap& entry : entries) {
    const QString key = BlockedCallersModel::removalKey(entry);
    // An entry without a removal key gives the service nothing to delete, so no request is made;
    // its removal from the model is still asked for below.
    if (!key.isEmpty()) mRequests.deleteBlockedCaller(key);
    // The index is looked up in the session's present list on each turn instead of being
    // remembered from the selection, as the list can have changed since. indexOf() gives -1 for an
    // entry that is no longer there.
    mModel->removeEntry(int(mSession.blockedCallers().indexOf(entry)));
  }
  setupControlsForActivity();
}

void BlockedCallersWindowController::listChanged() {
  // After a change the selected rows may hold other callers, so the selection is dropped rather
  // than left pointing at the wrong ones.
  mTable->clearSelection();
  setupControlsForActivity();
}

// Leaves mActivity alone: if an addition is under way, its own callback still has to end the busy
// state.
void BlockedCallersWindowController::changeFailed(const QString& message) {
  // A removal's refusal; an addition's own answer ends its busy state.
  mProgressText->setText(message);
  setupControlsForActivity();
}

// The single place that sets the enabled state of Add, Delete and the delete action. Call it after
// each change of mActivity; selection changes reach it through the signal.
void BlockedCallersWindowController::setupControlsForActivity() {
  const bool selected = mTable->selectionModel()->hasSelection();
  mAdd->setEnabled(!mActivity);
  mDelete->setEnabled(!mActivity && selected);
  mDeleteAction->setEnabled(!mActivity && selected);
}

void BlockedCallersWindowController::showProgress(bool on) { mProgress->setVisible(on); }

}  // namespace velto
