/*
 * Builds a form of check boxes, a folder menu and two radio buttons, and writes each choice to its
 * store as soon as the user makes it. Most choices go to the settings; the log-in entry belongs to
 * the autostart object and is read back from it. The folder menu is refilled by
 * setupSaveToLocation after the view is built, on each postLoad and after a folder was chosen, so
 * it shows what is in force and not the last click.
 */
#include "app/prefs/GeneralPrefsPane.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/desktop/Autostart.h"
#include "app/core/services/Settings.h"

namespace velto {
namespace {
// Positions in the folder menu as buildView fills it: 0 is the current folder, 1 the separator, 2
// the "Other…" entry. Adding an item means changing these too.
constexpr int kGeneralFolderItem = 0;
constexpr int kGeneralOtherItem = 2;
}  // namespace

GeneralPrefsPane::GeneralPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("GeneralPrefsPane"), parent) {}

void GeneralPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* form = new QFormLayout(view);
  form->setContentsMargins(20, 20, 20, 20);
  form->setVerticalSpacing(10);

  mAutoLaunch = new QCheckBox(tr("Start %1 when I log in to the desktop").arg(context().processName), view);
  mAutoLaunch->setAccessibleName(mAutoLaunch->text());
  // Without an autostart object the box stays unchecked and disabled, and postLoad leaves it
  // alone.
  if (context().autostart) {
    mAutoLaunch->setChecked(context().autostart->autoLaunch());
  } else {
    mAutoLaunch->setEnabled(false);
  }
  // clicked comes from the user and not from setChecked, so putting the box back after a failure
  // does not run this handler again.
  connect(mAutoLaunch, &QCheckBox::clicked, this, [this](bool on) {
    if (!context().autostart) return;
    QString error;
    if (!context().autostart->setAutoLaunch(on, &error)) {
      // The desktop's entry could not be written: show what holds.
      mAutoLaunch->setChecked(context().autostart->autoLaunch());
    }
  });

  mAutoLogin = new QCheckBox(tr("Log in automatically"), view);
  mAutoLogin->setAccessibleName(mAutoLogin->text());
  mAutoLogin->setChecked(settings.boolValue(keys::kAutoLogin));
  connect(mAutoLogin, &QCheckBox::clicked, this,
          [this](bool on) { context().settings->setBool(keys::kAutoLogin, on); });

  mAutoAnswer = new QCheckBox(tr("Answer calls automatically"), view);
  mAutoAnswer->setAccessibleName(mAutoAnswer->text());
  mAutoAnswer->setChecked(settings.boolValue(keys::kAutoAnswer));
  connect(mAutoAnswer, &QCheckBox::clicked, this, [this](bool on) {
    context().settings->setBool(keys::kAutoAnswer, on);
    // Logged out, the next login pushes the stored value.
    if (context().loggedIn() && context().requests) context().requests->setAutoAnswer(on);
  });

  auto* boxes = new QVBoxLayout;
  boxes->addWidget(mAutoLaunch);
  boxes->addWidget(mAutoLogin);
  boxes->addWidget(mAutoAnswer);
  form->addRow(tr("Start-up:"), boxes);

  mSaveTo = new QComboBox(view);
  mSaveTo->setAccessibleName(tr("Save recorded calls to"));
  mSaveTo->setMinimumContentsLength(18);
  // An empty placeholder: setupSaveToLocation gives it its text, icon and tool tip at the end of
  // this method.
  mSaveTo->addItem(QString());
  mSaveTo->insertSeparator(1);
  mSaveTo->addItem(tr("Other…"));
  // Choosing "Other…" only opens the chooser, which does not block, so the menu returns to the
  // folder item at once. The new folder appears there later, through saveLocationChosen.
  connect(mSaveTo, &QComboBox::activated, this, [this](int index) {
    if (index == kGeneralOtherItem) chooseSaveLocation();
    mSaveTo->setCurrentIndex(kGeneralFolderItem);
  });
  auto* saveLabel = new QLabel(tr("Save recorded calls to:"), view);
  saveLabel->setBuddy(mSaveTo);
  form->addRow(saveLabel, mSaveTo);

  mPreferCall = new QRadioButton(tr("Places a call"), view);
  mPreferChat = new QRadioButton(tr("Opens a chat"), view);
  mPreferCall->setAccessibleName(tr("Double-clicking a contact places a call"));
  mPreferChat->setAccessibleName(tr("Double-clicking a contact opens a chat"));
  mPreferGroup = new QButtonGroup(view);
  // The ids carry the meaning of the choice: the handler below stores true for id 1, the chat
  // button.
  mPreferGroup->addButton(mPreferCall, 0);
  mPreferGroup->addButton(mPreferChat, 1);
  (settings.boolValue(keys::kPreferChatOverVoice) ? mPreferChat : mPreferCall)->setChecked(true);
  connect(mPreferGroup, &QButtonGroup::idClicked, this, [this](int row) {
    context().settings->setBool(keys::kPreferChatOverVoice, row == 1);
    emit contactsChanged();
  });
  auto* radios = new QVBoxLayout;
  radios->addWidget(mPreferCall);
  radios->addWidget(mPreferChat);
  form->addRow(tr("Double-clicking a contact:"), radios);
  mMessage = makeMessageLine(view);
  form->addRow(mMessage);

  setupSaveToLocation();
}

void GeneralPrefsPane::postLoad() {
  // Before buildView has run the widget pointers are still null, so there is nothing to refresh.
  if (!view()) return;
  // The folder may have gone since the pane was last shown.
  setupSaveToLocation();
  if (context().autostart) mAutoLaunch->setChecked(context().autostart->autoLaunch());
}

// The fallback is worked out afresh on each call and leaves the setting as it is. If the stored
// folder was on a drive that is now unplugged, the Desktop folder is shown; once the drive is
// back, the stored path is shown again.
QString GeneralPrefsPane::shownSaveLocation() const {
  const QString stored = context().settings->stringValue(keys::kSaveLocation);
  if (QFileInfo(stored).isDir()) return stored;
  return QStringLiteral("%1/Desktop").arg(QDir::homePath());
}

void GeneralPrefsPane::setupSaveToLocation() {
  const QString path = shownSaveLocation();
  const QString name = QFileInfo(path).fileName();
  // fileName() is empty for the root folder "/", so the whole path is shown there. For
  // "/data/calls" the item reads "calls" and the tool tip gives the full path.
  mSaveTo->setItemText(kGeneralFolderItem, name.isEmpty() ? path : name);
  mSaveTo->setItemIcon(kGeneralFolderItem, QFileIconProvider().icon(QFileIconProvider::Folder));
  mSaveTo->setItemData(kGeneralFolderItem, path, Qt::ToolTipRole);
  mSaveTo->setCurrentIndex(kGeneralFolderItem);
}

void GeneralPrefsPane::chooseSaveLocation() {
  // One chooser at a time. mSheet is a QPointer, so it turns null by itself when WA_DeleteOnClose
  // destroys the dialog, and the next request gets through.
  if (mSheet) return;
  auto* dialog = new QFileDialog(view()->window(), tr("Select"), QDir::homePath());
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Sent when the user accepts a folder. Cancelling changes neither the setting nor the message
  // line.
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) { saveLocationChosen(folder); });
  mSheet = dialog;
  dialog->open();
}

void GeneralPrefsPane::saveLocationChosen(const QString& folder) {
  const QFileInfo info(folder);
  // Recordings are written there: a folder that cannot take them is refused.
  if (info.isDir() && info.isWritable()) {
    context().settings->setString(keys::kSaveLocation, info.absoluteFilePath());
    showMessage(mMessage, QString());
  } else {
    showMessage(mMessage, tr("Recorded calls cannot be saved in “%1”: choose a folder you can write to.")
                              .arg(QDir::toNativeSeparators(folder)));
  }
  // Runs after a refusal too: the setting was not touched then, so the menu goes on showing the
  // folder in force.
  setupSaveToLocation();
}

}  // namespace velto
