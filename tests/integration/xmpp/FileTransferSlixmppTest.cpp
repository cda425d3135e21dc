// File transfer with a foreign client: slixmpp's stream initiation and SOCKS5
// bytestreams (testbed/ftpeer) through prosody on 127.0.0.1, in both directions. in both directions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/xmpp/FileTransferManager.h"
#include "engine/xmpp/FileTransferSignalling.h"
#include "engine/core/EventListeners.h"
#include "engine/xmpp/JClient.h"
#include "engine/xmpp/XMPPUserAgent.h"
#include "testbed/prosody/ProsodyServer.h"
#include "tests/engine/filetransfer/FtEvents.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing_ft::FtEvents;
using testing_ft::sha256OfFile;
using testing_ft::TempDir;
using testing_ft::writePattern;

// Taken from the steady clock, so deadlines hold when the wall clock is changed. Only differences
// between two calls mean anything.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The python peer, its stdout read line by line; stopped by pid.
// A Python peer's start (interpreter, slixmpp's imports, TLS, roster) took
// over 20 s on a loaded machine; its READY line still decides.
constexpr int kPeerStart = 60000;

// The constructor starts the script, waitLine() follows its output and the destructor ends the
// process and collects it. If the pipe cannot be made, both members stay at -1: waitLine() then
// returns empty at once and the destructor does nothing.
class FtPeer {
 public:
  // Runs the interpreter once to see whether the SOCKS5 bytestreams plugin can be imported. The
  // output is thrown away; only the exit status counts.
  static bool installed() {
    return std::system("/usr/bin/python3 -c 'import slixmpp.plugins.xep_0065' >/dev/null 2>&1") == 0;
  }
  explicit FtPeer(std::vector<std::string> args) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the script, and out of other programs
    // started meanwhile. The copy that dup2() puts on descriptor 1 does not carry the flag, so it
    // stays open as the script's output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    // The interpreter needs its full path, because execv() does not search PATH.
    args.insert(args.begin(), {"/usr/bin/python3", VELTO_FTPEER_SCRIPT});
    mPid = fork();
    if (mPid == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv() fails. _exit() ends the child without running the exit handlers
      // or flushing the buffers it copied from the test process.
      _exit(127);
    }
    // The parent must give up its writing end, or read() would never see the end of the output
    // after the script has exited.
    close(out[1]);
    mOut = out[0];
  }
  ~FtPeer() {
    // The check matters after a failed fork: kill() with pid -1 would signal every process this
    // user may signal.
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      // The script gets 2 s to leave after SIGTERM, checked every 10 ms.
      const int64_t until = nowMs() + 2000;
      while (nowMs() < until && waitpid(mPid, &status, WNOHANG) != mPid)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Zero means the child is still running. If the loop has already collected it, waitpid()
      // returns -1 here and no signal goes to a pid that might belong to another process by now.
      if (waitpid(mPid, &status, WNOHANG) == 0) {
        kill(mPid, SIGKILL);
        waitpid(mPid, &status, 0);
      }
    }
    if (mOut >= 0) close(mOut);
  }
  // The next line beginning with `prefix`, or empty at the deadline.
  std::string waitLine(const std::string& prefix, int timeoutMs) {
    // The deadline is fixed once, so a script that keeps printing other lines cannot stretch the
    // wait.
    const int64_t until = nowMs() + timeoutMs;
    for (;;) {
      // Lines left from an earlier read are used up before more is read. Those that do not match
      // are dropped for good, so callers have to wait for lines in the order the script prints
      // them.
      auto nl = mBuffer.find('\n');
      while (nl != std::string::npos) {
        std::string line = mBuffer.substr(0, nl);
        mBuffer.erase(0, nl + 1);
        // A FAILED line ends the wait whatever prefix was asked for, so a broken peer shows at
        // once. Callers therefore still have to check what they got.
        if (line.rfind(prefix, 0) == 0 || line.rfind("FAILED", 0) == 0) return line;
        nl = mBuffer.find('\n');
      }
      const int64_t left = until - nowMs();
      if (left <= 0 || mOut < 0) return {};
      pollfd p{mOut, POLLIN, 0};
      // Zero is the timeout and a negative value an error; both give an empty line.
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return {};
      char buf[4096];
      ssize_t n = read(mOut, buf, sizeof buf);
      // At zero the script has closed its output, usually because it exited, and nothing more will
      // come.
      if (n <= 0) return {};
      // A read may end in the middle of a line. "RECEI" stays in the buffer until the next read
      // brings "VED" and the newline.
      mBuffer.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t mPid = -1;
  int mOut = -1;
  std::string mBuffer;
};

// One engine client, alice, stays connected for the whole test, while each test starts slixmpp
// peers as it needs them under the second account.
class FileTransferSlixmppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
    if (!FtPeer::installed()) GTEST_SKIP() << "slixmpp is not installed";
    // Both accounts exist before the server starts, although slix logs in only when a test
    // launches the script.
    server = std::make_unique<testbed::ProsodyServer>();
    ASSERT_TRUE(server->addUser("alice", "alice-secret")) << server->error();
    ASSERT_TRUE(server->addUser("slix", "slix-secret")) << server->error();
    ASSERT_TRUE(server->start()) << server->error();
    auto servers = JClient::resolveServers("127.0.0.1:" + std::to_string(server->port()));
    client = std::make_unique<JClient>("alice", "alice-secret", servers, "", "desk", server->realm(),
                                       &clientEvents.listeners, KORVPS_ONLINE, nullptr, nullptr, "VeltoTest", "1.0",
                                       "1.0", true, 0);
    StreamTlsSettings tls;
    tls.caFile = server->caFile();
    tls.handshakeTimeoutMs = 5000;
    client->setTlsSettings(tls);
    ASSERT_EQ(client->init(), 0);
    ASSERT_TRUE(client->connectAndWait(15000)) << server->log();
    client->startSupervisor();
    // No contact directory is given, so these tests run without a roster.
    ft = std::make_unique<FileTransferSignalling>(*client, manager, nullptr, "", 5000);
    char err[256] = {};
    // No proxy is named on our side. When slixmpp sends, the stream hosts come from slixmpp, as
    // the sending side is the one that lists them in SOCKS5 bytestreams.
    ASSERT_FALSE(ft->initFileTransfer("0", "", "", err)) << err;
    manager.setHostIP("127.0.0.1");
    ASSERT_FALSE(ft->startFileTransfer(err, "127.0.0.1")) << err;
  }
  // Runs after a skipped or failed SetUp too, hence the check for a null client. The signalling is
  // released before the client and the manager it was built on.
  void TearDown() override {
    if (client) client->stopSupervisor();
    ft.reset();
    manager.stopService();
  }

  // The arguments both modes share, in the order used throughout. "recv" is followed by a target
  // directory, "send" by the recipient's full id and the file.
  std::vector<std::string> peerArgs(const std::string& mode) {
    return {mode, "slix@" + server->realm() + "/ft", "slix-secret", std::to_string(server->port()), server->caFile()};
  }

  std::unique_ptr<testbed::ProsodyServer> server;
  testing_xmpp::ClientEvents clientEvents;
  FtEvents events;
  FileTransferManager manager{events.sink()};
  std::unique_ptr<JClient> client;
  std::unique_ptr<FileTransferSignalling> ft;
  TempDir dir;
};

TEST_F(FileTransferSlixmppTest, WeSendDirectlyToSlixmpp) {
  // Each value is spelled as size_t, because a braced list in a range-for must have a single
  // element type.
  for (size_t size : {size_t{1}, size_t{16385}, size_t{10u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path source = dir / ("to-slix-" + std::to_string(size));
    writePattern(source, size);
    // Does nothing from the second round on, when the directory is already there.
    fs::create_directories(dir / "slix");
    auto args = peerArgs("recv");
    args.push_back((dir / "slix").string());
    // A new process for each size. It ends with the round, so the next one can log in under the
    // same full id.
    FtPeer peer(args);
    std::string ready = peer.waitLine("READY", kPeerStart);
    ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
    char id[64] = {}, err[256] = {};
    // substr(6) drops "READY " and leaves the full id the script logged in with, which is where
    // the offer is sent.
    ASSERT_FALSE(ft->initiateFileTransfer(id, sizeof id, ready.substr(6), source.string(), "", err, "")) << err;
    std::string got = peer.waitLine("RECEIVED", 60000);
    // The peer reports name, size and hash of what it stored, for example "RECEIVED to-slix-16385
    // 16385" and then the hash, so one comparison checks all three.
    EXPECT_EQ(got, "RECEIVED " + source.filename().string() + " " + std::to_string(size) + " " +
                       sha256OfFile(source));
    // Waited for, not just looked up, since our own completion event may come after the peer's
    // line.
    EXPECT_TRUE(events.waitFor(KORVFT_COMPLETE, id));
  }
}

TEST_F(FileTransferSlixmppTest, SlixmppSendsToUsThroughTheProxy) {
  for (size_t size : {size_t{1}, size_t{16385}, size_t{10u << 20}}) {
    SCOPED_TRACE(size);
    const fs::path source = dir / ("from-slix-" + std::to_string(size)), dest = dir / ("got-" + std::to_string(size));
    writePattern(source, size, 9);
    auto args = peerArgs("send");
    args.push_back(client->jid());
    args.push_back(source.string());
    FtPeer peer(args);
    ASSERT_EQ(peer.waitLine("READY", kPeerStart).rfind("READY ", 0), 0u);
    // The offer arrives; the test accepts it as the user would.
    std::string id;
    // The sender picks the transfer id, so the test has to learn it from the recorded events.
    const int64_t until = nowMs() + 20000;
    while (id.empty() && nowMs() < until) {
      for (auto& e : events.all()) {
        // The recorder still holds the offers of earlier sizes. Only a transfer still in the
        // offered state is taken, which leaves out those already completed.
        auto t = e.status == KORVFT_OFFER_RECEIVED ? manager.getRequestFileTransfer(e.id, true) : nullptr;
        if (t && t->getState() == FT_OFFERED) id = e.id;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The peer's line is read only when the assertion fails: gtest evaluates the streamed message
    // only then. It may be a SENT or a FAILED line.
    ASSERT_FALSE(id.empty()) << peer.waitLine("SENT", 1000);
    char err[256] = {};
    ASSERT_FALSE(ft->acceptFileTransfer(id, dest.string(), err)) << err;
    // On failure the message also lists each recorded event as status and description, to show how
    // far the transfer came.
    ASSERT_TRUE(events.waitFor(KORVFT_COMPLETE, id, 20000)) << peer.waitLine("SENT", 1000) << [&] {
      std::string s;
      for (auto& e : events.all()) s += std::to_string(e.status) + ":" + e.desc + " ";
      return s;
    }();
    EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
  }
}

// The engine's listener feeding the recorder.
class FtListener : public KorvaneFileTransferStatusListener {
 public:
  // Keeps only the sink, so the recorder has to outlive this listener.
  explicit FtListener(FtEvents& events) : mSink(events.sink()) {}
  bool fireFileTransferStatusEvent(KORV_FILETRANSFER_STATUS status, const char* fileName, const char* jid,
                                   const char* description, const char* transferId, unsigned) override {
    // Null strings become empty ones, as a std::string must not be made from a null pointer. This
    // callback carries neither contact flag nor size, so false and -1 (unknown) stand in.
    mSink(status, fileName ? fileName : "", jid ? jid : "", description ? description : "", transferId ? transferId : "",
          false, -1);
    return false;
  }
  bool fireFileTransferOfferReceived(const char* fileName, const char* jid, const char* description,
                                     const char* transferId, unsigned, bool fromContact, int64_t fileSize) override {
    // Offers arrive through a callback of their own with the contact flag and the size. They are
    // recorded under the ordinary offer status, so tests search one list for everything.
    mSink(KORVFT_OFFER_RECEIVED, fileName ? fileName : "", jid ? jid : "", description ? description : "",
          transferId ? transferId : "", fromContact, fileSize);
    return false;
  }

 private:
  FileTransferManager::EventSink mSink;
};

TEST(FileTransferUserAgent, BeforeStartEveryOperationSaysWhy) {
  // startUa() is deliberately not called, so each operation has to refuse.
  XMPPUserAgent agent(0, nullptr);
  char id[64] = {};
  // The lambdas share the agent and the id buffer by reference. Each takes the error buffer as its
  // argument, so every case starts with an empty one.
  const struct {
    const char* operation;
    std::function<bool(char*)> call;
  } cases[] = {
      {"initFileTransfer", [&](char* e) { return agent.initFileTransfer("0", "", "", e); }},
      {"startFileTransfer", [&](char* e) { return agent.startFileTransfer(e); }},
      {"stopFileTransfer", [&](char* e) { return agent.stopFileTransfer(e); }},
      {"initiateFileTransfer",
       [&](char* e) { return agent.initiateFileTransfer(id, sizeof id, "bob", "/nonexistent", "", e, ""); }},
      {"acceptFileTransfer", [&](char* e) { return agent.acceptFileTransfer("0123456789abcdef", "/tmp/x", e); }},
      {"rejectFileTransfer", [&](char* e) { return agent.rejectFileTransfer("0123456789abcdef", e); }},
      {"cancelFileTransfer", [&](char* e) { return agent.cancelFileTransfer("0123456789abcdef", e); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    char err[256] = {};
    EXPECT_TRUE(c.call(err));
    // The text must name the very operation that was called, so a message copied from another one
    // fails.
    EXPECT_EQ(std::string(err), std::string("call startUa before calling ") + c.operation + "(): ");
  }
  // The refused initiateFileTransfer() must leave the caller's id buffer as it was.
  EXPECT_EQ(id[0], '\0');
}

// The user agent's operations on the process's transfer manager, its events
// through the engine's listener: a file to slixmpp directly, one from it
// through the proxy, accepted under the id the offer event named.
TEST(FileTransferUserAgent, FilesMoveBothWaysThroughTheAgentsOperations) {
  if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
  if (!FtPeer::installed()) GTEST_SKIP() << "slixmpp is not installed";
  testbed::ProsodyServer server;
  ASSERT_TRUE(server.addUser("alice", "alice-secret")) << server.error();
  ASSERT_TRUE(server.addUser("slix", "slix-secret")) << server.error();
  ASSERT_TRUE(server.start()) << server.error();
  // Recorder, engine listeners and listener are declared outside the block below, so they outlive
  // the agent that reports to them.
  FtEvents events;
  EventListeners listeners(nullptr);
  FtListener listener(events);
  char err[256] = {};
  ASSERT_FALSE(listeners.addFileTransferStatusListener(&listener, err)) << err;
  TempDir dir;
  {
    XMPPUserAgent agent(0, &listeners);
    StreamTlsSettings tls;
    tls.caFile = server.caFile();
    tls.handshakeTimeoutMs = 5000;
    // Has to come before startUa(), which makes the connection that uses these settings.
    agent.setTlsSettings(tls);
    char resource[64] = {};
    ASSERT_FALSE(agent.startUa("alice", "alice-secret", "127.0.0.1:" + std::to_string(server.port()), server.realm(),
                               "", true, KORVPS_ONLINE, "", nullptr, "Velto", "5.0", "2.0", err, resource,
                               sizeof resource))
        << err;
    // Here the application sets up the service after the login, first init and then start, as the
    // fixture does with the signalling itself.
    ASSERT_FALSE(agent.initFileTransfer("0", "", "", err)) << err;
    ASSERT_FALSE(agent.startFileTransfer(err)) << err;
    const std::string slix = "slix@" + server.realm() + "/ft";

    const fs::path out = dir / "to-slix";
    writePattern(out, 16385, 3);
    fs::create_directories(dir / "slix");
    {
      // The peer's block ends before the next peer starts, because both log in as the same full
      // id.
      FtPeer peer({"recv", slix, "slix-secret", std::to_string(server.port()), server.caFile(), (dir / "slix").string()});
      ASSERT_EQ(peer.waitLine("READY", kPeerStart).rfind("READY ", 0), 0u);
      char id[64] = {};
      ASSERT_FALSE(agent.initiateFileTransfer(id, sizeof id, slix, out.string(), "", err, "")) << err;
      // The id must be 16 characters long; the buffer has room for 63 and the terminator.
      EXPECT_EQ(std::string(id).size(), 16u);
      EXPECT_EQ(peer.waitLine("RECEIVED", 60000), "RECEIVED to-slix 16385 " + sha256OfFile(out));
      EXPECT_TRUE(events.waitFor(KORVFT_COMPLETE, id));
    }

    const fs::path in = dir / "from-slix", dest = dir / "got";
    writePattern(in, 16385, 5);
    {
      FtPeer peer({"send", slix, "slix-secret", std::to_string(server.port()), server.caFile(), agent.jid(),
                   in.string()});
      ASSERT_EQ(peer.waitLine("READY", kPeerStart).rfind("READY ", 0), 0u);
      std::string id;
      // The file name is enough to find the offer, as only one with that name is made in this
      // test.
      for (const int64_t until = nowMs() + 20000; id.empty() && nowMs() < until;) {
        for (auto& e : events.all())
          if (e.status == KORVFT_OFFER_RECEIVED && e.file == "from-slix") id = e.id;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_FALSE(id.empty());
      // Uses the id exactly as the listener received it, which shows that an application needs
      // nothing else to accept.
      ASSERT_FALSE(agent.acceptFileTransfer(id, dest.string(), err)) << err;
      ASSERT_TRUE(events.waitFor(KORVFT_COMPLETE, id, 20000)) << peer.waitLine("SENT", 1000);
      EXPECT_EQ(sha256OfFile(dest), sha256OfFile(in));
    }
    // The service is stopped while the agent is still logged in; shutdown() follows.
    EXPECT_FALSE(agent.stopFileTransfer(err)) << err;
    agent.shutdown();
  }
  // The manager behind the agent is a single instance for the process and outlives this test, so
  // it is stopped explicitly.
  FileTransferManager::getInstance().stopService();
  // The manager must not keep a pointer to the local listeners, which end with this function.
  FileTransferManager::setEventListeners(nullptr, 0);
}

// A peer's offer that comes before the service was set up (the application
// starts it only after the login): the client announces file transfer from
// the start, so the offer is reported and can be taken, not refused as an
// unknown request.
TEST(FileTransferUserAgent, AnOfferBeforeTheServiceIsSetUpIsReportedAndTaken) {
  if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
  if (!FtPeer::installed()) GTEST_SKIP() << "slixmpp is not installed";
  testbed::ProsodyServer server;
  ASSERT_TRUE(server.addUser("alice", "alice-secret")) << server.error();
  ASSERT_TRUE(server.addUser("slix", "slix-secret")) << server.error();
  ASSERT_TRUE(server.start()) << server.error();
  FtEvents events;
  EventListeners listeners(nullptr);
  FtListener listener(events);
  char err[256] = {};
  ASSERT_FALSE(listeners.addFileTransferStatusListener(&listener, err)) << err;
  TempDir dir;
  {
    XMPPUserAgent agent(0, &listeners);
    StreamTlsSettings tls;
    tls.caFile = server.caFile();
    tls.handshakeTimeoutMs = 5000;
    agent.setTlsSettings(tls);
    char resource[64] = {};
    // Only the login takes place: neither initFileTransfer() nor startFileTransfer() is called in
    // this test.
    ASSERT_FALSE(agent.startUa("alice", "alice-secret", "127.0.0.1:" + std::to_string(server.port()), server.realm(),
                               "", true, KORVPS_ONLINE, "", nullptr, "Velto", "5.0", "2.0", err, resource,
                               sizeof resource))
        << err;
    const fs::path in = dir / "early", dest = dir / "got-early";
    writePattern(in, 70000, 7);
    // Started as soon as the login is done, with the agent's full id as the recipient.
    FtPeer peer({"send", "slix@" + server.realm() + "/ft", "slix-secret", std::to_string(server.port()),
                 server.caFile(), agent.jid(), in.string()});
    ASSERT_EQ(peer.waitLine("READY", kPeerStart).rfind("READY ", 0), 0u);
    std::string id;
    for (const int64_t until = nowMs() + 20000; id.empty() && nowMs() < until;) {
      for (auto& e : events.all())
        if (e.status == KORVFT_OFFER_RECEIVED && e.file == "early") id = e.id;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If no offer was seen, the peer's own FAILED line says how its request was answered.
    ASSERT_FALSE(id.empty()) << peer.waitLine("FAILED", 1000);
    // Accepting has to work without the setup calls, and the file must then arrive whole.
    ASSERT_FALSE(agent.acceptFileTransfer(id, dest.string(), err)) << err;
    ASSERT_TRUE(events.waitFor(KORVFT_COMPLETE, id, 20000)) << peer.waitLine("SENT", 1000);
    EXPECT_EQ(sha256OfFile(dest), sha256OfFile(in));
    agent.shutdown();
  }
  FileTransferManager::getInstance().stopService();
}

}  // namespace
}  // namespace korvane
