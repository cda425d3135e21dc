/*
 * Lets the user edit a list of custom statuses and two inactivity rules, and writes each change to
 * the settings as it is made. One sheet serves both adding and editing: mEditingUuid, set before
 * the sheet opens, tells acceptChanges whether to append an entry or replace one. mStatuses is the
 * master copy, and the table is rebuilt from it in the same order, so a row number is also an
 * index into the vector. List changes end in store(), which saves the whole list as JSON before it
 * announces the change.
 */
#include "app/prefs/StatusPrefsPane.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedLine.h"
#include "app/prefs/PrefsListButtons.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Formatters.h"
#include "app/widgets/UniqueString.h"
#include "app/widgets/VeltoTableView.h"

namespace velto {

StatusEditSheet::StatusEditSheet(QWidget* parent, SpellChecking* spelling) : QDialog(parent) {
  setWindowTitle(tr("Custom Status"));
  setAccessibleName(tr("Custom Status"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  mTitle = new QLineEdit(this);
  mTitle->setAccessibleName(tr("Title"));
  mTitle->setMaxLength(64);
  mTitle->setMinimumWidth(240);
  mState = new QComboBox(this);
  mState->setAccessibleName(tr("State"));
  // The order matters: editItem and acceptChanges treat index 0 as available and index 1 as away.
  mState->addItem(Artwork::shared().icon(QStringLiteral("presence-online-small")), tr("Available"));
  mState->addItem(Artwork::shared().icon(QStringLiteral("presence-away-small")), tr("Away"));
  mNote = new QLineEdit(this);
  mNote->setAccessibleName(tr("Note"));
  // This limit is in bytes, while the title's is in UTF-16 units: an "é" takes two of the note's
  // 255 bytes but one of the title's 64 places.
  mNote->setValidator(new widgets::UTF8LengthFormatter(StatusPrefsPane::kMaxNoteBytes, mNote));
  SpellCheckedLine::attach(mTitle, spelling);
  SpellCheckedLine::attach(mNote, spelling);
  form->addRow(tr("Title:"), mTitle);
  form->addRow(tr("State:"), mState);
  form->addRow(tr("Note:"), mNote);
  layout->addLayout(form);
  mMessage = new QLabel(this);
  mMessage->setTextFormat(Qt::PlainText);
  mMessage->setStyleSheet(QStringLiteral("color: #b00020;"));
  mMessage->setAccessibleName(tr("Message"));
  layout->addWidget(mMessage);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &StatusEditSheet::accept);
  // textEdited comes from the user's typing and not from setText, so the pane clears an old
  // message itself when it fills the fields.
  connect(mTitle, &QLineEdit::textEdited, mMessage, [this] { mMessage->clear(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &StatusEditSheet::reject);
}

// Returning without the base call keeps the sheet open and accepted() unsent, so acceptChanges
// never receives a blank title. The trimming serves the test alone; the title is read untrimmed
// later.
void StatusEditSheet::accept() {
  if (mTitle->text().trimmed().isEmpty()) {
    mMessage->setText(tr("Please enter a title for the status."));
    mTitle->setFocus();
    QApplication::beep();
    return;
  }
  mMessage->clear();
  QDialog::accept();
}

StatusPrefsPane::StatusPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("StatusPrefsPane"), parent) {}

void StatusPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* title = new QLabel(tr("Custom statuses:"), view);
  layout->addWidget(title);
  mModel = new QStandardItemModel(0, 2, view);
  mTable = new VeltoTableView(view);
  mTable->setModel(mModel);
  mTable->setAccessibleName(tr("Custom statuses"));
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::SingleSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->horizontalHeader()->hide();
  mTable->horizontalHeader()->setStretchLastSection(true);
  // The first column holds just the state's icon; the title takes the remaining width.
  mTable->horizontalHeader()->resizeSection(0, 28);
  mTable->verticalHeader()->hide();
  mTable->setShowGrid(false);
  mTable->setMinimumSize(380, 150);
  title->setBuddy(mTable);
  layout->addWidget(mTable);
  mTable->setDeleteHandler([this](VeltoTableView&) { deleteSelection(); });
  mTable->setReturnOrEnterHandler([this](VeltoTableView&) { editItem(); });
  connect(mTable, &QAbstractItemView::doubleClicked, this, [this] { editItem(); });
  mTable->setContextMenuProvider([this](int, int row) -> std::unique_ptr<QMenu> {
    auto menu = std::make_unique<QMenu>();
    menu->addAction(tr("Edit…"), this, [this] { editItem(); })->setEnabled(row >= 0);
    menu->addAction(tr("Delete"), this, [this] { deleteSelection(); })->setEnabled(row >= 0);
    return menu;
  });

  const PrefsListButtons buttons = PrefsListButtons::make(
      view, layout, mTable, this, {tr("Add status"), tr("Edit status"), tr("Remove status")}, [this] { addItem(); },
      [this] { editItem(); }, [this] { deleteSelection(); });
  mAdd = buttons.add;
  mEdit = buttons.edit;
  mRemove = buttons.remove;

  // The rules: a check box, the minutes (1 to 999: a typed letter is never
  // a number of minutes) and the unit.
  auto rule = [&](const QString& text, const char* boolKey, const char* minutesKey, QCheckBox*& box,
                  QSpinBox*& minutes) {
    // box and minutes are references to the pane's member pointers, so each call of the lambda
    // fills in two members. The connections below outlive this function and keep the bare key
    // pointers, so the keys must be constants that live as long as the program.
    auto* row = new QHBoxLayout;
    box = new QCheckBox(text, view);
    box->setAccessibleName(text);
    box->setChecked(settings.boolValue(QLatin1String(boolKey)));
    minutes = new QSpinBox(view);
    minutes->setRange(kMinMinutes, kMaxMinutes);
    // A stored 0 shows as 1 and a stored 5000 as 999. valueChanged is connected further down, so
    // showing a clamped value does not write it back to the settings.
    minutes->setValue(std::clamp(settings.intValue(QLatin1String(minutesKey)), kMinMinutes, kMaxMinutes));
    minutes->setAccessibleName(text + QStringLiteral(" ") + tr("(minutes)"));
    auto* unit = new QLabel(tr("minutes of inactivity"), view);
    row->addWidget(box);
    row->addWidget(minutes);
    row->addWidget(unit);
    row->addStretch();
    layout->addLayout(row);
    connect(box, &QCheckBox::clicked, this,
            [this, boolKey](bool on) { context().settings->setBool(QLatin1String(boolKey), on); });
    connect(minutes, &QSpinBox::valueChanged, this,
            [this, minutesKey](int value) { context().settings->setInt(QLatin1String(minutesKey), value); });
  };
  rule(tr("Set my status to away after"), keys::kAutoAwayStatus, keys::kAutoAwayStatusMinutes, mAutoAway, mAwayMinutes);
  rule(tr("Show me as idle after"), keys::kShowIdleStatus, keys::kShowIdleStatusMinutes, mAutoIdle, mIdleMinutes);

  // The sheet is made once and reused, so addItem and editItem must reset every field before they
  // open it.
  mSheet = new StatusEditSheet(view, context().spelling);
  connect(mSheet, &QDialog::accepted, this, [this] { acceptChanges(); });
  // Loaded last, because reloadTable needs both the model and the table.
  mStatuses = customStatusesFromJson(settings.stringValue(QLatin1String(kCustomStatusKey)));
  reloadTable();
}

// Rebuilds every row from mStatuses and leaves nothing selected; a caller that wants a selection
// must set it afterwards.
void StatusPrefsPane::reloadTable() {
  mModel->setRowCount(0);
  for (const CustomStatus& status : mStatuses) {
    auto* icon = new QStandardItem(Artwork::shared().icon(
        status.isAway() ? QStringLiteral("presence-away-small") : QStringLiteral("presence-online-small")), QString());
    auto* text = new QStandardItem(status.title);
    text->setData(status.uuid, Qt::UserRole);
    text->setToolTip(status.statusNote);
    mModel->appendRow({icon, text});
  }
  mTable->clearSelection();
}

int StatusPrefsPane::selectedRow() const {
  // There is no table until buildView has run; -1 then means no selection, so validateDelete can
  // be asked early.
  if (!mTable) return -1;
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.first().row() : -1;
}

void StatusPrefsPane::addItem() {
  // Called for its effect: mSheet is created in buildView, so the view must exist before the sheet
  // is touched.
  paneView();
  mSheet->titleField()->setText(QString());
  mSheet->messageField()->setText(QString());
  mSheet->statePopUpButton()->setCurrentIndex(0);
  mSheet->messageLine()->clear();
  // Needed because cancelling an edit leaves the uuid set: without this line, adding after a
  // cancelled edit would overwrite the entry edited before.
  mEditingUuid.clear();
  // open() returns at once; the result arrives through accepted(), which calls acceptChanges.
  mSheet->open();
  mSheet->titleField()->setFocus();
}

void StatusPrefsPane::editItem() {
  paneView();
  const int row = selectedRow();
  if (row < 0 || row >= int(mStatuses.size())) return;
  const CustomStatus& status = mStatuses[row];
  mEditingUuid = status.uuid;
  mSheet->titleField()->setText(status.title);
  mSheet->messageField()->setText(status.statusNote);
  mSheet->statePopUpButton()->setCurrentIndex(status.isAway() ? 1 : 0);
  mSheet->messageLine()->clear();
  mSheet->open();
  mSheet->titleField()->setFocus();
}

void StatusPrefsPane::acceptChanges() {
  CustomStatus entry;
  entry.title = mSheet->titleField()->text();
  entry.statusNote = mSheet->messageField()->text();
  entry.state = mSheet->statePopUpButton()->currentIndex() == 1 ? CustomStatus::kAway : CustomStatus::kAvailable;
  // A new entry gets a fresh uuid, while an edited one keeps its own, so a changed title does not
  // turn it into another entry.
  entry.uuid = mEditingUuid.isEmpty() ? widgets::uniqueString() : mEditingUuid;
  auto found = std::find_if(mStatuses.begin(), mStatuses.end(), [&](const CustomStatus& s) { return s.uuid == entry.uuid; });
  // An edited uuid that is no longer in the list is appended under that same uuid.
  if (found != mStatuses.end()) *found = entry;
  else mStatuses.push_back(entry);
  sortCustomStatuses(mStatuses);
  reloadTable();
  // Sorting may have moved the entry, for instance when its title changed from "Lunch" to "Away",
  // so its row is looked up by uuid and not remembered from before.
  for (int row = 0; row < int(mStatuses.size()); ++row) {
    if (mStatuses[row].uuid == entry.uuid) mTable->selectRow(row);
  }
  mEditingUuid.clear();
  store();
}

void StatusPrefsPane::store() {
  // Saved before the signal, so a directly connected receiver that reads the setting finds the new
  // list.
  context().settings->setString(QLatin1String(kCustomStatusKey), customStatusesToJson(mStatuses));
  emit customStatusChanged();
}

bool StatusPrefsPane::validateDelete() const { return selectedRow() >= 0; }

bool StatusPrefsPane::deleteSelection() {
  const int row = selectedRow();
  if (row < 0 || row >= int(mStatuses.size())) return false;
  // With three entries and row 1 selected, the former row 2 becomes row 1, in the vector here and
  // in the table after reloadTable. The selection is then empty, so a repeated call returns false
  // until another row is picked.
  mStatuses.erase(mStatuses.begin() + row);
  store();
  reloadTable();
  return true;
}

}  // namespace velto
