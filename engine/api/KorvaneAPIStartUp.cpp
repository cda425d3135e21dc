// Start of one slot's SIP user agent: the login's values, the stack and its
// dialog layer, the threads and the first REGISTER.
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/api/KorvaneAPI.h"

// Builds one account's SIP side in a fixed order: settings from the login, a network probe, the
// stack with its dialog layer and transport, the user agent, and last the threads that drive them.
// startSipUserAgent runs the whole path and calls learnRealms and createSipUserAgent on the way.
// What it builds is held by the slot's KorvaneAPIDataEncap record, whose account values are
// guarded by mValuesLock. Slot 0 is the primary account and must be running before another slot
// can start. From startSipUserAgent and createSipUserAgent, true means failure.
#define VELTO_SUBSYSTEM "TEST"
#include "base/Lock.h"
#include "base/Log.h"
#include "base/Random.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/api/KorvaneAPIOperation.h"
#include "engine/api/RegistrationHandlers.h"
#include "engine/api/StartUpNetwork.h"
#include "engine/api/UserAgentThreads.h"
#include "engine/calls/SipExtensions.h"
#include "engine/calls/SipUserAgent.h"
#include "engine/media/MediaEngine.h"
#include "engine/net/Rendezvous.h"
#include "engine/net/TransportUtils.h"
#include "engine/service/KorvaneSslOpsAPI.h"
#include "engine/service/KorvaneXML.h"
#include "engine/xmpp/JabberUtils.h"
#include "engine/xmpp/SipUtils.h"
#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DialogUsageManager.h"
#include "sip/dum/KeepAliveManager.h"
#include "sip/dum/Profile.h"
#include "sip/stack/DnsCache.h"
#include "sip/stack/DnsResolver.h"
#include "sip/stack/NameAddr.h"
#include "sip/stack/SipMessage.h"
#include "sip/stack/SipStack.h"
#include "sip/stack/StackThread.h"
#include "sip/stack/Transport.h"
#include "sip/stack/ZurTransport.h"

namespace korvane {

namespace {

using StringMap = std::map<std::string, std::string>;

// A port of -1 means that none was given or that it could not be read, so a caller can tell this
// from a real port and put in its own default.
struct HostPort {
  std::string host;
  int port = -1;
};

// Splits at the last colon: "proxy:5070" gives host "proxy" and port 5070, while plain "proxy"
// becomes the host as it is, with port -1.
HostPort splitHostPort(const std::string& text) {
  HostPort result;
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) {
    result.host = text;
    return result;
  }
  result.host = text.substr(0, colon);
  try {
    // std::stoi throws on text that does not begin with a number, so "proxy:" and "proxy:abc" keep
    // their host and end with port -1 instead of failing the start.
    result.port = std::stoi(text.substr(colon + 1));
  } catch (...) {
    result.port = -1;
  }
  return result;
}

}  // namespace

// Reads both realms from slot 0 and fills just the empty ones from the login map, so a value
// stored on the slot wins over the login's. The SIP and the XMPP start both call it for slot 0
// after storing their values, because it works from what they stored.
void CKorvaneAPI::learnRealms() {
  std::string sipRealm, xmppRealm;
  {
    base::ReadLock lock(mDataEncap[0]->mValuesLock);
    sipRealm = mDataEncap[0]->mRealm;
    xmppRealm = mDataEncap[0]->mXmppRealm;
  }
  const StringMap login = KorvaneSslOpsAPI::getLoginMap();
  auto fromLogin = [&](std::string& realm, const char* key) {
    if (!realm.empty()) return;
    if (auto it = login.find(key); it != login.end()) realm = it->second;
  };
  fromLogin(sipRealm, "memory:string:Realm");
  fromLogin(xmppRealm, "memory:string:XMPPRealm");
  // Half a pair would turn chat addresses into SIP ones with no realm.
  if (sipRealm.empty() || xmppRealm.empty()) return;
  DebugLog(<< "realms: sip " << sipRealm << " chat " << xmppRealm);
  SipUtils::init(sipRealm, xmppRealm);
  JabberUtils::init(sipRealm, xmppRealm);
}

// The slot's call handler, installed on its dialog layer before the dialog
// thread runs; one user agent per account realm.
bool CKorvaneAPI::createSipUserAgent(KorvaneAPIDataEncap& record, unsigned slotNumber,
                                     const std::string& bandwidthTesters, char* err) {
  // Returns true if a user agent already runs for this realm under either the account name or the
  // user id string; one match is enough to refuse.
  SipUserAgent::Params params;
  {
    base::ReadLock lock(record.mValuesLock);
    params.accountName = record.mUserName;
    params.userIdString = record.mUserIdString;
    params.realm = record.mRealm;
    params.password = record.mPassword;
    params.relayServers = record.mZavServers;
  }
  if (SipUserAgent::isAlreadyRunning(params.accountName, params.realm) ||
      SipUserAgent::isAlreadyRunning(params.userIdString, params.realm)) {
    writeErr(err, "a user-agent for that account domain is already running! " + params.accountName + "@" +
                      params.realm);
    return true;
  }
  {
    // The chat id is built from slot 0 for secondary slots too, because createAndStartXmppUa gives
    // no other slot a chat agent.
    base::ReadLock lock(mDataEncap[0]->mValuesLock);
    params.ownJabberId = jabberIdValue(mDataEncap[0]->mUserIdString, mDataEncap[0]->mXmppRealm);
  }
  params.uaId = slotNumber;
  params.api = this;
  // Several of these are raw pointers into objects that the record or the engine object owns, so
  // those objects have to outlive the user agent.
  params.dum = record.mDum.get();
  params.avEvents = record.mAvEvents;
  params.mediaEngine = mMediaEngine.get();
  params.listeners = mEventListeners.get();
  params.outOfDialogHandler = record.mOutOfDialogHandler.get();
  params.masterProfile = record.mMasterProfile;
  params.calls = mCallManager.get();
  DebugLog(<< "create sip user agent");
  // Copied out first: the next line moves params away, and initConnectionType still needs these
  // three values.
  const std::string account = params.accountName, realm = params.realm, password = params.password;
  record.mSipUserAgent = std::make_unique<SipUserAgent>(std::move(params));
  // Text from initConnectionType goes to scratch, so it cannot appear in the caller's err when
  // this method returns false.
  char scratch[kErrSize] = "";
  record.mSipUserAgent->initConnectionType(account, realm, password, bandwidthTesters, scratch);
  DebugLog(<< "set invite session handle for uid: " << slotNumber);
  record.mDum->setInviteSessionHandler(record.mSipUserAgent.get());
  record.mDum->setDialogSetHandler(record.mSipUserAgent.get());
  return false;
}

// Returns false once the REGISTER has been handed to the dialog layer; whether the server accepts
// it is not known at that point. The operation lock is held for the whole start. Ports passed as 0
// and a null or empty bindAddress are replaced by defaults. The user, userIdString, password and
// realm arguments matter for secondary slots, as slot 0 takes its account from the login.
bool CKorvaneAPI::startSipUserAgent(KorvaneNetworkEventsListener* listener, uint16_t sipPort, uint16_t audioPort,
                                    uint16_t audioRtcpPort, uint16_t videoPort, uint16_t /*unused*/, char* err,
                                    const char* bindAddress, unsigned slotNumber, const char* user,
                                    const char* userIdString, const char* password, const char* realm) {
  clearErr(err);
  KORV_OPERATION_LOCK();
  DebugLog(<< "startSipUserAgent(): [starting] UA " << slotNumber);
  // Checked before slotNumber is used as an index into mDataEncap.
  if (checkSlot(slotNumber, err)) return true;
  KorvaneAPIDataEncap& record = *mDataEncap[slotNumber];
  if (slotNumber != 0 && !isSipUserAgentStarted(0)) {
    writeErr(err, "Primary UA not running!");
    return true;
  }
  // The refusals up to here return directly. Going through failAndShutDown would shut down the
  // user agent that is already running in this slot.
  if (isSipUserAgentStarted(slotNumber)) {
    writeErr(err, "UA Already running!");
    return true;
  }
  if (isSipUserAgentShuttingDown(slotNumber)) {
    writeErr(err, "UA shutting down. Wait for ASYNC cleanup before startSipUserAgent() again!");
    return true;
  }
  // The thread left from the slot's earlier shutdown is disposed of before new objects go into the
  // record.
  disposeSipShutdownThread(slotNumber);

  // Past this point a failure hands what was built to the shutdown.
  auto failAndShutDown = [&]() {
    ErrLog(<< "startSipUserAgent(): " << (err ? err : ""));
    // The shutdown writes into scratch so that err keeps the reason the start failed.
    char scratch[kErrSize] = "";
    shutdownSipUserAgentEx(scratch, slotNumber);
    DebugLog(<< "startSipUserAgent(): [exiting] err: 1 err_msg: " << (err ? err : ""));
    return true;
  };

  if (libIntergrityCheck(err)) return failAndShutDown();
  if (!isAPSLoginResponseOK(slotNumber, err)) return failAndShutDown();

  std::string digestPassword;
  {
    base::WriteLock lock(record.mValuesLock);
    // Slot 0 takes the credentials of the login. A secondary slot takes user and password only as
    // a pair; if either is null or empty, the stored pair stays.
    if (slotNumber == 0) {
      record.mUserName = KorvaneSslOpsAPI::loggedInUsername();
      record.mPassword = KorvaneSslOpsAPI::loggedInPassword();
    } else if (user && *user && password && *password) {
      DebugLog(<< "logging in as: " << user);
      record.mUserName = user;
      record.mPassword = password;
    }
    digestPassword = slotNumber == 0 ? record.mPassword : (password ? password : "");
  }

  const StringMap login = KorvaneSslOpsAPI::getLoginMap();
  // Unlike the methods here, this returns true on success. It fails on a missing key only: a key
  // with an empty value passes, which is why userId gets a check of its own further down.
  auto value = [&](const char* key, const char* missing, std::string& out) {
    auto it = login.find(key);
    if (it == login.end()) {
      writeErr(err, missing);
      return false;
    }
    out = it->second;
    return true;
  };
  std::string proxy, resolvedProxy, loginRealm, borderTester, zav, zavBw, zur, stun, userId, zurMode = "1";
  if (!value("memory:string:ProxyVariant", "could not locate a proxy in login response", proxy) ||
      !value("memory:string:ProxyVariantResolved", "could not locate a proxy_resolved in login response",
             resolvedProxy)) {
    return failAndShutDown();
  }
  // With "proxy:5060" and a resolved text of the same form, the name comes from the first and the
  // address from the second; the cache entry ties them together, so the proxy can be found through
  // the login's own table.
  const HostPort proxyParts = splitHostPort(proxy);
  const HostPort resolvedParts = splitHostPort(resolvedProxy);
  sip::DnsCache::cacheEntry(proxyParts.host, resolvedParts.host.c_str(), resolvedParts.port, sip::TransportType::UDP);
  // A secondary slot gets its realm from the realm argument instead, so the login's realm is asked
  // for on slot 0 alone.
  if (slotNumber == 0 && !value("memory:string:Realm", "could not locate a realm in login response", loginRealm)) {
    return failAndShutDown();
  }
  // The chain stops at the first missing key, so err names that one even if several are absent.
  if (!value("memory:string:BadSipBorderControllerTester",
             "could not locate a BadSipBorderControllerTester in login response", borderTester) ||
      !value("memory:string:ZavVariant", "could not locate a zav in login response", zav) ||
      !value("memory:string:ZavBwTesterVariant", "could not locate a zav bw tester variant in login response",
             zavBw) ||
      // A failure always says why (the relay list's used to leave the text empty).
      !value("memory:string:ZurVariant", "could not locate a zur in login response", zur) ||
      !value("memory:string:StunVariant", "could not locate a stunServerAddress in login response", stun)) {
    return failAndShutDown();
  }
  if (slotNumber == 0) {
    if (!value("memory:string:UsernameString", "could not locate a username_string in login response", userId)) {
      return failAndShutDown();
    }
    if (userId.empty()) {
      writeErr(err, "This version of velto requires a userid string in addition to an account number to work (IM)");
      return failAndShutDown();
    }
    if (!value("memory:string:ZurMode", "could not locate ZurMode in login response", zurMode)) {
      return failAndShutDown();
    }
  }
  // The rest of the start works on this copy: the login and the account
  // operations may write the slot's values meanwhile (under its lock).
  struct {
    std::string userName, userIdString, password, realm, webServiceUrl, webServiceToken;
  } values;
  {
    // Storing and copying happen under one lock, so values is a consistent set. On a secondary
    // slot a null realm or userIdString leaves the stored one in place.
    base::WriteLock lock(record.mValuesLock);
    record.mProxy = proxy;
    record.mZavServers = zav;
    if (slotNumber == 0) {
      record.mRealm = loginRealm;
      record.mUserIdString = userId;
    } else {
      if (realm) record.mRealm = realm;
      if (userIdString) record.mUserIdString = userIdString;
    }
    values = {record.mUserName, record.mUserIdString, record.mPassword,
              record.mRealm,    record.mWebServiceDirectoryUrl, record.mWebServiceToken};
  }
  // Called after the lock above is released, because learnRealms takes slot 0's lock itself.
  if (slotNumber == 0) learnRealms();

  // An address given by the caller is used as it is. Otherwise the primary interface is looked up
  // with the resolved proxy as destination, and a failed lookup ends the start.
  std::string bindTo = bindAddress && *bindAddress ? bindAddress : "";
  if (bindTo.empty()) {
    // Discovery and the border test need the address the servers are reached from.
    char primary[512] = "";
    char lookupErr[512] = "";
    if (TransportUtils::getPlatformPrimaryInterface(primary, sizeof primary, lookupErr, sizeof lookupErr,
                                                    resolvedParts.host.c_str(), resolvedParts.port)) {
      DebugLog(<< "failed to determine ip address to bind to!");
      writeErr(err, lookupErr);
      return failAndShutDown();
    }
    bindTo = primary;
    DebugLog(<< "starting useragent on " << bindTo);
  }
  // Slots above 0 share the second set of defaults. For the SIP port a clash is resolved by the
  // retry loop further down.
  if (sipPort == 0) sipPort = slotNumber == 0 ? 64064 : 64065;
  if (audioPort == 0) audioPort = slotNumber == 0 ? 5004 : 5006;
  if (audioRtcpPort == 0) audioRtcpPort = slotNumber == 0 ? 5005 : 5007;
  if (videoPort == 0) videoPort = slotNumber == 0 ? 8004 : 8006;
  DebugLog(<< "[called] with username: " << values.userName << " / " << values.userIdString
           << " uid: " << slotNumber);
  // Compared in both directions, because either port may be the higher one. Audio 5004 with video
  // 5005 differs by 1 and is refused; 5004 with 5006 differs by 2 and passes.
  if ((audioPort > videoPort ? audioPort - videoPort : videoPort - audioPort) < 2) {
    writeErr(err, "Audio and Video Ports cannot be sequential (need room for RTCP ports)!");
    return failAndShutDown();
  }
  if (slotNumber == 0 && record.mXml) {
    DebugLog(<< "initialize KorvaneXML object");
    if (record.mXml->Initialize(values.webServiceUrl, values.webServiceToken, err, "2.100")) {
      return failAndShutDown();
    }
  }
  char property[1024] = "";
  if (slotNumber == 0) {
    // The service's setting; without it the start does not go on.
    if (getPropertyValue("fetch::jabber::security::useSSL", property, 128, err)) return failAndShutDown();
    DebugLog(<< (std::strcmp(property, "1") == 0 ? "using SSL for jabber ..." : "not using SSL for jabber ..."));
  } else {
    DebugLog(<< "secondary UA jabber support disabled");
  }
  // Secondary slots use mode "1" whatever the login says, as ZurMode is read for slot 0 only.
  const ZurMode zurModeValue = decodeZurMode(slotNumber == 0 ? zurMode : "1");
  // The probe gets the final addresses and ports, so it has to come after the defaults are filled
  // in. Its result decides two later steps: whether the transport goes over the relay, and whether
  // the contact address is overridden.
  StartUpProbeInput probeIn;
  probeIn.slot = slotNumber;
  probeIn.listeners = mEventListeners.get();
  probeIn.networkListener = listener;
  probeIn.engine = mMediaEngine.get();
  probeIn.stunServer = stun;
  probeIn.bindAddress = bindTo;
  probeIn.sipPort = sipPort;
  probeIn.audioPort = audioPort;
  probeIn.audioRtcpPort = audioRtcpPort;
  probeIn.account = values.userName;
  probeIn.realm = values.realm;
  probeIn.password = values.password;
  probeIn.relayServers = zav;
  probeIn.borderTester = borderTester;
  StartUpProbeResult probe;
  if (probeStartUpNetwork(probeIn, probe, err)) return failAndShutDown();
  const bool overRelay = useZurRelay(zurModeValue, probe.relayNeeded);
  DebugLog(<< "get TLS certificate");
  if (getPropertyValue("sip::security::tls_certificate", property, sizeof property, err)) {
    ErrLog(<< "error while getPropertyValue(tls_certificate): " << err);
    return failAndShutDown();
  }
  // The application name opens the user agent string built below, so an empty one is refused
  // before the stack is made.
  if (record.mApplicationName.empty()) {
    writeErr(err, "invalid unique application id");
    return failAndShutDown();
  }
  if (getPropertyValue("audio::security::encryption", property, 32, err)) return failAndShutDown();
  // One buffer serves all the property reads, so the answer is turned into a flag before the next
  // call overwrites it. Only the exact text "1" switches the feature on.
  bool voiceEncryption = std::strcmp(property, "1") == 0;
  if (voiceEncryption && mMediaEngine && !mMediaEngine->hasSrtpKeyingText()) {
    // Peers encrypt towards the marker: without a key we neither claim it nor encrypt.
    WarningLog(<< "no SRTP key provisioned (" << MediaEngine::kSrtpKeyingTextProperty
               << "): calls run in plain RTP");
    voiceEncryption = false;
  }
  if (getPropertyValue("sip::security::encryption", property, 32, err)) return failAndShutDown();
  const bool tls = std::strcmp(property, "1") == 0;

  // The stack's process-wide hooks: the login's address table behind every
  // lookup, and the relay link as a transport kind.
  sip::DnsResolver::setDefaultFallback(&sip::DnsCache::fallback());
  sip::ZurTransport::registerWithStack();

  sip::SecurityOptions security;
  // The CA file is optional: a failed read passes no err and leaves caFile at its default.
  if (tls && getPropertyValue("sip::security::tls_ca_file", property, sizeof property, nullptr) == false) {
    security.caFile = property;
  }
  // Made in order of dependence: the dialog layer refers to the stack, and both the out-of-dialog
  // and the registration handler take a pointer to the dialog layer.
  record.mSipStack = std::make_unique<sip::SipStack>(security);
  record.mDum = std::make_unique<sip::DialogUsageManager>(*record.mSipStack);
  record.mOutOfDialogHandler = std::make_unique<MyOutOfDialogHandler>(record.mDum.get());
  record.mRegistrationHandler =
      std::make_unique<MyRegistrationHandler>(mEventListeners.get(), this, record.mDum.get(), slotNumber);
  record.mShutdownHandler = std::make_unique<MyShutdownHandler>();
  record.mMasterProfile = std::make_shared<sip::MasterProfile>();
  sip::MasterProfile& profile = *record.mMasterProfile;
  profile.setKeepAliveTime(25);
  profile.addSupportedMethod(sip::MethodTypes::REFER);
  profile.validateContentEnabled() = false;
  profile.validateAcceptEnabled() = false;
  profile.setDefaultRegistrationRetryTime(1800);
  // The suffix tells peers whether this side encrypts voice, so it must follow the flag as
  // corrected above. Application "app" at version "2.0" without encryption gives "app/2.0
  // (Velto)".
  const std::string userAgent =
      record.mApplicationName + "/" + version() + (voiceEncryption ? " (Velto-s2n1)" : " (Velto)");
  profile.setUserAgent(userAgent);
  DebugLog(<< "user agent string :  " << userAgent);

  const sip::TransportType type = tls ? sip::TransportType::TLS : sip::TransportType::UDP;
  // Holds the port in use from here on; the retry loop may change it, and the rendezvous set-up
  // reads it afterwards.
  int port = sipPort;
  // The relay transport takes the place of the direct one: with overRelay set, the loop below does
  // not run at all.
  if (overRelay) {
    if (addZurRelayTransport(slotNumber, *record.mDum, zur, sipPort, bindTo, err)) return failAndShutDown();
    if (slotNumber == 0 && mMediaEngine) {
      DebugLog(<< "Setting noise suppression ON ...");
      if (mMediaEngine->setNoiseSuppression(true, 0, err)) return failAndShutDown();
    }
  }
  // Up to six tries: the asked port at attempt 0, then five random ones. If attempt 5 throws too,
  // the start fails and err names the last port tried.
  for (int attempt = 0; !overRelay; ++attempt) {
    try {
      record.mDum->addTransport(type, port, sip::IpVersion::V4, bindTo);
      break;
    } catch (const std::exception& e) {
      if (attempt == 5) {
        writeErr(err, "sip port " + std::to_string(port) +
                          " already in use. goto settings > advanced settings to change the port and try again.");
        return failAndShutDown();
      }
      // The remainder runs from 0 to 64509, so the port lies between 1024 and 65533, above the
      // well-known ports and within 16 bits.
      port = 1024 + static_cast<int>(base::Random::getRandom32() % 64510);
      InfoLog(<< "trying alternate sip port " << port);
    }
  }

  // The handlers are passed as raw pointers and stay owned by the record; the keep-alive manager
  // is handed over to the dialog layer.
  record.mDum->setMasterProfile(record.mMasterProfile);
  record.mDum->addOutOfDialogHandler(sip::MethodTypes::INFO, record.mOutOfDialogHandler.get());
  record.mDum->setClientRegistrationHandler(record.mRegistrationHandler.get());
  record.mDum->addOutOfDialogHandler(sip::MethodTypes::OPTIONS, record.mOutOfDialogHandler.get());
  record.mDum->setKeepAliveManager(std::make_unique<sip::KeepAliveManager>(*record.mDum));

  {
    base::WriteLock lock(record.mValuesLock);
    record.mAorText = "sip:" + values.userName + "@" + values.realm;
  }
  // Copied under slot 0's lock, because the primary's values may be written while this secondary
  // slot starts.
  std::string primaryUser, primaryRealm, primaryProxy;
  if (slotNumber != 0) {
    base::ReadLock lock(mDataEncap[0]->mValuesLock);
    primaryUser = mDataEncap[0]->mUserName;
    primaryRealm = mDataEncap[0]->mRealm;
    primaryProxy = mDataEncap[0]->mProxy;
  }
  // Stays empty on slot 0. For a secondary account 200 under primary 100, the address of record is
  // 200 at its own realm with v_id=100, and the contact is 100 at the primary's proxy.
  std::optional<sip::Uri> registerContact;
  try {
    record.mAor = std::make_unique<sip::NameAddr>("sip:" + values.userName + "@" + values.realm);
    if (slotNumber != 0) {
      // A secondary account names the primary one it belongs to, and
      // registers the primary account at the primary's proxy as its contact.
      record.mAor->uri().param("v_id") = primaryUser;
      record.mAor->uri().param("v_dom") = primaryRealm;
      registerContact = sip::Uri("sip:" + primaryUser + "@" + primaryProxy);
    }
  } catch (const std::exception& e) {
    ErrLog(<< e.what());
    writeErr(err, "server name contains invalid chars( \\ : )");
    return failAndShutDown();
  }
  profile.setDigestCredential(values.realm, values.userName, digestPassword);
  // A proxy without a port gets 5060: "proxy" becomes "sip:proxy:5060", and "proxy:5070" with TLS
  // becomes "sip:proxy:5070;transport=tls".
  const std::string outbound = "sip:" + proxyParts.host + ":" +
                               std::to_string(proxyParts.port < 0 ? 5060 : proxyParts.port) +
                               (tls ? ";transport=tls" : "");
  DebugLog(<< "outbound proxy: " << outbound);
  profile.setOutboundProxy(sip::Uri(outbound));
  profile.setDefaultFrom(*record.mAor);
  // An empty result leaves the contact to the stack; otherwise the host and port derived from the
  // probe's mapping replace it.
  if (const auto contact = contactOverride(*probe.mapping)) {
    DebugLog(<< "contact override host and port to " << *contact);
    profile.setOverrideHostAndPort(sip::Uri(*contact));
  } else {
    DebugLog(<< "DO NOT override contact host and port ...");
  }
  if (registerContact) {
    DebugLog(<< "override register contact: " << *registerContact);
    profile.setOverrideRegisterHostAndPort(*registerContact);
    profile.setOverrideRegisterUser(registerContact->user());
  }
  // Needs the address of record and the registration handler, both set by now.
  if (overRelay) {
    hookZurReRegistration(slotNumber, *record.mDum, *record.mAor, record.mRegistrationHandler.get(),
                          mCallManager.get());
  }
  // Answers the server's authentication challenges with the digest credential stored in the
  // profile, so it has to be in place before the REGISTER goes out.
  record.mDum->setClientAuthManager(std::make_unique<sip::ClientAuthManager>());
  profile.setDefaultRegistrationTime(1800);

  // Comes after the dialog layer, handlers and profile exist, because createSipUserAgent hands
  // their pointers on, and after the relay list was stored in the record, where it reads it.
  if (createSipUserAgent(record, slotNumber, zavBw, err)) return failAndShutDown();
  if (slotNumber == 0 && record.mRendezvous) {
    DebugLog(<< "starting rendezvous subsystem");
    // The port the transport holds: an alternate one when the asked one was taken.
    if (record.mRendezvous->setParams(values.userName, values.userIdString, proxy, bindTo,
                                      static_cast<uint16_t>(port), version(), err)) {
      return failAndShutDown();
    }
    record.mRendezvous->run();
  } else if (slotNumber != 0) {
    DebugLog(<< "rendezvous support under primary ua");
  }

  mEventListeners->fireEventReceived("Registering ...", static_cast<KORV_HELPSTRING_INTENSITY>(0), slotNumber,
                                     nullptr);
  DebugLog(<< "start UAC thread runner ...");
  // Started after the transport, profile and handlers are set, so that no message is processed by
  // a half-built dialog layer.
  record.mStackThread = std::make_unique<sip::StackThread>(*record.mSipStack);
  record.mStackThread->run();
  record.mUacThreadRunner = std::make_unique<UACThreadRunner>(this, slotNumber, *record.mDum);
  record.mUacThreadRunner->run();

  std::unique_ptr<sip::SipMessage> registerRequest = record.mDum->makeRegistration(*record.mAor);
  DebugLog(<< "send register request ...");
  // Fired before the send, so listeners hear of the attempt ahead of any answer to it.
  mEventListeners->fireEventReceived(KORVCET_SIP_CLIENT_REGISTERING, slotNumber);
  record.mDum->send(std::move(registerRequest));

  // Set last, as this flag is what lets secondary slots start. The video refresh after it writes
  // to scratch and cannot fail the start.
  setSipUserAgentStarted(true, slotNumber);
  char scratch[kErrSize] = "";
  refreshVideoSupport(scratch, slotNumber);
  DebugLog(<< "startSipUserAgent(): [exiting] err: 0");
  return false;
}

}  // namespace korvane
