/*
 * Starts and stops the local servers that two facade peers need and hands out the options,
 * properties and environment that lead a peer to them. start() goes in order of dependency: chat
 * server, kamailio, the STUN, SIPp and relay servers, and last the service simulator, whose login
 * values carry the addresses of the others. The first failure ends it with a reason, and what
 * already runs stays up until stop() or the destructor. Ports, keys and kamailio's arguments are
 * kept as members, so a single server can be restarted and the peers' settings match what was
 * started.
 */
#include "testbed/facadepeer/FacadeTestbed.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Random.h"
#include "testbed/prosody/ProsodyServer.h"
#include "testbed/service/ServiceSimulator.h"
#include "testbed/stunserver/StunServer.h"
#include "testbed/zavrelay/ZavRelay.h"
#include "testbed/zurrelay/ZurRelay.h"
#include "testbed/facadepeer/PortRun.h"

namespace testbed {

std::string sourceDir() {
  const char* dir = std::getenv("VELTO_SOURCE_DIR");
  // A variable that is set but empty counts as unset, so the result falls back to the directory
  // fixed at build time.
  return dir && *dir ? dir : VELTO_DEFAULT_SOURCE_DIR;
}

namespace {

// A file that cannot be opened gives an empty string and no error, so the failure messages and
// logs() can use this before a program has written its log.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace

// Bob's password is copied from mAlice, which works because members are initialised in the order
// of their declaration and mAlice is declared before mBob. The two must stay equal, since kamailio
// is given a single TEST_PASSWORD. The keys are drawn anew for each object.
FacadeTestbed::FacadeTestbed(std::string folder)
    : mFolder(std::move(folder)),
      mAlice{"alice", base::Random::getRandomHex(8)},
      mBob{"bob", mAlice.password},
      mRelayKey(base::Random::getRandomHex(12)),
      mMediaKey(base::Random::getRandomHex(20)) {}

// Also cleans up after a start() that failed halfway, as stop() copes with servers that were not
// created.
FacadeTestbed::~FacadeTestbed() { stop(); }

bool FacadeTestbed::kamailioInstalled() { return !findProgram("kamailio").empty(); }

bool FacadeTestbed::prosodyInstalled() { return ProsodyServer::installed(); }

bool FacadeTestbed::sippInstalled() { return !findProgram("sipp").empty(); }

bool FacadeTestbed::start(std::string& error) {
  // The chat server first: its port goes into the login values.
  ProsodyOptions options;
  options.realm = realm();
  options.rosterInMemory = mProsodyRosterInMemory;
  mProsody = std::make_unique<ProsodyServer>(options);
  // The || chain stops at the first failure, so accounts are added only to a server that has
  // started, and mProsody->error() belongs to the step that failed.
  if (!mProsody->start() || !mProsody->addUser(mAlice.user, mAlice.password) ||
      !mProsody->addUser(mBob.user, mBob.password)) {
    error = "prosody: " + mProsody->error();
    return false;
  }

  // Chosen before kamailio starts because its arguments name all four. Nothing in start() listens
  // on the voicemail and gateway ports; they are only numbers that kamailio routes to.
  mSipPort = freePort();
  mVoicemailPort = freePort();
  mEchoPort = freePort();
  mGatewayPort = freePort();
  const std::string listen = "127.0.0.1:" + std::to_string(mSipPort);
  // Held in a member so that startKamailio() can launch the same command again after an outage.
  // -DD and -E keep the program in the foreground and its log on stderr. Each -A defines a name
  // for the configuration; the escaped quotes are part of the value, so the file sees a quoted
  // string.
  mKamailioArgs = {
      "kamailio", "-f", sourceDir() + "/testbed/kamailio/kamailio-proxy.cfg", "-DD", "-E", "-Y", mFolder, "-w",
      mFolder, "-m", "16", "-M", "4", "-l", "udp:" + listen, "-l", "tcp:" + listen, "-A",
      "TEST_PASSWORD=\"" + mAlice.password + "\"", "-A", "TEST_REALM=\"" + sipRealm() + "\"", "-A",
      "VOICEMAIL=\"127.0.0.1:" + std::to_string(mVoicemailPort) + "\"", "-A",
      "ECHO=\"127.0.0.1:" + std::to_string(mEchoPort) + "\"", "-A",
      "GATEWAY=\"127.0.0.1:" + std::to_string(mGatewayPort) + "\""};
  // Passed only for a positive value: 60 adds MAX_EXPIRES=60, while 0 leaves the name undefined
  // and the configuration with its own limit.
  if (mRegistrationSeconds > 0) {
    mKamailioArgs.insert(mKamailioArgs.end(), {"-A", "MAX_EXPIRES=" + std::to_string(mRegistrationSeconds)});
  }
  if (!startKamailio(error)) return false;

  // What an engine's start-up probes: NAT discovery, the border-controller
  // test (answered as a clean path, for every start), the media relay that is
  // also the bandwidth tester, and the relay link to the registrar.
  mStun = std::make_unique<StunServer>();
  if (!mStun->start(0x7f000001, 0x7f000002, &error)) {
    error = "STUN server: " + error;
    return false;
  }
  const int borderPort = freePort();
  const std::vector<std::string> sipp = {"sipp", "-sf", sourceDir() + "/testbed/sipp/uas_border_echo.xml", "-i",
                                         "127.0.0.1", "-p", std::to_string(borderPort), "-nostdin", "-t", "u1"};
  // A started process is not enough: an engine may probe at once, so the port has to be in use
  // first. The program's own explanation is only in its log, hence the log's text in the error.
  if (!mBorderTester.start(sipp, mFolder + "/sipp-border.log", false) ||
      !mBorderTester.waitForPort(borderPort, false, 10000)) {
    error = "SIPp did not start: " + readFile(mFolder + "/sipp-border.log");
    return false;
  }
  // The echo test's peer: every call to "echo" answered, its RTP sent back.
  const std::vector<std::string> echo = {"sipp", "-sf", sourceDir() + "/testbed/sipp/calls_uas_echo.xml", "-i",
                                         "127.0.0.1", "-p", std::to_string(mEchoPort), "-mi", "127.0.0.1", "-mp",
                                         std::to_string(freePortRun(4)), "-rtp_echo", "-nostdin", "-t", "u1"};
  // With -rtp_echo, SIPp sends back what arrives on the -mp port and on that port + 2, for sound
  // and video. With 40000 that is 40000 and 40002, so a run of free ports is asked for and not
  // just one.
  if (!mEchoService.start(echo, mFolder + "/sipp-echo.log", false) || !mEchoService.waitForPort(mEchoPort, false, 10000)) {
    error = "SIPp (echo test) did not start: " + readFile(mFolder + "/sipp-echo.log");
    return false;
  }
  // The relay gets the same key that the login hands to the engines as network::zav::link_key
  // further down. The two must stay the same member.
  mMediaRelay = std::make_unique<ZavRelay>(mRelayKey);
  if (!mMediaRelay->start(error)) {
    error = "media relay: " + error;
    return false;
  }
  // Needs mSipPort, which is already set and in use by kamailio at this point.
  mSipRelay = std::make_unique<ZurRelay>(mSipPort);

  const std::string xmpp = "127.0.0.1:" + std::to_string(mProsody->port());
  const std::string relay = mMediaRelay->serverList();
  // One entry to a line: "account" with user and password, or "login" with a key and its value. It
  // can only be put together here, because the ports in it are known once the servers above are
  // up. The media relay's address appears twice, as relay and as bandwidth tester. mServiceData is
  // appended as it stands, so its lines must bring their own line ends.
  std::string config = "account " + mAlice.user + " " + mAlice.password + "\n" + "account " + mBob.user + " " +
                       mBob.password + "\n" + "login memory:string:Realm " + sipRealm() + "\n" +
                       "login memory:string:ProxyVariant " + listen + "\n" +
                       "login memory:string:ProxyVariantResolved " + listen + "\n" +
                       "login memory:string:BadSipBorderControllerTester 127.0.0.1:" + std::to_string(borderPort) +
                       "\n" + "login memory:string:ZavVariant " + relay + "\n" +
                       "login memory:string:ZavBwTesterVariant " + relay + "\n" +
                       "login memory:string:ZurVariant 127.0.0.1:" + std::to_string(mSipRelay->port()) + "\n" +
                       "login memory:string:StunVariant " + mStun->serverText() + "\n" +
                       "login memory:string:ZurMode 1\n"
                       "login memory:string:XMPPVariant " + xmpp + "\n" +
                       "login memory:string:XMPPRealm " + realm() + "\n" +
                       // The chat server's file-transfer proxy, found by its chat id.
                       "login memory:string:ZavFileTransferVariant " + mProsody->proxyDomain() + ":" +
                       std::to_string(mProsody->proxyPort()) + "\n" +
                       // The keys all the service's engines share.
                       "login media::srtp::key " + mMediaKey + "\n" +
                       "login network::zav::link_key " + mRelayKey + "\n" + mServiceData;
  SimulatorConfig parsed;
  // parse() writes its own reason into `error`, which is passed on without a prefix.
  if (!SimulatorConfig::parse(config, parsed, error)) return false;
  mSim = std::make_unique<ServiceSimulator>(parsed);
  if (!mSim->start(error)) {
    error = "service simulator: " + error;
    return false;
  }
  return true;
}

// Keeps the object, so startProsody() can start the same one again. Does nothing before the first
// start().
void FacadeTestbed::stopProsody() {
  if (mProsody) mProsody->stop();
}

bool FacadeTestbed::startProsody(std::string& error) {
  if (!mProsody) {
    error = "prosody was never started";
    return false;
  }
  // Unlike start(), this adds no accounts; it relies on those from the first start.
  if (!mProsody->start()) {
    error = "prosody: " + mProsody->error();
    return false;
  }
  return true;
}

void FacadeTestbed::stopKamailio() { mKamailio.stop(); }

// Used by start() and again after an outage. Empty arguments mean that start() has not got as far
// as building them, so there is no command to run.
bool FacadeTestbed::startKamailio(std::string& error) {
  if (mKamailioArgs.empty()) {
    error = "kamailio was never started";
    return false;
  }
  // A second call while kamailio runs is a success and does not launch another one on the same
  // port.
  if (mKamailio.running()) return true;
  if (!mKamailio.start(mKamailioArgs, mFolder + "/kamailio.log", false) ||
      !mKamailio.waitForPort(mSipPort, false, 10000)) {
    error = "kamailio did not start: " + readFile(mFolder + "/kamailio.log");
    return false;
  }
  return true;
}

// The null checks allow for a start() that ended early and for a call before any start. The
// destructor calls this again after an explicit stop. Apart from the SIP relay, the objects are
// kept, so logs() and the counters can still be asked afterwards.
void FacadeTestbed::stop() {
  mKamailio.stop();
  mBorderTester.stop();
  mEchoService.stop();
  if (mSim) mSim->stop();
  if (mProsody) mProsody->stop();
  mSipRelay.reset();
  if (mMediaRelay) mMediaRelay->stop();
  if (mStun) mStun->stop();
}

std::vector<std::string> FacadeTestbed::peerOptions() const {
  std::vector<std::string> options = {"--reachability", "127.0.0.1", "--microphone", "null:", "--speaker", "null:"};
  // The simulator's host and CA file exist only once it has been created. Before that the list
  // holds just the fixed options, so ask after start().
  if (mSim) options.insert(options.end(), {"--provisioning", mSim->provisioningHost(), "--ca", mSim->caFile()});
  return options;
}

std::vector<std::pair<std::string, std::string>> FacadeTestbed::peerProperties() const {
  std::vector<std::pair<std::string, std::string>> properties;
  if (mProsody) properties.emplace_back("xmpp::security::tls_ca_file", mProsody->caFile());
  // The STUN server answers on loopback, so a late answer is only the machine's
  // load; within the engine's half second a loaded machine moved the media port
  // off the configured one or sent the call's sound over the relay.
  properties.emplace_back("network::stun::mapping_wait_ms", "5000");
  return properties;
}

// A new password or key in this class belongs in this list too, or it would show up in
// transcripts.
std::vector<std::string> FacadeTestbed::secrets() const { return {mAlice.password, mBob.password, mRelayKey, mMediaKey}; }

std::vector<std::string> FacadeTestbed::peerEnvironment(const std::string& peerName) const {
  const std::string home = mFolder + "/" + peerName;
  std::vector<std::string> settings;
  for (const char* sub : {"state", "config", "data", "cache"}) {
    // Folders that already exist are no error, so a peer can be started again under the same name
    // and find its earlier state.
    std::filesystem::create_directories(home + "/" + sub);
  }
  // The engine's debug log at its most detailed level, for reading afterwards.
  std::filesystem::create_directories(home + "/config/velto5");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before any peer reads it. Each call writes it anew and replaces preferences saved there
  // earlier. The folder lies below the XDG_CONFIG_HOME set next; the two paths have to agree.
  std::ofstream(home + "/config/velto5/preferences.ini") << "[General]\ndebugLevel=7\n";
  settings.push_back("XDG_STATE_HOME=" + home + "/state");
  settings.push_back("XDG_CONFIG_HOME=" + home + "/config");
  settings.push_back("XDG_DATA_HOME=" + home + "/data");
  settings.push_back("XDG_CACHE_HOME=" + home + "/cache");
  return settings;
}

// A program that has not run leaves its heading with nothing below it. Prosody is asked for its
// log directly, and only if it was created.
std::string FacadeTestbed::logs() const {
  std::string all = "--- kamailio\n" + readFile(mFolder + "/kamailio.log");
  all += "--- SIPp (border test)\n" + readFile(mFolder + "/sipp-border.log");
  all += "--- SIPp (echo test)\n" + readFile(mFolder + "/sipp-echo.log");
  if (mProsody) all += "--- prosody\n" + mProsody->log();
  return all;
}

// 0 can mean that no server was created or that nobody asked it, so a test should look at this
// only after start().
int FacadeTestbed::stunRequests() const { return mStun ? mStun->requestsSeen() : 0; }

int FacadeTestbed::mediaRelayPort() const { return mMediaRelay ? mMediaRelay->port() : 0; }

long FacadeTestbed::relayControlConnections() const { return mMediaRelay ? mMediaRelay->connectionsAccepted() : 0; }

}  // namespace testbed
