#pragma once

#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/core/session/ContactEntry.h"
#include "app/core/rules/ContactRowAreas.h"
#include "app/core/rules/RosterContactMenu.h"
#include "app/core/presence/StatusLine.h"

class QAbstractButton;
class QButtonGroup;

class QLabel;
class QLineEdit;

class QProgressBar;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace velto {

class Settings;

class BusinessCardView;
class CallsView;
class ContactActions;
class ContactDirectory;
class ContactListController;
class DialPadView;
class HomeView;
class LoginSession;
class RosterViewController;
class RosterWindowController;
class ProgramState;
class SMSInviteWindowController;
class SessionRequests;
class SmsRequests;

// One outgoing call as the window asks for it; the call panel places it.
struct CallRequest {
  QString number{};
  std::optional<QString> subject{};
  bool directToVoicemail = false;
  int userAgentId = 0;
  bool isVideoCall = false;
};

// The application's main window for one login: a toolbar with the dial
// field and the call button, a switcher over five views (Home, Contacts,
// Calls, Conference, Dial pad), the status line. It follows the session
// model's signals and redraws what each concerns. Everything it cannot do
// itself (calls, chats, the other windows, logout) it asks for through its
// signals, which the shell and the later windows connect. It belongs to the
// session's windows and goes at the session's end. Main thread, except
// updateStatusBar.
class MainWindowController : public QMainWindow {
  Q_OBJECT

 public:
  enum View { Home = 0, Contacts = 1, Calls = 2, Conference = 3, DialPad = 4 };
  static constexpr int kViewCount = 5;

  struct Parts {
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    // Who the people shown are and what the contact rules allow with them.
    const ContactDirectory* contacts = nullptr;
    QString processName = QStringLiteral("Velto5");
    // The user agents for the status line, the network for calls, a ringing
    // call for the call button, the open rooms for the contact menu.
    // Absent: neither down nor starting, reachable, none ringing, none open.
    const ProgramState* program = nullptr;
    // The web service's requests: the card's call-out rates and the
    // free-plan invitation. Absent: neither is asked.
    SessionRequests* requests = nullptr;
    // The service's SMS price of a picked recipient (checkPickedSmsPrice).
    // Absent: the picker takes every well-formed number.
    SmsRequests* sms = nullptr;
  };

  // What the call panel reports of the running call (for the menus).
  struct CallPanelState {
    bool recordEnabled = false;
    bool holdEnabled = false;
    bool muteEnabled = false;
    bool recording = false;
    bool onHold = false;
    bool muted = false;
    bool holdAndMute = false;  // the mute kept while on hold
  };
  enum class CallMenuItem { Record, Hold, Mute };
  struct MenuItemState {
    bool enabled = false;
    bool checked = false;
    bool operator==(const MenuItemState&) const = default;
  };

  explicit MainWindowController(Parts parts, QWidget* parent = nullptr);
  ~MainWindowController() override;

  // Shows the window: coming up from hidden it takes the remembered view,
  // the status line and the focus in the dial field; always the title and
  // the front.
  void showWindow();
  void setMainWindowTitle();

  // Views.
  int currentView() const;
  // What the add-contact window opens with: the peer of the one call row
  // selected in the Calls view, unless the peer is a contact already.
  struct AddContactPrefill {
    QString veltoName;
    QString number;
    QString fullName;
    bool isEmpty() const { return veltoName.isEmpty() && number.isEmpty() && fullName.isEmpty(); }
  };
  AddContactPrefill prefetchAddContact() const;
  void setCurrentView(int view);  // out of range: nothing
  QWidget* viewWidget(int view) const;
  HomeView* homeView() const { return mHome; }
  ContactListController* contactsView() const { return mContacts; }
  CallsView* callsView() const { return mCalls; }
  DialPadView* dialPadView() const { return mDialPad; }
  BusinessCardView* businessCard() const { return mCard; }
  // The contact, group and record actions with their menus and keys.
  ContactActions* contactActions() const { return mContactActions; }
  // The outline roster, a second view of the contacts (made on first use).
  void switchToRosterView();
  RosterViewController* rosterView() const { return mRoster; }
  // A window of its own holding a second roster view (made on first use).
  RosterWindowController* openRosterWindow();
  RosterWindowController* rosterWindow() const;
  // The roster button's menu: the roster view, its window and the two
  // roster settings ("showOfflineContacts", "kGroupContacts").
  QMenu* rosterMenu() const { return mRosterMenu; }
  // The SMS recipient picker for a new SMS chat (no chat id) or an open
  // one, with `preselected` (a contact's chat id) chosen when it has a
  // mobile number. One picker at a time.
  SMSInviteWindowController* openSMSInviteWindow(const std::optional<QString>& chatId = std::nullopt,
                                       const QString& preselected = {});
  // Fills the card for the selection of the Contacts or Calls view.
  void setupBusinessCard();
  // The card folded to its title bar ("collapseBusinessCard").
  void setBusinessCardCollapsed(bool collapsed);
  bool businessCardCollapsed() const;
  QToolButton* businessCardDisclosureButton() const { return mCardDisclosure; }
  QWidget* businessCardSection() const { return mCardSection; }

  // The contact-list filter: flips one bit of the display mode (1 available,
  // 2 away, 4 offline taking messages, 8 other offline) and redraws the list.
  void setViewFilter(int bit);
  bool viewFilterChecked(int bit) const;
  // The Contacts view's bottom buttons, enabled by the menus' rules.
  void setupContactsButtons();

  // Status line and controls.
  void setupForClientStatus();
  // Any thread: the text shows on the main thread; a non-empty text runs
  // the indicator.
  void updateStatusBar(const QString& text);
  QString statusText() const;
  // The status line says that incoming calls cannot reach the user.
  bool callsUnreachable() const { return mCallsUnreachable; }
  bool statusBusy() const;
  void setupWindowControls();
  bool canMakeCalls() const;
  void setupCallButton();

  // The entry for every outgoing call; refused (false) while no call can be
  // made or without a number.
  bool callNumber(const CallRequest& request);
  // The call button: hangs up a running call, else dials the dial field.
  void callNumberOrCallButtonAction();
  // Calls a contact on its own-network name when online, else on its SIP,
  // home or mobile number, else on its id (beep when there is nothing).
  bool callContact(const ContactEntry& entry);
  // A release on a button of a contact row.
  void contactRowAction(contactrow::Action action, const ContactEntry& entry, const QRect& rowRect);
  // The menu of the call split button, while open.
  QMenu* callMenu() const { return mCallMenu; }
  QFileDialog* fileDialog() const { return mFileDialog; }
  std::optional<QVariantMap> displayProfile(const QString& chatId) const;
  // Puts a dial string into the dial field (from a selected contact or call).
  void setDialString(const QString& text, const std::optional<QString>& chatId);
  std::optional<QString> selectedItemJid() const { return mSelectedItemJid; }

  // What the menus ask of the window.
  std::optional<ContactEntry> getSelectedItem() const;
  std::optional<QString> getSelectedItemJid() const;
  void setCallPanelState(const CallPanelState& state) { mCallPanel = state; }
  // The call panel's in-call controls, placed above the business card.
  void addCallPanel(QWidget* panel);
  // The Conference view's content (the calls' conference dialler).
  void setConferenceView(QWidget* view);
  MenuItemState validateMenuItem(CallMenuItem item) const;

  // The answer to the logout sheet (1: the default button); the login window
  // calls it too, with loggingAsAnotherUser.
  void doAcceptLogout(int returnCode, bool loggingAsAnotherUser);
  // The Calls view with the missed calls (the Home view's missed box).
  void showMissedCalls();
  // The balance in the status line ("$12.50", "n/a").
  void setStatusBarBalance(const QString& title);
  QToolButton* balanceButton() const { return mBalanceButton; }
  // A message sheet with the OK button only.
  void showMessage(const QString& title, const QString& text);
  // The session's secondary-account failure ("Secondary Login Failed"), if
  // there is one this window has not shown yet.
  void showSecondaryLoginFailure();
  // The service no longer takes this version: the sheet, titled with the
  // program's name; `dismissed` runs once it is closed.
  void showUpgradeRequired(const QString& message, std::function<void()> dismissed);
  // The plan status of a user came (nothing: no usable answer).
  void planStatusAnswered(const QString& userId, std::optional<bool> active);
  // The open sheet, if any.
  QMessageBox* sheet() const { return mSheet; }

  // Widgets, for the menus and tests.
  QLineEdit* dialField() const { return mDialField; }
  // The dial view's subject line (shown with "showSubject") and its
  // disclosure button; the dial field's recent-numbers button.
  QLineEdit* subjectField() const { return mSubjectField; }
  QToolButton* subjectDisclosureButton() const { return mSubjectButton; }
  QAction* recentsAction() const { return mRecentsAction; }
  void setSubjectShown(bool shown);
  QToolButton* callButton() const { return mCallButton; }
  QToolBar* toolbar() const { return mToolbar; }
  QAbstractButton* viewButton(int view) const;
  QLabel* statusLabel() const { return mStatusText; }
  QProgressBar* statusIndicator() const { return mStatusIndicator; }

  LoginSession& session() const { return *mParts.session; }
  const ContactDirectory& contacts() const { return *mParts.contacts; }
  Settings& settings() const { return *mParts.settings; }
  const QString& processName() const { return mParts.processName; }

 public slots:
  void logout();
  void loginAgain();
  void inviteFriend();
  void showImportAssistant();
  void hangUp();
  void recordCall();
  void holdCall();
  void muteCall();
  void inviteContactToSMS(const QVariantMap& contact);
  // The card's "Active" plan status: the account's page about the plan
  // (opened through openUrlRequested); a sheet while its address is unknown.
  void openPlanPage();

 signals:
  // callsUnreachable() changed.
  void callsUnreachableChanged(bool unreachable);
  // The contacts the contact list or roster shows in its viewport now.
  void visibleContactsChanged(const QStringList& chatIds);
  // The logout was accepted: the shell ends the session (queued, as this
  // window goes with it).
  void logoutAccepted(bool loggingAsAnotherUser);
  // The call button with an incoming call ringing.
  void answerRingingCallRequested();
  void loginAgainRequested();
  void callRequested(const velto::CallRequest& request);
  // The recent-numbers menu is wanted below the dial field (the call panel's).
  void recentsMenuRequested(const QPoint& globalPos);
  void hangUpRequested();
  void recordCallRequested();
  void holdCallRequested();
  void muteCallRequested();
  // A dial-pad key during a call: "0".."9", "*", "#" (or "+" held).
  void toneRequested(const QString& key);
  void inviteFriendRequested();
  void importAssistantRequested();
  void editProfileRequested();
  // An SMS chat with a contact that has a mobile number: the recipient
  // record ("jabber_id", "nameSort", "mobile"), not priced yet.
  void smsChatRequested(const QVariantMap& recipient);
  void viewChanged(int view);
  void chatRequested(const QString& chatId);
  // "home" or "mobile": the edit window opens with that number's field.
  void editContactRequested(const QString& chatId, const QString& field);
  void contactMenuRequested(const velto::ContactEntry& entry, const QPoint& globalPos);
  void alertsWindowRequested();
  // From the business card: the peer of a call record, a caller to block,
  // a profile to show.
  void addContactFromCardRequested(const QVariantMap& record);
  void blockCallerRequested(const QString& veltoName);
  void viewProfileRequested(const QString& chatId);
  // A page of the service (the shell opens it through its safe opener).
  void openUrlRequested(const QUrl& url);
  void planStatusRequested(const QString& userId);
  // A contact moved to another group: its nickname and other groups kept.
  void contactGroupsChangeRequested(const QString& chatId, const std::optional<QString>& nickName,
                                    const QStringList& groups);
  void fileTransferRequested(const QString& path, const QString& chatId);
  // An answered incoming call on the primary account ended with someone whose
  // profile is known (the call side emits it): the add-contact prompt asks
  // whether to add them, unless they are a contact or were declined.
  void addContactAfterCallRequested(const QString& chatId);
  void groupChatInviteRequested(const QString& roomId, const QStringList& chatIds);
  void smsRecipientsChosen(const std::optional<QString>& chatId, const QList<QVariantMap>& recipients);
  // The member search window, searching for `text` when it is not empty.
  void searchMembersRequested(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildToolbar();
  void buildSubjectBar();
  // Return in the dial or subject field: the call button, but never a hang-up.
  void fieldReturnPressed();
  void buildSwitcher(QWidget* central);
  void buildStatusLine();
  void buildShortcuts();
  void connectSession();
  void applyStatusLine(const StatusLine& line);
  void saveGeometryNow();
  void openSheet(const QString& title, const QString& text, bool yesNo, std::function<void(int)> done);
  // A sheet with its own default and alternate buttons.
  void openChoiceSheet(const QString& title, const QString& text, const QString& defaultTitle,
                       const QString& alternateTitle, std::function<void(int)> done);
  // The free-plan invitation sheet for a contact; "Send Now" sends it to the
  // contact's own-network name (else its SIP number) and shows a failure.
  void askPlanInvitation(const QString& chatId, const QString& sipNumber);
  void askForEmailOr(const std::function<void()>& action);
  void showViewFromSettings();
  void chooseFileFor(const QString& chatId);
  void contactsButtonClicked(int which);

  Parts mParts;
  QToolBar* mToolbar = nullptr;
  QLineEdit* mDialField = nullptr;
  QAction* mEscapeAction = nullptr;  // Escape: hangs up during a call
  QLineEdit* mSubjectField = nullptr;
  QToolButton* mSubjectButton = nullptr;
  QToolBar* mSubjectBar = nullptr;
  QAction* mRecentsAction = nullptr;
  QToolButton* mCallButton = nullptr;
  std::optional<bool> mCallButtonShowsStop;  // the icon last set: set again only when it changes
  QButtonGroup* mSwitcher = nullptr;
  QStackedWidget* mStack = nullptr;
  HomeView* mHome = nullptr;
  ContactListController* mContacts = nullptr;
  CallsView* mCalls = nullptr;
  QWidget* mConference = nullptr;
  DialPadView* mDialPad = nullptr;
  BusinessCardView* mCard = nullptr;
  QWidget* mCardSection = nullptr;
  QToolButton* mCardDisclosure = nullptr;
  QVariantMap mCardRecord;
  QLabel* mStatusText = nullptr;
  QProgressBar* mStatusIndicator = nullptr;
  bool mCallsUnreachable = false;
  QToolButton* mBalanceButton = nullptr;
  QPointer<QMessageBox> mSheet;
  QString mSecondaryFailureShown;
  QPointer<QMenu> mCallMenu;
  QPointer<QFileDialog> mFileDialog;
  std::optional<QString> mSelectedItemJid;
  CallPanelState mCallPanel;
  ContactActions* mContactActions = nullptr;
  bool mRestoring = true;  // no geometry writes while the window is set up
  RosterViewController* mRoster = nullptr;
  QPointer<RosterWindowController> mRosterWindow;
  QMenu* mRosterMenu = nullptr;
  QPointer<SMSInviteWindowController> mSmsInvite;
  RosterViewController* makeRosterView(QWidget* parent);
  void buildRosterButton(QWidget* bar);
};

}  // namespace velto

Q_DECLARE_METATYPE(velto::CallRequest)
