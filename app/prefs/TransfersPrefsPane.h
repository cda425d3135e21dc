#pragma once

#include <QComboBox>
#include <QPointer>

#include "app/core/services/SettingKeys.h"
#include "app/prefs/PrefsPaneBase.h"

namespace velto {

class Settings;

// The download folder's pop-up: the folder chosen, a few of the home
// folder's own, and "Other…" (a folder sheet). A stored folder that is
// missing or no folder is shown as the Desktop folder, and the setting is
// kept: the fallback holds at use only. A chosen folder that cannot be
// written to is refused (failed(reason)). Main thread only.
class TransferPathPopUpButton : public QComboBox {
  Q_OBJECT
 public:
  static constexpr const char* kKey = keys::kFileTransferDownloadPath;

  TransferPathPopUpButton(Settings& settings, QWidget* parent = nullptr);
  // The folder shown (the stored one when it is a folder, else Desktop).
  QString path() const { return mSelectedPath; }
  // Takes a folder the user chose: stored when writable.
  bool setSelectedPath(const QString& folder);
  void reload();
  QWidget* folderSheet() const { return mSheet; }
  // A stored "~/x" is the home folder's x.
  static QString expandTilde(const QString& path);
  static QString fallbackFolder();

 signals:
  void failed(const QString& reason);

 private:
  void rebuildMenu();
  void chooseFolder(int index);

  Settings& mSettings;
  QString mSelectedPath;
  QPointer<QWidget> mSheet;
};

// The "Transfers" pane: the download folder, when finished transfers leave
// the list ("kFTRemoveListItemsType") and which incoming files are taken
// without asking ("kFTAutoAcceptType": 2 asks for every file, the default,
// and what any unknown value means; 1 asks unless the sender is a contact;
// 0 accepts every file). Main thread only.
class TransfersPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  explicit TransfersPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Transfers"); }
  QString paneTitle() const override { return tr("Transfers"); }
  QString paneToolTip() const override { return tr("Change transfers settings"); }
  void postLoad() override;

  TransferPathPopUpButton* pathButton() const { return mPath; }
  QComboBox* removeItemsPopUpButton() const { return mRemoveItems; }
  QComboBox* autoAcceptPopUpButton() const { return mAutoAccept; }
  QLabel* messageLine() const { return mMessage; }
  // The policy as the application reads it: 0, 1 or 2; anything else 2.
  static int autoAcceptType(const Settings& settings);

 protected:
  void buildView(QWidget* view) override;

 private:
  TransferPathPopUpButton* mPath = nullptr;
  QComboBox* mRemoveItems = nullptr;
  QComboBox* mAutoAccept = nullptr;
  QLabel* mMessage = nullptr;
};

}  // namespace velto
