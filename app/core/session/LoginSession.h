#pragma once

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/core/calls/CallHistory.h"
#include "app/core/calls/CallListItem.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/calls/CurrentCall.h"
#include "app/core/services/CJabberID.h"
#include "app/core/session/ClientStatus.h"
#include "app/core/session/SessionState.h"
#include "app/core/session/UserDataStore.h"

namespace velto {

class Settings;

class CallListModel;
class ContactDisplayProxy;
class ContactListModel;

// The application's model of the logged-in account: identity, client state,
// the current call, the account data downloaded from the service, the
// contact list with its display list, and the call and SMS history. It keeps
// the account data per user in CBOR files (UserDataStore; the settings
// hold settings only), reloads it when the chat client registers, and
// announces each change with a signal of its own (docs/app-session.md maps
// the design's notification names to them). Signals carry nothing; observers
// read the new values from the session.
// The shell owns one; main thread only (the engine's handlers hop to the main
// thread before they write anything here).
class LoginSession : public QObject, public SessionState {
  Q_OBJECT

 public:
  // Asks the service to delete call items on a worker and answers, on the
  // main thread, one flag per item (true: deleted). The request runner
  // provides it; the session wires it.
  using CallDeleteRequest =
      std::function<void(const QList<CallListItem>& items, std::function<void(const QList<bool>& deleted)> done)>;
  // The display name of a chat id's display profile: nothing when the id has
  // no profile, an empty text when its profile gives no name.
  using DisplayProfileName = std::function<std::optional<QString>(const QString& chatId)>;
  // The numbers of a chat id's display profile by kind: "sip", "mobile",
  // "home" (a kind is present only with a non-empty number).
  using ProfileNumbers = std::function<QHash<QString, QString>(const QString& chatId)>;
  using Clock = CallHistory::Clock;

  // The settings (group open state, contact order, the registered flags)
  // must outlive the session. An empty store root means the default folder.
  explicit LoginSession(Settings& settings, UserDataStore store = UserDataStore(),
                        Clock now = {}, QObject* parent = nullptr);
  ~LoginSession() override;

  // Identity and login (absent until set; setting nothing removes the value).
  const std::optional<QString>& sipUserName() const override { return mSipUserName; }
  void setSipUserName(std::optional<QString> value) { mSipUserName = std::move(value); }
  const std::optional<QString>& veltoUserName() const override { return mVeltoUserName; }
  void setVeltoUserName(std::optional<QString> value) { mVeltoUserName = std::move(value); }
  const std::optional<QString>& password() const { return mPassword; }
  void setPassword(std::optional<QString> value) { mPassword = std::move(value); }
  const std::optional<QString>& secondaryUserName() const { return mSecondaryUserName; }
  void setSecondaryUserName(std::optional<QString> value) { mSecondaryUserName = std::move(value); }
  const std::optional<QString>& secondaryPassword() const { return mSecondaryPassword; }
  void setSecondaryPassword(std::optional<QString> value) { mSecondaryPassword = std::move(value); }
  const std::optional<QString>& secondaryServer() const { return mSecondaryServer; }
  void setSecondaryServer(std::optional<QString> value) { mSecondaryServer = std::move(value); }
  const std::optional<QString>& secondaryLoginFailureString() const { return mSecondaryLoginFailureString; }
  void setSecondaryLoginFailureString(std::optional<QString> value) { mSecondaryLoginFailureString = std::move(value); }
  const std::optional<QString>& sipDomain() const { return mSipDomain; }
  void setSipDomain(std::optional<QString> value) { mSipDomain = std::move(value); }
  const std::optional<QString>& xmppDomain() const override { return mXmppDomain; }
  void setXmppDomain(std::optional<QString> value) { mXmppDomain = std::move(value); }
  const std::optional<QString>& ipV4Address() const { return mIpV4Address; }
  void setIPV4Address(std::optional<QString> value) { mIpV4Address = std::move(value); }
  const std::optional<QString>& newVersionString() const { return mNewVersionString; }
  void setNewVersionString(std::optional<QString> value) { mNewVersionString = std::move(value); }
  const std::optional<QString>& newVersionURL() const { return mNewVersionURL; }
  void setNewVersionURL(std::optional<QString> value) { mNewVersionURL = std::move(value); }
  const std::optional<QString>& contactsSearchString() const { return mContactsSearchString; }
  void setContactsSearchString(std::optional<QString> value) { mContactsSearchString = std::move(value); }
  QDateTime startSessionTime() const { return mStartSessionTime; }
  void setStartSessionTime(const QDateTime& time) { mStartSessionTime = time; }
  // user "@" chat domain, user "@" SIP domain; nothing while a part is absent.
  std::optional<QString> jabberId() const override;
  std::optional<QString> sipId() const;

  // Client state.
  ClientStatus clientStatus() const { return mClientStatus; }
  void setClientStatus(ClientStatus value) {
    if (value == mClientStatus) return;
    mClientStatus = value;
    emit clientStatusChanged();
  }
  bool isLoggedIn() const override { return mClientStatus == ClientStatus::LoggedIn; }
  bool sipClientRegistered() const override { return mSipClientRegistered; }
  void setSipClientRegistered(bool value) { mSipClientRegistered = value; }
  bool xmppClientRegistered() const override { return mXmppClientRegistered; }
  void setXmppClientRegistered(bool value) { mXmppClientRegistered = value; }
  bool downloadedContacts() const { return mDownloadedContacts; }
  void setDownloadedContacts(bool value) { mDownloadedContacts = value; }
  int callListSelection() const { return mCallListSelection; }
  void setCallListSelection(int value) { mCallListSelection = value; }
  int callOutUserAgent() const { return mCallOutUserAgent; }
  void setCallOutUserAgent(int value) { mCallOutUserAgent = value; }
  bool showDualLoginSettingsAfterLogout() const { return mShowDualLoginSettingsAfterLogout; }
  void setShowDualLoginSettingsAfterLogout(bool value) { mShowDualLoginSettingsAfterLogout = value; }
  bool enableProfileEdit() const { return mEnableProfileEdit; }
  void setEnableProfileEdit(bool value) { mEnableProfileEdit = value; }
  bool showZTLUserInterface() const override { return mShowZTLUserInterface; }
  bool hasVideoCamera() const override { return mHasVideoCamera; }
  void setHasVideoCamera(bool value) { mHasVideoCamera = value; }
  void setShowZTLUserInterface(bool value) { mShowZTLUserInterface = value; }
  bool isUsingTCP() const { return mIsUsingTCP; }
  void setIsUsingTCP(bool value) { mIsUsingTCP = value; }

  // The current call that the windows show.
  const std::optional<QString>& callID() const { return mCallID; }
  void setCallID(std::optional<QString> value) { mCallID = std::move(value); }
  const std::optional<QString>& callSubject() const { return mCallSubject; }
  void setCallSubject(std::optional<QString> value) { mCallSubject = std::move(value); }
  const std::optional<QString>& callXmppUser() const { return mCallXmppUser; }
  void setCallXmppUser(std::optional<QString> value) { mCallXmppUser = std::move(value); }
  const std::optional<QString>& callXmppDomain() const { return mCallXmppDomain; }
  void setCallXmppDomain(std::optional<QString> value) { mCallXmppDomain = std::move(value); }
  // Nothing before any call.
  std::optional<CallType> callType() const { return mCallType; }
  void setCallType(CallType value) { mCallType = value; }
  bool isCallActive() const override { return mIsCallActive; }
  void setIsCallActive(bool value) {
    if (value == mIsCallActive) return;
    mIsCallActive = value;
    emit callActiveChanged();
  }
  int callUserAgent() const { return mCallUserAgent; }
  void setCallUserAgent(int value) { mCallUserAgent = value; }
  bool callMapAvailable() const { return mCallMapAvailable; }
  void setCallMapAvailable(bool value) { mCallMapAvailable = value; }
  bool callEncrypted() const { return mCallEncrypted; }
  void setCallEncrypted(bool value) { mCallEncrypted = value; }
  bool isTollCall() const { return mIsTollCall; }
  void setIsTollCall(bool value) { mIsTollCall = value; }
  bool peerQualityAvailable() const { return mPeerQualityAvailable; }
  void setPeerQualityAvailable(bool value) { mPeerQualityAvailable = value; }
  bool videoSupported() const { return mVideoSupported; }
  void setVideoSupported(bool value) { mVideoSupported = value; }
  const std::optional<QString>& callNumber() const { return mCallNumber; }
  // Also rebuilds the connected-user call list.
  void setCallNumber(std::optional<QString> number);
  QSizeF videoSize() const { return mVideoSize; }
  void setVideoSize(QSizeF size) { mVideoSize = size; }
  // The peer's chat id when both parts are non-empty.
  std::optional<QString> callJabberId() const;

  // Call records by call id. They belong to the running calls, not to the
  // user data: reloading the user data (each chat registration) keeps them.
  // callForID makes an empty record for an unknown id; the reference holds
  // until disposeCall of that id.
  QVariantMap& callForID(const QString& callId);
  const std::map<QString, QVariantMap>& calls() const { return mCalls; }
  // Makes a known call the active one; an unknown id changes nothing.
  void setActiveCall(const QString& callId);
  std::optional<QString> activeCallId() const { return mActiveCallId; }
  QStringList heldCalls() const { return mHeldCalls; }
  void setHeldCalls(const QStringList& callIds);
  // Forgets an ended call: its record, the active mark and its hold.
  void disposeCall(const QString& callId);

  // Account data; absent (empty) until initUserData.
  bool hasUserData() const { return mHasUserData; }
  const QVariantMap& profile() const { return mProfile; }
  const std::optional<QString>& balance() const override { return mBalance; }
  QString ownFullName() const override;
  bool ztlStatus() const { return mZtlStatus; }
  const QVariantList& callInNumbers() const { return mCallInNumbers; }
  const QList<QVariantMap>& alerts() const { return mAlerts; }
  // Windows edit entries in place, then call saveAlerts.
  QList<QVariantMap>& editableAlerts() { return mAlerts; }
  const QList<QVariantMap>& blockedCallers() const { return mBlockedCallers; }
  QList<QVariantMap>& editableBlockedCallers() { return mBlockedCallers; }
  const std::optional<QString>& buyCallInURL() const { return mBuyCallInURL; }
  const std::optional<QString>& buyCallOutURL() const { return mBuyCallOutURL; }
  const std::optional<QString>& callListURL() const { return mCallListURL; }
  const std::optional<QString>& inviteFriendURL() const { return mInviteFriendURL; }
  const std::optional<QString>& editProfileURL() const { return mEditProfileURL; }
  const std::optional<QString>& learnAboutZtlURL() const { return mLearnAboutZtlURL; }

  void updateProfile(const QVariantMap& profile);
  // Nothing is ignored.
  void updateBalance(const std::optional<QString>& balance);
  void updateZTLStatus(bool status);
  void updateCallInNumbers(const QVariantList& numbers);
  void updateAlerts(const QList<QVariantMap>& alerts);
  void saveAlerts();
  void updateBlockedCallers(const QList<QVariantMap>& callers);
  void saveBlockedCallers();
  // Held in memory only and not announced.
  void updateWebLinks(std::optional<QString> buyCallIn, std::optional<QString> buyCallOut,
                      std::optional<QString> callList, std::optional<QString> inviteFriend,
                      std::optional<QString> editProfile, std::optional<QString> learnAboutZtl);
  // Exact comparison with "velto_name", "sip_number" and "sip_number_formatted".
  bool isCallerBlocked(const QString& caller) const;

  // Lifecycle.
  void initUserData();
  void unloadUserData();
  void resetUserData();
  void loadUserData();
  void loadOfflineUserData();
  void resetContactsPresence();
  void updateSipRegisteredState(bool registered);
  void updateXmppRegisteredState(bool registered);

  // Contacts. The models live as long as the session.
  ContactListModel& contactModel() { return *mContacts; }
  const ContactListModel& contactModel() const { return *mContacts; }
  ContactDisplayProxy& displayModel() { return *mDisplay; }
  const ContactDisplayProxy& displayModel() const { return *mDisplay; }
  // The server's whole roster: it replaces the list.
  void updateContacts(const QList<ContactEntry>& roster);
  // Whether the server's roster came since the user data was loaded; until
  // then a contact added locally is gone with the list it brings.
  bool rosterReceived() const { return mRosterReceived; }
  void addOrUpdateContact(const ContactEntry& entry);
  void removeContact(const QString& chatId);
  // A burst of roster pushes (RosterChangeQueue): each change alone, then
  // the save, synchronisation and display rebuild once for the burst.
  void applyRosterContact(const ContactEntry& entry);
  void dropRosterContact(const QString& chatId);
  void settleRosterChanges();
  void addContacts(const QList<ContactEntry>& entries);
  void addGroup(const QString& name);
  void removeGroup(const QString& name);
  void renameGroup(const QString& /*name*/, const QString& /*newName*/) {}
  // The contact's profile changed: refresh its display name.
  void updateContactForViaProfile(const QString& chatId);
  void saveContacts(bool notify);
  // As saveContacts(true), the file written on a thread of the session's.
  void saveContactsInBackground();
  // Applies the filter, order and open groups again.
  void rebuildDisplayContacts();
  QStringList displayContactsUserIds() const;
  QString longestContactName() const { return mLongestContactName; }
  const ContactEntry* findContactByJabberId(const QString& chatId) const override;
  const ContactEntry* findContactByNameOrNumber(const QString& text) const override;
  QStringList contactGroupNames() const override;
  const ContactEntry* findContactForCurrentCall() const;
  // A contact of the list whose presence is known and not offline.
  bool isContactOnline(const QString& chatId) const override;
  // A chat id on the SMS gateway's domain: its chats are text messages.
  bool isSmsChatId(const QString& chatId) const override;
  std::optional<SecondaryAccount> secondaryAccount() const override;
  QString currentCallContactName() const override;
  bool currentCallPeerIsContact() const override;
  // The display name rule: the display profile's name, else the nick name,
  // else the chat id's user part. Nothing when the profile gives no name.
  std::optional<QString> displayNameForContact(const ContactEntry& entry) const;

  // Presence records by chat id (filled by the buddy-list handler). Any
  // record may change through this table, so the next synchronisation goes
  // over every contact; presenceRecord() marks one contact only.
  QHash<QString, QVariantMap>& contactsPresence() {
    mPresenceAllChanged = true;
    return mPresence;
  }
  const QHash<QString, QVariantMap>& presenceRecords() const { return mPresence; }
  QVariantMap& presenceRecord(const QString& chatId) {
    mPresenceChanged.insert(chatId);
    return mPresence[chatId];
  }
  void markPresenceChanged(const QString& chatId) { mPresenceChanged.insert(chatId); }
  // The contacts the next synchronisation must look at: every one (true) or
  // those in `ids`. Taking them clears the marks.
  bool takeChangedPresence(QSet<QString>* ids);
  // Queues a presence synchronisation over every contact (the update queue,
  // wired later).
  void syncPresenceToContact(bool notify);
  // Queues one over the contacts marked since the last one: with thousands
  // of contacts a walk over all of them stalls the main thread.
  void syncChangedPresence(bool notify);

  // History.
  CallListModel& callListModel() { return *mCallListModel; }
  CallListModel& dialedCallListModel() { return *mDialedModel; }
  CallListModel& receivedCallListModel() { return *mReceivedModel; }
  CallListModel& missedCallListModel() { return *mMissedModel; }
  CallListModel& connectedUserCallListModel() { return *mConnectedModel; }
  CallListModel& smsListModel() { return *mSmsModel; }
  const CallHistory& history() const { return mHistory; }
  QDateTime mostRecentCallListDate() const { return mHistory.mostRecentCallListDate(); }
  QDateTime mostRecentSmsListDate() const { return mHistory.mostRecentSmsListDate(); }
  void updateCallList(const QList<QVariantMap>& downloaded);
  void updateSmsHistory(const QList<QVariantMap>& downloaded);
  // Asks the service through the delete request; the lists change when it
  // answers. Without a request wired nothing is deleted.
  void deleteCalls(const QList<CallListItem>& items);
  void syncSmsList();
  void saveCallHistory(bool notify);

  // Wiring.
  void setCallDeleteRequest(CallDeleteRequest request) { mDeleteCalls = std::move(request); }
  void setDisplayProfileName(DisplayProfileName rule) { mProfileName = std::move(rule); }
  void setProfileNumbers(ProfileNumbers rule) { mProfileNumbers = std::move(rule); }
  void setSystemEntryRule(std::function<bool(const QString&)> rule);
  void setPresenceSyncRequest(std::function<void(bool notify)> request) { mPresenceSync = std::move(request); }
  void setContactDomains(const ContactDomains& domains) { mDomains = domains; }
  const ContactDomains& contactDomains() const { return mDomains; }

  // File names under the user's folder.
  static constexpr int kCopySliceMs = 8;
  static constexpr const char* kProfileFile = "profile.cbor";
  static constexpr const char* kBalanceFile = "balance.cbor";
  static constexpr const char* kZtlStatusFile = "ztl-status.cbor";
  static constexpr const char* kCallInNumbersFile = "call-in-numbers.cbor";
  static constexpr const char* kAlertsFile = "alerts.cbor";
  static constexpr const char* kBlockedCallersFile = "blocked-callers.cbor";
  static constexpr const char* kContactsFile = "contacts.cbor";
  static constexpr const char* kCallListFile = "call-list.cbor";

 signals:
  void profileChanged();
  void balanceChanged();
  void callInNumbersChanged();
  void alertsChanged();
  void blockedCallerListChanged();
  void contactsChanged();
  void callListChanged();
  void ztlStatusChanged();
  // What the automatic status follows (the timers of the status menus).
  void clientStatusChanged();
  void callActiveChanged();
  // The SMS history and the connected-user call list have no signal of
  // their own: their models (smsListModel, connectedUserCallListModel)
  // reset with them, and a downloaded SMS history joins the All list here.

 private:
  QString storeUser() const;
  bool store(const char* file, const QCborValue& value);
  std::optional<QCborValue> stored(const char* file) const;
  ContactEntry prepared(const ContactEntry& roster) const;
  void addContactToList(ContactEntry entry);
  void loadStoredContacts(bool registered, bool syncAlways);
  void markContactsWithoutPresenceOffline();
  void updateLongestContactName(const ContactEntry& entry);
  // The list's longest shown name, grown by one entry.
  void takeLongestName(const ContactEntry& entry);
  // The contact file's background write takes its copy of the list in
  // slices: thousands of entries take longer to copy than the main thread
  // may stand still. A change meanwhile takes another copy after this one.
  void copyContactsSlice();
  void cancelContactsCopy();
  void beginContactsCopy();
  void dropContactsCopy();
  void refreshCallModels();
  void rebuildConnectedUserCallList();
  CallHistory::SmsContext smsContext() const;

  Settings& mSettings;
  UserDataStore mStore;
  Clock mNow;

  std::optional<QString> mSipUserName;
  std::optional<QString> mVeltoUserName;
  std::optional<QString> mPassword;
  std::optional<QString> mSecondaryUserName;
  std::optional<QString> mSecondaryPassword;
  std::optional<QString> mSecondaryServer;
  std::optional<QString> mSecondaryLoginFailureString;
  std::optional<QString> mSipDomain;
  std::optional<QString> mXmppDomain;
  std::optional<QString> mIpV4Address;
  std::optional<QString> mNewVersionString;
  std::optional<QString> mNewVersionURL;
  std::optional<QString> mContactsSearchString;
  std::optional<QString> mCallID;
  std::optional<QString> mCallSubject;
  std::optional<QString> mCallXmppUser;
  std::optional<QString> mCallXmppDomain;
  std::optional<QString> mBuyCallInURL;
  std::optional<QString> mBuyCallOutURL;
  std::optional<QString> mCallListURL;
  std::optional<QString> mInviteFriendURL;
  std::optional<QString> mEditProfileURL;
  std::optional<QString> mLearnAboutZtlURL;
  ClientStatus mClientStatus = ClientStatus::Offline;
  bool mSipClientRegistered = false;
  bool mXmppClientRegistered = false;
  bool mDownloadedContacts = false;
  int mCallListSelection = 0;
  int mCallOutUserAgent = 0;
  bool mShowDualLoginSettingsAfterLogout = false;
  bool mEnableProfileEdit = false;
  bool mShowZTLUserInterface = false;
  bool mIsUsingTCP = false;
  std::optional<CallType> mCallType;
  bool mIsCallActive = false;
  int mCallUserAgent = 0;
  bool mCallMapAvailable = false;
  bool mCallEncrypted = false;
  bool mIsTollCall = false;
  bool mPeerQualityAvailable = false;
  bool mVideoSupported = false;
  bool mHasVideoCamera = false;

  std::optional<QString> mCallNumber;
  QDateTime mStartSessionTime;
  QSizeF mVideoSize{352, 288};

  std::map<QString, QVariantMap> mCalls;
  std::optional<QString> mActiveCallId;
  QStringList mHeldCalls;

  bool mHasUserData = false;
  bool mRosterReceived = false;
  quint64 mUserDataEpoch = 0;  // moves with every init and unload
  QVariantMap mProfile;
  std::optional<QString> mBalance;
  bool mZtlStatus = false;
  QVariantList mCallInNumbers;
  QList<QVariantMap> mAlerts;
  QList<QVariantMap> mBlockedCallers;
  QString mLongestContactName;
  QThreadPool mSaves;  // one thread: the contact file's background writes
  QTimer mCopyTimer;
  // Where the copy of the list for the file stands.
  int mCopyGroup = 0;
  int mCopyRow = 0;
  QSet<QString> mCopiedIds;
  bool mCopyRestart = false;
  QList<ContactEntry> mCopied;
  bool mCopyAgain = false;
  QHash<QString, QVariantMap> mPresence;
  QSet<QString> mPresenceChanged;
  bool mPresenceAllChanged = true;

  std::unique_ptr<ContactListModel> mContacts;
  std::unique_ptr<ContactDisplayProxy> mDisplay;
  CallHistory mHistory;
  std::unique_ptr<CallListModel> mCallListModel;
  std::unique_ptr<CallListModel> mDialedModel;
  std::unique_ptr<CallListModel> mReceivedModel;
  std::unique_ptr<CallListModel> mMissedModel;
  std::unique_ptr<CallListModel> mConnectedModel;
  std::unique_ptr<CallListModel> mSmsModel;

  CallDeleteRequest mDeleteCalls;
  DisplayProfileName mProfileName;
  ProfileNumbers mProfileNumbers;
  std::function<void(bool)> mPresenceSync;
  ContactDomains mDomains;
};

}  // namespace velto
