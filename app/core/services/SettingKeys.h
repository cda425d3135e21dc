#pragma once

// Every key the application stores in the preferences, declared once. The
// texts are those the stored files hold: never change one. Keys with a
// registered default are in Settings::registeredDefaults(); a pattern ("%1")
// or prefix is completed by the caller (per user, per number). Any thread.

namespace velto::keys {

// The deployment: what the service, the build or a tester sets; absent unless set.
inline constexpr char kServiceHost[] = "serviceHost";
inline constexpr char kServiceCAFile[] = "serviceCAFile";
inline constexpr char kReachabilityHost[] = "reachabilityHost";
// The chat server's CA file, for a server whose certificate the system's
// store does not vouch for (a private or test deployment).
inline constexpr char kChatCAFile[] = "chatCAFile";
inline constexpr char kHomepageURL[] = "HomepageURL";
inline constexpr char kSupportURL[] = "SupportURL";
inline constexpr char kAllowPasswordChange[] = "AllowPasswordChange";
inline constexpr char kDebugLevel[] = "debugLevel";
inline constexpr char kForceSymmNatType[] = "forceSymmNatType";
inline constexpr char kForceZavZur[] = "forceZavZur";

// Login and accounts.
inline constexpr char kAutoLogin[] = "autoLogin";
inline constexpr char kHasLoggedIn[] = "hasLoggedIn";
inline constexpr char kLastLoginName[] = "lastLoginName";
inline constexpr char kLastSecondaryEnabled[] = "lastSecondaryEnabled";
inline constexpr char kLastSecondaryServer[] = "lastSecondaryServer";
inline constexpr char kLastSecondaryName[] = "lastSecondaryName";
inline constexpr char kAccounts[] = "accounts";
inline constexpr char kSipClientRegistered[] = "sipClientRegistered";
inline constexpr char kXmppClientRegistered[] = "xmppClientRegistered";
// Followed by " <user> <domain> <number>": the account a call to a number goes out on.
inline constexpr char kCallOutUserAgent[] = "callOutUserAgent";
inline constexpr char kLastPromptedUserAgent[] = "lastPromptedUserAgent";
inline constexpr char kAutoLaunchConfirmed[] = "autoLaunchConfirmed";

// Status.
inline constexpr char kShowIdleStatus[] = "showIdleStatus";
inline constexpr char kShowIdleStatusMinutes[] = "showIdleStatusMinutes";
inline constexpr char kAutoAwayStatus[] = "autoAwayStatus";
inline constexpr char kAutoAwayStatusMinutes[] = "autoAwayStatusMinutes";
inline constexpr char kOnPhoneStatus[] = "kOnPhoneStatus";
inline constexpr char kSavedState[] = "savedState";
inline constexpr char kSavedXmppState[] = "savedXmppState";
inline constexpr char kSavedNote[] = "savedNote";
inline constexpr char kCustomStatus[] = "customStatus";

// The main window, the contact list and the assistants.
inline constexpr char kMainWindowHeight[] = "mainWindowHeight";
inline constexpr char kShowSubject[] = "showSubject";
inline constexpr char kCollapseRecentCalls[] = "collapseRecentCalls";
inline constexpr char kCollapseBusinessCard[] = "collapseBusinessCard";
inline constexpr char kMainWindowSelectedTab[] = "mainWindowSelectedTab";
// The tab shown when the window last closed (apart from the selected one above).
inline constexpr char kMainWindowShownTab[] = "kMainWindowSelectedTab";
inline constexpr char kSortContactsByStatus[] = "sortContactsByStatus";
inline constexpr char kShowContactTooltips[] = "showContactTooltips";
inline constexpr char kContactsDisplayMode[] = "contactsDisplayMode";
inline constexpr char kGroupContacts[] = "kGroupContacts";
inline constexpr char kShowOfflineContacts[] = "showOfflineContacts";
inline constexpr char kShowAvatars[] = "kShowAvatars";
inline constexpr char kContactsSelectedItem[] = "contactsSelectedItem";
// %1: a group's name; whether it shows open (YES when absent).
inline constexpr char kContactsGroupExpandPattern[] = "Contacts Group %1 Expand";
// Followed by the user's SIP name: the contacts whose requests the user refused (a JSON list).
inline constexpr char kRejectedContactsPrefix[] = "rejectedContacts ";
inline constexpr char kPromptOnContactListAdd[] = "kPromptOnContactListAdd";
inline constexpr char kRosterOutlineView[] = "kRosterOutlineview";
inline constexpr char kUseGrowl[] = "kUseGrowl";
inline constexpr char kPreferChatOverVoice[] = "preferChatOverVoice";
inline constexpr char kShowFindFriends[] = "showFindFriends";
inline constexpr char kShowGettingStarted[] = "showGettingStarted";
// Followed by the user's SIP name: the getting-started window showed at that user's first login.
inline constexpr char kGettingStartedShownPrefix[] = "gettingStartedShown ";
inline constexpr char kRecentMultiChatRooms[] = "recentMultiChatRooms";
// %1: the user's name: the room name last typed in the group chat invitation.
inline constexpr char kLastMucNamePattern[] = "lastMucName %1";
// Followed by the user's name: the group a contact was last added to.
inline constexpr char kLastGroupPrefix[] = "lastGroup ";
// %1: the user's SIP name.
inline constexpr char kLastSeenCallDatePattern[] = "lastSeenCallDate %1";

// Calls, audio and video.
inline constexpr char kAutoAnswer[] = "autoAnswer";
inline constexpr char kEchoCancel[] = "echoCancel";
inline constexpr char kAutomaticGainControl[] = "automaticGainControl";
inline constexpr char kNoiseSuppression[] = "noiseSuppression";
inline constexpr char kInputVolume[] = "inputVolume";
inline constexpr char kOutputVolume[] = "outputVolume";
inline constexpr char kAudioInputDevice[] = "audioInputDevice";
inline constexpr char kAudioInputSource[] = "audioInputSource";
inline constexpr char kAudioOutputDevice[] = "audioOutputDevice";
inline constexpr char kAudioOutputSource[] = "audioOutputSource";
inline constexpr char kPauseMusicForCall[] = "pauseiTunesForCall";
inline constexpr char kDtmfTonesType[] = "dtmfTonesType";
inline constexpr char kHoldMusic[] = "holdMusic";
inline constexpr char kActivateVoicemail[] = "kActivateVoicemail";
inline constexpr char kActivateSms[] = "kActivateSMS";
inline constexpr char kSmsAddress[] = "kSMSAddress";
inline constexpr char kVoicemailEmailAddress[] = "kVoicemailEmailAddress";
inline constexpr char kVoicemailDescription[] = "kVoicemailDescription";
inline constexpr char kVoicemailRecordEnabled[] = "kVoicemailRecordEnabled";
inline constexpr char kCallForwardingType[] = "kCallForwardingType";
inline constexpr char kCallForwardingNumber[] = "kCallForwardingNumber";
inline constexpr char kVideoSize[] = "kVideoSize";
inline constexpr char kAcceptVideoPrefs[] = "acceptVideoPrefs";
inline constexpr char kCallWindowVideoSize[] = "CallWindow Video Size";

// The network.
inline constexpr char kEnableCustomTransport[] = "enableCustomTransport";
inline constexpr char kSipPort[] = "sipPort";
inline constexpr char kAudioRTPPort[] = "audioRTPPort";
inline constexpr char kVideoRTPPort[] = "videoRTPPort";

// Chat.
inline constexpr char kChatMessageStyle[] = "chatMessageStyle";
inline constexpr char kChatMessageVariant[] = "chatMessageVariant";
inline constexpr char kChatFontName[] = "chatFontName";
inline constexpr char kChatFontSize[] = "chatFontSize";
inline constexpr char kShowEmoticons[] = "showEmoticons";
inline constexpr char kCheckSpellingAsYouType[] = "checkSpellingAsYouType";
inline constexpr char kSaveChatHistory[] = "saveChatHistory";
inline constexpr char kShowHistoryLines[] = "showHistoryLines";
inline constexpr char kHistoryLinesCount[] = "historyLinesCount";
// Dialing: %1 is 1 .. 6, the texts of the shortcuts ! $ % ^ & *.
inline constexpr char kDialShortcutPattern[] = "shortcut%1";
inline constexpr char kWarnOnMultipleChatTabClose[] = "kWarnOnMultipleChatTabClose";

// Files and transfers.
inline constexpr char kSaveLocation[] = "saveLocation";
inline constexpr char kFileTransferDownloadPath[] = "kFileTransferDownloadPath";
inline constexpr char kFTAutoAcceptType[] = "kFTAutoAcceptType";
inline constexpr char kFTRemoveListItemsType[] = "kFTRemoveListItemsType";

// The desktop.
inline constexpr char kShowSystemMenu[] = "showSystemMenu";

// Sounds: each names a file of the sound set (or one of the user's).
inline constexpr char kAlertSound[] = "alert_sound";
inline constexpr char kRingSound[] = "ring_sound";
inline constexpr char kCallSound[] = "call_sound";
inline constexpr char kHangupSound[] = "hangup_sound";
inline constexpr char kLoginSound[] = "login_sound";
inline constexpr char kToggleDialpadSound[] = "toggle_dialpad_sound";
inline constexpr char kMessageInSound[] = "message_in_sound";
inline constexpr char kMessageOutSound[] = "message_out_sound";
inline constexpr char kContactLoginSound[] = "contact_login_sound";
inline constexpr char kContactLogoutSound[] = "contact_logout_sound";
// The seven sound emoticons, "soundEmoticon1" .. "soundEmoticon7"; %1: 1 .. 7.
inline constexpr char kSoundEmoticonPattern[] = "soundEmoticon%1";

// The windows' places (saved geometry) and panes.
inline constexpr char kMainWindowFrame[] = "MainWindow Frame";
inline constexpr char kLoginWindowFrame[] = "LoginWindow Frame";
inline constexpr char kChangePasswordWindowFrame[] = "ChangePasswordWindow Frame";
inline constexpr char kAddContactWindowFrame[] = "AddContactWindow Frame";
inline constexpr char kAlertsWindowFrame[] = "AlertsWindow Frame";
inline constexpr char kBlockedCallersWindowFrame[] = "BlockedCallersWindow Frame";
inline constexpr char kEditProfileWindowFrame[] = "EditProfileWindow Frame";
inline constexpr char kSearchWindowFrame[] = "SearchWindow Frame";
inline constexpr char kRosterWindowFrame[] = "RosterWindow Frame";
inline constexpr char kBuddyNotifyWindowFrame[] = "BuddyNotifyWindow Frame";
inline constexpr char kProfileWindowFrame[] = "ProfileWindow Frame";
inline constexpr char kCallNotifyWindowFrame[] = "CallNotifyWindow Frame";
inline constexpr char kConferenceCallWindowFrame[] = "ConferenceCallWindowController";
inline constexpr char kCallWindowFrame[] = "CallWindow Frame";
inline constexpr char kPreferencesWindowFrame[] = "PreferencesWindow Frame";
inline constexpr char kPreferencesWindowLastPane[] = "PreferencesWindowLastPane";
inline constexpr char kMapWindowFrame[] = "MapWindow Frame";
inline constexpr char kTabbedChatWindowFrame[] = "TabbedChatWindow";
inline constexpr char kHistoryWindowFrame[] = "HistoryWindow";
inline constexpr char kHistoryWindowSplits[] = "HistoryWindow Splits";
inline constexpr char kFindFriendsWindowFrame[] = "FindFriendsWindow Frame";
inline constexpr char kTellFriendsWindowFrame[] = "TellFriendsWindow Frame";
inline constexpr char kImportAssistantWindowFrame[] = "ImportAssistantWindow Frame";
inline constexpr char kCallQualityWindowFrame[] = "CallQualityWindow Frame";
inline constexpr char kFileTransfersWindowFrame[] = "FileTransfersWindow";

}  // namespace velto::keys
