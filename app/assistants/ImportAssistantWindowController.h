#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;

namespace velto {

class Settings;

class AddressBookFiles;
class ContactRequests;
class ImportRecordsModel;
class LoginSession;
class SessionRequests;
class TextEntrySheet;

// The "Add Contacts Assistant": the people of the address book (the vCard
// files the user picked) with e-mail addresses are looked up in the member
// directory; the members found are added to the contact list in a chosen
// group, the others invited by e-mail, with addresses typed in by hand, and
// a summary ends it. Eight steps on six pages:
//   0 introduction, 1 searching, 2 members found, 3 adding, 4 invite,
//   5 typed addresses, 6 inviting, 7 summary.
// The work is the session's requests (the runner); this window only reacts
// to their completions on the main thread. Each member is asked to be added
// once and each address invited once while the window is open, however often
// Previous and Next lead back to a step. A cancel is honoured at the next
// request; a request already sent is heard out and counted.
//
// A per-login window (the session's end deletes it). Main thread only.
class ImportAssistantWindowController : public QDialog {
  Q_OBJECT

 public:
  enum Step { Introduction = 0, Searching, ContactsFound, Adding, InviteContacts, ManualEntries, Inviting, Finished };

  struct Parts {
    LoginSession* session = nullptr;        // outlives the window
    SessionRequests* requests = nullptr;    // outlives the window
    AddressBookFiles* addressBook = nullptr;  // outlives the window
    Settings* settings = nullptr;  // the window's place; may be absent
    QString processName = QStringLiteral("Velto5");
    // The file dialog; absent: AddressBookFiles::pickFiles.
    std::function<QStringList(QWidget* parent)> pickFiles;
    // Adds the members chosen; absent: the session's requests. Outlives the window.
    ContactRequests* contactRequests = nullptr;
  };

  explicit ImportAssistantWindowController(Parts parts, QWidget* parent = nullptr);
  ~ImportAssistantWindowController() override;

  // A hidden window starts again at step 0; then it comes to the front.
  void showWindow();

  // --- the buttons' actions ---
  void next();
  void previous();
  void activityCancel();
  void chooseFiles();
  void addSelectAll(bool active);
  void tellSelectAll(bool active);
  void addViewProfile();
  void manualAdd();
  void manualRemove();

  // --- state, for the tests ---
  Step step() const { return mState; }
  bool userCanceled() const { return mUserCanceled; }
  int contactsFound() const { return mContactsFound; }
  int contactsAdded() const { return int(mAdded.size()); }
  int contactsTold() const { return int(mTold.size()); }
  const QStringList& manualEmailAddresses() const { return mManual; }
  QString group() const { return mGroup; }
  ImportRecordsModel* addableModel() const { return mAddable; }
  ImportRecordsModel* tellableModel() const { return mTellable; }

  // --- widgets, for the tests ---
  QLabel* titleLabel() const { return mTitle; }
  QStackedWidget* pages() const { return mPages; }
  QPushButton* nextButton() const { return mNext; }
  QPushButton* previousButton() const { return mPrevious; }
  QPushButton* activityCancelButton() const { return mActivityCancel; }
  QLabel* activityTitle() const { return mActivityTitle; }
  QLabel* activityLabel() const { return mActivityLabel; }
  QLabel* startText() const { return mStartText; }
  QLabel* addressBookStatus() const { return mBookStatus; }
  QLabel* addText() const { return mAddText; }
  QLabel* tellText() const { return mTellText; }
  QLabel* finishText() const { return mFinishText; }
  QTableView* addTable() const { return mAddTable; }
  QTableView* tellTable() const { return mTellTable; }
  QListWidget* manualList() const { return mManualList; }
  QComboBox* groupButton() const { return mGroupButton; }
  QPushButton* viewProfileButton() const { return mViewProfile; }
  QPushButton* manualRemoveButton() const { return mManualRemove; }
  // The open sheets, if any.
  QMessageBox* confirmSheet() const { return mConfirm; }
  TextEntrySheet* addressSheet() const { return mAddressSheet; }
  TextEntrySheet* groupSheet() const { return mGroupSheet; }

 signals:
  // View Profile of the member selected.
  void viewProfileRequested(const QString& jabberId);

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildStart();
  QWidget* buildConfirmAdd();
  QWidget* buildConfirmTell();
  QWidget* buildManual();
  QWidget* buildActivity();
  QWidget* buildFinish();
  QTableView* recordsTable(ImportRecordsModel* model, QSortFilterProxyModel*& proxy);
  void goToStep(Step step);
  void setActivity(const QString& title, const QString& label);
  void updateBookStatus();
  void setupGroupButton(const QString& select = {});
  void groupChosen(int index);

  void startSearch();
  void searchAnswered(int responseError, const QVariant& entries);
  void afterSearch();
  void startAdding();
  void addNext();
  void startInviting();
  void inviteAnswered(const QStringList& sent, int responseError, const QString& message);
  void confirmTellEnded(int result);
  bool stillSameLogin() const;
  QStringList addressesToInvite() const;
  QString finishMessage() const;
  void saveFrame();

  Parts mParts;
  Step mState = Introduction;
  bool mUserCanceled = false;
  bool mBusy = false;        // a step's request is out
  int mContactsFound = 0;
  QString mGroup;
  QString mLogin;            // the SIP user the running step began under
  QVariantList mAddQueue;    // members still to add in this step
  QStringList mManual;
  QSet<QString> mAdded;      // chat ids (lower case) the service added
  QSet<QString> mAddAsked;   // chat ids (lower case) asked to add
  QSet<QString> mTold;       // addresses (lower case) the service took
  QString mInviteError;      // the service's refusal of the last invitation

  ImportRecordsModel* mAddable = nullptr;
  ImportRecordsModel* mTellable = nullptr;
  QSortFilterProxyModel* mAddProxy = nullptr;
  QSortFilterProxyModel* mTellProxy = nullptr;

  QLabel* mTitle = nullptr;
  QStackedWidget* mPages = nullptr;
  QPushButton* mNext = nullptr;
  QPushButton* mPrevious = nullptr;
  QLabel* mStartText = nullptr;
  QLabel* mBookStatus = nullptr;
  QPushButton* mChooseFiles = nullptr;
  QLabel* mAddText = nullptr;
  QLabel* mAddText2 = nullptr;
  QTableView* mAddTable = nullptr;
  QPushButton* mViewProfile = nullptr;
  QComboBox* mGroupButton = nullptr;
  int mGroupIndex = 0;
  QLabel* mTellText = nullptr;
  QLabel* mTellText2 = nullptr;
  QTableView* mTellTable = nullptr;
  QListWidget* mManualList = nullptr;
  QPushButton* mManualRemove = nullptr;
  QLabel* mActivityTitle = nullptr;
  QLabel* mActivityLabel = nullptr;
  QProgressBar* mActivityProgress = nullptr;
  QPushButton* mActivityCancel = nullptr;
  QLabel* mFinishText = nullptr;
  QPointer<QMessageBox> mConfirm;
  TextEntrySheet* mAddressSheet = nullptr;
  TextEntrySheet* mGroupSheet = nullptr;
};

}  // namespace velto
