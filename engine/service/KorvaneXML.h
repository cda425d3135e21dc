#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Lock.h"
#include "base/RWMutex.h"

namespace korvane {

enum KV_CallType : int32_t;
enum KV_ReadState : int32_t;
enum KV_SmsState : int32_t;

// Empty common base of the web service's records and of its exception.
class KorvaneXML_memory {};

// The engine's client of the service's XML web service. After login it reads
// the operation directory (group and operation name -> URL); every request is
// then an operation URL, the session suffix (the XML login token) and the
// operation's parameters, fetched over HTTPS through the provisioning client's
// raw fetcher, read with expat into a Tree and turned into a record derived
// from Response.
//
// Owner: the engine core, one client for the primary slot. Threads: operations
// run on their callers' threads, unserialised; each reads the fields it needs
// under the client lock taken shared and releases it before it fetches.
// Initialize, SetLanguage and SetDataHost take it exclusively. No other lock is
// taken while it is held.
//
// Records come back as std::unique_ptr; an empty pointer means memory ran out
// or the parser refused an empty reply. Every other failure is a record whose
// error code is not 0.
class KorvaneXML {
 public:
  // Error codes; 0 and 1..2000 come from the service, 2001.. from the client.
  enum Error : int32_t {
    kSuccess = 0,
    kServerError = 1,
    kInvalidAvatarImage = 77,
    kAvatarNotStandardized = 78,
    kDownloadFailed = 2001,
    kNotConstructed = 2002,
    kInvalidXml = 2003,
    kMissingData = 2004,
    kOutOfMemory = 2005,
    kXmppUnavailable = 2006,
    kInvalidArgument = 2010,  // refused before sending: a value the service has no text for
  };

  class Exception;
  class Tree;
  class ParserStack;
  class Response;
  class StringList;
  class Balance;
  class UserStatistics;
  class Contact;
  class ContactList;
  class MetaImNetwork;
  class MetaImNetworkList;
  class PrivatePhoneCallData;
  class PhoneCall;
  class PhoneCallList;
  class PhoneCallCriteria;
  class Call;
  class CallList;
  class SmsMsg;
  class SmsMsgList;
  class SmsMsgCriteria;
  class SendSmsData;
  class VoicemailFile;
  class Voicemail;
  class VoicemailFileList;
  class CallForwarding;
  class CallHunting;
  class BlockedCaller;
  class BlockedCallerList;
  class PresenceBlocked;
  class PresenceBlockedList;
  class Alert;
  class AlertList;
  class ActivityEvent;
  class ActivityList;
  class CallIn;
  class CallInList;
  class CallOutRate;
  class CallOutRateList;
  class VeltoNameList;
  class OfflineAvailability;
  class WebLinks;
  class MetaImAccount;
  class MetaImAccountsList;
  class ConferenceRoom;
  class ConferenceParticipant;
  class CanJoin;
  class ConferenceRoomList;
  class ConferenceParticipantList;
  class FindAFriend;
  class FindAFriendList;
  class ProfileList;

  // The directory's entries, in directory order.
  enum class Api : int {
    PhonebookGetPhonebook, PhonebookAddContact, PhonebookUpdateContact, PhonebookRemoveContact,
    PhonebookGetPresenceBlocked, PhonebookAddPresenceBlocked, PhonebookRemovePresenceBlocked,
    PhonebookRenameGroup,
    AlertsGetAll, AlertsMarkAsRead, AlertsDeleteMsg,
    CdrsGetPhoneCallList, CdrsMarkPhoneCall, CdrsReceivedCallsHistory, CdrsDialedCallsHistory,
    CdrsTollCallsHistory, CdrsMissedCallsHistory, CdrsAllCallsHistory,
    SmsGetSmsHistory, SmsMarkSms,
    WhitepagesSearch,
    ProfileGetProfile, ProfileUpdateProfile, ProfileSetProfileVisible, ProfileSetCustomAvatar,
    ProfileGetAllAvatars,
    BalanceGetBalance, BalanceGetActivity, BalanceGetRate,
    StatisticsIsActiveUser, StatisticsUploadCallStatistic,
    SettingsGetVoicemail, SettingsGetVoicemailFileList, SettingsGetCallHunting, SettingsGetCallBlocking,
    SettingsGetCallForwarding, SettingsSetVeltoName, SettingsChangePassword,
    CallinGetCallIn,
    WeblinksBuyCallIn, WeblinksTellAFriend, WeblinksBuyCallOut, WeblinksCallList, WeblinksEditProfile,
    WeblinksLearnAboutZtl,
    ImGetImList, ImImToSip, ImUpdateIm,
    TellafriendTellAFriend, TellafriendZtlNudge, TellafriendSendSms,
    FindafriendFindAFriend,
    MetaImActiveNetworks, MetaImListRegistered, MetaImRegisterNetwork, MetaImUnregisterNetwork,
    ConferenceCreateConferenceRoom, ConferenceUpdateConferenceRoom, ConferenceRemoveConferenceRoom,
    ConferenceAddConferenceParticipant, ConferenceRemoveConferenceParticipant,
    ConferenceUpdateConferenceParticipant, ConferenceGetConferenceParticipantSchedule,
    ConferenceGetConferenceParticipants, ConferenceSearchConferenceRooms, ConferenceCanJoin,
    UserInfoOfflineAvailability,
    Count
  };
  static constexpr size_t kApiCount = static_cast<size_t>(Api::Count);
  struct DirectoryEntry {
    const char* group;
    const char* operation;
  };
  static const std::array<DirectoryEntry, kApiCount>& directory();

  static constexpr const char* kDirectoryVersion = "2.100";

  KorvaneXML();
  ~KorvaneXML();
  KorvaneXML(const KorvaneXML&) = delete;
  KorvaneXML& operator=(const KorvaneXML&) = delete;

  // A process-wide stand-in for "no client" (slots other than the primary one):
  // every operation on it answers error 2002.
  static KorvaneXML* Unconstructed();

  // Sets the directory URL (with ";xmlfeed_version=" and the version) and the
  // session suffix, then reads the directory. False on success; true with the
  // reason in err (at most errSize bytes with the NUL).
  bool Initialize(const std::string& directoryUrl, const std::string& sessionSuffix, char* err,
                  const std::string& version, size_t errSize = 256);
  bool DownloadApis(char* err, size_t errSize = 256);
  // Throws Exception 2002 on the stand-in client.
  void CheckInitialization() const;

  // Uploads one call's statistics: entries with keys of 1..32 and values of
  // 1..64 bytes, in key order.
  std::unique_ptr<Response> UploadCallStatistics(const std::map<std::string, std::string>& stats);

  // Account operations that share the frame.
  std::unique_ptr<Balance> DownloadBalance();
  std::unique_ptr<UserStatistics> GetIsUserActive(std::string user, std::string domain);
  // The other networks the service reaches; 2001 without a request when the
  // directory has no URL for it.
  std::unique_ptr<MetaImNetworkList> MetaImNetworks();

  // The call record (KorvaneXMLCalls.h). A read state or call type without a
  // wire text is refused before sending (2010).
  std::unique_ptr<PhoneCallList> DownloadPhoneCalls(const PhoneCallCriteria& criteria);
  std::unique_ptr<PhoneCallList> DownloadPhoneCalls(const std::string& dialog_id);
  std::unique_ptr<PhoneCallList> DownloadPhoneCalls(const PhoneCall& call);
  std::unique_ptr<PhoneCallList> DownloadPhoneCallsAfterDate(const std::string& date, int limit);
  std::unique_ptr<PhoneCallList> MarkPhoneCall(const std::string& dialog_id, KV_ReadState state);
  std::unique_ptr<PhoneCallList> MarkPhoneCall(const PhoneCall& call, KV_ReadState state);
  std::unique_ptr<PhoneCallList> MarkAllPhoneCall(KV_ReadState state, std::string date, KV_CallType type);
  std::unique_ptr<CallList> DownloadAllCallList(std::string md5only);
  std::unique_ptr<CallList> DownloadTollCallList(std::string md5only);
  std::unique_ptr<CallList> DownloadDialedCallList(std::string md5only);
  std::unique_ptr<CallList> DownloadMissedCallList(std::string md5only);
  std::unique_ptr<CallList> DownloadReceivedCallList(std::string md5only);
  std::unique_ptr<CallList> DownloadAllCallList(bool md5only);
  std::unique_ptr<CallList> DownloadTollCallList(bool md5only);
  std::unique_ptr<CallList> DownloadDialedCallList(bool md5only);
  std::unique_ptr<CallList> DownloadMissedCallList(bool md5only);
  std::unique_ptr<CallList> DownloadReceivedCallList(bool md5only);

  // SMS history, price and sending (KorvaneXMLSms.h). A state without a wire
  // text is refused before sending (2010).
  std::unique_ptr<SmsMsgList> DownloadSmsHistory(const SmsMsgCriteria& criteria);
  std::unique_ptr<SmsMsgList> DownloadSmsHistory(const std::string& message_id);
  std::unique_ptr<SmsMsgList> DownloadSmsHistory(const SmsMsg& message);
  std::unique_ptr<SmsMsgList> DownloadSmsHistoryAfterDate(const std::string& date, int limit);
  std::unique_ptr<SmsMsgList> DownloadAllSmsList(std::string md5only);
  std::unique_ptr<SmsMsgList> DownloadAllSmsList(bool md5only);
  std::unique_ptr<Response> MarkSmsMsg(const std::string& message_id, KV_SmsState state);
  std::unique_ptr<Response> MarkSmsMsg(const SmsMsg& message, KV_SmsState state);
  std::unique_ptr<Response> MarkAllSmsMsg(KV_SmsState state, std::string date);
  std::unique_ptr<SendSmsData> GetSmsPrice(std::string toNumber);
  std::unique_ptr<SendSmsData> SendSms(std::string fromName, std::string toNumber, std::string message,
                                       std::string toJid);

  // Voicemail, forwarding and hunting (KorvaneXMLSettings.h). A format outside
  // the tables is refused before sending (2010).
  std::unique_ptr<Voicemail> DownloadVoicemail();
  std::unique_ptr<Voicemail> UpdateVoicemail(const Voicemail* settings);
  std::unique_ptr<VoicemailFileList> DownloadVoicemailFileList();
  std::unique_ptr<CallForwarding> DownloadCallForwarding();
  std::unique_ptr<CallForwarding> UpdateCallForwarding(bool on, const std::string& number);
  std::unique_ptr<CallHunting> DownloadCallHunting();
  std::unique_ptr<CallHunting> UpdateCallHunting(bool on, const std::string& number);

  // Call and presence blocking (KorvaneXMLBlocking.h). Every presence-blocking
  // operation answers an empty reply with a 2003 record.
  std::unique_ptr<BlockedCallerList> DownloadBlockedCallerList(const std::string& checksum);
  std::unique_ptr<BlockedCallerList> DownloadBlockedCallerList(bool flag);
  std::unique_ptr<BlockedCallerList> AddBlockedCaller(const std::string& user);
  std::unique_ptr<BlockedCallerList> AddBlockedCaller(const BlockedCaller& entry);
  std::unique_ptr<BlockedCallerList> DeleteBlockedCaller(const std::string& user);
  std::unique_ptr<BlockedCallerList> DeleteBlockedCaller(const BlockedCaller& entry);
  std::unique_ptr<BlockedCallerList> UpdateBlockedCallerList(bool enable);
  std::unique_ptr<PresenceBlockedList> DownloadPresenceBlocked();
  std::unique_ptr<Response> AddPresenceBlocked(std::string user);
  std::unique_ptr<Response> RemovePresenceBlocked(std::string user);
  std::unique_ptr<Response> RemoveAllPresenceBlocked();

  // Alerts and activity (KorvaneXMLAlerts.h).
  std::unique_ptr<AlertList> DownloadVeltoAlerts(std::string status);
  std::unique_ptr<Response> MarkAlertAsRead(std::string checksum);
  std::unique_ptr<Response> MarkAlertAsRead(const Alert* alert);
  std::unique_ptr<Response> DeleteAlert(std::string checksum);
  std::unique_ptr<Response> DeleteAlert(const Alert* alert);
  std::unique_ptr<ActivityList> DownloadActivity(std::string month, std::string year);

  // Account data (KorvaneXMLAccount.h). A refused single-number rate keeps the
  // service's status. A changed password without a new login token keeps the
  // old token and reports 2004.
  std::unique_ptr<CallInList> DownloadCallIn();
  std::unique_ptr<CallOutRateList> GetCallOutRate(const StringList& numbers);
  std::unique_ptr<CallOutRate> GetCallOutRate(std::string number);
  std::unique_ptr<VeltoNameList> SetVeltoName(const std::string& name);
  std::unique_ptr<Response> ChangePassword(const std::string& newPassword);
  std::unique_ptr<OfflineAvailability> GetOfflineAvailability(std::string jid);
  std::unique_ptr<WebLinks> DownloadWebLinks();
  // The member site's password-recovery page; the site is a setting.
  static std::string RecoverPasswordLink();
  static void SetMemberSite(const std::string& site);

  // Accounts on other networks (KorvaneXMLMetaIm.h). The captcha-skip token
  // sent with every registration is a setting, empty until set.
  std::unique_ptr<MetaImAccountsList> MetaImAccounts();
  std::unique_ptr<Response> RegisterMetaImAccount(std::string network, std::string username, std::string password);
  std::unique_ptr<Response> UnregisterMetaImAccount(std::string network, std::string username);
  // The captcha-skip token sent with every network registration; while
  // none is set here, the engine property kCaptchaSkipProperty.
  void SetCaptchaSkipToken(const std::string& token);
  static constexpr const char* kCaptchaSkipProperty = "web::captcha_skip_token";
  static constexpr unsigned kCaptchaSkipPropertySize = 128;

  // Conference rooms and participants (KorvaneXMLConference.h). The virtual
  // number is not sent.
  std::unique_ptr<ConferenceRoomList> SearchConferenceRooms(std::string username, std::string description);
  std::unique_ptr<ConferenceParticipantList> GetConferenceParticipants(std::string conferenceId);
  std::unique_ptr<CanJoin> CanJoinConferenceRoom(std::string roomId, std::string domain);
  std::unique_ptr<ConferenceRoom> CreateConferenceRoom(std::string description, std::string roomType,
                                                       std::string visibility, std::string startYear,
                                                       std::string startMonth, std::string startDay,
                                                       std::string startHour, std::string startMinute,
                                                       std::string stopYear, std::string stopMonth,
                                                       std::string stopDay, std::string stopHour,
                                                       std::string stopMinute, std::string virtualNumber,
                                                       bool setAsDefault);
  std::unique_ptr<ConferenceRoom> UpdateConferenceRoom(std::string conferenceId, std::string description,
                                                       std::string roomType, std::string visibility,
                                                       std::string startYear, std::string startMonth,
                                                       std::string startDay, std::string startHour,
                                                       std::string startMinute, std::string stopYear,
                                                       std::string stopMonth, std::string stopDay,
                                                       std::string stopHour, std::string stopMinute,
                                                       std::string virtualNumber, bool setAsDefault);
  std::unique_ptr<ConferenceRoom> RemoveConferenceRoom(std::string roomId);
  std::unique_ptr<ConferenceParticipant> AddConferenceParticipant(std::string participant, std::string roomId,
                                                                  std::string rtpStream, std::string permissions,
                                                                  std::string email, std::string privilege,
                                                                  bool autoCall);
  std::unique_ptr<ConferenceParticipant> UpdateConferenceParticipant(std::string participant, std::string roomId,
                                                                     std::string rtpStream, std::string permissions,
                                                                     std::string email, std::string privilege,
                                                                     bool autoCall);
  std::unique_ptr<ConferenceParticipant> RemoveConferenceParticipant(std::string participant, std::string roomId);

  // Finding and inviting friends, and the member search (KorvaneXMLFriends.h).
  std::unique_ptr<FindAFriendList> FindFriends(const std::string& network, const StringList& invites,
                                               const std::string& inviteMessage);
  std::unique_ptr<Response> TellAFriend(std::string sourceAddress, std::string subject, std::string body,
                                        std::string type, std::string veltoName, std::string fullName,
                                        const StringList& emails);
  std::unique_ptr<Response> ZTLNudge(const StringList& users);
  std::unique_ptr<ProfileList> DownloadWhitePages(const StringList& emails);
  std::unique_ptr<ProfileList> DownloadWhitePages(std::string text, bool exact);
  std::unique_ptr<ProfileList> DownloadWhitePages(std::string firstName, std::string lastName,
                                                  std::string nameOrNumber, bool onlineOnly, bool exact);

  std::string Error2Str(Error code) const;
  static std::string DefaultLanguage() { return "en"; }
  bool SetLanguage(const std::string& language);
  std::string Language() const;
  // The host (and ":port") of the built-in statistics URL; by default the
  // directory URL's own host.
  void SetDataHost(const std::string& host);

  // Copies of the fields, for the engine core and tests.
  std::string SessionSuffix() const;
  std::string DirectoryUrl() const;
  std::string OperationUrl(Api api) const;
  // Replaces the session suffix (a changed password brings a new token).
  void SetSessionSuffix(const std::string& suffix);

  // --- requests and replies (no member data used) ---

  std::string quote(const std::string& value) const;
  std::string DownloadURL(const std::string& url) const;
  // POSTs the text after the first "?" to the part before it; GET without "?".
  std::string DownloadURLPost(const std::string& url) const;

  // The document's root element; throws Exception 2003 on a text that is not
  // well-formed (an empty one included). Null for a null pointer.
  static std::unique_ptr<Tree> ParseGeneric(const char* data, size_t length);
  static std::unique_ptr<Tree> ParseGeneric(const std::string& text);
  static std::vector<Tree*> FindXMLChildren(const Tree* tree, const std::string& name);
  // Throws Exception 2004 "Missing tag <name>" when there is none.
  static Tree* FindXMLChild(const Tree* tree, const std::string& name);
  static std::string FindXMLChildValue(const Tree* tree, const std::string& name);
  // Each reader below takes the reply's text or its tree as ParseGeneric read it
  // (never null from a tree), and gives the same record for both: one reply read
  // by several readers is parsed once.
  // A plain status reply: data (and sub under it when given) carry err/error/msg.
  // Null for a null or empty text.
  static std::unique_ptr<Response> ParseResponse(const char* data, size_t length, const std::string& sub);
  static std::unique_ptr<Response> ParseResponse(const std::string& text, const std::string& sub);
  static std::unique_ptr<Response> ParseResponse(const Tree& root, const std::string& sub);
  static std::unique_ptr<Balance> ParseBalance(const std::string& text);
  static std::unique_ptr<Balance> ParseBalance(const Tree& root);
  static std::unique_ptr<UserStatistics> ParseUserStatistics(const std::string& text);
  static std::unique_ptr<UserStatistics> ParseUserStatistics(const Tree& root);
  // Null for a null or empty text.
  static std::unique_ptr<MetaImNetworkList> ParseMetaImNetworks(const char* data, size_t length);
  static std::unique_ptr<MetaImNetworkList> ParseMetaImNetworks(const std::string& text);
  static std::unique_ptr<MetaImNetworkList> ParseMetaImNetworks(const Tree& root);
  // Family readers; each gives null for a null pointer only.
  static std::unique_ptr<PhoneCallList> ParsePhoneCalls(const char* data, size_t length);
  static std::unique_ptr<PhoneCallList> ParsePhoneCalls(const std::string& text);
  static std::unique_ptr<PhoneCallList> ParsePhoneCalls(const Tree& root);
  static std::unique_ptr<CallList> ParseCallHistory(const char* data, size_t length);
  static std::unique_ptr<CallList> ParseCallHistory(const std::string& text);
  static std::unique_ptr<CallList> ParseCallHistory(const Tree& root);
  static std::unique_ptr<SmsMsgList> ParseSmsHistory(const char* data, size_t length);
  static std::unique_ptr<SmsMsgList> ParseSmsHistory(const std::string& text);
  static std::unique_ptr<SmsMsgList> ParseSmsHistory(const Tree& root);
  static std::unique_ptr<SendSmsData> ParseSendSms(const char* data, size_t length);
  static std::unique_ptr<SendSmsData> ParseSendSms(const std::string& text);
  static std::unique_ptr<SendSmsData> ParseSendSms(const Tree& root);
  static std::unique_ptr<Voicemail> ParseVoicemail(const char* data, size_t length);
  static std::unique_ptr<Voicemail> ParseVoicemail(const std::string& text);
  static std::unique_ptr<Voicemail> ParseVoicemail(const Tree& root);
  static std::unique_ptr<VoicemailFileList> ParseVoicemailFileList(const char* data, size_t length);
  static std::unique_ptr<VoicemailFileList> ParseVoicemailFileList(const std::string& text);
  static std::unique_ptr<VoicemailFileList> ParseVoicemailFileList(const Tree& root);
  static std::unique_ptr<CallForwarding> ParseCallForwarding(const char* data, size_t length);
  static std::unique_ptr<CallForwarding> ParseCallForwarding(const std::string& text);
  static std::unique_ptr<CallForwarding> ParseCallForwarding(const Tree& root);
  static std::unique_ptr<CallHunting> ParseCallHunting(const char* data, size_t length);
  static std::unique_ptr<CallHunting> ParseCallHunting(const std::string& text);
  static std::unique_ptr<CallHunting> ParseCallHunting(const Tree& root);
  static std::unique_ptr<BlockedCallerList> ParseBlockedCallerList(const char* data, size_t length);
  static std::unique_ptr<BlockedCallerList> ParseBlockedCallerList(const std::string& text);
  static std::unique_ptr<BlockedCallerList> ParseBlockedCallerList(const Tree& root);
  static std::unique_ptr<PresenceBlockedList> ParsePresenceBlocked(const char* data, size_t length);
  static std::unique_ptr<PresenceBlockedList> ParsePresenceBlocked(const std::string& text);
  static std::unique_ptr<PresenceBlockedList> ParsePresenceBlocked(const Tree& root);
  static std::unique_ptr<AlertList> ParseVeltoAlerts(const char* data, size_t length);
  static std::unique_ptr<AlertList> ParseVeltoAlerts(const std::string& text);
  static std::unique_ptr<AlertList> ParseVeltoAlerts(const Tree& root);
  static std::unique_ptr<ActivityList> ParseActivity(const char* data, size_t length);
  static std::unique_ptr<ActivityList> ParseActivity(const std::string& text);
  static std::unique_ptr<ActivityList> ParseActivity(const Tree& root);
  static std::unique_ptr<CallInList> ParseCallIn(const char* data, size_t length);
  static std::unique_ptr<CallInList> ParseCallIn(const std::string& text);
  static std::unique_ptr<CallInList> ParseCallIn(const Tree& root);
  static std::unique_ptr<CallOutRateList> ParseCallOutRateList(const char* data, size_t length);
  static std::unique_ptr<CallOutRateList> ParseCallOutRateList(const std::string& text);
  static std::unique_ptr<CallOutRateList> ParseCallOutRateList(const Tree& root);
  static std::unique_ptr<CallOutRate> ParseCallOutRate(const char* data, size_t length);
  static std::unique_ptr<CallOutRate> ParseCallOutRate(const std::string& text);
  static std::unique_ptr<CallOutRate> ParseCallOutRate(const Tree& root);
  static std::unique_ptr<VeltoNameList> ParseVeltoNameList(const char* data, size_t length);
  static std::unique_ptr<VeltoNameList> ParseVeltoNameList(const std::string& text);
  static std::unique_ptr<VeltoNameList> ParseVeltoNameList(const Tree& root);
  // Throws Exception when the text is no XML or has no data (the frame reports it).
  static std::unique_ptr<OfflineAvailability> ParseOfflineAvailability(const char* data, size_t length);
  static std::unique_ptr<OfflineAvailability> ParseOfflineAvailability(const std::string& text);
  static std::unique_ptr<OfflineAvailability> ParseOfflineAvailability(const Tree& root);
  static std::unique_ptr<MetaImAccountsList> ParseMetaImAccounts(const char* data, size_t length);
  static std::unique_ptr<MetaImAccountsList> ParseMetaImAccounts(const std::string& text);
  static std::unique_ptr<MetaImAccountsList> ParseMetaImAccounts(const Tree& root);
  static std::unique_ptr<ConferenceRoomList> ParseConferenceRoomList(const char* data, size_t length);
  static std::unique_ptr<ConferenceRoomList> ParseConferenceRoomList(const std::string& text);
  static std::unique_ptr<ConferenceRoomList> ParseConferenceRoomList(const Tree& root);
  static std::unique_ptr<ConferenceParticipantList> ParseConferenceParticipantList(const char* data, size_t length);
  static std::unique_ptr<ConferenceParticipantList> ParseConferenceParticipantList(const std::string& text);
  static std::unique_ptr<ConferenceParticipantList> ParseConferenceParticipantList(const Tree& root);
  static std::unique_ptr<ConferenceRoom> ParseConferenceRoom(const char* data, size_t length);
  static std::unique_ptr<ConferenceRoom> ParseConferenceRoom(const std::string& text);
  static std::unique_ptr<ConferenceRoom> ParseConferenceRoom(const Tree& root);
  static std::unique_ptr<ConferenceParticipant> ParseConferenceParticipant(const char* data, size_t length);
  static std::unique_ptr<ConferenceParticipant> ParseConferenceParticipant(const std::string& text);
  static std::unique_ptr<ConferenceParticipant> ParseConferenceParticipant(const Tree& root);
  static std::unique_ptr<CanJoin> ParseCanJoin(const char* data, size_t length);
  static std::unique_ptr<CanJoin> ParseCanJoin(const std::string& text);
  static std::unique_ptr<CanJoin> ParseCanJoin(const Tree& root);
  static std::unique_ptr<FindAFriendList> ParseFindFriends(const char* data, size_t length);
  static std::unique_ptr<FindAFriendList> ParseFindFriends(const std::string& text);
  static std::unique_ptr<FindAFriendList> ParseFindFriends(const Tree& root);
  static std::unique_ptr<ProfileList> ParseWhitePages(const char* data, size_t length);
  static std::unique_ptr<ProfileList> ParseWhitePages(const std::string& text);
  static std::unique_ptr<ProfileList> ParseWhitePages(const Tree& root);

  static std::string xmltag(const std::string& tag, const std::string& content);
  static std::string xmltagq(const std::string& tag, const std::string& value);

  void print_err() const;

  // Runs one operation in the common frame: 2002 check, fields read under the
  // shared lock, URL built (buildParams(operationUrl, language) gives the text
  // after the session suffix, and may throw Exception), fetched, parsed; client exceptions become an empty
  // record of type R with the exception's status, anything else a null record.
  // beforeSuffix: parameters that go between the operation URL and the suffix.
  template <typename R, typename BuildParams, typename Parse>
  std::unique_ptr<R> runOperation(Api api, bool post, BuildParams&& buildParams, Parse&& parse,
                                  const std::string& beforeSuffix = std::string()) const;

 private:
  explicit KorvaneXML(bool placeholder);
  void InitErr2StrMap();
  std::string builtInStatisticsUrl(const std::string& directoryUrl) const;
  std::unique_ptr<CallList> downloadCallHistory(Api api, const std::string& md5only);
  std::unique_ptr<BlockedCallerList> callBlocking(const std::string& params);
  std::unique_ptr<Response> presenceBlockStatus(Api api, const std::string& params);
  struct RoomSchedule {
    std::string startYear, startMonth, startDay, startHour, startMinute;
    std::string stopYear, stopMonth, stopDay, stopHour, stopMinute;
  };
  std::string roomParams(const std::string& description, const std::string& roomType, const std::string& visibility,
                         const RoomSchedule& when, bool setAsDefault) const;
  std::unique_ptr<ConferenceParticipant> participantChange(Api api, const std::string& participant,
                                                           const std::string& roomId, const std::string& rtpStream,
                                                           const std::string& permissions, const std::string& email,
                                                           const std::string& privilege, bool autoCall);

  const bool mPlaceholder = false;
  mutable base::RWMutex mXMLLock;
  std::string mLanguage;                        // guarded by mXMLLock
  std::map<Error, std::string> mErrorTexts;     // written by the constructor only
  std::string mSessionSuffix;                   // guarded by mXMLLock
  std::string mDirectoryUrl;                    // guarded by mXMLLock
  std::string mDataHost;                        // guarded by mXMLLock
  std::array<std::string, kApiCount> mUrls;     // guarded by mXMLLock
  std::string mCaptchaSkipToken;                // guarded by mXMLLock
};

// Text <-> value conversions of the web service's documents.
uint32_t str2uint(const std::string& text);
float str2float(const std::string& text);
std::string uint2str(uint32_t n);
std::string bool2str(bool flag);

}  // namespace korvane

// The reply types, and the operation frame that needs them complete.
#include "engine/service/KorvaneXMLResponse.h"
