/*
 * Lets the user choose the folder for received files, when finished transfers leave the list and
 * which incoming files are taken without asking. The folder pop-up shows mSelectedPath, which
 * differs from the stored setting while the stored folder is missing. A folder picked from the
 * menu or the sheet goes through setSelectedPath, which either stores it and rebuilds the menu or
 * emits failed, shown on the pane's message line. postLoad reloads the pop-up, so the fallback is
 * decided anew.
 */
#include "app/prefs/TransfersPrefsPane.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {
namespace {
// Must differ from the tags 0 to 7 that rebuildMenu gives the folder entries, because chooseFolder
// tells the entries apart by tag.
constexpr int kTransfersOtherTag = 8;
const char* const kTransfersAutoAcceptKey = keys::kFTAutoAcceptType;
const char* const kTransfersRemoveKey = keys::kFTRemoveListItemsType;
}  // namespace

TransferPathPopUpButton::TransferPathPopUpButton(Settings& settings, QWidget* parent)
    : QComboBox(parent), mSettings(settings) {
  setAccessibleName(tr("Save received files to"));
  setMinimumContentsLength(16);
  // activated reports the user's choices and not setCurrentIndex, so rebuilding the menu does not
  // call chooseFolder again.
  connect(this, &QComboBox::activated, this, [this](int index) { chooseFolder(index); });
  reload();
}

QString TransferPathPopUpButton::expandTilde(const QString& path) {
  if (path == QLatin1String("~")) return QDir::homePath();
  // mid(1) drops the tilde and keeps the slash: with the home folder "/home/user", "~/Music"
  // becomes "/home/user/Music". A path such as "~other/x" is returned unchanged.
  if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

QString TransferPathPopUpButton::fallbackFolder() { return QStringLiteral("%1/Desktop").arg(QDir::homePath()); }

void TransferPathPopUpButton::reload() {
  const QString stored = expandTilde(mSettings.stringValue(QLatin1String(kKey)));
  // Nothing is written here, so a stored folder on a drive that is absent for a while is shown
  // again by the first reload after it returns.
  mSelectedPath = QFileInfo(stored).isDir() ? stored : fallbackFolder();
  rebuildMenu();
}

void TransferPathPopUpButton::rebuildMenu() {
  clear();
  const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
  const QString home = QDir::homePath();
  auto add = [&](const QString& title, const QString& folder, int tag) {
    // The folder is the entry's ordinary data, read back by chooseFolder; the tag sits one role
    // further on.
    addItem(folderIcon, title, folder);
    setItemData(count() - 1, tag, Qt::UserRole + 1);
    setItemData(count() - 1, folder, Qt::ToolTipRole);
  };
  const QString name = QFileInfo(mSelectedPath).fileName();
  // The root folder has no file name, so its whole path serves as the title. This entry must stay
  // first: index 0 with tag 0 stands for the current folder.
  add(name.isEmpty() ? mSelectedPath : name, mSelectedPath, 0);
  insertSeparator(count());
  add(QStringLiteral("Desktop"), home + QStringLiteral("/Desktop"), 1);
  add(QFileInfo(home).fileName(), home, 2);
  add(QStringLiteral("Documents"), home + QStringLiteral("/Documents"), 4);
  add(QStringLiteral("Downloads"), home + QStringLiteral("/Downloads"), 3);
  add(QStringLiteral("Music"), home + QStringLiteral("/Music"), 6);
  add(QStringLiteral("Pictures"), home + QStringLiteral("/Pictures"), 7);
  add(QStringLiteral("Videos"), home + QStringLiteral("/Videos"), 5);
  insertSeparator(count());
  addItem(tr("Other…"));
  setItemData(count() - 1, kTransfersOtherTag, Qt::UserRole + 1);
  setCurrentIndex(0);
  setToolTip(mSelectedPath);
}

bool TransferPathPopUpButton::setSelectedPath(const QString& folder) {
  const QFileInfo info(expandTilde(folder));
  if (!info.isDir() || !info.isWritable()) {
    emit failed(tr("Received files cannot be saved in “%1”: choose a folder you can write to.")
                    .arg(QDir::toNativeSeparators(folder)));
    // The pop-up has already moved to the refused entry; this returns it to the folder still in
    // use.
    setCurrentIndex(0);
    return false;
  }
  mSelectedPath = info.absoluteFilePath();
  mSettings.setString(QLatin1String(kKey), mSelectedPath);
  rebuildMenu();
  return true;
}

void TransferPathPopUpButton::chooseFolder(int index) {
  // An entry without a tag, such as a separator, also reads as 0 and changes nothing.
  const int tag = itemData(index, Qt::UserRole + 1).toInt();
  if (tag == 0) {
    setCurrentIndex(0);
    return;
  }
  if (tag != kTransfersOtherTag) {
    setSelectedPath(itemData(index).toString());
    return;
  }
  // Done before the sheet opens, so cancelling it leaves the current folder displayed and not
  // "Other…".
  setCurrentIndex(0);
  // One sheet at a time. The dialog deletes itself on closing, which sets this QPointer back to
  // null.
  if (mSheet) return;
  auto* dialog = new QFileDialog(window(), tr("Select"), QDir::homePath());
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setLabelText(QFileDialog::Accept, tr("Select"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& chosen) { setSelectedPath(chosen); });
  mSheet = dialog;
  dialog->open();
}

TransfersPrefsPane::TransfersPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("TransfersPrefsPane"), parent) {}

int TransfersPrefsPane::autoAcceptType(const Settings& settings) {
  if (!settings.has(QLatin1String(kTransfersAutoAcceptKey))) return 2;
  bool ok = false;
  // The ok flag matters, since a failed toInt gives 0, the value that accepts every file. So " 1 "
  // gives 1, while "7" and "abc" both give 2.
  const int value = settings.stringValue(QLatin1String(kTransfersAutoAcceptKey)).trimmed().toInt(&ok);
  return ok && (value == 0 || value == 1) ? value : 2;
}

void TransfersPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* form = new QFormLayout(view);
  form->setContentsMargins(20, 20, 20, 20);
  form->setVerticalSpacing(10);
  mPath = new TransferPathPopUpButton(settings, view);
  form->addRow(tr("Save received files to:"), mPath);

  mRemoveItems = new QComboBox(view);
  mRemoveItems->setAccessibleName(tr("Remove finished transfers from the list"));
  mRemoveItems->addItem(tr("When %1 Quits").arg(context().processName), 0);
  mRemoveItems->addItem(tr("Upon Successful Completion"), 1);
  mRemoveItems->setCurrentIndex(settings.intValue(QLatin1String(kTransfersRemoveKey)) == 1 ? 1 : 0);
  form->addRow(tr("Remove finished transfers:"), mRemoveItems);
  connect(mRemoveItems, &QComboBox::activated, this, [this](int item) {
    context().settings->setInt(QLatin1String(kTransfersRemoveKey), mRemoveItems->itemData(item).toInt());
  });

  mAutoAccept = new QComboBox(view);
  mAutoAccept->setAccessibleName(tr("Incoming files"));
  mAutoAccept->addItem(tr("Ask for every file"), 2);
  mAutoAccept->addItem(tr("Ask unless the sender is a contact"), 1);
  mAutoAccept->addItem(tr("Accept every file without asking"), 0);
  // The items run 2, 1, 0, so the value is looked up in the item data: the default 2 is at index
  // 0.
  mAutoAccept->setCurrentIndex(mAutoAccept->findData(autoAcceptType(settings)));
  form->addRow(tr("Incoming files:"), mAutoAccept);
  connect(mAutoAccept, &QComboBox::activated, this, [this](int item) {
    context().settings->setInt(QLatin1String(kTransfersAutoAcceptKey), mAutoAccept->itemData(item).toInt());
  });

  mMessage = makeMessageLine(view);
  form->addRow(mMessage);
  connect(mPath, &TransferPathPopUpButton::failed, this, [this](const QString& reason) { showMessage(mMessage, reason); });
}

void TransfersPrefsPane::postLoad() {
  // A folder removed since the pane was last shown.
  if (mPath) mPath->reload();
}

}  // namespace velto
