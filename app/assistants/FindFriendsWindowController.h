#pragma once

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "app/assistants/FindFriendsModels.h"
#include "app/assistants/FindFriendsWidgets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStringListModel;
class QTableView;

namespace velto {

class AppEvents;
class ContactListModel;
class ContactRequests;
class FindFriends;
class FindFriendsAddressBookSearch;
class SessionState;
class Settings;

// The find-friends wizard, five steps on a stack: (1) the user's accounts on
// other IM networks and the address-book choice, (2) their registration and
// the search for members among their friends, (3) the members found, added
// as contacts, (4) the other friends, invited, (5) a summary with next steps.
//
// The service work is FindFriends' (this login's), reported through the
// AppEvents signals; the workers read only the search object's snapshot and
// flags, never this window. Step two ends when every search that was started
// (one per account of the batch) has ended. After a cancel in step two the
// registration and search signals are no longer heard, the invitation's end
// still is. The summary counts contacts the service added and friends
// invited, each once, however often step five shows. Passwords are kept in
// the network records alone: the table masks them, the log never names them.
//
// A per-login window (the session's end deletes it); closing it deletes it
// too. Main thread only.
class FindFriendsWindowController : public QDialog {
  Q_OBJECT

 public:
  enum Step { StepOne = 0, StepTwo = 1, StepThree = 2, StepFour = 3, StepFive = 4 };
  static constexpr int kStepCount = 5;

  struct Parts {
    FindFriends* findFriends = nullptr;  // this login's; may go first
    AppEvents* events = nullptr;         // outlives the window
    // The window's place and "showFindFriends" (YES: not at login) behind the
    // step-one box; may be absent.
    Settings* settings = nullptr;
    QString processName = QStringLiteral("Velto5");
    // The address book's people (see FindFriendsAddressBookSearch); absent: none.
    std::function<QVariantList()> addressBookPeople;
    // The contact list, whose members the search leaves out; borrowed, may be absent.
    const ContactListModel* contacts = nullptr;
    // Adds the members chosen in step three; borrowed, may be absent.
    ContactRequests* requests = nullptr;
    const SessionState* session = nullptr;  // borrowed; the test call only while logged in
  };

  explicit FindFriendsWindowController(Parts parts, QWidget* parent = nullptr);
  ~FindFriendsWindowController() override;

  // Centres a hidden window and brings it to the front; the network list is
  // asked for once.
  void showWindow();

  Step step() const;
  // --- the actions, as the buttons run them ---
  void stepOneSkip();
  void stepOneContinue();
  void stepTwoCancel();
  void stepTwoSkip();
  void stepTwoContinue();
  void stepThreeSelectAllFriends(bool selected);
  void stepThreeViewProfile();
  void stepThreeSkip();
  void stepThreeContinue();
  void stepFourSelectAllFriends(bool selected);
  void stepFourSkip();
  void stepFourContinue();
  void stepFiveEditMyProfile();
  void stepFivePurchaseCallOutCredit();
  void stepFiveMakeTestCall();

  // --- state, for the tests and the menus ---
  bool userCanceled() const;
  bool stepTwoComplete() const { return mStepTwoComplete; }
  int searchesStarted() const { return mSearchesStarted; }
  int searchesEnded() const { return mSearchesEnded; }
  quint64 run() const { return mRun; }
  int addedContacts() const { return int(mAddedContacts.size()); }
  int invitedContacts() const { return int(mInvitedContacts.size()); }
  QStringList completedActionDescriptions() const;
  const NetworkImageValueTransformer& networkImages() const { return mNetworkImages; }
  FindFriendsNetworksModel* networksModel() const { return mNetworks; }
  FindFriendsRecordsModel* foundFriendsModel() const { return mFoundFriends; }
  FindFriendsRecordsModel* inviteFriendsModel() const { return mInviteFriends; }
  const std::shared_ptr<FindFriendsAddressBookSearch>& search() const { return mSearch; }

  // --- widgets, for the tests ---
  QStackedWidget* stack() const { return mStack; }
  QTableView* networksTable() const { return mNetworksTable; }
  QTableView* foundFriendsTable() const { return mFoundTable; }
  QTableView* inviteFriendsTable() const { return mInviteTable; }
  QCheckBox* searchAddressBookBox() const { return mSearchAddressBook; }
  QCheckBox* showAtLoginBox() const { return mShowAtLogin; }
  QPushButton* continueButton(Step step) const { return mContinue[step]; }
  QPushButton* skipButton(Step step) const { return mSkip[step]; }
  QPushButton* stepTwoCancelButton() const { return mStepTwoCancel; }
  QLabel* networksStatus() const { return mNetworksStatus; }
  QLabel* stepTwoStatus() const { return mStepTwoStatus; }
  QLabel* inviteStatus() const { return mInviteStatus; }
  QLabel* summary() const { return mSummary; }
  QLineEdit* inviteMessage() const { return mInviteMessage; }
  QProgressBar* findingFriendsProgress() const { return mFindingProgress; }
  // The open retry sheet, if any, with its fields.
  QDialog* loginRetrySheet() const { return mRetrySheet; }
  QLineEdit* loginRetryUsername() const { return mRetryUsername; }
  QLineEdit* loginRetryPassword() const { return mRetryPassword; }
  QLabel* loginRetryMessage() const { return mRetryMessage; }
  // The open add-contact failure sheet, if any.
  QDialog* errorSheet() const { return mErrorSheet; }

 signals:
  // The step-one address-book button: the people come from the files the
  // user picks (the address book's own window).
  void addressBookRequested();
  // Step three's View Profile, once per selected member.
  void viewProfileRequested(const QString& jabberId);
  // Step five's next steps, done by the program.
  void editProfileRequested();
  void purchaseCallOutCreditRequested();
  // The main window up and a call to "echo"; only while logged in.
  void testCallRequested();

 public slots:
  void reject() override;
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildStepOne();
  QWidget* buildStepTwo();
  QWidget* buildStepThree();
  QWidget* buildStepFour();
  QWidget* buildStepFive();
  QWidget* stepPage(const QString& title, const QString& text, QWidget* body);
  QTableView* recordsTable(FindFriendsRecordsModel* model);
  void goToStep(Step step);
  void observe();
  void stopObservingSearch();

  void networksDidChange(const QVariant& networks);
  void registerMetaImAccountsDidChange(const QString& network);
  void registerMetaImAccountDidFinish(const QVariantMap& report);
  void registerMetaImAccountsDidFinish();
  void findFriendsOnNetworkStatusDidChange(const QVariantMap& result);
  void findFriendsOnNetworkStatusDidFinish();
  void inviteFriendsDidFinish();
  void checkStepTwoComplete();
  void addCompletedActions(const QVariantList& actions);
  void addFoundFriends(const QVariantList& friends);
  void handleFailedActions();
  void showLoginRetry();
  void loginRetryEnded(int returnCode);
  void completeAddContact(const QString& jabberId, bool success, const QString& error);
  void updateSummary();

  Parts mParts;
  NetworkImageValueTransformer mNetworkImages;
  std::shared_ptr<FindFriendsAddressBookSearch> mSearch;
  FindFriendsNetworksModel* mNetworks = nullptr;
  FindFriendsRecordsModel* mFoundFriends = nullptr;
  FindFriendsRecordsModel* mInviteFriends = nullptr;
  QStringListModel* mActionsModel = nullptr;
  QVariantList mCompletedActions;
  QVariantList mFailedActions;
  QSet<QString> mAddedContacts;    // chat ids the service added
  QSet<QString> mInvitedContacts;  // "network:id" sent in an invitation
  QSet<QString> mAddRequested;
  QList<QMetaObject::Connection> mSearchConnections;
  bool mNetworksRequested = false;
  bool mBatchFinished = false;
  bool mStepTwoComplete = false;
  bool mInviting = false;
  bool mClosing = false;
  quint64 mRun = 0;  // this wizard's run of the find-friends work
  int mSearchesStarted = 0;
  int mSearchesEnded = 0;

  QStackedWidget* mStack = nullptr;
  QPushButton* mContinue[kStepCount] = {};
  QPushButton* mSkip[kStepCount] = {};
  QPushButton* mStepTwoCancel = nullptr;
  QTableView* mNetworksTable = nullptr;
  QTableView* mFoundTable = nullptr;
  QTableView* mInviteTable = nullptr;
  QCheckBox* mSearchAddressBook = nullptr;
  QCheckBox* mShowAtLogin = nullptr;
  QPushButton* mAddressBookButton = nullptr;
  QProgressBar* mNetworksProgress = nullptr;
  QLabel* mNetworksStatus = nullptr;
  QLabel* mStepTwoStatus = nullptr;
  QProgressBar* mFindingProgress = nullptr;
  QListView* mActionsList = nullptr;
  QLabel* mNoneFound = nullptr;
  QLabel* mNoneToInvite = nullptr;
  QCheckBox* mSelectAllFound = nullptr;
  QCheckBox* mSelectAllInvite = nullptr;
  QLineEdit* mInviteMessage = nullptr;
  QProgressBar* mInviteProgress = nullptr;
  QLabel* mInviteStatus = nullptr;
  QLabel* mSummary = nullptr;
  QPointer<QDialog> mRetrySheet;
  QLabel* mRetryMessage = nullptr;
  QLineEdit* mRetryUsername = nullptr;
  QLineEdit* mRetryPassword = nullptr;
  QVariantMap mRetryRecord;
  QPointer<QDialog> mErrorSheet;
};

}  // namespace velto
