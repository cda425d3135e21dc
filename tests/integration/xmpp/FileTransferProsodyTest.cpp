// File transfer between two stream clients through a real prosody on
// 127.0.0.1: directly from the sender's own stream host and through prosody's
// SOCKS5 proxy, declines, cancels from either side, hostile offers and
// spoofed answers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "engine/xmpp/FileTransferManager.h"
#include "engine/xmpp/FileTransferSignalling.h"
#include "engine/xmpp/JClient.h"
#include "testbed/prosody/ProsodyServer.h"
#include "tests/engine/filetransfer/FtEvents.h"
#include "tests/engine/xmppclient/ClientEvents.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing_ft::FtEvent;
using testing_ft::FtEvents;
using testing_ft::sha256OfFile;
using testing_ft::TempDir;
using testing_ft::writePattern;
using testing_xmpp::ClientEvents;

// The longest a login may take, in milliseconds. When it runs out the assertion prints the
// server's log, which is usually where the cause shows.
constexpr int kLoginMs = 15000;

// A roster the test fills by hand. It starts empty, so an offer counts as coming from a stranger
// until a test inserts the sender's bare id; a known contact has the one resource "desk", the same
// that login() gives to its clients.
class Contacts : public ContactDirectory {
 public:
  std::set<std::string> known;
  bool isContact(const std::string& bare) const override { return known.count(bare) > 0; }
  std::vector<std::string> onlineResources(const std::string& bare) const override {
    return isContact(bare) ? std::vector<std::string>{"desk"} : std::vector<std::string>{};
  }
};

// One user: a stream client, its own manager and the signalling on top.
struct Peer {
  ClientEvents clientEvents;
  FtEvents events;
  // Built from the recorder's sink, so events has to be declared before it: members are
  // initialised in the order of declaration.
  FileTransferManager manager{events.sink()};
  Contacts contacts;
  std::unique_ptr<JClient> client;
  std::unique_ptr<FileTransferSignalling> ft;

  ~Peer() {
    // The client is null when SetUp skipped or failed before login(). Otherwise its supervisor
    // stops first, then the signalling goes while the client it was built on still exists, and the
    // manager's service stops last.
    if (client) client->stopSupervisor();
    ft.reset();
    manager.stopService();
  }
  // Only valid after login() has made the client.
  std::string jid() const { return client->jid(); }
};

class FileTransferProsodyTest : public ::testing::Test {
 protected:
  // An ASSERT in login() leaves only login(), so bob's login is still tried after alice's has
  // failed. The test body does not run in that case, because gtest skips it after a fatal failure
  // in SetUp.
  void SetUp() override {
    if (!testbed::ProsodyServer::installed()) GTEST_SKIP() << "prosody is not installed";
    server = std::make_unique<testbed::ProsodyServer>();
    ASSERT_TRUE(server->addUser("alice", "alice-secret")) << server->error();
    ASSERT_TRUE(server->addUser("bob", "bob-secret")) << server->error();
    ASSERT_TRUE(server->start()) << server->error();
    login(alice, "alice");
    login(bob, "bob");
  }

  // Brings one user to the point where it can send and receive files. The order matters: TLS
  // settings before init() and the connection, the signalling on a connected client, and
  // initFileTransfer() before startFileTransfer(). These engine calls return true on failure,
  // hence ASSERT_FALSE with the error text.
  void login(Peer& p, const std::string& user) {
    // The port is known only once the server runs, so the address is put together here. The realm
    // is passed on its own, since the user's id is not formed from this numeric address.
    auto servers = JClient::resolveServers("127.0.0.1:" + std::to_string(server->port()));
    p.client = std::make_unique<JClient>(user, user + "-secret", servers, "", "desk", server->realm(),
                                         &p.clientEvents.listeners, KORVPS_ONLINE, nullptr, nullptr, "VeltoTest",
                                         "1.0", "1.0", true, 0);
    StreamTlsSettings tls;
    tls.caFile = server->caFile();
    tls.handshakeTimeoutMs = 5000;
    p.client->setTlsSettings(tls);
    ASSERT_EQ(p.client->init(), 0);
    ASSERT_TRUE(p.client->connectAndWait(kLoginMs)) << server->log();
    p.client->startSupervisor();
    p.ft = std::make_unique<FileTransferSignalling>(*p.client, p.manager, &p.contacts, "", 5000);
    // The empty second argument names no proxy. useProxy() makes the same call later with the
    // proxy's domain.
    char err[256] = {};
    ASSERT_FALSE(p.ft->initFileTransfer("0", "", "", err)) << err;
    // Set before the start, so the service never runs with another host address; both this call
    // and the start name loopback.
    p.manager.setHostIP("127.0.0.1");
    ASSERT_FALSE(p.ft->startFileTransfer(err, "127.0.0.1")) << err;
  }

  // Repeats the initialisation with the proxy's domain and waits until the manager knows the
  // proxy's address, which arrives some time after the call returns. A transfer offered earlier
  // could not count on the proxy.
  void useProxy(Peer& p) {
    char err[256] = {};
    ASSERT_FALSE(p.ft->initFileTransfer("0", server->proxyDomain(), "", err)) << err;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 10 ms for up to 10 s. The loop ends the same way on success and on timeout; the
    // assertion after it decides which it was.
    while (p.manager.getProxyIP() != "127.0.0.1" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(p.manager.getProxyIP(), "127.0.0.1");
    ASSERT_EQ(p.manager.getProxyPort(), std::to_string(server->proxyPort()));
    ASSERT_EQ(p.manager.getProxyJID(), server->proxyDomain());
  }

  // Alice offers the file to bob's full id; bob accepts into `dest` when the offer arrives.
  std::string offer(const fs::path& source, const std::string& description = "d") {
    // EXPECT is used throughout, because ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failure the id may therefore be empty.
    char id[64] = {}, err[256] = {};
    EXPECT_FALSE(alice.ft->initiateFileTransfer(id, sizeof id, bob.jid(), source.string(), description, err, ""))
        << err;
    // Both sides use the same id. Once this wait succeeds bob's side has reported the offer, so
    // the caller can accept or decline it at once.
    EXPECT_TRUE(bob.events.waitFor(KORVFT_OFFER_RECEIVED, id));
    // Our own offer's size= reaches the receiver's offer event.
    const auto offers = bob.events.of(KORVFT_OFFER_RECEIVED, id);
    // The guard keeps at(0) from throwing when the wait above has already failed.
    if (!offers.empty()) EXPECT_EQ(offers.at(0).size, static_cast<int64_t>(fs::file_size(source)));
    return id;
  }

  // Turns the engine's "true means failed" into "true means accepted", so that callers can write
  // ASSERT_TRUE. A refusal is recorded as a failure here, with its reason.
  bool accept(const std::string& id, const fs::path& dest) {
    char err[256] = {};
    bool failed = bob.ft->acceptFileTransfer(id, dest.string(), err);
    EXPECT_FALSE(failed) << err;
    return !failed;
  }

  // Waits for completion on both sides, then compares contents and progress. Call it after
  // accept(); the clock starts at this call and stops when the receiver has completed, so the rate
  // leaves out the offer and its answer.
  void expectDelivered(const std::string& id, const fs::path& source, const fs::path& dest, double* mbps = nullptr) {
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bob.events.waitFor(KORVFT_COMPLETE, id, 60000)) << server->log();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A megabyte is a million bytes here: 10u << 20 is 10485760 bytes, which in 0.1 s gives about
    // 105 MB/s.
    if (mbps) *mbps = static_cast<double>(fs::file_size(dest)) / 1e6 / seconds;
    ASSERT_TRUE(alice.events.waitFor(KORVFT_COMPLETE, id, 60000));
    EXPECT_EQ(sha256OfFile(dest), sha256OfFile(source));
    // Progress grows and ends at the size, on both sides.
    for (auto [events, status] : {std::pair{&alice.events, KORVFT_BYTES_SENT}, {&bob.events, KORVFT_BYTES_RECEIVED}}) {
      // Each event's description holds the bytes moved since the previous event, not a running
      // total. For 16385 bytes, counts of 16384 and 1 add up correctly, while running totals of
      // 16384 and 16385 would give 32769 and fail.
      uint64_t total = 0;
      for (auto& e : events->of(status, id)) {
        uint64_t n = std::stoull(e.desc);
        // No event may report zero bytes, so an empty file must produce no progress events at all
        // and its total stays 0.
        EXPECT_GT(n, 0u);
        total += n;
      }
      EXPECT_EQ(total, fs::file_size(source));
    }
  }

  // Declared before the peers and so destroyed after them: both clients shut down while the server
  // object still exists.
  std::unique_ptr<testbed::ProsodyServer> server;
  Peer alice, bob;
  TempDir dir;
};

TEST_F(FileTransferProsodyTest, DirectTransfersAreByteExact) {
  // The empty file, a single byte, exactly 16 KiB, one byte more, and 10 MiB, so that both a full
  // last block and a one-byte remainder occur at that size.
  const size_t sizes[] = {0, 1, 16384, 16385, 10u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const fs::path source = dir / ("direct" + std::to_string(size)), dest = dir / ("got" + std::to_string(size));
    // The seed depends on the size, so the files do not simply share one pattern cut at different
    // lengths.
    writePattern(source, size, static_cast<unsigned>(size) + 7);
    const std::string id = offer(source);
    // Alice is not in bob's roster: the offer is marked, and waits for the user.
    auto incoming = bob.manager.getRequestFileTransfer(id, true);
    ASSERT_TRUE(incoming);
    EXPECT_FALSE(incoming->isFromContact());
    EXPECT_FALSE(bob.events.of(KORVFT_OFFER_RECEIVED, id).at(0).fromContact);
    EXPECT_EQ(incoming->getState(), FT_OFFERED);
    ASSERT_TRUE(accept(id, dest));
    double mbps = 0;
    expectDelivered(id, source, dest, &mbps);
    // Only the largest file is worth a rate; for the small ones the time is nearly all overhead.
    if (size >= (10u << 20)) std::printf("direct 10 MB through prosody signalling: %.0f MB/s\n", mbps);
  }
}

TEST_F(FileTransferProsodyTest, ProxyTransfersAreByteExact) {
  // Both sides have to know the proxy before the first offer, and useProxy() returns only when
  // that is so or has failed.
  useProxy(alice);
  useProxy(bob);
  const size_t sizes[] = {0, 1, 16384, 16385, 10u << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const fs::path source = dir / ("proxy" + std::to_string(size)), dest = dir / ("pgot" + std::to_string(size));
    writePattern(source, size, static_cast<unsigned>(size) + 3);
    const std::string id = offer(source);
    ASSERT_TRUE(accept(id, dest));
    double mbps = 0;
    expectDelivered(id, source, dest, &mbps);
    // Equal hashes do not tell how the bytes travelled, so the sender must also have reported a
    // connected stream host.
    EXPECT_FALSE(alice.events.of(KORVFT_STREAMHOST_CONNECTED, id).empty());
    if (size >= (10u << 20)) std::printf("proxy65 10 MB: %.0f MB/s\n", mbps);
  }
}

TEST_F(FileTransferProsodyTest, TwoTransfersToOnePeerAtOnce) {
  const fs::path s1 = dir / "s1", s2 = dir / "s2", d1 = dir / "d1", d2 = dir / "d2";
  writePattern(s1, 3u << 20, 1);
  writePattern(s2, 2u << 20, 2);
  const std::string one = offer(s1), two = offer(s2);
  // Accepted in the reverse order of the offers, so an answer matched by arrival instead of by id
  // would swap the files. The sizes and seeds differ, which makes a swap visible in the hashes.
  ASSERT_TRUE(accept(two, d2));
  ASSERT_TRUE(accept(one, d1));
  expectDelivered(one, s1, d1);
  expectDelivered(two, s2, d2);
}

TEST_F(FileTransferProsodyTest, DeclineEndsTheOfferOnBothSides) {
  const fs::path source = dir / "declined";
  writePattern(source, 1000);
  const std::string id = offer(source);
  char err[256] = {};
  ASSERT_FALSE(bob.ft->rejectFileTransfer(id, err)) << err;
  ASSERT_TRUE(alice.events.waitFor(KORVFT_REJECTED, id));
  // The side that declines gets the event as well, exactly once.
  EXPECT_EQ(bob.events.of(KORVFT_REJECTED, id).size(), 1u);
  // A declined offer is gone: accepting it afterwards has to fail, which the engine reports as
  // true.
  EXPECT_TRUE(bob.ft->acceptFileTransfer(id, (dir / "late").string(), err));
}

TEST_F(FileTransferProsodyTest, CancelMidTransferFromEitherSide) {
  for (bool receiverCancels : {true, false}) {
    SCOPED_TRACE(receiverCancels ? "receiver cancels" : "sender cancels");
    // Gives each round its own file names, since both rounds share one directory.
    const std::string tag = receiverCancels ? "r" : "s";
    const fs::path source = dir / ("big" + tag), dest = dir / ("bigdst" + tag);
    // 200 MiB, large enough that the transfer is still under way when the first progress event
    // triggers the cancel.
    writePattern(source, 200u << 20);
    const std::string id = offer(source);
    Peer& canceller = receiverCancels ? bob : alice;
    // Progress events keep coming while the cancel takes effect. exchange() returns false only for
    // the first of them, so the cancel is sent once.
    std::atomic<bool> once{false};
    // Installed before the offer is accepted, so the first progress event cannot be missed. It
    // checks for both sent and received bytes, which lets one hook serve either side.
    canceller.events.setHook([&](const FtEvent& e) {
      if (e.id == id && (e.status == KORVFT_BYTES_RECEIVED || e.status == KORVFT_BYTES_SENT) && !once.exchange(true)) {
        char err[256] = {};
        canceller.ft->cancelFileTransfer(id, err);
      }
    });
    ASSERT_TRUE(accept(id, dest));
    ASSERT_TRUE(canceller.events.waitFor(KORVFT_CANCELLED, id));
    // The other side learns of it over the wire, which on a loaded machine can
    // come after both sides' transfer threads have ended.
    Peer& other = receiverCancels ? alice : bob;
    // Either event is right: the other side may be told of the cancel or may first notice that the
    // stream broke off.
    ASSERT_TRUE(other.events.waitForAny({KORVFT_CANCELLED, KORVFT_ERROR}, id, 30000));
    // The files are checked only after the transfer threads have ended on both sides, as a running
    // thread could still be writing or removing one.
    ASSERT_TRUE(alice.manager.waitForThreads(30000));
    ASSERT_TRUE(bob.manager.waitForThreads(30000));
    // The hook refers to id, once and canceller, which end with this round, so it is taken out
    // before they go.
    canceller.events.setHook(nullptr);
    EXPECT_TRUE(bob.events.of(KORVFT_COMPLETE, id).empty());
    EXPECT_TRUE(alice.events.of(KORVFT_COMPLETE, id).empty());
    // The other side ends too, and no file is left under the final name or beside it.
    EXPECT_EQ(bob.events.of(KORVFT_CANCELLED, id).size() + bob.events.of(KORVFT_ERROR, id).size(), 1u);
    // Exactly one closing event: cancelled or error gives 1, both together would give 2, and
    // silence 0.
    EXPECT_EQ(alice.events.of(KORVFT_CANCELLED, id).size() + alice.events.of(KORVFT_ERROR, id).size(), 1u);
    EXPECT_FALSE(fs::exists(dest));
    for (auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
  }
}

TEST_F(FileTransferProsodyTest, AnExistingFileIsNeverOverwritten) {
  const fs::path source = dir / "src", dest = dir / "taken";
  writePattern(source, 5000);
  // The temporary stream is closed at the end of this statement, so "keep" is on disk before the
  // offer is accepted.
  std::ofstream(dest) << "keep";
  const std::string id = offer(source);
  char err[256] = {};
  // The refusal comes from the accept call itself, before any data moves.
  EXPECT_TRUE(bob.ft->acceptFileTransfer(id, dest.string(), err));
  EXPECT_NE(std::string(err).find("file exists"), std::string::npos) << err;
  std::ifstream in(dest);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

// A raw offer from alice's stream, as a hostile client would send it.
void sendRawOffer(JClient& from, const std::string& to, const std::string& id, const std::string& sid,
                  const std::string& name, const char* size = "10") {
  // Built by hand and sent on the stream directly, past the sender's signalling and its manager,
  // so that names and sizes reach the receiver exactly as given.
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "set");
  iks_insert_attrib(iq, "to", to.c_str());
  iks_insert_attrib(iq, "id", id.c_str());
  iks* si = iks_insert(iq, "si");
  iks_insert_attrib(si, "xmlns", "http://jabber.org/protocol/si");
  iks_insert_attrib(si, "profile", "http://jabber.org/protocol/si/profile/file-transfer");
  // This is the id under which the receiver reports and looks up the transfer. The id on the iq
  // only pairs the request with its answer.
  iks_insert_attrib(si, "id", sid.c_str());
  iks* file = iks_insert(si, "file");
  iks_insert_attrib(file, "xmlns", "http://jabber.org/protocol/si/profile/file-transfer");
  iks_insert_attrib(file, "name", name.c_str());
  // A null size leaves the attribute out, while "" sends an empty one; the size test covers both.
  if (size) iks_insert_attrib(file, "size", size);
  iks* feature = iks_insert(si, "feature");
  iks_insert_attrib(feature, "xmlns", "http://jabber.org/protocol/feature-neg");
  iks* x = iks_insert(feature, "x");
  iks_insert_attrib(x, "xmlns", "jabber:x:data");
  iks_insert_attrib(x, "type", "form");
  // The form offers a single stream method, SOCKS5 bytestreams, so the receiver has no other to
  // choose.
  iks* field = iks_insert(x, "field");
  iks_insert_attrib(field, "var", "stream-method");
  iks_insert_attrib(field, "type", "list-single");
  // With a length of 0 iksemel measures the string itself.
  iks_insert_cdata(iks_insert(iks_insert(field, "option"), "value"), "http://jabber.org/protocol/bytestreams", 0);
  from.send(iq, true);
}

TEST_F(FileTransferProsodyTest, HostileNamesBecomeSafeBaseNames) {
  // Entered before the first offer is sent, so every offer below is marked as coming from a
  // contact, the opposite of the direct transfer test.
  bob.contacts.known.insert("alice@" + server->realm());
  // Directories are dropped, and so is the control byte 0x7f, while the space after it stays. The
  // long name goes from 296 + 4 = 300 characters to 196 + 4 = 200: the stem is cut and the
  // extension kept.
  const std::pair<std::string, std::string> cases[] = {
      {"../../x", "x"}, {"/etc/passwd", "passwd"}, {std::string("a\x7f b.txt"), "a b.txt"},
      {std::string(296, 'n') + ".pdf", std::string(196, 'n') + ".pdf"}};
  int n = 0;
  for (auto& [offered, expected] : cases) {
    // A new id for each case, since waits and lookups go by it and must not find an earlier offer.
    const std::string sid = "hostile" + std::to_string(n++);
    sendRawOffer(*alice.client, bob.jid(), "raw" + sid, sid, offered);
    ASSERT_TRUE(bob.events.waitFor(KORVFT_OFFER_RECEIVED, sid));
    auto t = bob.manager.getRequestFileTransfer(sid, true);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getFileName(), expected);
    EXPECT_TRUE(t->isFromContact());
    // The name in the event has to be the cleaned one too, not only the name the manager keeps.
    EXPECT_EQ(bob.events.of(KORVFT_OFFER_RECEIVED, sid).at(0).file, expected);
    EXPECT_TRUE(bob.events.of(KORVFT_OFFER_RECEIVED, sid).at(0).fromContact);
  }
}

// The offered size comes with the offer, before any answer; one the peer
// gives that is no number, negative or beyond any file is unknown (-1).
TEST_F(FileTransferProsodyTest, TheOfferedSizeComesWithTheOffer) {
  // 9223372036854775807 is the largest int64_t and still valid; one more is not. "12 MB" and " 12"
  // check that the whole text must be digits, where a lenient parser would take 12 from both.
  const struct {
    const char* offered;
    int64_t expected;
  } cases[] = {{"1000000000000000", 1000000000000000},
               {"0", 0},
               {"9223372036854775807", 9223372036854775807},
               {"9223372036854775808", -1},
               {"99999999999999999999999", -1},
               {"-5", -1},
               {"12 MB", -1},
               {" 12", -1},
               {"", -1},
               {nullptr, -1}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered ? c.offered : "(no size)");
    const std::string sid = "sized" + std::to_string(n++);
    sendRawOffer(*alice.client, bob.jid(), "raw" + sid, sid, "big.iso", c.offered);
    ASSERT_TRUE(bob.events.waitFor(KORVFT_OFFER_RECEIVED, sid));
    EXPECT_EQ(bob.events.of(KORVFT_OFFER_RECEIVED, sid).at(0).size, c.expected);
    auto t = bob.manager.getRequestFileTransfer(sid, true);
    ASSERT_TRUE(t);
    // Zero is a known size, that of an empty file; only -1 means unknown.
    EXPECT_EQ(t->isSizeKnown(), c.expected >= 0);
  }
}

TEST_F(FileTransferProsodyTest, ASpoofedProxyAnswerIsIgnored) {
  // The real proxy's address is in place first, so a change made by the false answer would show.
  useProxy(alice);
  // Bob answers as if he were the proxy, with the id of the old fixed query.
  iks* iq = iks_new("iq");
  iks_insert_attrib(iq, "type", "result");
  iks_insert_attrib(iq, "to", alice.jid().c_str());
  iks_insert_attrib(iq, "id", "discover_proxy_ip");
  iks* query = iks_insert(iq, "query");
  iks_insert_attrib(query, "xmlns", "http://jabber.org/protocol/bytestreams");
  iks* host = iks_insert(query, "streamhost");
  // Id, address and port all differ from the real proxy's, so taking over the host or the id would
  // fail the checks at the end.
  iks_insert_attrib(host, "jid", bob.jid().c_str());
  iks_insert_attrib(host, "host", "127.0.0.9");
  iks_insert_attrib(host, "port", "1");
  bob.client->send(iq, true);
  // A stanza after it, on the same route, shows it has been handled.
  const fs::path source = dir / "after";
  writePattern(source, 100);
  offer(source);
  EXPECT_EQ(alice.manager.getProxyIP(), "127.0.0.1");
  EXPECT_EQ(alice.manager.getProxyJID(), server->proxyDomain());
}

TEST_F(FileTransferProsodyTest, AStrayErrorCancelsOnlyTheTransferItNames) {
  const fs::path s1 = dir / "a1", s2 = dir / "a2";
  writePattern(s1, 10);
  writePattern(s2, 10);
  const std::string one = offer(s1), two = offer(s2);
  // Confirms that the sender's manager holds the transfer under the id that offer() returned.
  auto t1 = alice.manager.findInitiated(one);
  ASSERT_TRUE(t1);
  // Bob declines the first offer by its iq id; the second stays open.
  char err[256] = {};
  ASSERT_FALSE(bob.ft->rejectFileTransfer(one, err));
  ASSERT_TRUE(alice.events.waitFor(KORVFT_REJECTED, one));
  // An error with an unknown id changes nothing.
  bob.ft->sendError(alice.jid(), "nobody", "cancel", "item-not-found", "404");
  // Declining works only while the offer is open, so success shows that it outlived the stray
  // error. The decline follows that error from bob to alice and XMPP keeps their order, so once
  // the rejection is seen the error has already been delivered.
  ASSERT_FALSE(bob.ft->rejectFileTransfer(two, err));
  ASSERT_TRUE(alice.events.waitFor(KORVFT_REJECTED, two));
  // A decline must be reported as a rejection alone, not as a cancel besides.
  EXPECT_TRUE(alice.events.of(KORVFT_CANCELLED, one).empty());
  EXPECT_TRUE(alice.events.of(KORVFT_CANCELLED, two).empty());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Throughput of 100 MB, direct and through proxy65; run by hand on a release build.
TEST_F(FileTransferProsodyTest, DISABLED_Throughput100MB) {
  // The DISABLED_ prefix keeps gtest from running this unless --gtest_also_run_disabled_tests is
  // given.
  const fs::path source = dir / "hundred";
  writePattern(source, 100u << 20);
  // Direct comes first, because the proxy stays set once useProxy() has run.
  for (bool proxied : {false, true}) {
    if (proxied) {
      useProxy(alice);
      useProxy(bob);
    }
    // Each round needs its own target, as accepting onto an existing file is refused.
    const fs::path dest = dir / (proxied ? "viaproxy" : "direct");
    const std::string id = offer(source);
    ASSERT_TRUE(accept(id, dest));
    double mbps = 0;
    expectDelivered(id, source, dest, &mbps);
    std::printf("%s 100 MB: %.0f MB/s\n", proxied ? "proxy65" : "direct", mbps);
  }
}

}  // namespace
}  // namespace korvane
