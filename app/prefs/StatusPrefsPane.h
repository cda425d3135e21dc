#pragma once

#include <QDialog>
#include <QPointer>

#include <vector>

#include "app/core/presence/CustomStatuses.h"
#include "app/prefs/PrefsPaneBase.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStandardItemModel;

namespace velto {

class SpellChecking;
class VeltoTableView;

// The custom status sheet: title, available or away, and the note (at most
// 255 bytes of UTF-8). An empty title is refused at the field.
class StatusEditSheet : public QDialog {
  Q_OBJECT
 public:
  // The title and the note are spell-checked with `spelling` (null: not).
  explicit StatusEditSheet(QWidget* parent = nullptr, SpellChecking* spelling = nullptr);
  QLineEdit* titleField() const { return mTitle; }
  QComboBox* statePopUpButton() const { return mState; }
  QLineEdit* messageField() const { return mNote; }
  QLabel* messageLine() const { return mMessage; }
  void accept() override;

 private:
  QLineEdit* mTitle = nullptr;
  QComboBox* mState = nullptr;
  QLineEdit* mNote = nullptr;
  QLabel* mMessage = nullptr;
};

// The "Status" pane: the custom statuses ("customStatus", sorted by title,
// an entry found by its uuid) and the two idle rules, minutes from 1 to
// 999. A changed list is announced (customStatusChanged) for the main
// window's status menu and the tray. Main thread only.
class StatusPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  static constexpr int kMinMinutes = 1;
  static constexpr int kMaxMinutes = 999;
  static constexpr int kMaxNoteBytes = 255;

  explicit StatusPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Status"); }
  QString paneTitle() const override { return tr("Status"); }
  QString paneToolTip() const override { return tr("Change status settings"); }
  bool deleteSelection() override;
  bool validateDelete() const override;

  const std::vector<CustomStatus>& statuses() const { return mStatuses; }
  VeltoTableView* tableView() const { return mTable; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* editButton() const { return mEdit; }
  QPushButton* removeButton() const { return mRemove; }
  StatusEditSheet* sheet() const { return mSheet; }
  QCheckBox* autoAwayButton() const { return mAutoAway; }
  QSpinBox* autoAwayMinutes() const { return mAwayMinutes; }
  QCheckBox* autoIdleButton() const { return mAutoIdle; }
  QSpinBox* autoIdleMinutes() const { return mIdleMinutes; }

  void addItem();
  void editItem();

 signals:
  // "customStatusChangedNotification".
  void customStatusChanged();

 protected:
  void buildView(QWidget* view) override;

 private:
  void reloadTable();
  int selectedRow() const;
  void acceptChanges();
  void store();

  std::vector<CustomStatus> mStatuses;
  VeltoTableView* mTable = nullptr;
  QStandardItemModel* mModel = nullptr;
  QPushButton* mAdd = nullptr;
  QPushButton* mEdit = nullptr;
  QPushButton* mRemove = nullptr;
  QCheckBox* mAutoAway = nullptr;
  QSpinBox* mAwayMinutes = nullptr;
  QCheckBox* mAutoIdle = nullptr;
  QSpinBox* mIdleMinutes = nullptr;
  QPointer<StatusEditSheet> mSheet;
  QString mEditingUuid;  // empty while adding
};

}  // namespace velto
