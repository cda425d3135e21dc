/*
 * Plays the service's provisioning and XML web-service endpoints over an HttpsServer, so a client
 * can run against it on loopback. Each request reaches handle() on a connection thread, is split
 * into parameters, logged, and then answered by the first that applies: a scripted reply, a fault
 * from mData, provisioning() or webService(). A login in provisioning() stores a token in
 * mXmlSessions, which webService() demands before it answers. mMutex guards the log, scripts,
 * captchas, sessions and the parts of mConfig that change while the server runs; it is not
 * recursive, so helpers that lock it are called with it released. URLs carry the live port and are
 * usable only after start().
 */
#include "testbed/service/ServiceSimulator.h"

#include <algorithm>
#include <cctype>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/Random.h"
#include "testbed/service/SimXml.h"

namespace testbed {
namespace {

// Returns 0 to 15, or -1 for a character that is no hex digit, which percentDecode() uses to
// recognise a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, "A". An incomplete or malformed escape such as "%4" or "%zz" is
// copied unchanged, and "+" is not turned into a space.
std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Escapes everything but letters and digits, so "a b=" becomes "a%20b%3D". A value written this
// way can't break the key=value lines that pairs() makes.
std::string percentEncodeAll(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up index `hex` correctly and are valid input for isalnum.
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Appends to `out`, so handle() can add the body's pairs after those of the query.
// "class=DLL;proc=start" gives two pairs, "a=b=c" gives "a" with "b=c", and a name without "="
// gets an empty value. Splitting comes before decoding, so an escaped "%3B" or "%26" stays inside
// its value.
void splitPairs(const std::string& text, std::vector<std::pair<std::string, std::string>>& out) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of(";&", pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string::npos) {
        out.emplace_back(percentDecode(item), std::string());
      } else {
        out.emplace_back(percentDecode(item.substr(0, eq)), percentDecode(item.substr(eq + 1)));
      }
    }
    pos = end + 1;
  }
}

// Writes keys and values as they are; a value that may hold a line break has to be encoded by the
// caller.
std::string pairs(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += k + "=" + v + "\n";
  return out;
}

HttpReply textReply(std::string body) {
  HttpReply r;
  r.body = std::move(body);
  return r;
}

// Puts `body` into the envelope unescaped: callers pass finished markup and escape the text inside
// it.
HttpReply xmlReply(std::string body) {
  HttpReply r;
  r.contentType = "text/xml; charset=utf-8";
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xml>\n<data>" + body + "</data>\n</xml>\n";
  return r;
}

}  // namespace

// The first match wins, and handle() adds query pairs first, so a query value hides one of the
// same name in a POST body. A missing key and an empty value both give an empty string; count()
// tells them apart.
std::string LoggedRequest::param(const std::string& key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return {};
}

size_t LoggedRequest::count(const std::string& key) const {
  size_t n = 0;
  for (const auto& p : params) n += p.first == key;
  return n;
}

const std::vector<std::pair<std::string, std::string>>& ServiceSimulator::directoryEntries() {
  // Entries of one group must stay next to each other, because directoryDocument() opens a new
  // element whenever the group changes. An entry here only advertises the operation; webService()
  // or mData has to answer it.
  static const std::vector<std::pair<std::string, std::string>> entries = {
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
  };
  return entries;
}

namespace {

// Adds key with value unless the config names it already (an empty value
// there leaves it out of the reply).
void provide(std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key,
             const std::string& value) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->first != key) continue;
    if (it->second.empty()) pairs.erase(it);
    return;
  }
  pairs.emplace_back(key, value);
}

}  // namespace

ServiceSimulator::ServiceSimulator(SimulatorConfig config)
    : mConfig(std::move(config)), mData(std::make_unique<SimulatorData>(mConfig.data)) {
  // What the service hands every client: the chat server's SSL setting, and
  // the keys all its users' engines share (SRTP keying text, relay link key).
  provide(mConfig.initPairs, "fetch::jabber::security::useSSL", "1");
  // Drawn once for each simulator, so all logins to it get the same values; loginValue() reads
  // them back.
  provide(mConfig.loginPairs, "media::srtp::key", base::Random::getRandomHex(20));
  provide(mConfig.loginPairs, "network::zav::link_key", base::Random::getRandomHex(12));
}

// Affects the "start" replies from now on. An empty value removes the key, whereas setLoginPair()
// would store the empty value and send it.
void ServiceSimulator::setInitPair(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto& pairs = mConfig.initPairs;
  for (auto it = pairs.begin(); it != pairs.end(); ++it) {
    if (it->first != key) continue;
    if (value.empty()) {
      pairs.erase(it);
    } else {
      it->second = value;
    }
    return;
  }
  if (!value.empty()) pairs.emplace_back(key, value);
}

std::string ServiceSimulator::loginValue(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [k, v] : mConfig.loginPairs) {
    if (k == key) return v;
  }
  return {};
}

// Stops first, since connection threads use the members that are about to go. The error_code form
// of remove_all reports a failure without throwing, and a CA file at a configured path is left in
// place.
ServiceSimulator::~ServiceSimulator() {
  stop();
  if (!mTempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(mTempDir, ec);
  }
}

// Makes a new CA and server certificate, writes the CA file, then listens. Certificate and
// file-system exceptions are turned into false with `error` set.
bool ServiceSimulator::start(std::string& error) {
  try {
    TestCertificateAuthority ca;
    mCaPem = ca.certificatePem();
    // The certificate covers the configured host and both loopback names without duplicates: host
    // "localhost" gives two names, any host other than these two gives three.
    std::vector<std::string> names{mConfig.host};
    for (const char* n : {"localhost", "127.0.0.1"}) {
      if (mConfig.host != n) names.emplace_back(n);
    }
    KeyAndCertificate identity = ca.issueServerCertificate(names);
    if (mConfig.caFile.empty()) {
      std::string base = std::filesystem::temp_directory_path().string() + "/velto-sim.XXXXXX";
      // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
      std::vector<char> tmpl(base.begin(), base.end());
      tmpl.push_back('\0');
      if (!::mkdtemp(tmpl.data())) {
        error = "cannot make a temporary folder";
        return false;
      }
      mTempDir = tmpl.data();
      mCaFile = mTempDir + "/ca.pem";
    } else {
      mCaFile = mConfig.caFile;
    }
    if (!TestCertificateAuthority::writeFile(mCaFile, mCaPem)) {
      error = "cannot write " + mCaFile;
      return false;
    }
    mServer = std::make_unique<HttpsServer>(identity, [this](const HttpRequest& r) { return handle(r); });
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return mServer->start(mConfig.port, error);
}

void ServiceSimulator::stop() {
  mData->release();  // stalled operations first, so the server can join their threads
  if (mServer) mServer->stop();
}

// Gives 0 before the first start(), and with it URLs that lead nowhere; after stop() the last port
// is still reported.
uint16_t ServiceSimulator::port() const { return mServer ? mServer->port() : 0; }

std::string ServiceSimulator::provisioningHost() const { return mConfig.host + ":" + std::to_string(port()); }

std::string ServiceSimulator::baseUrl() const { return "https://" + provisioningHost(); }

std::string ServiceSimulator::initUrl() const { return baseUrl() + "/dll/app?class=DLL;proc=start"; }

std::vector<LoggedRequest> ServiceSimulator::requests() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mRequests;
}

void ServiceSimulator::clearRequests() {
  std::lock_guard<std::mutex> lock(mMutex);
  mRequests.clear();
}

// Requests already in the log count too, so call clearRequests() first to wait for a new one.
// `match` runs with mMutex held and must not call simulator methods that lock it.
bool ServiceSimulator::waitForRequest(const std::function<bool(const LoggedRequest&)>& match,
                                      std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mMutex);
  return mRequestCv.wait_for(lock, timeout, [&] {
    for (const auto& r : mRequests) {
      if (match(r)) return true;
    }
    return false;
  });
}

// `operation` is "class/proc" as in the request, for example "balance/getBalance", or "captcha".
// The body goes out as plain text with status 200, ahead of faults and session checks, until
// clearReply().
void ServiceSimulator::setReply(const std::string& operation, const std::string& body) {
  std::lock_guard<std::mutex> lock(mMutex);
  mScripted[operation] = body;
}

void ServiceSimulator::clearReply(const std::string& operation) {
  std::lock_guard<std::mutex> lock(mMutex);
  mScripted.erase(operation);
}

// Does nothing before start(), which creates the server and so begins unstalled.
void ServiceSimulator::setStalled(bool stalled) {
  if (mServer) mServer->setStalled(stalled);
}

void ServiceSimulator::setFault(const std::string& operation, SimFault fault) { mData->setFault(operation, fault); }

void ServiceSimulator::clearFault(const std::string& operation) { mData->clearFault(operation); }

std::string ServiceSimulator::captchaText(const std::string& sessionId) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mCaptchas.find(sessionId);
  return it == mCaptchas.end() ? std::string() : it->second;
}

bool ServiceSimulator::hasAccount(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConfig.accounts.count(user) != 0;
}

std::string ServiceSimulator::password(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mConfig.accounts.find(user);
  return it == mConfig.accounts.end() ? std::string() : it->second;
}

// Adds the user or replaces the password. The name is kept as given, and login compares it
// exactly, while createAccount lower-cases the names it stores.
void ServiceSimulator::addAccount(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(mMutex);
  mConfig.accounts[user] = password;
}

void ServiceSimulator::setLoginPair(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& [k, v] : mConfig.loginPairs) {
    if (k == key) {
      v = value;
      return;
    }
  }
  mConfig.loginPairs.emplace_back(key, value);
}

// Ends in a parameter so that the login token, which begins with ";xmlsession=", can be appended
// directly and is split off again by splitPairs().
std::string ServiceSimulator::operationUrl(const std::string& group, const std::string& op) const {
  return baseUrl() + "/xmlfeed/app?class=" + group + ";proc=" + op;
}

HttpReply ServiceSimulator::handle(const HttpRequest& req) {
  LoggedRequest r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  splitPairs(req.query, r.params);
  if (req.method == "POST") splitPairs(req.body, r.params);
  if (req.path == "/captcha") {
    r.operation = "captcha";
  } else {
    // A missing parameter leaves its side empty: "proc=start" alone is logged as "/start".
    r.operation = r.param("class") + "/" + r.param("proc");
  }
  std::string scripted;
  bool isScripted = false;
  {
    // Logged before any reply is chosen, so scripted, faulty and unknown requests show up in
    // requests() as well. Both the log entry and the scripted body are copies, which lets the
    // reply be built without the lock.
    std::lock_guard<std::mutex> lock(mMutex);
    mRequests.push_back(r);
    if (auto it = mScripted.find(r.operation); it != mScripted.end()) {
      scripted = it->second;
      isScripted = true;
    }
  }
  mRequestCv.notify_all();
  if (isScripted) return textReply(scripted);
  // Called without mMutex, so an operation that mData holds up does not block the log or other
  // requests.
  if (auto fault = mData->faultReply(r.operation)) return *fault;
  if (req.path == "/dll/app" || req.path == "/captcha") return provisioning(r);
  if (req.path == "/xmlfeed/app") return webService(r);
  HttpReply notFound;
  notFound.status = 404;
  notFound.body = "not found\n";
  return notFound;
}

// Past the captcha image only "proc" picks the branch; the class is not checked here, though it is
// part of the key for scripts and faults. Refusals are ordinary 200 replies with Success=0 and a
// Failure text, except for an unknown captcha session, which is a 404.
HttpReply ServiceSimulator::provisioning(LoggedRequest& r) {
  const std::string proc = r.param("proc");
  const std::string base = baseUrl() + "/dll/app?class=DLL;proc=";
  if (r.operation == "captcha") {
    std::string text = captchaText(r.param("session"));
    if (text.empty()) {
      HttpReply nf;
      nf.status = 404;
      nf.body = "unknown session\n";
      return nf;
    }
    HttpReply img;
    img.contentType = "image/bmp";
    img.body = renderCaptchaImage(text);
    return img;
  }
  if (proc == "start") {
    // Each "start" opens a session of its own. The same id goes into the picture's URL and the
    // SessionId value, which ties the image to the later createAccount request.
    std::string session = base::Random::getRandomHex(8);
    std::string text = mConfig.captcha;
    // Stays within 10000 to 99999, so there are five digits and no leading zero: a random 123456
    // gives 10000 + 33456 = 43456.
    if (text.empty()) text = std::to_string(10000 + base::Random::getRandom32() % 90000);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCaptchas[session] = text;
    }
    std::vector<std::pair<std::string, std::string>> kv = {
        {"Success", "1"},
        {"registry:string:LoginURL", base + "login"},
        {"registry:string:CreateAccountURL", base + "createAccount"},
        {"registry:string:lbsURL", base + "lbs"},
        {"registry:string:SecurityJPGURL", baseUrl() + "/captcha?session=" + session},
        {"memory:string:SessionId", session},
        {"memory:string:KorvaneLibUpdateAdvisory", base + "advisory"},
    };
    {
      std::lock_guard<std::mutex> lock(mMutex);
      kv.insert(kv.end(), mConfig.initPairs.begin(), mConfig.initPairs.end());
    }
    // Of the provisioning replies, this one alone starts with a section line.
    return textReply("[General]\r\n" + pairs(kv));
  }
  if (proc == "login") {
    std::string user = r.param("Username");
    std::string password = r.param("Password");
    std::string token;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto it = mConfig.accounts.find(user);
      // An unknown name and a wrong password get the same answer. An empty name is refused even if
      // configured, because webService() reads an empty user as no session.
      if (it == mConfig.accounts.end() || it->second != password || user.empty()) {
        return textReply(pairs({{"Success", "0"}, {"Failure", "Invalid username or password."}}));
      }
      token = base::Random::getRandomHex(16);
      mXmlSessions[token] = user;
    }
    std::vector<std::pair<std::string, std::string>> kv = {
        {"Success", "1"},
        {"memory:string:Username", user},
        {"memory:password:Password", percentEncodeAll(password)},
        {"memory:string:UsernameString", user},
        {"memory:string:XMLLoginToken", ";xmlsession=" + token},
        {"registry:string:listApisURL", operationUrl("xmlfeeds", "list")},
    };
    std::lock_guard<std::mutex> lock(mMutex);
    kv.insert(kv.end(), mConfig.loginPairs.begin(), mConfig.loginPairs.end());
    return textReply(pairs(kv));
  }
  if (proc == "createAccount") {
    std::string session = r.param("SessionID");
    // The service keeps new names in lower case: the reply's name is the one
    // to log in with, not always the one typed.
    std::string user = r.param("UsernameString");
    std::transform(user.begin(), user.end(), user.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string password = r.param("Password");
    // Held to the end of the branch, so the captcha iterator stays valid and two requests can't
    // both create the same name.
    std::lock_guard<std::mutex> lock(mMutex);
    auto captcha = mCaptchas.find(session);
    std::string failure;
    // Checks run in the order code, licence, empty fields, taken name, and the first failure is
    // the one reported. A refusal leaves the captcha in place, so the client can try again with
    // the same picture.
    if (captcha == mCaptchas.end() || captcha->second != r.param("SecurityID")) {
      failure = "The security code does not match the image.";
    } else if (r.param("EULA") != "1") {
      failure = "Please accept the license agreement.";
    } else if (user.empty() || password.empty()) {
      failure = "A user name and a password are required.";
    } else if (mConfig.accounts.count(user)) {
      // With "anna" already stored, a request for "Anna" is lower-cased, refused here and offered
      // "anna1".
      return textReply(pairs({{"Success", "0"},
                              {"Failure", "That user name is taken."},
                              {"SuggestedUsernameString", user + "1"}}));
    }
    if (!failure.empty()) return textReply(pairs({{"Success", "0"}, {"Failure", failure}}));
    mCaptchas.erase(captcha);  // a captcha answers once
    mConfig.accounts[user] = password;
    return textReply(pairs({{"Success", "1"},
                            {"memory:string:Username", user},
                            {"memory:password:Password", percentEncodeAll(password)}}));
  }
  if (proc == "advisory") {
    std::string version = r.param("CallingAppVersion");
    // By default the caller's own version is reported as the available one. A configured entry for
    // that version replaces the whole record, both URLs included.
    SimulatorConfig::Advisory a;
    a.available = version;
    a.downloadUrl = baseUrl() + "/download";
    a.notesUrl = baseUrl() + "/notes";
    if (auto it = mConfig.advisories.find(version); it != mConfig.advisories.end()) a = it->second;
    return textReply(pairs({{"Success", "1"},
                            {"memory:string:DownloadURL", a.downloadUrl},
                            {"memory:string:VersionFeaturesURL", a.notesUrl},
                            {"memory:string:AvailableVersion", a.available},
                            {"memory:dword:UpdateAdvisoryCode", std::to_string(a.code)}}));
  }
  if (proc == "lbs") {
    // Looks up the address as the exact text sent; the pairs configured for it are returned
    // unchanged after Success.
    auto it = mConfig.locations.find(r.param("IpAddress1"));
    if (it == mConfig.locations.end()) {
      return textReply(pairs({{"Success", "0"}, {"Failure", "No location known for this address."}}));
    }
    std::vector<std::pair<std::string, std::string>> kv = {{"Success", "1"}};
    kv.insert(kv.end(), it->second.begin(), it->second.end());
    return textReply(pairs(kv));
  }
  return textReply(pairs({{"Success", "0"}, {"Failure", "Unknown request."}}));
}

// Walks the list once and keeps the open group in `group`: when "velto_alerts" follows
// "phonebook", the old element is closed before the new one opens. Omitted groups are skipped
// before that test, so they leave no empty element.
std::string ServiceSimulator::directoryDocument() const {
  std::string out = "<xmlfeeds>\n";
  std::string group;
  for (const auto& [g, op] : directoryEntries()) {
    if (mConfig.omittedGroups.count(g)) continue;
    if (g != group) {
      if (!group.empty()) out += "</" + group + ">\n";
      group = g;
      out += "<" + g + ">\n";
    }
    out += "  <" + op + ">" + simxml::escape(operationUrl(g, op)) + "</" + op + ">\n";
  }
  if (!group.empty()) out += "</" + group + ">\n";
  return out + "</xmlfeeds>";
}

// The token is checked before the operation is looked at, so even the directory needs a login.
// Operations with fixed or configured answers come first, then mData is asked, and what it doesn't
// know gets status 1.
HttpReply ServiceSimulator::webService(LoggedRequest& r) {
  std::string user;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mXmlSessions.find(r.param("xmlsession"));
    if (it != mXmlSessions.end()) user = it->second;
  }
  if (user.empty()) return xmlReply(simxml::status(3, "Your session has expired. Please log in again."));
  const std::string& op = r.operation;
  if (op == "xmlfeeds/list") return xmlReply(directoryDocument());
  if (op == "balance/getBalance") {
    std::string amount;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      auto it = mConfig.balances.find(user);
      if (it != mConfig.balances.end()) amount = it->second;
    }
    // A user without an entry and one with an empty amount are treated alike.
    if (amount.empty()) return xmlReply("<response>" + simxml::status(22, "No balance record") + "</response>");
    return xmlReply("<balance><balance>" + simxml::escape(amount) + "</balance><result_code>1</result_code><pin>" +
                    std::to_string(1000 + std::hash<std::string>{}(user) % 9000) + "</pin></balance><response>" +
                    simxml::status(0, "") + "</response>");
  }
  if (op == "statistics/isActiveUser") {
    // "Active" here means that the account exists, not that the user is logged in. hasAccount()
    // takes mMutex itself, so it must not be held here.
    bool active = hasAccount(r.param("toUsername"));
    return xmlReply("<statistics>" + simxml::status(0, "") + "<isActive>" + (active ? "1" : "0") + "</isActive></statistics>");
  }
  if (op == "statistics/uploadCallStatistic") {
    return xmlReply("<uploadCallStatistic>" + simxml::status(0, "Statistics stored") + "</uploadCallStatistic>");
  }
  if (op == "metaIM/activeNetworks") {
    return xmlReply(simxml::status(0, "") +
                    "<metaIM><supportedNetworks>"
                    "<network><account_type>icq</account_type><description>ICQ</description>"
                    "<realm>icq.velto.test</realm><sample_username>12345678</sample_username>"
                    "<list_order>2</list_order></network>"
                    "<network><account_type>msn</account_type><description>MSN</description>"
                    "<realm>msn.velto.test</realm><sample_username>someone@hotmail.com</sample_username>"
                    "<list_order>1</list_order></network>"
                    "</supportedNetworks></metaIM>");
  }
  if (op == "settings/changePassword") return changePassword(user, r);
  if (auto reply = mData->answer(user, r)) return *reply;
  return xmlReply(simxml::status(1, "Operation not simulated: " + op));
}

// The new password takes effect at once; the old login token ends and a new
// one answers from now on.
HttpReply ServiceSimulator::changePassword(const std::string& user, const LoggedRequest& r) {
  const std::string password = r.param("newPassword");
  if (password.empty()) return xmlReply(simxml::status(18, "A password is required"));
  std::string token = base::Random::getRandomHex(16);
  {
    // Password and token change under one lock, so no other request sees one without the other.
    // The client must use the token in this reply from the next request on.
    std::lock_guard<std::mutex> lock(mMutex);
    mConfig.accounts[user] = password;
    mXmlSessions.erase(r.param("xmlsession"));
    mXmlSessions[token] = user;
  }
  return xmlReply(simxml::status(0, "Password changed") + "<newXMLLoginToken>;xmlsession=" + token + "</newXMLLoginToken>");
}

// Draws the text as an uncompressed 24-bit BMP in memory: first the pixels, then the 54-byte
// header in front of them. Five characters take 5 * 4 - 1 + 4 = 23 cells, so the image is 92 by 36
// pixels with 276 bytes a row, 9936 bytes of pixels and 9990 bytes in all.
std::string renderCaptchaImage(const std::string& text) {
  // 3x5 glyphs, one row per 3 bits, top row first.
  auto glyph = [](char c) -> const char* {
    // Each string is read three characters at a time: "010110010010111" is the rows 010, 110, 010,
    // 010, 111, a "1" with its foot.
    static const char* digits[] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                   "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                   "111101111101111", "111101111001111"};
    if (c >= '0' && c <= '9') return digits[c - '0'];
    return "111101111101101";  // anything else draws as a box-like mark
  };
  const int scale = 4, glyphW = 3, glyphH = 5, gap = 1, margin = 2;
  // No gap follows the last glyph, hence the subtraction. Empty text gives 0 - 1 + 4 = 3 cells, a
  // small blank image.
  const int cols = static_cast<int>(text.size()) * (glyphW + gap) - gap + 2 * margin;
  const int width = std::max(cols, 1) * scale, height = (glyphH + 2 * margin) * scale;
  // BMP rows are padded to a multiple of 4 bytes. With scale 4 the width already ensures that, so
  // the rounding matters only if the scale changes.
  const int rowBytes = (width * 3 + 3) & ~3;
  std::vector<unsigned char> pixels(static_cast<size_t>(rowBytes * height), 0xff);
  for (size_t i = 0; i < text.size(); ++i) {
    const char* g = glyph(text[i]);
    for (int gy = 0; gy < glyphH; ++gy) {
      for (int gx = 0; gx < glyphW; ++gx) {
        if (g[gy * glyphW + gx] != '1') continue;
        // Cell to pixel: the first glyph starts at x = 2 * 4 = 8, the second at (2 + 4) * 4 = 24.
        int px0 = (margin + static_cast<int>(i) * (glyphW + gap) + gx) * scale;
        int py0 = (margin + gy) * scale;
        for (int y = py0; y < py0 + scale; ++y) {
          // BMP stores the lowest row first, so y = 8, the top of the glyphs, lands in stored row
          // 27 of 36.
          int row = height - 1 - y;  // bottom-up rows
          for (int x = px0; x < px0 + scale; ++x) {
            unsigned char* p = &pixels[static_cast<size_t>(row * rowBytes + x * 3)];
            // Bytes are in blue, green, red order, which makes the strokes dark blue on the white
            // fill.
            p[0] = 0x60;
            p[1] = 0x20;
            p[2] = 0x20;
          }
        }
      }
    }
  }
  std::string out;
  // Appends the low byte first, as BMP requires, whatever the machine's byte order: 54 in four
  // bytes is 36 00 00 00 in hex.
  auto le = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  const uint32_t dataSize = static_cast<uint32_t>(pixels.size());
  out += "BM";
  // From here the order and width of the calls are the file layout: with "BM" they add up to 14
  // bytes of file header and 40 of image header, which is why the pixels begin at offset 54.
  le(54 + dataSize, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(static_cast<uint32_t>(width), 4);
  // A positive height declares bottom-up rows and must agree with the row calculation above.
  le(static_cast<uint32_t>(height), 4);
  le(1, 2);
  le(24, 2);
  le(0, 4);
  le(dataSize, 4);
  le(2835, 4);
  le(2835, 4);
  le(0, 4);
  le(0, 4);
  out.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  return out;
}

}  // namespace testbed
