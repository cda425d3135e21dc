#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace velto {

class BlockedCallersModel;
class LoginSession;
class SessionRequests;
class Settings;
class VeltoTableView;

// The logged-in user's blocked callers: the list the service keeps, sorted
// by name or number, with Add (a sheet asking for a network name or number)
// and Delete (after a confirmation; also the Delete key and the rows'
// context menu). An addition shows in the list when the service's answer
// arrives; a removal shows at once. A refused change keeps the list and
// shows the service's message below it (after a refused removal the list is
// downloaded again). Owned by the login's SessionWindows; its place is
// remembered ("BlockedCallersWindow Frame").
//
// Threads: main thread only; the requests run on the runner.
class BlockedCallersWindowController : public QWidget {
  Q_OBJECT

 public:
  BlockedCallersWindowController(LoginSession& session, SessionRequests& requests, Settings& settings, QWidget* parent = nullptr);
  ~BlockedCallersWindowController() override;

  void showWindow();
  // The actions of the buttons and sheets.
  void add();
  void acceptAdd();
  void discardAdd();
  // Asks before removing the selected entries; nothing without a selection.
  void deleteSelected();

  VeltoTableView* table() const { return mTable; }
  BlockedCallersModel* model() const { return mModel; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* deleteButton() const { return mDelete; }
  QAction* deleteAction() const { return mDeleteAction; }
  QDialog* addSheet() const { return mAddSheet; }
  QLineEdit* addField() const { return mAddField; }
  QPushButton* addOkButton() const { return mAddOk; }
  QLabel* progressText() const { return mProgressText; }
  QMessageBox* confirmSheet() const { return mConfirm; }
  bool isBusy() const { return mActivity; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void removeEntries(const QList<QVariantMap>& entries);
  void listChanged();
  void changeFailed(const QString& message);
  void setupControlsForActivity();
  void showProgress(bool on);

  LoginSession& mSession;
  SessionRequests& mRequests;
  Settings& mSettings;
  BlockedCallersModel* mModel;
  VeltoTableView* mTable;
  QPushButton* mAdd;
  QPushButton* mDelete;
  QAction* mDeleteAction;
  QProgressBar* mProgress;
  QLabel* mProgressText;
  QDialog* mAddSheet;
  QLineEdit* mAddField;
  QPushButton* mAddOk;
  QPointer<QMessageBox> mConfirm;
  bool mActivity = false;
};

}  // namespace velto
