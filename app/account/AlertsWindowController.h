#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QPushButton;

namespace velto {

class AlertsModel;
class LoginSession;
class SafeOpener;
class SessionRequests;
class Settings;
class URLTextView;
class VeltoTableView;

// The account alerts of the logged-in user: the list with a painted flag
// (red: unread and critical, blue: unread, grey: read) and the subject, and
// the selected alert's text below it as plain text whose web and mail
// addresses are links, opened through the SafeOpener. The first selection
// of an unread alert marks it read here and at the service (once); Delete
// (the button, the Delete key, the context menu) removes the selected alert
// after a confirmation, here at once and at the service in the background.
// The selection follows its alert (by checksum) across downloads. Owned by
// the login's SessionWindows; its place is remembered ("AlertsWindow Frame").
//
// Threads: main thread only; the requests run on the runner.
class AlertsWindowController : public QWidget {
  Q_OBJECT

 public:
  AlertsWindowController(LoginSession& session, SessionRequests& requests, SafeOpener& opener, Settings& settings,
               QWidget* parent = nullptr);
  ~AlertsWindowController() override;

  // The three flag images, painted by code ("alert-flag-red.png", ...).
  static void registerArtwork();

  void showWindow();
  // Asks before removing the selected alert; nothing without a selection.
  void deleteSelected();

  VeltoTableView* table() const { return mTable; }
  AlertsModel* model() const { return mModel; }
  URLTextView* textView() const { return mText; }
  QPushButton* deleteButton() const { return mDelete; }
  QMessageBox* confirmSheet() const { return mConfirm; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void selectionChanged();
  void listChanged();
  void removeAlert(const QString& md5);

  LoginSession& mSession;
  SessionRequests& mRequests;
  SafeOpener& mOpener;
  Settings& mSettings;
  AlertsModel* mModel;
  VeltoTableView* mTable;
  URLTextView* mText;
  QPushButton* mDelete;
  QPointer<QMessageBox> mConfirm;
  QString mSavedMd5;
  bool mReloading = false;
};

}  // namespace velto
