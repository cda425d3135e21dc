/*
 * Drives the whole conversation with the user as a chain of Qt signals and timers on the main
 * thread. After a crash the path is alert, report window, send, progress sheet, then didEndSheet,
 * which reopens the host or keeps the report and shows the failure box. The other entry,
 * offerUnsentReports, asks once and then works through the kept reports one after another with
 * sendKeptReport. Both use the same uploader, whose callbacks are queued back to the main thread
 * before they touch any state. The paths end in finish, which calls the exit hook once.
 */
#include "crash/wrecksend/Wrecklog.h"

#include "crash/wrecklog/CrashFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <syslog.h>
#include <unistd.h>

namespace wrecksend {

namespace {

// Scales the application font, so the user's own size setting still counts: 10 points become 8.5.
QFont smallSystemFont() {
  QFont font = QApplication::font();
  font.setPointSizeF(font.pointSizeF() * 0.85);
  return font;
}

// The progress sheet ends only when the send has been judged: Escape and the
// window's close button do nothing.
class ProgressSheet : public QDialog {
 public:
  using QDialog::QDialog;
  // The sheet is closed through done(), which does not pass through here and still emits finished
  // with the result code.
  void reject() override {}
};

// Closing the report window is the same as its Cancel button.
class CloseWatcher : public QObject {
 public:
  CloseWatcher(QObject* parent, std::function<void()> onClose) : QObject(parent), mOnClose(std::move(onClose)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) mOnClose();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> mOnClose;
};

}  // namespace

Wrecklog::Wrecklog(Settings settings, CrashedApp crashed, Hooks hooks, QObject* parent)
    : QObject(parent), mSettings(std::move(settings)), mCrashed(std::move(crashed)), mHooks(std::move(hooks)) {
  // The report window has to come first, because the progress sheet is created as its child.
  buildReportWindow();
  buildProgressSheet();
}

Wrecklog::~Wrecklog() {
  // These boxes have no parent widget, so nothing else deletes them. The QPointers are null when a
  // box was never created or is already gone.
  if (mAlert) delete mAlert.data();
  if (mUnsentAlert) delete mUnsentAlert.data();
}

void Wrecklog::buildReportWindow() {
  // The unique_ptr owns the window; the raw pointer and the controls parented to the window are
  // valid only as long as it lives.
  mReportWindowOwner = std::make_unique<QWidget>();
  m_reportWindow = mReportWindowOwner.get();
  m_reportWindow->resize(620, 520);

  m_crashReportView = new QPlainTextEdit(m_reportWindow);
  m_crashReportView->setReadOnly(true);
  m_crashReportView->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Stands until showReportWindow finds a log, and remains visible when there is none.
  m_crashReportView->setPlainText(tr("Could not locate crash report!"));
  m_crashReportView->setFont(smallSystemFont());
  m_userReportView = new QPlainTextEdit(m_reportWindow);
  m_userReportView->setTabChangesFocus(true);
  m_accountInfoButton = new QCheckBox(tr("Include my account information"), m_reportWindow);
  m_accountInfoButton->setChecked(true);
  m_sendButton = new QPushButton(tr("Send"), m_reportWindow);
  m_sendButton->setDefault(true);
  m_cancelButton = new QPushButton(tr("Cancel"), m_reportWindow);

  auto* crashLabel = new QLabel(tr("Problem details and system configuration:"), m_reportWindow);
  auto* userLabel =
      new QLabel(tr("Please describe what you were doing when the problem happened:"), m_reportWindow);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_accountInfoButton);
  buttons->addStretch(1);
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_sendButton);
  auto* layout = new QVBoxLayout(m_reportWindow);
  layout->addWidget(crashLabel);
  layout->addWidget(m_crashReportView, 3);
  layout->addWidget(userLabel);
  layout->addWidget(m_userReportView, 2);
  layout->addLayout(buttons);

  connect(m_sendButton, &QPushButton::clicked, this, &Wrecklog::send);
  connect(m_cancelButton, &QPushButton::clicked, this, &Wrecklog::cancel);
  // While a send is under way a close request must not end the process, since the outcome would be
  // lost; didEndSheet decides then.
  m_reportWindow->installEventFilter(new CloseWatcher(this, [this] {
    if (!mSending) cancel();
  }));
}

void Wrecklog::buildProgressSheet() {
  m_sendProgressWindow = new ProgressSheet(m_reportWindow);
  m_sendProgressWindow->setWindowModality(Qt::WindowModal);
  m_sendingProgressTitleField = new QLabel(m_sendProgressWindow);
  m_sendingProgressTitleField->setTextFormat(Qt::PlainText);
  m_sendingProgressIndicator = new QProgressBar(m_sendProgressWindow);
  m_sendingProgressIndicator->setTextVisible(false);
  m_sendingProgressSubTitleField = new QLabel(m_sendProgressWindow);
  m_sendingProgressSubTitleField->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(m_sendProgressWindow);
  layout->addWidget(m_sendingProgressTitleField);
  layout->addWidget(m_sendingProgressIndicator);
  layout->addWidget(m_sendingProgressSubTitleField);
  m_sendProgressWindow->setMinimumWidth(360);
  // The sheet's result code is what links the judged send to the next step: 1 for a report taken,
  // 0 for a failed one.
  connect(m_sendProgressWindow, &QDialog::finished, this, &Wrecklog::didEndSheet);
}

void Wrecklog::applicationDidFinishLaunching() {
  // Serves as the report's time stamp and is passed on when an unsent report is kept, so both
  // refer to this start and not to the moment of sending.
  m_startDate = QDateTime::currentDateTimeUtc();

  mAlert = new QMessageBox;
  mAlert->setWindowTitle(mCrashed.displayName);
  mAlert->setTextFormat(Qt::PlainText);
  if (!mCrashed.icon.isNull()) {
    mAlert->setIconPixmap(mCrashed.icon.pixmap(64, 64));
  } else {
    mAlert->setIcon(QMessageBox::Warning);
  }
  mAlert->setText(tr("%1 has unexpectedly quit.").arg(mCrashed.displayName));
  mAlert->setInformativeText(
      tr("Please take a moment to send us a problem report.  It will help make %1 as stable and reliable as "
         "possible.")
          .arg(mCrashed.displayName));
  // One role for all three keeps them in this order whatever the style's
  // button layout; default and escape buttons are set explicitly.
  mReportButton = mAlert->addButton(tr("Report..."), QMessageBox::ActionRole);
  mCloseButton = mAlert->addButton(tr("Close"), QMessageBox::ActionRole);
  mReopenButton = mAlert->addButton(tr("Reopen"), QMessageBox::ActionRole);
  mAlert->setDefaultButton(mReportButton);
  mAlert->setEscapeButton(mCloseButton);
  // The cast holds because all three buttons come from addButton with a text, which creates
  // QPushButtons.
  connect(mAlert, &QMessageBox::buttonClicked, this,
          [this](QAbstractButton* button) { onAlertButton(static_cast<QPushButton*>(button)); });
  mAlert->open();
}

void Wrecklog::onAlertButton(QPushButton* button) {
  if (button == mReportButton) {
    showReportWindow();
  } else if (button == mReopenButton) {
    // A failed relaunch is only logged; the process still ends with status 0, as the user asked
    // for no report.
    if (!reopen()) syslog(LOG_ERR, "could not relaunch %s", mCrashed.path.c_str());
    finish(0);
  } else {
    finish(0);
  }
}

void Wrecklog::showReportWindow() {
  if (const auto log = readCrashLog(mCrashed.name)) {
    // The explicit length keeps a zero byte in the log from cutting the text short.
    m_crashReportView->setPlainText(QString::fromUtf8(log->data(), static_cast<qsizetype>(log->size())));
    m_crashReportView->setFont(smallSystemFont());
  }
  m_reportWindow->setWindowTitle(tr("Problem Report for %1").arg(mCrashed.displayName));
  m_userReportView->setFont(smallSystemFont());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    m_reportWindow->move(screen->availableGeometry().center() - m_reportWindow->rect().center());
  }
  m_reportWindow->show();
  m_reportWindow->raise();
  m_reportWindow->activateWindow();
}

void Wrecklog::send() {
  // Stops a second click from starting another send. mSending is not reset on this path, because
  // each outcome leads to the end of the process.
  if (mSending || mFinished) return;
  mSending = true;
  m_sendingProgressTitleField->setText(tr("Sending report to ") + QString::fromStdString(mSettings.companyName));
  m_sendingProgressSubTitleField->clear();
  m_sendingProgressIndicator->setRange(0, 0);  // indeterminate, animating
  m_sendProgressWindow->open();
  // Returns to the event loop for a second so that the sheet can appear; gathering the data then
  // runs on this thread.
  QTimer::singleShot(1000, this, &Wrecklog::_buildReportData);
}

void Wrecklog::cancel() { finish(0); }

std::optional<wrecklog::UserInfo> Wrecklog::_userInfoDict() const { return readUserInfo(mSettings.preferencesPath); }

void Wrecklog::_buildReportData() {
  ReportContent content;
  content.userInfo = _userInfoDict();
  content.timestamp = m_startDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
  content.includeAccountInfo = m_accountInfoButton->isChecked();
  // Read from the file again instead of taken from the view, so the bytes go out as stored and not
  // after a round trip through QString.
  if (!mCrashed.name.empty()) content.crashLog = readCrashLog(mCrashed.name);
  content.description = m_userReportView->toPlainText().toStdString();
  _sendReportToServer(buildReport(content));
}

void Wrecklog::_sendReportToServer(ReportRequest report) {
  ReportUploader::Request request;
  request.url = mSettings.crashServer + "/crash/app";
  request.contentType = report.contentType;
  // Copied before the move below empties it; didEndSheet needs the body if the send fails.
  mLastReportBody = report.body;
  request.body = std::move(report.body);
  request.caFile = mSettings.caFile;
  request.timeoutSeconds = mSettings.timeoutSeconds;
  // This callback runs on the uploader's worker, so it only works out a bool and queues the rest
  // to the controller's thread. mUploader is destroyed first and joins its worker, so `this` is
  // still valid here; a call still queued is dropped with the controller.
  const bool started = mUploader.post(std::move(request), [this](ReportUploader::Result result) {
    const bool success = result.accepted();
    QMetaObject::invokeMethod(
        this, [this, success] { QTimer::singleShot(100, this, [this, success] { didSendBugReportWithSucess(success); }); },
        Qt::QueuedConnection);
  });
  // When post refuses, its callback never runs, so the failure has to be reported from here or the
  // sheet would stay open for good.
  if (!started) QTimer::singleShot(100, this, [this] { didSendBugReportWithSucess(false); });
}

void Wrecklog::didSendBugReportWithSucess(bool success) {
  if (success) {
    m_sendingProgressTitleField->setText(tr("Report recieved by ") + QString::fromStdString(mSettings.companyName));
    // Leaving the 0 to 0 range stops the busy animation; the full bar and the thanks stay for
    // three seconds before the sheet closes.
    m_sendingProgressIndicator->setRange(0, 100);
    m_sendingProgressIndicator->setValue(100);
    m_sendingProgressSubTitleField->setText(tr("Thank you!"));
    QTimer::singleShot(3000, this, &Wrecklog::_didSendBugReportWithSucessYES);
  } else {
    QTimer::singleShot(100, this, &Wrecklog::_didSendBugReportWithSucessNO);
  }
}

void Wrecklog::_didSendBugReportWithSucessYES() { m_sendProgressWindow->done(1); }

void Wrecklog::_didSendBugReportWithSucessNO() { m_sendProgressWindow->done(0); }

void Wrecklog::didEndSheet(int returnCode) {
  m_sendProgressWindow->hide();
  if (returnCode == 1) {
    if (reopen()) {
      finish(0);
    } else {
      showFailureAlert(false);
    }
    return;
  }
  // Not taken: the report stays in the crash folder, offered again when the host next starts.
  mKeptPath = keepUnsentReport(mCrashed.name, mLastReportBody, m_startDate);
  // An empty path means the report could not be stored; showFailureAlert then leaves out the
  // promise to offer it again.
  if (mKeptPath.empty()) {
    syslog(LOG_ERR, "could not keep the unsent report of %s", mCrashed.name.c_str());
  } else {
    syslog(LOG_NOTICE, "kept the unsent report in %s", mKeptPath.c_str());
  }
  showFailureAlert(true);
}

// Shown before the host is reopened: its new main window would cover the box.
void Wrecklog::showFailureAlert(bool reopenAfter) {
  // The box is attached to the report window only when that is visible. When kept reports are sent
  // the window is never shown, so the box stands alone and is made application modal, as it has no
  // parent to block.
  mFailureAlert = new QMessageBox(QMessageBox::Critical, tr("Submission Failed"), tr("Submission Failed"),
                                  QMessageBox::Ok, m_reportWindow->isVisible() ? m_reportWindow : nullptr);
  mFailureAlert->setAttribute(Qt::WA_DeleteOnClose);
  mFailureAlert->setTextFormat(Qt::PlainText);
  QString text = tr("Your report...");
  if (!mKeptPath.empty()) {
    text += QStringLiteral("\n\n") +
            tr("It is kept and will be offered again the next time %1 starts.").arg(mCrashed.displayName);
  }
  mFailureAlert->setInformativeText(text);
  mFailureAlert->setWindowModality(mFailureAlert->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  // The process ends with status 1 however the box is dismissed. reopenAfter is false where the
  // host is already running or a launch has just been tried.
  connect(mFailureAlert, &QMessageBox::finished, this, [this, reopenAfter] {
    if (reopenAfter && !reopen()) syslog(LOG_ERR, "could not relaunch %s", mCrashed.path.c_str());
    finish(1);
  });
  mFailureAlert->open();
}

void Wrecklog::offerUnsentReports() {
  m_startDate = QDateTime::currentDateTimeUtc();
  mUnsentPaths = wrecklog::unsentReportPaths(mCrashed.name);
  // With nothing kept, the process ends without showing a window.
  if (mUnsentPaths.empty()) {
    finish(0);
    return;
  }
  mUnsentAlert = new QMessageBox;
  mUnsentAlert->setWindowTitle(mCrashed.displayName);
  mUnsentAlert->setTextFormat(Qt::PlainText);
  if (!mCrashed.icon.isNull()) {
    mUnsentAlert->setIconPixmap(mCrashed.icon.pixmap(64, 64));
  } else {
    mUnsentAlert->setIcon(QMessageBox::Question);
  }
  // The count fills %1 first and the name %2, so three reports read "3 problem reports for" and
  // the name.
  mUnsentAlert->setText(mUnsentPaths.size() == 1
                            ? tr("A problem report for %1 could not be sent earlier.").arg(mCrashed.displayName)
                            : tr("%1 problem reports for %2 could not be sent earlier.")
                                  .arg(mUnsentPaths.size())
                                  .arg(mCrashed.displayName));
  mUnsentAlert->setInformativeText(tr("Send it now? It stays kept until it is received."));
  mSendUnsentButton = mUnsentAlert->addButton(tr("Send"), QMessageBox::ActionRole);
  mLaterButton = mUnsentAlert->addButton(tr("Later"), QMessageBox::ActionRole);
  mUnsentAlert->setDefaultButton(mSendUnsentButton);
  mUnsentAlert->setEscapeButton(mLaterButton);
  connect(mUnsentAlert, &QMessageBox::buttonClicked, this, [this](QAbstractButton* button) {
    if (button == mSendUnsentButton) {
      // No progress sheet is shown here; the reports go out in the background, starting with the
      // first path.
      mSending = true;
      sendKeptReport(0);
    } else {
      finish(0);
    }
  });
  mUnsentAlert->open();
}

// Handles one path and then calls itself with the next index, so each report is tried once and a
// failure does not stop the rest. With three paths and the second unreadable, 0 is posted, 1 only
// sets mUnsentFailed, 2 is posted, and index 3 ends the run with the failure box and status 1.
void Wrecklog::sendKeptReport(size_t index) {
  if (index >= mUnsentPaths.size()) {
    mSending = false;
    if (mUnsentFailed) {
      // showFailureAlert only tests whether this is empty; setting it adds the sentence that the
      // report will be offered again.
      mKeptPath = mUnsentPaths.front();
      showFailureAlert(false);
    } else {
      finish(0);
    }
    return;
  }
  const auto kept = readKeptReport(mUnsentPaths[index]);
  if (!kept) {
    // Left where it is: a file we cannot make sense of is not ours to delete.
    syslog(LOG_ERR, "could not read the kept report %s", mUnsentPaths[index].c_str());
    mUnsentFailed = true;
    sendKeptReport(index + 1);
    return;
  }
  ReportUploader::Request request;
  request.url = mSettings.crashServer + "/crash/app";
  request.contentType = kept->contentType;
  request.body = kept->body;
  request.caFile = mSettings.caFile;
  request.timeoutSeconds = mSettings.timeoutSeconds;
  // The callback runs after this function has returned, when `kept` is gone, so it captures its
  // own copy of the path.
  const std::string path = kept->path;
  const bool started = mUploader.post(std::move(request), [this, index, path](ReportUploader::Result result) {
    const bool accepted = result.accepted();
    QMetaObject::invokeMethod(
        this,
        [this, index, path, accepted] {
          // The file is deleted only after the server took the report. A refusal or transport
          // error leaves it on disk for the next offer.
          if (accepted) {
            ::unlink(path.c_str());
          } else {
            mUnsentFailed = true;
          }
          // The uploader's worker ends its exchange before it takes the next.
          QTimer::singleShot(0, this, [this, index] { sendKeptReport(index + 1); });
        },
        Qt::QueuedConnection);
  });
  // The callback will not run in this case, so the chain is carried on from here; without that the
  // process would never reach finish.
  if (!started) {
    mUnsentFailed = true;
    QTimer::singleShot(0, this, [this, index] { sendKeptReport(index + 1); });
  }
}

// A missing launch hook counts as a failed launch.
bool Wrecklog::reopen() { return mHooks.launch && mHooks.launch(mCrashed.path); }

void Wrecklog::finish(int status) {
  // Several paths can lead here, such as Cancel followed by closing the window; only the first
  // status is passed on.
  if (mFinished) return;
  mFinished = true;
  if (mHooks.exit) mHooks.exit(status);
}

}  // namespace wrecksend
