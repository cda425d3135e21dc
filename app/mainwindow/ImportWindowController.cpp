/*
 * Turns vCard text into a checkable list and adds the checked people to the user's contacts one at
 * a time. A load fills mEntries and the list, where each item carries the index of its entry. A
 * run then copies the checked rows into mQueue and works on its first row: an id is settled, the
 * contact added, the profile stored, and only then is the row dropped and the next begun from the
 * callback. The runs end in finish, which closes the progress dialog and either shows the failure,
 * leaves the window open after a cancel, or closes it.
 */
#include "app/mainwindow/ImportWindowController.h"

#include <QLoggingCategory>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/bridge/EngineRefusals.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {

Q_LOGGING_CATEGORY(lcImportWindow, "velto.mainwindow.import")

namespace {

// Holds the item's index into mEntries, so a row finds its person without parsing the shown text.
constexpr int kImportEntryRole = Qt::UserRole + 1;

}  // namespace

ImportWindowController::ImportWindowController(Parts parts, QWidget* parent) : QWidget(parent, Qt::Window), mParts(std::move(parts)) {
  Q_ASSERT(mParts.session && mParts.settings && mParts.requests);
  setObjectName(QStringLiteral("ImportWindow"));
  setWindowTitle(tr("Import Contacts"));
  setAccessibleName(tr("Import Contacts"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* choose = new QPushButton(tr("Choose vCard File\u2026"), this);
  top->addWidget(choose);
  top->addStretch();
  layout->addLayout(top);
  mMessage = new QLabel(this);
  // The message can hold a file path or errors from the cards, so markup in it must not be
  // interpreted.
  mMessage->setTextFormat(Qt::PlainText);
  mMessage->setWordWrap(true);
  mMessage->hide();
  layout->addWidget(mMessage);
  mList = new QListWidget(this);
  mList->setAccessibleName(tr("People"));
  mList->setWordWrap(true);
  mList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mList->setResizeMode(QListView::Adjust);
  layout->addWidget(mList, 1);
  auto* row = new QHBoxLayout;
  auto* groupLabel = new QLabel(tr("Add to group:"), this);
  mGroup = new QComboBox(this);
  mGroup->setAccessibleName(tr("Group"));
  groupLabel->setBuddy(mGroup);
  row->addWidget(groupLabel);
  row->addWidget(mGroup, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton(tr("Cancel"), this);
  mImport = new QPushButton(tr("Import"), this);
  mImport->setDefault(true);
  buttons->addWidget(close);
  buttons->addWidget(mImport);
  layout->addLayout(buttons);
  connect(choose, &QPushButton::clicked, this, &ImportWindowController::chooseFile);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  connect(mImport, &QPushButton::clicked, this, &ImportWindowController::import);
  // Needs mGroup and mParts, so it runs after the combo box has been created.
  setupGroupButton();
  resize(380, 420);
}

// Fills the combo box with the names as the user sees them. The unnamed group and "Contacts" both
// become the default group's display name and are listed once: "", "Contacts", "Work" gives two
// items. With no groups at all the default is still offered, so a run has a group to add to.
void ImportWindowController::setupGroupButton() {
  mGroup->clear();
  const QString contacts = ContactListModel::defaultGroupName();
  QStringList names;
  for (const QString& name : mParts.session->contactModel().groupNames()) {
    const QString shown = name.isEmpty() || name == QStringLiteral("Contacts") ? contacts : name;
    if (!names.contains(shown)) names << shown;
  }
  if (names.isEmpty()) names << contacts;
  mGroup->addItems(names);
  const QString last = mParts.settings->stringValue(QString::fromLatin1(keys::kLastGroupPrefix) +
                                                    mParts.session->sipUserName().value_or(QString()));
  // The last group is remembered per SIP user name. If none is stored, or the group is gone, the
  // combo box keeps its first item.
  const int at = last.isEmpty() ? -1 : mGroup->findText(last);
  if (at >= 0) mGroup->setCurrentIndex(at);
}

// Returns at once; the choice arrives later through fileSelected, and dismissing the dialog leaves
// the list as it was.
void ImportWindowController::chooseFile() {
  auto* dialog = new QFileDialog(this, tr("Choose vCard File"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilter(tr("vCard files (*.vcf *.vcard)"));
  dialog->setWindowModality(Qt::WindowModal);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { loadFile(path); });
  dialog->open();
}

bool ImportWindowController::loadFile(const QString& path) {
  QFile file(path);
  // The size is checked before anything is read, so an oversized file is never pulled into memory.
  // A refused file leaves the list and mEntries from an earlier load in place.
  if (!file.open(QIODevice::ReadOnly) || file.size() > VCardReader::kMaxBytes) {
    mMessage->setText(tr("%1 cannot be read.").arg(path));
    mMessage->show();
    return false;
  }
  loadText(file.readAll());
  return true;
}

// Replaces entries and items together, since the stored indexes are only valid for the mEntries
// they were made from.
void ImportWindowController::loadText(const QByteArray& vcards) {
  const VCardReader::Result read = VCardReader::read(vcards);
  mEntries = addressbook::entriesFrom(read.people);
  mList->clear();
  for (int i = 0; i < mEntries.size(); ++i) {
    const addressbook::ImportEntry& e = mEntries[i];
    // Names from the file are the file's: items show plain text.
    QString text = e.name;
    if (!e.problem.isEmpty()) text += QStringLiteral(" \u2014 ") + e.problem;
    else if (e.jabberId) text += QStringLiteral(" (%1)").arg(*e.jabberId);
    if (e.person.photoTooLarge) text += tr(" \u2014 picture too large, left out");
    auto* item = new QListWidgetItem(text, mList);
    // Tool tips treat text that looks like markup as rich text, hence the escaping here that the
    // item itself does not need.
    item->setToolTip(text.toHtmlEscaped());
    item->setData(kImportEntryRole, i);
    // Importable people start checked. The others are neither enabled nor user-checkable, so they
    // stay unchecked and checkedRows never queues them. An oversized picture is only noted and
    // does not stop the import.
    if (e.problem.isEmpty()) {
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
      item->setCheckState(Qt::Checked);
    } else {
      item->setFlags(Qt::ItemIsSelectable);
      item->setCheckState(Qt::Unchecked);
    }
  }
  QStringList notes = read.errors;
  mMessage->setText(notes.join(QLatin1Char('\n')));
  mMessage->setVisible(!notes.isEmpty());
}

QList<int> ImportWindowController::checkedRows() const {
  QList<int> rows;
  for (int r = 0; r < mList->count(); ++r) {
    if (mList->item(r)->checkState() == Qt::Checked) rows << r;
  }
  return rows;
}

void ImportWindowController::import() {
  // A second run would overwrite the queue and counters the pending callbacks still use.
  if (mRunning) return;
  // The queue holds row numbers, so the list must not be refilled during a run; the window-modal
  // progress dialog keeps the user away from it.
  mQueue = checkedRows();
  if (mQueue.isEmpty()) {
    QApplication::beep();
    return;
  }
  mRunning = true;
  mCancelled = false;
  mDone = 0;
  const QString title = mGroup->currentText();
  // The default group is stored under the fixed name "Contacts", whatever its translated title.
  // The setting below keeps the title instead, because setupGroupButton looks it up by the shown
  // text.
  mGroupName = title == ContactListModel::defaultGroupName() ? QStringLiteral("Contacts") : title;
  mParts.settings->setString(
      QString::fromLatin1(keys::kLastGroupPrefix) + mParts.session->sipUserName().value_or(QString()), title);
  auto* progress = new QProgressDialog(this);
  progress->setAttribute(Qt::WA_DeleteOnClose);
  progress->setWindowModality(Qt::WindowModal);
  progress->setWindowTitle(tr("Importing"));
  // One person gives the range 0 to 0, which Qt shows as a busy bar; five people give 0 to 5.
  progress->setRange(0, mQueue.size() == 1 ? 0 : int(mQueue.size()));
  progress->setMinimumDuration(0);
  // With Qt's defaults the dialog would reset and hide itself on reaching its maximum; here finish
  // alone decides when it closes.
  progress->setAutoClose(false);
  progress->setAutoReset(false);
  // A cancel takes effect once the person being imported is done.
  connect(progress, &QProgressDialog::canceled, this, [this] { mCancelled = true; });
  // The label shows names from the file: plain text.
  auto* label = new QLabel(progress);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  progress->setLabel(label);
  mProgress = progress;
  progress->open();
  importNext();
}

// Starts the next person or ends the run. The row is only read here, not removed, so it stays
// first in the queue until both of its requests have succeeded.
void ImportWindowController::importNext() {
  if (mProgress && mProgress->wasCanceled()) mCancelled = true;
  if (mQueue.isEmpty() || mCancelled) {
    finish(QString());
    return;
  }
  const int row = mQueue.first();
  const addressbook::ImportEntry& e = mEntries[mList->item(row)->data(kImportEntryRole).toInt()];
  if (mProgress) mProgress->setLabelText(e.name);
  const QString id = e.jabberId.value_or(QString());
  if (!id.isEmpty()) {
    importAs(row, id);
    return;
  }
  // A person without a chat address becomes a phone-book entry.
  QPointer<ImportWindowController> self = this;
  mParts.requests->uniqueNonJabberId(this, [self, row](const QString& made) {
    if (self) self->importAs(row, made);
  });
}

// Adds the contact, then stores the profile, each step starting from the previous one's callback.
// The update and the name are copied into the callbacks, which check `self` because the window may
// be gone when an answer arrives.
void ImportWindowController::importAs(int row, const QString& id) {
  const addressbook::ImportEntry& e = mEntries[mList->item(row)->data(kImportEntryRole).toInt()];
  if (id.isEmpty()) {
    finish(tr("Failed to add %1 to your contact list.  Error: %2").arg(e.name, tr("no id for the contact")));
    return;
  }
  const QVariantMap update = addressbook::profileUpdate(e.person, id);
  const QString name = e.name;
  QPointer<ImportWindowController> self = this;
  mParts.requests->addContact(id, std::nullopt, QStringList{mGroupName}, false, this,
                              [self, row, update, name](bool ok, const QString& error) {
    if (!self) return;
    if (!ok) {
      qCWarning(lcImportWindow).noquote() << "add contact refused:" << name << error;
      // A refusal ends the whole run. This row and those after it stay checked, so the next import
      // takes them up again.
      self->finish(tr("Failed to add %1 to your contact list.  Error: %2").arg(name, enginerefusal::reasonFor(enginerefusal::Service::ChatServer, error)));
      return;
    }
    // Added: never again, also when storing the notes fails.
    self->mList->item(row)->setCheckState(Qt::Unchecked);
    self->mParts.requests->updateProfile(update, self, [self, name](bool stored, const QString& why) {
      if (!self) return;
      if (!stored) {
        qCWarning(lcImportWindow).noquote() << "profile not stored:" << name << why;
        self->finish(tr("Failed to add %1 to your contact list.  Error: %2")
                         .arg(name, enginerefusal::reasonFor(enginerefusal::Service::WebService, why)));
        return;
      }
      self->mQueue.removeFirst();
      ++self->mDone;
      // The busy bar of a single import has maximum 0 and is left alone.
      if (self->mProgress && self->mProgress->maximum() > 0) self->mProgress->setValue(self->mDone);
      self->importNext();
    });
  });
}

void ImportWindowController::finish(const QString& failure) {
  mRunning = false;
  // Read before the close below, because closing a QProgressDialog emits canceled, which would set
  // mCancelled even for a completed run.
  const bool cancelled = mCancelled;
  if (mProgress) mProgress->close();
  if (!failure.isEmpty()) {
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setWindowTitle(tr("Failed to Import Contact"));
    box->setTextFormat(Qt::PlainText);
    box->setText(failure);
    box->addButton(QMessageBox::Ok);
    mAlert = box;
    box->open();
    return;
  }
  // Only a completed run closes the window; after a cancel the people not yet imported remain
  // checked.
  if (!cancelled) close();
}

}  // namespace velto
