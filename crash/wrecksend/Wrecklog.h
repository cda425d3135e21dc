#pragma once

#include <QDateTime>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash/wrecksend/CrashedApp.h"
#include "crash/wrecksend/ReportBody.h"
#include "crash/wrecksend/ReportUploader.h"

class QCheckBox;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace wrecksend {

// Wrecksend's controller: tells the user that the host quit and offers to
// report, reopen or close; shows the crash log and a box for the user's own
// description; posts the report (on the uploader's worker thread) with a
// progress sheet; reopens the host. Named after the delegate class of the
// design. Main thread only.
class Wrecklog : public QObject {
  Q_OBJECT

 public:
  // What leaves the window: ending the process and starting the host (its
  // path as bytes). The program passes QCoreApplication::exit and
  // startDetached; tests record.
  struct Hooks {
    std::function<void(int status)> exit;
    std::function<bool(const std::string& program)> launch;
  };

  Wrecklog(Settings settings, CrashedApp crashed, Hooks hooks, QObject* parent = nullptr);
  ~Wrecklog() override;

  // Notes the start time and shows the alert.
  void applicationDidFinishLaunching();

  // Started by the host with kOfferUnsentArgument: asks whether to send the
  // reports kept after failed sends; the host runs, so it is not reopened.
  void offerUnsentReports();

  // The actions of the report window's buttons.
  void send();
  void cancel();

  // The windows and controls, for the program's tests.
  QMessageBox* alert() const { return mAlert; }
  QPushButton* reportButton() const { return mReportButton; }
  QPushButton* closeButton() const { return mCloseButton; }
  QPushButton* reopenButton() const { return mReopenButton; }
  QWidget* m_reportWindow = nullptr;
  QPlainTextEdit* m_crashReportView = nullptr;
  QPlainTextEdit* m_userReportView = nullptr;
  QCheckBox* m_accountInfoButton = nullptr;
  QPushButton* m_sendButton = nullptr;
  QPushButton* m_cancelButton = nullptr;
  QDialog* m_sendProgressWindow = nullptr;
  QLabel* m_sendingProgressTitleField = nullptr;
  QProgressBar* m_sendingProgressIndicator = nullptr;
  QLabel* m_sendingProgressSubTitleField = nullptr;
  QMessageBox* failureAlert() const { return mFailureAlert; }
  QMessageBox* unsentAlert() const { return mUnsentAlert; }
  QPushButton* sendUnsentButton() const { return mSendUnsentButton; }
  QPushButton* laterButton() const { return mLaterButton; }
  // Where the last failed report was kept; "" when it could not be.
  const std::string& keptReportPath() const { return mKeptPath; }
  const QDateTime& startDate() const { return m_startDate; }

 private:
  void buildReportWindow();
  void buildProgressSheet();
  void onAlertButton(QPushButton* button);
  void showReportWindow();
  bool reopen();
  void finish(int status);

  std::optional<wrecklog::UserInfo> _userInfoDict() const;
  void _buildReportData();
  void _sendReportToServer(ReportRequest report);
  void didSendBugReportWithSucess(bool success);
  void _didSendBugReportWithSucessYES();
  void _didSendBugReportWithSucessNO();
  void didEndSheet(int returnCode);
  void showFailureAlert(bool reopenAfter);
  void sendKeptReport(size_t index);

  Settings mSettings;
  CrashedApp mCrashed;
  Hooks mHooks;
  QDateTime m_startDate;
  bool mFinished = false;
  bool mSending = false;
  QPointer<QMessageBox> mAlert;
  QPushButton* mReportButton = nullptr;
  QPushButton* mCloseButton = nullptr;
  QPushButton* mReopenButton = nullptr;
  QPointer<QMessageBox> mFailureAlert;
  QPointer<QMessageBox> mUnsentAlert;
  QPushButton* mSendUnsentButton = nullptr;
  QPushButton* mLaterButton = nullptr;
  std::string mLastReportBody;  // the body posted, kept when the send fails
  std::string mKeptPath;
  std::vector<std::string> mUnsentPaths;
  bool mUnsentFailed = false;
  std::unique_ptr<QWidget> mReportWindowOwner;
  ReportUploader mUploader;  // last member: its worker is stopped first
};

}  // namespace wrecksend
