/*
 * Loads the web service's operation directory into a URL table indexed by Api, keeps the session
 * data each request needs, and runs three operations on top of it. Initialize stores the directory
 * URL and suffix and then calls DownloadApis, which fetches the document, walks it in the order of
 * directory() and publishes the URLs. Until that has run, the operations have no URL to use. The
 * shared fields are copied or assigned in short sections under mXMLLock, which is released before
 * fetching. The operations hand runOperation two callbacks, one for the parameters and one for
 * parsing the reply.
 */
#include "engine/service/KorvaneXML.h"

#include <cstring>

#define VELTO_SUBSYSTEM "SERVICE"
#include "base/Log.h"
#include "engine/service/KorvaneXMLAccount.h"

namespace korvane {
namespace {

// Limits for one statistics pair, in bytes before escaping. A pair outside them is left out whole,
// not shortened.
constexpr size_t kMaxStatisticKeyBytes = 32;
constexpr size_t kMaxStatisticValueBytes = 64;

// Truncates to fit and ends with a NUL: a 300-byte text in a 256-byte buffer keeps 255 bytes. The
// zero-size check must come first, since errSize - 1 would wrap around.
void copyError(char* err, size_t errSize, const std::string& text) {
  if (!err || errSize == 0) return;
  size_t n = std::min(text.size(), errSize - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

// "https://host[:port]/..." -> "host[:port]"; empty when the URL has no authority.
std::string hostOf(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return {};
  start += 3;
  size_t end = url.find_first_of("/?;#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  size_t at = authority.rfind('@');
  return at == std::string::npos ? authority : authority.substr(at + 1);
}

}  // namespace

// Row i belongs to the Api value i, so both lists must change together and in the same order. Rows
// of one group must stay adjacent, because DownloadApis looks a group up once per run of equal
// names. A row too few would leave null names at the end for strcmp to read.
const std::array<KorvaneXML::DirectoryEntry, KorvaneXML::kApiCount>& KorvaneXML::directory() {
  static const std::array<DirectoryEntry, kApiCount> entries = {{
      {"phonebook", "getPhonebook"}, {"phonebook", "addContact"}, {"phonebook", "updateContact"},
      {"phonebook", "removeContact"}, {"phonebook", "getPresenceBlocked"}, {"phonebook", "addPresenceBlocked"},
      {"phonebook", "removePresenceBlocked"}, {"phonebook", "renameGroup"},
      {"velto_alerts", "getAll"}, {"velto_alerts", "markAsRead"}, {"velto_alerts", "deleteMsg"},
      {"cdrs", "getPhoneCallList"}, {"cdrs", "markPhoneCall"}, {"cdrs", "receivedCallsHistory"},
      {"cdrs", "dialedCallsHistory"}, {"cdrs", "tollCallsHistory"}, {"cdrs", "missedCallsHistory"},
      {"cdrs", "allCallsHistory"},
      {"sms", "getSmsHistory"}, {"sms", "markSms"},
      {"whitepages", "search"},
      {"profile", "getProfile"}, {"profile", "updateProfile"}, {"profile", "setProfileVisible"},
      {"profile", "setCustomAvatar"}, {"profile", "getAllAvatars"},
      {"balance", "getBalance"}, {"balance", "getActivity"}, {"balance", "getRate"},
      {"statistics", "isActiveUser"}, {"statistics", "uploadCallStatistic"},
      {"settings", "getVoicemail"}, {"settings", "getVoicemailFileList"}, {"settings", "getCallHunting"},
      {"settings", "getCallBlocking"}, {"settings", "getCallForwarding"}, {"settings", "setVeltoName"},
      {"settings", "changePassword"},
      {"callin", "getCallIn"},
      {"weblinks", "buyCallIn"}, {"weblinks", "tellAFriend"}, {"weblinks", "buyCallOut"},
      {"weblinks", "callList"}, {"weblinks", "editProfile"}, {"weblinks", "learnAboutZtl"},
      {"im", "getImList"}, {"im", "imToSip"}, {"im", "updateIm"},
      {"tellafriend", "tellAFriend"}, {"tellafriend", "ztlNudge"}, {"tellafriend", "sendSms"},
      {"findafriend", "findAFriend"},
      {"metaIM", "activeNetworks"}, {"metaIM", "listRegistered"}, {"metaIM", "registerNetwork"},
      {"metaIM", "unregisterNetwork"},
      {"conference", "createConferenceRoom"}, {"conference", "updateConferenceRoom"},
      {"conference", "removeConferenceRoom"}, {"conference", "addConferenceParticipant"},
      {"conference", "removeConferenceParticipant"}, {"conference", "updateConferenceParticipant"},
      {"conference", "getConferenceParticipantSchedule"}, {"conference", "getConferenceParticipants"},
      {"conference", "searchConferenceRooms"}, {"conference", "canJoin"},
      {"user_info", "offlineAvailability"},
  }};
  return entries;
}

KorvaneXML::KorvaneXML() : KorvaneXML(false) {}

KorvaneXML::KorvaneXML(bool placeholder) : mPlaceholder(placeholder), mLanguage(DefaultLanguage()) {
  InitErr2StrMap();
}

KorvaneXML::~KorvaneXML() = default;

// The object is static and shared, so callers must not delete it.
KorvaneXML* KorvaneXML::Unconstructed() {
  static KorvaneXML placeholder(true);
  return &placeholder;
}

void KorvaneXML::InitErr2StrMap() {
  mErrorTexts = {
      {kSuccess, "Operation completed successfully"},
      {kServerError, "Server returned error"},
      {kInvalidAvatarImage, "The attempted custom avatar image is in invalid file or supported format"},
      {kAvatarNotStandardized, "The server could not standardize the custom avatar image"},
      {kDownloadFailed, "Could not download XML from server"},
      {kNotConstructed, "XML object has not yet been constructed"},
      {kInvalidXml, "The server did not return valid a valid XML document"},
      {kMissingData, "The XML document is missing expected data"},
      {kOutOfMemory, "Could not allocate enough memory"},
      {kXmppUnavailable, "The XMPP client is not available"},
      {kInvalidArgument, "The request carries a value the service does not know"},
  };
}

// Codes 1 to 2000 share one text, so 500 gives "Server returned error". A code above that range
// without an entry, such as 2007, gives "Unknown Reason". The at() calls rely on InitErr2StrMap
// having added their entries.
std::string KorvaneXML::Error2Str(Error code) const {
  if (code == kNotConstructed) return mErrorTexts.at(kNotConstructed);
  if (code >= 1 && code <= 2000) return mErrorTexts.at(kServerError);
  auto it = mErrorTexts.find(code);
  return it == mErrorTexts.end() ? "Unknown Reason" : it->second;
}

void KorvaneXML::CheckInitialization() const {
  if (mPlaceholder) throw Exception(kNotConstructed, "XML object has not yet been constructed");
}

bool KorvaneXML::SetLanguage(const std::string& language) {
  base::WriteLock lock(mXMLLock);
  mLanguage = language.empty() ? DefaultLanguage() : language;
  return true;
}

std::string KorvaneXML::Language() const {
  base::ReadLock lock(mXMLLock);
  return mLanguage;
}

// Used only when DownloadApis has to build the statistics URL, so a change after that has no
// effect until the directory is read again. An empty host restores the default.
void KorvaneXML::SetDataHost(const std::string& host) {
  base::WriteLock lock(mXMLLock);
  mDataHost = host;
}

std::string KorvaneXML::SessionSuffix() const {
  base::ReadLock lock(mXMLLock);
  return mSessionSuffix;
}

// The directory is not read again: the suffix is kept apart from the operation URLs and joined to
// them per request.
void KorvaneXML::SetSessionSuffix(const std::string& suffix) {
  base::WriteLock lock(mXMLLock);
  mSessionSuffix = suffix;
}

std::string KorvaneXML::DirectoryUrl() const {
  base::ReadLock lock(mXMLLock);
  return mDirectoryUrl;
}

// Api::Count is not a valid argument, as it lies one past the end. The result is empty for an
// operation whose URL has not been read.
std::string KorvaneXML::OperationUrl(Api api) const {
  base::ReadLock lock(mXMLLock);
  return mUrls[static_cast<size_t>(api)];
}

// Takes the client lock itself, so it must be called without it.
std::string KorvaneXML::builtInStatisticsUrl(const std::string& directoryUrl) const {
  std::string host;
  {
    base::ReadLock lock(mXMLLock);
    host = mDataHost;
  }
  if (host.empty()) host = hostOf(directoryUrl);
  return "https://" + host +
         "/xmlfeed/app?class=Subscriber;proc=uploadCallStatistic;skip_redirect=1;xmlfeed_version=2;raw=1";
}

// The exclusive lock ends with the inner block because DownloadApis takes the same lock. The new
// URL and suffix stay in place even when reading the directory fails.
bool KorvaneXML::Initialize(const std::string& directoryUrl, const std::string& sessionSuffix, char* err,
                            const std::string& version, size_t errSize) {
  {
    base::WriteLock lock(mXMLLock);
    mDirectoryUrl = directoryUrl + ";xmlfeed_version=" + version;
    mSessionSuffix = sessionSuffix;
  }
  return DownloadApis(err, errSize);
}

bool KorvaneXML::DownloadApis(char* err, size_t errSize) {
  std::string directoryUrl;
  std::string suffix;
  {
    base::ReadLock lock(mXMLLock);
    directoryUrl = mDirectoryUrl;
    suffix = mSessionSuffix;
  }
  // Fetched and read without the lock; the URLs read are assigned under it,
  // also those read before a failure.
  std::string document = DownloadURL(directoryUrl + suffix);
  std::array<std::string, kApiCount> urls;
  // Counts the finished entries and so marks how much of urls may be published. If the "sms" group
  // is missing, the lookup throws with read at 18: the 18 phonebook, alert and cdrs URLs are
  // replaced and the later ones keep their previous values.
  size_t read = 0;
  bool failed = false;
  std::string error;
  try {
    std::unique_ptr<Tree> root = ParseGeneric(document);
    Tree* feeds = FindXMLChild(FindXMLChild(root.get(), "data"), "xmlfeeds");
    const auto& entries = directory();
    // The outer loop finds each group's element once; the inner loop advances read through that
    // group's operations.
    while (read < kApiCount) {
      const char* group = entries[read].group;
      Tree* groupElement = FindXMLChild(feeds, group);
      for (; read < kApiCount && std::strcmp(entries[read].group, group) == 0; ++read) {
        urls[read] = FindXMLChildValue(groupElement, entries[read].operation);
      }
      // Covers a statistics group whose upload URL is empty. A missing group has already thrown
      // above and gets no built-in URL.
      if (std::strcmp(group, "statistics") == 0) {
        auto& upload = urls[static_cast<size_t>(Api::StatisticsUploadCallStatistic)];
        if (upload.empty()) upload = builtInStatisticsUrl(directoryUrl);
      }
    }
  } catch (const Exception& e) {
    // Only client exceptions become a failure result; others, such as std::bad_alloc, pass to the
    // caller before anything is published.
    failed = true;
    error = e.text();
  }
  {
    base::WriteLock lock(mXMLLock);
    for (size_t i = 0; i < read; ++i) mUrls[i] = urls[i];
  }
  // On success err is left untouched, so callers must go by the return value.
  if (failed) {
    ErrLog(<< "reading the operation directory failed: " << error);
    copyError(err, errSize, error);
  }
  return failed;
}

// Pairs become text such as ";codec=opus;loss=2". An unfit pair does not stop the upload, and with
// no usable pair the request is still sent without parameters.
std::unique_ptr<KorvaneXML::Response> KorvaneXML::UploadCallStatistics(const std::map<std::string, std::string>& stats) {
  DebugLog(<< "KorvaneXML::UploadCallStatistics(): " << "[called]");
  return runOperation<Response>(
      Api::StatisticsUploadCallStatistic, false,
      [&](const std::string&, const std::string&) {
        std::string params;
        for (const auto& [key, value] : stats) {
          if (key.empty() || key.size() > kMaxStatisticKeyBytes) continue;
          if (value.empty() || value.size() > kMaxStatisticValueBytes) continue;
          params += ";" + key + "=" + quote(value);
        }
        return params;
      },
      [](const std::string& reply) { return ParseResponse(reply, "uploadCallStatistic"); });
}

std::unique_ptr<KorvaneXML::Balance> KorvaneXML::DownloadBalance() {
  return runOperation<Balance>(
      Api::BalanceGetBalance, false, [](const std::string&, const std::string&) { return std::string(); },
      [](const std::string& reply) { return ParseBalance(reply); });
}

std::unique_ptr<KorvaneXML::UserStatistics> KorvaneXML::GetIsUserActive(std::string user, std::string domain) {
  auto result = runOperation<UserStatistics>(
      Api::StatisticsIsActiveUser, false,
      [&](const std::string&, const std::string&) { return ";toUsername=" + quote(user) + ";toDomain=" + quote(domain); },
      [](const std::string& reply) { return ParseUserStatistics(reply); });
  // Error records get the names too, so the caller can tell whom the answer concerns. Only a null
  // result is passed on as it is.
  if (result) {
    result->user = user;
    result->domain = domain;
  }
  return result;
}

void KorvaneXML::print_err() const { ErrLog(<< "  xml object OK! username: " << ""); }

}  // namespace korvane
