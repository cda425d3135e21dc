// The facade's engine-backed operations on a real engine object: media and
// network quality, per-slot switches, user-agent starts, digest and video, and
// the account operations against the service simulator. Conversions, the
// inverted results of the audio-processing group, error paths and the rule
// that without an engine object nothing is called or touched.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/api/KorvaneAPI.h"
#include "engine/api/KorvaneAPIDataEncap.h"
#include "engine/facade/Korvane.h"
#include "engine/facade/KorvaneEngine.h"
#include "engine/service/HttpsClient.h"
#include "engine/service/SslOpsHelper.h"
#include "platform/FakePreferences.h"
#include "platform/Preferences.h"
#include "testbed/service/ServiceSimulator.h"
#include "tests/support/TestPatternCamera.h"

namespace korvane {
namespace {

// An engine without an entry object: every engine-backed operation fails at once.
class NoEntryEngine : public KorvaneEngine {
 public:
  // api() is not overridden, so the facade gets whatever the base class answers there. The loops
  // below expect this engine to behave exactly like a null engine pointer.
  std::string version() override { return "0"; }
  KorvaneXML* getXML(unsigned) override { return nullptr; }
};

// Gives each test two ways into one engine: the facade under test and the raw api pointer. Tests
// use the second to set up state, to read back what a facade call changed, or to obtain the text
// the facade is expected to pass on.
class KorvaneOperationsTest : public ::testing::Test {
 protected:
  // The order matters: api has to be taken while the local engine pointer still holds the object,
  // because the move into the facade leaves that pointer null. The sound devices come last, since
  // they are set through api.
  void SetUp() override {
    auto engine = makeKorvaneEngine("Velto5", 7, "ref", "5.0.1");
    ASSERT_TRUE(engine);
    api = engine->api();
    ASSERT_NE(api, nullptr);
    facade = std::make_unique<Korvane>(std::move(engine));
    // setSoundDevice answers true on failure, hence ASSERT_FALSE. The buffer is read only when
    // that assertion fails, to print the engine's reason.
    char err[CKorvaneAPI::kErrSize];
    ASSERT_FALSE(api->setSoundDevice("null:", "null:", err)) << err;
  }
  // Destroys the facade, and the engine it was given, before the fixture's members go. From here
  // on api must not be used.
  void TearDown() override { facade.reset(); }

  // Declared first, so it is destroyed last; the engine that captures from it is already gone by
  // then.
  testsupport::TestPatternCamera camera;  // the engine's one capture device
  // Borrowed from the engine that the facade takes over, so it is never deleted here and is usable
  // only while facade holds that engine.
  CKorvaneAPI* api = nullptr;
  std::unique_ptr<Korvane> facade;
};

// Runs one table against three facades: the live one, one with a null engine, and one whose engine
// has no entry object. The same lambdas serve all three, which is why they take the facade as a
// parameter.
TEST_F(KorvaneOperationsTest, AudioProcessingAnswersFailedAndOthersSucceeded) {
  using Error = Korvane::ErrorOut;
  // failed is the expected return value as it stands, not a success flag: a setter that works
  // returns false. error is the text expected afterwards, empty when the call succeeds.
  struct Case {
    const char* name;
    std::function<bool(Korvane&, Error*)> call;
    bool failed;
    const char* error;
  };
  // Shared by the rows that read a status, through reference captures. Row order therefore
  // matters: each read follows the row that sets the value it reads.
  bool flag = false;
  // Filled by the "aec read" row after mode 2 was set. The refused mode 5 comes later and is not
  // read back, so 2 is what must remain at the end.
  int mode = 0;
  const Case cases[] = {
      {"agc on", [](Korvane& k, Error* e) { return k.setAutomaticGainControl(true, e); }, false, ""},
      {"agc read", [&](Korvane& k, Error* e) { return k.getAutomaticGainControlStatus(flag, e); }, false, ""},
      {"aec mode 2", [](Korvane& k, Error* e) { return k.setAcousticEchoCancellation(2, e); }, false, ""},
      {"aec read", [&](Korvane& k, Error* e) { return k.getAcousticEchoCancellationStatus(mode, e); }, false, ""},
      {"aec mode 5 refused", [](Korvane& k, Error* e) { return k.setAcousticEchoCancellation(5, e); }, true,
       "invalid aec mode!"},
      {"ns level 3", [](Korvane& k, Error* e) { return k.setNoiseSuppression(true, 3, e); }, false, ""},
      {"ns read", [&](Korvane& k, Error* e) { return k.getNoiseSuppressionStatus(flag, e); }, false, ""},
      {"devices by index", [](Korvane& k, Error* e) { return k.setSoundInDevice(0, 0, e); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with old text so that success has to overwrite it: a working call must leave an empty
    // string, neither "stale" nor null.
    Error error = "stale";
    EXPECT_EQ(c.call(*facade, &error), c.failed) << "true means failed for this group";
    EXPECT_EQ(error, std::optional<std::string>(c.error));
    // The call is simply made a second time. The rows set fixed values or read, so repeating one
    // does not change what the next row sees.
    EXPECT_EQ(c.call(*facade, nullptr), c.failed) << "no error pointer is fine";
  }
  // The last write to flag is from "ns read", after noise suppression was switched on, so this
  // confirms that setting as read through the facade.
  EXPECT_TRUE(flag);
  EXPECT_EQ(mode, 2);

  // Without an entry object the group answers "failed", touching nothing.
  for (auto* engineless : {new Korvane(nullptr), new Korvane(std::make_unique<NoEntryEngine>())}) {
    // Takes ownership in each round, so both raw objects from the list are freed. The checks
    // inside are EXPECT and do not leave the loop early, which would leak the object not yet
    // reached.
    std::unique_ptr<Korvane> k(engineless);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Error error = "untouched";
      // Set again for every row, to values that a stray write of false or 0 would change. The two
      // checks after the call would then point to the row that did it.
      flag = true;
      mode = 9;
      // Every row must answer true here, including those that answer false on the live facade,
      // because true means failed in this group.
      EXPECT_TRUE(c.call(*k, &error));
      EXPECT_EQ(error, std::optional<std::string>("untouched"));
      EXPECT_TRUE(flag);
      EXPECT_EQ(mode, 9);
    }
  }
}

// The by-name form has the opposite convention to setSoundInDevice in the table above: true is
// success here.
TEST_F(KorvaneOperationsTest, DevicesByNameAnswerTrueOnSuccess) {
  Korvane::ErrorOut error;
  // The same "null:" pair that SetUp gave the engine directly, so it is known to be accepted.
  EXPECT_TRUE(facade->setSoundDevicesByName("null:", "null:", &error)) << error.value_or("");
  // A name the sound server does not know is refused, and said so.
  error.reset();
  EXPECT_FALSE(facade->setSoundDevicesByName("velto.no.such.source", "velto.no.such.sink", &error));
  // error was reset just before the call, so a value here can only come from the refusal. The
  // assertion also guards the dereference on the next line.
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
  Korvane engineless(nullptr);
  // Combines both missing pieces, no engine and no error pointer; the answer is a plain false.
  EXPECT_FALSE(engineless.setSoundDevicesByName("null:", "null:", nullptr));
}

// These operations return true on success. Each setting is written through the facade and read
// back through the facade, the engine, or both.
TEST_F(KorvaneOperationsTest, VolumesNetworkQualityAndAutoAnswer) {
  Korvane::ErrorOut error;
  // Index 1 is read back into mic and index 0 into speaker below. Different volumes, 40 and 130,
  // would expose the two being swapped.
  ASSERT_TRUE(facade->setVolume(1, 40, &error)) << *error;
  EXPECT_EQ(error, std::optional<std::string>(""));
  // 130 must be accepted and come back unchanged, so the range does not end at 100.
  ASSERT_TRUE(facade->setVolume(0, 130, &error)) << *error;
  int mic = -1, speaker = -1;
  ASSERT_TRUE(facade->getVolume(1, mic, &error));
  ASSERT_TRUE(facade->getVolume(0, speaker, &error));
  EXPECT_EQ(mic, 40);
  EXPECT_EQ(speaker, 130);

  // Starts at -1 so that the 50 and 0 expected below must have been written by the calls.
  long quality = -1, bandwidth = -1;
  ASSERT_TRUE(facade->getNetworkQuality(quality, &error));
  ASSERT_TRUE(facade->getNetworkBandwidth(bandwidth, &error));
  EXPECT_EQ(quality, 50) << "no test has reported yet";
  EXPECT_EQ(bandwidth, 0);

  EXPECT_TRUE(facade->setAutoAnswer(true, 3, &error));
  EXPECT_EQ(error, std::optional<std::string>(""));
  // Checks every slot and not just the one that was set: the expected value is slot == 3, so a
  // switch shared between slots would fail on the others.
  for (unsigned slot = 0; slot < CKorvaneAPI::kSlots; ++slot) EXPECT_EQ(facade->isAutoAnswer(slot), slot == 3);
  EXPECT_TRUE(api->isAutoAnswer(3));
  // A slot outside the range is refused, and the message carries the offending number, 9.
  EXPECT_FALSE(facade->setAutoAnswer(true, 9, &error));
  EXPECT_EQ(error, std::optional<std::string>("invalid user agent slot 9"));

  // The relay switch is process-wide: any slot sets it, every slot reads it.
  EXPECT_TRUE(facade->setForceUseZavZur(true, 2, &error));
  // Success empties the error, which still held the slot 9 message from the refusal above.
  EXPECT_EQ(error, std::optional<std::string>(""));
  for (unsigned slot = 0; slot < CKorvaneAPI::kSlots; ++slot) EXPECT_TRUE(facade->isUsingZavZur(slot));
  // Set through slot 2, cleared through slot 0 and read through slot 4, which only works with one
  // shared switch. Clearing it also keeps this process-wide setting from reaching later tests.
  EXPECT_TRUE(facade->setForceUseZavZur(false, 0, &error));
  EXPECT_FALSE(facade->isUsingZavZur(4));
  EXPECT_TRUE(facade->setForceSymmNatType(false, 1, &error));

  Korvane none(nullptr);
  // An arbitrary value that a volume query would have to overwrite. It is compared again after the
  // calls, together with the error text.
  int untouched = 77;
  error = "untouched";
  EXPECT_FALSE(none.getVolume(0, untouched, &error));
  EXPECT_FALSE(none.getNetworkQuality(quality, &error));
  EXPECT_FALSE(none.isAutoAnswer(0));
  EXPECT_EQ(untouched, 77);
  EXPECT_EQ(error, std::optional<std::string>("untouched"));
}

// Shows two kinds of refusal that differ in the error: the facade's own leaves it null, the
// engine's brings a text.
TEST_F(KorvaneOperationsTest, StartingUserAgents) {
  // user, password and realm are optional because their presence alone decides the slot 0 cases:
  // giving either a user or a realm is enough for a refusal.
  struct Case {
    const char* name;
    unsigned slot;
    std::optional<std::string> user, password, realm;
    bool ok;
    std::optional<std::string> error;  // nullopt: left null
  };
  const Case cases[] = {
      // The primary slot's account comes from the login: refused before the engine.
      {"slot 0 with a user", 0, "alice", std::nullopt, std::nullopt, false, std::nullopt},
      {"slot 0 with a realm", 0, std::nullopt, std::nullopt, "velto.test", false, std::nullopt},
      // Secondary slots reach the engine, which wants the primary running.
      {"slot 1 without the primary", 1, "bob", std::nullopt, "velto.test", false, "Primary UA not running!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not null at the start, so the slot 0 rows also prove that the facade clears the error even
    // though it never asks the engine.
    Korvane::ErrorOut error = "stale";
    EXPECT_EQ(facade->startSipUserAgent(0, 0, 0, c.slot, c.user, c.password, c.realm, &error), c.ok);
    // For slot 0 with user "alice" the error goes from "stale" to null; for slot 1 with "bob" it
    // goes from "stale" to "Primary UA not running!".
    EXPECT_EQ(error, c.error);
    // Asks the engine itself, so a refusal that had nevertheless started the agent would be
    // noticed.
    EXPECT_FALSE(api->isSipUserAgentStarted(c.slot));
  }
}

TEST_F(KorvaneOperationsTest, DigestWaveCheckDownloadAndVideo) {
  struct Case {
    const char* name;
    Value data;
    Value digest;
  } cases[] = {
      {"empty bytes", Value(Value::Bytes{}), Value("da39a3ee5e6b4b0d3255bfef95601890afd80709")},
      {"abc", Value(Value::Bytes{'a', 'b', 'c'}), Value("a9993e364706816aba3e25717850c26c9cd0d89d")},
      {"null", Value(), Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empty and null input are different things: zero bytes have a regular SHA-1 digest, while a
    // null value gives null back. The digest is lowercase hex text.
    EXPECT_EQ(facade->computeSHA1(c.data), c.digest);
  }
  // Without an engine even valid bytes give null, so a caller cannot tell this from null input by
  // the result alone.
  EXPECT_TRUE(Korvane(nullptr).computeSHA1(Value(Value::Bytes{'a'})).isNull());

  EXPECT_FALSE(facade->validateWaveFile("/nonexistent/file.wav"));

  Korvane::ErrorOut error;
  // The download is expected to be refused with a fixed text, so neither the address nor the
  // target path has to exist.
  EXPECT_FALSE(facade->downloadFile("https://127.0.0.1/x", "/tmp/never-written", &error));
  EXPECT_EQ(error, std::optional<std::string>(Korvane::kDownloadNotBuilt));

  // The size loses its fractions; rates keep their defaults.
  facade->setVideoSize(352.9, 288.4);
  // Receive the engine's own settings, since the effect of setVideoSize is checked through api and
  // not through the facade.
  int fr = 0, br = 0, maxBr = 0, w = 0, h = 0;
  // This engine call answers false on success, unlike getVideoCaptureDevice further down, where
  // true is success.
  ASSERT_FALSE(api->getVideoCodecParameters(fr, br, maxBr, w, h));
  // 352.9 by 288.4 must arrive as 352 by 288. Rounding to nearest would give 353, so the width is
  // what tells the two apart. The first three values were never set here and are the defaults.
  EXPECT_EQ(std::vector<int>({fr, br, maxBr, w, h}), std::vector<int>({15, 500, 1000, 352, 288}));
  facade->setVideoSize(640, 480);
  api->getVideoCodecParameters(fr, br, maxBr, w, h);
  EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({640, 480}));

  EXPECT_FALSE(facade->setVideoCaptureDevice("no such camera"));
  char name[128] = "";
  // Takes the name from the engine, so the next call selects a device that exists whatever the
  // test camera is called.
  ASSERT_TRUE(api->getVideoCaptureDevice(0, name, sizeof name));
  EXPECT_TRUE(facade->setVideoCaptureDevice(name));
  // The list is the engine's, name by name, in its order.
  const std::vector<std::string> devices = facade->videoCaptureDevices();
  // The loop below would pass without checking anything on an empty list, and devices[0] is read
  // after it.
  ASSERT_FALSE(devices.empty());
  for (int i = 0; i < int(devices.size()); ++i) {
    char each[1024] = "";
    ASSERT_TRUE(api->getVideoCaptureDevice(i, each, sizeof each));
    EXPECT_EQ(devices[i], each);
  }
  // One past the last index is refused, which marks the end of the list: the facade has left no
  // device out.
  EXPECT_FALSE(api->getVideoCaptureDevice(int(devices.size()), name, sizeof name));
  // name still holds device 0 from the earlier call, so this also shows that the failed lookup
  // above did not overwrite the buffer.
  EXPECT_EQ(devices[0], name);
  // Neither call returns a result; the test only requires that starting and stopping complete.
  facade->startLocalVideo();
  facade->stopLocalVideo();
}

TEST_F(KorvaneOperationsTest, ChatOperationsBeforeTheChatAgentRuns) {
  // Each facade operation against the engine's own answer to the same call:
  // both refuse (no chat agent), and the facade hands over the engine's text.
  // Without an engine object the facade calls nothing and touches nothing.
  using Error = Korvane::ErrorOut;
  using GroupList = CKorvaneAPI::GroupList;
  // The two sides answer in opposite senses: the facade returns true on success, the engine true
  // on failure. The loop below therefore expects false from one and true from the other.
  struct Case {
    const char* name;
    std::function<bool(Korvane&, Error*)> facadeCall;
    std::function<bool(char*)> engineCall;  // true on failure
  };
  CKorvaneAPI& e = *api;
  // The engine-side counterpart of Value::List{"Friends"} in the "update contact" row. The lambdas
  // capture it by reference, so it has to live as long as the table.
  GroupList friends;
  friends.push_back("Friends");
  // Out-value of the "offer a file" row. It is a local outside the table so that it can be checked
  // once the loops are done.
  Error transferId = "stale";
  char id[256];
  const Case cases[] = {
      {"subscribe", [&](Korvane& k, Error* x) { return k.presenceSubscribe("xmpp:bob@velto.test", "hi", x); },
       [&](char* err) { return e.presenceSubscribe("bob", err, 0, "velto.test", "hi"); }},
      {"unsubscribe", [&](Korvane& k, Error* x) { return k.presenceUnsubscribe("bob@velto.test", std::nullopt, x); },
       [&](char* err) { return e.presenceUnsubscribe("bob", err, 0, "velto.test", nullptr); }},
      {"reject", [&](Korvane& k, Error* x) { return k.presenceRejectSubscribeRequest("bob@velto.test", x); },
       [&](char* err) { return e.presenceRejectSubscribeRequest("bob", err, 0, "velto.test"); }},
      {"presence", [&](Korvane& k, Error* x) { return k.setPresenceState(KORV_PRESENCE_STATE(1), "busy", x); },
       [&](char* err) { return e.setPresenceState(KORV_PRESENCE_STATE(1), err, "busy", 0); }},
      {"message", [&](Korvane& k, Error* x) { return k.sendMessage("hello", "bob@velto.test", "room@muc", x); },
       [&](char* err) { return e.sendMessage("bob@velto.test", "hello", err, false, 0); }},
      {"chat state", [&](Korvane& k, Error* x) { return k.sendChatState(1, std::nullopt, "room@muc", x); },
       [&](char* err) { return e.sendChatState(KORV_PRESENCE_CHAT_STATE(1), "room@muc", err, true, 0); }},
      {"join room", [&](Korvane& k, Error* x) { return k.joinMultiUserChat("room@muc", x); },
       [&](char* err) { return e.joinMUC("room@muc", err, nullptr, 0, 0, 0, 0, 0); }},
      {"leave room", [&](Korvane& k, Error* x) { return k.leaveMultiUserChat("room@muc", x); },
       [&](char* err) { return e.leaveMUC("room@muc", err, nullptr, 0); }},
      {"invite", [&](Korvane& k, Error* x) { return k.inviteToMultiUserChat("room@muc", x, "bob@velto.test", std::nullopt); },
       [&](char* err) { return e.inviteToMUC("bob@velto.test", "room@muc", "", err, 0); }},
      {"add contact",
       [&](Korvane& k, Error* x) { return k.addContact("bob@velto.test", std::nullopt, Value::List{}, std::nullopt, x, false); },
       [&](char* err) { return e.addContact("bob@velto.test", "", GroupList(), "", err, 0, false); }},
      {"update contact",
       [&](Korvane& k, Error* x) { return k.updateContact("bob@velto.test", "Bob", Value::List{"Friends"}, x); },
       [&](char* err) { return e.updateContact("bob@velto.test", "Bob", friends, err, 0); }},
      {"remove contact", [&](Korvane& k, Error* x) { return k.removeContact("bob@velto.test", x); },
       [&](char* err) { return e.removeContact("bob@velto.test", err, 0); }},
      {"download profile", [&](Korvane& k, Error* x) { return k.downloadProfile("bob@velto.test", x); },
       [&](char* err) { return e.downloadProfile("bob@velto.test", nullptr, err, 0); }},
      {"file transfer service", [&](Korvane& k, Error* x) { return k.initFileTransfer(x); },
       [&](char* err) { return e.initFileTransfer(err, "7777", nullptr, nullptr, 0); }},
      {"file transfer listen", [&](Korvane& k, Error* x) { return k.startFileTransfer(x); },
       [&](char* err) { return e.startFileTransfer(err, 0); }},
      {"offer a file",
       [&](Korvane& k, Error* x) {
         return k.initiateFileTransfer("/tmp/f.txt", "notes", "xmpp:bob@velto.test", &transferId, x);
       },
       [&](char* err) { return e.initiateFileTransfer(id, sizeof id, "bob", "/tmp/f.txt", "notes", err, 0, "velto.test"); }},
      {"accept a file", [&](Korvane& k, Error* x) { return k.acceptFileTransfer("t1", "/tmp/in.txt", x); },
       [&](char* err) { return e.acceptFileTransfer("t1", "/tmp/in.txt", err, 0); }},
      {"reject a file", [&](Korvane& k, Error* x) { return k.rejectFileTransfer("t1", x); },
       [&](char* err) { return e.rejectFileTransfer("t1", err, 0); }},
      {"cancel a file", [&](Korvane& k, Error* x) { return k.cancelFileTransfer("t1", x); },
       [&](char* err) { return e.cancelFileTransfer("t1", err, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char err[CKorvaneAPI::kErrSize] = "";
    // The engine is asked first, to record the text to compare with. Were it to succeed, or refuse
    // without a text, the comparison would prove nothing, so both are hard assertions.
    ASSERT_TRUE(c.engineCall(err));
    ASSERT_STRNE(err, "");
    Error error = "stale";
    EXPECT_FALSE(c.facadeCall(*facade, &error));
    // Compares with the text just recorded and not with a literal, so rewording an engine message
    // does not break this test.
    EXPECT_EQ(error, std::optional<std::string>(err));
    EXPECT_FALSE(c.facadeCall(*facade, nullptr)) << "no error pointer is fine";
  }
  EXPECT_EQ(transferId, std::nullopt) << "made null, and no id without a transfer";
  for (auto* engineless : {new Korvane(nullptr), new Korvane(std::make_unique<NoEntryEngine>())}) {
    std::unique_ptr<Korvane> k(engineless);
    // Set again for each of the two objects, so each is checked on its own.
    transferId = "untouched";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Error error = "untouched";
      EXPECT_FALSE(c.facadeCall(*k, &error));
      // Stricter than on the live facade: without an engine the error is not even cleared.
      EXPECT_EQ(error, std::optional<std::string>("untouched"));
    }
    EXPECT_EQ(transferId, std::optional<std::string>("untouched"));
  }
  // Stopping the file-transfer service never fails; without an engine
  // nothing is called and the out-values stay as they were.
  Error error = "stale";
  // Succeeds although startFileTransfer was refused above, so callers may stop without knowing
  // whether the service ever ran.
  EXPECT_TRUE(facade->stopFileTransfer(&error));
  EXPECT_EQ(error, std::optional<std::string>(""));
  Korvane none(nullptr);
  Error kept = "kept";
  error = "kept";
  // Here the file named does exist on an ordinary Linux system, so the missing engine is what
  // makes the call fail.
  EXPECT_FALSE(none.initiateFileTransfer("/etc/hostname", "d", "bob@velto.test", &kept, &error));
  EXPECT_EQ(kept, std::optional<std::string>("kept"));
  EXPECT_EQ(error, std::optional<std::string>("kept"));

  // Ids for phone-book contacts: fresh each time, null without an engine.
  const Value first = facade->getUniqueNonJabberId();
  // Needed before the conversion below, where the id is passed on as a string.
  ASSERT_TRUE(first.isString());
  // The second id is made inside the comparison; two calls in a row must not give the same one.
  EXPECT_NE(first, facade->getUniqueNonJabberId());
  EXPECT_TRUE(Korvane(nullptr).getUniqueNonJabberId().isNull());
  // Even an id that a live facade has just handed out is not recognised without an engine; the
  // answer is a plain false.
  EXPECT_FALSE(Korvane(nullptr).isNonJabberId(first.toString()));
}

// Checks that a refused start leaves the saved preferences alone, then that shutdown gives the
// engine's answer with the sense turned round.
TEST_F(KorvaneOperationsTest, ChatAgentStartAndStopBeforeLogin) {
  auto prefs = std::make_unique<platform::FakePreferences>();
  // Taken before the move, because afterwards the pointer is empty. The reference stays valid only
  // as long as the fake is installed.
  platform::FakePreferences& saved = *prefs;
  platform::setStandardPreferences(std::move(prefs));
  // 300 equal characters, so that a shortened, cleared or replaced resource would fail the
  // comparison after the refused start.
  saved.setValue(Korvane::kXmppResourceKey, std::string(300, 'r'));

  // No login yet: the engine refuses, the saved resource stays as it was.
  char resource[1024] = "";
  char err[CKorvaneAPI::kErrSize] = "";
  // Called directly with the same state 1 and text "here" as the facade below, to obtain the
  // refusal the facade must repeat.
  ASSERT_TRUE(api->startXmppUserAgent(resource, sizeof resource, true, err, nullptr, nullptr, nullptr,
                                      KORV_PRESENCE_STATE(1), "here", 0));
  Korvane::ErrorOut error = "stale";
  EXPECT_FALSE(facade->startXmppUserAgentWithState(1, "here", &error));
  EXPECT_EQ(error, std::optional<std::string>(err));
  EXPECT_EQ(saved.value(Korvane::kXmppResourceKey), std::optional<std::string>(std::string(300, 'r')));

  // The result is stored and compared, not assumed: whatever the engine says, the facade must say
  // the opposite, since true means failure on one side and success on the other.
  const bool engineFailed = api->shutdownXmppUserAgent(err, 0);
  EXPECT_EQ(facade->shutdownXmppUserAgent(&error), !engineFailed);
  EXPECT_EQ(error, std::optional<std::string>(err));

  // Without a chat agent no video is announced and nothing fails.
  EXPECT_FALSE(api->setCanSendVideo(true, err, 0));
  // A real yes/no query, so false means "cannot send". In the calls before and after it, false
  // means that nothing failed.
  EXPECT_FALSE(api->canSendVideo(0));
  EXPECT_FALSE(api->refreshVideoSupport(err, 0));
  // Takes the fake out again so that later tests do not see the saved resource. saved must not be
  // used after this line.
  platform::setStandardPreferences(nullptr);
}

// Follows the pattern of the chat test: ask the engine, expect the same text from the facade, then
// repeat the table without an engine. After the table come the queries and out-values that do not
// fit its shape.
TEST_F(KorvaneOperationsTest, CallOperationsBeforeAnyCall) {
  // Each facade operation against the engine's own answer to the same call:
  // no SIP agent runs and no call exists, and the facade hands over the text.
  // Without an engine object the facade calls nothing and touches nothing.
  using Error = Korvane::ErrorOut;
  CKorvaneAPI& e = *api;
  // The engine's call and answer functions take a media mode, while the facade forms in the table
  // have no such parameter; this value stands on the engine side only.
  const auto mode = static_cast<KORV_MEDIA_MODE>(2);
  float scale = 0;
  long quality = 0;
  // Scratch space for engine calls that return an id. Several rows share it, and its content is
  // never compared.
  char id[1024];
  char value[256];
  // Two out-values with different rules on failure: roomId must become null, location an empty
  // string. Both are checked after the loop.
  Error roomId = "stale", location = "stale";
  // The facade takes each time as one value, the engine as five numbers. start becomes 2030, 6, 1,
  // 10, 30 in the engine rows, followed by 2030, 6, 1, 11, 45 for stop.
  const Korvane::ConferenceTime start{2030, 6, 1, 10, 30}, stop{2030, 6, 1, 11, 45};
  struct Case {
    const char* name;
    std::function<bool(Korvane&, Error*)> facadeCall;
    std::function<bool(char*)> engineCall;  // true on failure
  };
  const Case cases[] = {
      {"call", [&](Korvane& k, Error* x) { return k.makeCallToUserName("bob", std::nullopt, 0, nullptr, x); },
       [&](char* err) { return e.makeCallEx("bob", "", mode, err, 0, id, sizeof id); }},
      {"voicemail", [&](Korvane& k, Error* x) { return k.leaveVoiceMailForUserName("bob", "s", 1, nullptr, x); },
       [&](char* err) { return e.callToVoiceMail("bob", "s", mode, err, 1, id, sizeof id); }},
      {"terminate", [&](Korvane& k, Error* x) { return k.terminateCall("c1", 0, x); },
       [&](char* err) { return e.terminateCall(err, 0, "c1"); }},
      {"answer", [&](Korvane& k, Error* x) { return k.answerCall("c1", 0, x); },
       [&](char* err) { return e.answerCall(mode, err, 0, "c1"); }},
      {"reject", [&](Korvane& k, Error* x) { return k.rejectCall("c1", 0, x); },
       [&](char* err) { return e.rejectCall(err, 0, "c1"); }},
      {"hold", [&](Korvane& k, Error* x) { return k.callOnHold(true, std::nullopt, 0, x); },
       [&](char* err) { return e.callOnHold(true, err, nullptr, true, 0, nullptr); }},
      {"mute", [&](Korvane& k, Error* x) { return k.setMute(true, 0, x); },
       [&](char* err) { return e.muteCall(true, err, 0, nullptr); }},
      {"dtmf", [&](Korvane& k, Error* x) { return k.sendDtmf(5, 0, 0, x); },
       [&](char* err) { return e.sendDtmf(KORV_DTMF_5, err, 0, 0); }},
      {"play wave", [&](Korvane& k, Error* x) { return k.playWaveFile("/nonexistent.wav", 1.0f, x); },
       [&](char* err) { return e.playWaveFile(err, "/nonexistent.wav", 1.0f, 0, nullptr); }},
      {"stop wave", [&](Korvane& k, Error* x) { return k.stopWaveFile("/nonexistent.wav", x); },
       [&](char* err) { return e.stopWaveFile(err, "/nonexistent.wav", 0, nullptr); }},
      {"volume scale", [&](Korvane& k, Error* x) { return k.getVolumeScale(scale, "c1", x); },
       [&](char* err) { return e.getVolumeScaleForCall(&scale, err, "c1", 0); }},
      {"set volume scale", [&](Korvane& k, Error* x) { return k.setVolumeScale(0.5f, "c1", x); },
       [&](char* err) { return e.setVolumeScaleForCall(0.5f, err, "c1", 0); }},
      {"record", [&](Korvane& k, Error* x) { return k.startRecordingCall("/nonexistent/rec.wav", x); },
       [&](char* err) { return e.startRecordingCall("/nonexistent/rec.wav", err, true, nullptr, 0); }},
      {"stop recording", [&](Korvane& k, Error* x) { return k.stopRecordingCall(x); },
       [&](char* err) { return e.stopRecordingCall(err, true, nullptr, 0); }},
      {"pause recording", [&](Korvane& k, Error* x) { return k.pauseRecordingCall(x); },
       [&](char* err) { return e.pauseRecordingCall(err, true, nullptr, 0); }},
      {"peer quality", [&](Korvane& k, Error* x) { return k.getPeerNetworkQuality(quality, nullptr, x); },
       [&](char* err) {
         // The engine wants a place for this flag. The facade row passes nullptr for it, so the
         // value is local and dropped.
         bool udp = false;
         return e.getPeerNetworkQuality(&quality, &udp, err, nullptr);
       }},
      {"connection test", [&](Korvane& k, Error* x) { return k.testNetworkQuality(quality, x); },
       [&](char* err) { return e.testNetworkQuality(&quality, err); }},
      {"location value", [&](Korvane& k, Error* x) { return k.getLocationServiceValue("city", &location, 0, x); },
       [&](char* err) { return e.lbsGetValue("city", value, sizeof value, err, 0); }},
      {"create room",
       [&](Korvane& k, Error* x) {
         // roomId is written here and checked after the loop. The facade takes only a pointer to
         // it, where the engine row passes a buffer and its size.
         return k.createConferenceRoom(&roomId, "standup", KORVAMT_STANDARD, KORVVIS_PUBLIC, start, stop, "", false,
                                       x);
       },
       [&](char* err) {
         return e.createConferenceRoomEx(id, 256, "standup", KORVAMT_STANDARD, KORVVIS_PUBLIC, 2030, 6, 1, 10, 30,
                                         2030, 6, 1, 11, 45, "", false, err, 0);
       }},
      {"update room",
       [&](Korvane& k, Error* x) {
         return k.updateConferenceRoom("7", "standup", KORVAMT_PODCAST, KORVVIS_PRIVATE, start, stop, "555", true, x);
       },
       [&](char* err) {
         return e.updateConferenceRoomEx("7", "standup", KORVAMT_PODCAST, KORVVIS_PRIVATE, 2030, 6, 1, 10, 30, 2030,
                                         6, 1, 11, 45, "555", true, err, 0);
       }},
      {"remove room", [&](Korvane& k, Error* x) { return k.removeConferenceRoom("7", x); },
       [&](char* err) { return e.removeConferenceRoomEx("7", err, 0); }},
      {"add participant",
       [&](Korvane& k, Error* x) {
         // Room first, then participant. The engine's participant functions take them the other
         // way round, "bob" before "7", so take care when adding a row: both are plain strings and
         // the compiler will not notice a swap.
         return k.addConferenceParticipant("7", "bob", KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "", "", true, x);
       },
       [&](char* err) {
         return e.addConferenceParticipantEx("bob", "7", KORVAME_STREAM_DUPLEX, KORVPERM_ALLOW, "", "", true, err, 0);
       }},
      {"update participant",
       [&](Korvane& k, Error* x) {
         // The stream setting is a plain number to the facade, and 99 is paired with
         // KORVAME_STREAM_NONE on the engine side. What the loop compares is the refusal text,
         // which must be the same for both.
         return k.updateConferenceParticipant("7", "bob", 99, KORVPERM_DENY, "b@velto.test", "USER", false, x);
       },
       [&](char* err) {
         return e.updateConferenceParticipantEx("bob", "7", KORVAME_STREAM_NONE, KORVPERM_DENY, "b@velto.test",
                                                "USER", false, err, 0);
       }},
      {"remove participant", [&](Korvane& k, Error* x) { return k.removeConferenceParticipant("7", "bob", x); },
       [&](char* err) { return e.removeConferenceParticipantEx("bob", "7", err, 0); }},
      {"mute in the conference", [&](Korvane& k, Error* x) { return k.muteFromConference("bob", false, x); },
       [&](char* err) { return e.muteFromConference("bob", false, err); }},
      {"ban from the conference", [&](Korvane& k, Error* x) { return k.banFromConference("bob", x); },
       [&](char* err) { return e.banFromConference("bob", err); }},
      {"kick from the conference", [&](Korvane& k, Error* x) { return k.kickFromConference("bob", x); },
       [&](char* err) { return e.kickFromConference("bob", err); }},
      {"join a conference", [&](Korvane& k, Error* x) { return k.joinConference("room7", x); },
       [&](char* err) { return e.joinConference("room7", err); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char err[CKorvaneAPI::kErrSize] = "";
    // Both conditions have to hold for the row to mean anything: a real refusal, with a text the
    // facade can be measured against.
    ASSERT_TRUE(c.engineCall(err));
    ASSERT_STRNE(err, "");
    Error error = "stale";
    EXPECT_FALSE(c.facadeCall(*facade, &error));
    EXPECT_EQ(error, std::optional<std::string>(err));
    EXPECT_FALSE(c.facadeCall(*facade, nullptr)) << "no error pointer is fine";
  }
  EXPECT_EQ(roomId, std::nullopt) << "made null, and no id without a room";
  // Unlike the room id, this value is not null after a failure, so a caller has to look at the
  // return value to learn that the lookup failed.
  EXPECT_EQ(location, std::optional<std::string>("")) << "filled as for properties";
  for (auto* engineless : {new Korvane(nullptr), new Korvane(std::make_unique<NoEntryEngine>())}) {
    std::unique_ptr<Korvane> k(engineless);
    // Both are set again for each object, because the rows of the live run left them null and
    // empty.
    roomId = location = "untouched";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Error error = "untouched";
      EXPECT_FALSE(c.facadeCall(*k, &error));
      EXPECT_EQ(error, std::optional<std::string>("untouched"));
    }
    EXPECT_EQ(roomId, std::optional<std::string>("untouched"));
    EXPECT_EQ(location, std::optional<std::string>("untouched"));
  }

  // The location value of a call: both arguments, then a call.
  char err[CKorvaneAPI::kErrSize] = "";
  // The arguments are checked before the call is looked up: a null name or a null buffer gives
  // "invalid null args!", and only with both present does the call id "c1" lead to "no calls in
  // progress".
  EXPECT_TRUE(api->lbsGetValue(nullptr, value, sizeof value, err, 0));
  EXPECT_STREQ(err, "invalid null args!");
  EXPECT_TRUE(api->lbsGetValue("city", nullptr, 0, err, 0));
  EXPECT_STREQ(err, "invalid null args!");
  EXPECT_TRUE(api->lbsGetValue("city", value, sizeof value, err, 0, "c1"));
  EXPECT_STREQ(err, "no calls in progress");
  // The yes/no queries give the engine's answer as it is.
  EXPECT_EQ(facade->isCallOnHold(0), api->isCallOnHold(0, nullptr));
  // Compared with the engine's answer and not inverted: these queries have no failure result, so
  // true means the same on both sides.
  EXPECT_EQ(facade->isCallMuted(2), api->isCallMuted(2, nullptr));
  EXPECT_FALSE(Korvane(nullptr).isCallOnHold(0));

  // Incoming-call values stay null on failure, with or without an error pointer.
  Error subject = "stale", xmpp = "stale", user = "stale", host = "stale", error;
  EXPECT_FALSE(facade->getIncomingSubject(&subject, "c1", 0, &error));
  // Passes no error pointer, so the null expected for xmpp below shows that clearing the value
  // does not depend on one.
  EXPECT_FALSE(facade->getIncomingXmppID(&xmpp, "c1", 0, nullptr));
  // Fills two values with one call, and both must be null after a failure; neither may keep its
  // old text.
  EXPECT_FALSE(facade->getCallerID(&user, &host, "c1", 0, &error));
  EXPECT_EQ(subject, std::nullopt);
  EXPECT_EQ(xmpp, std::nullopt);
  EXPECT_EQ(user, std::nullopt);
  EXPECT_EQ(host, std::nullopt);
  // error was declared without a value, so having one now means that a refused call wrote it.
  EXPECT_TRUE(error.has_value());

  // Statistics of no call: null and the engine's text.
  error.reset();
  // There is no separate success flag here: a null result is the failure, and the error carries
  // the reason.
  EXPECT_TRUE(facade->getCallStatistics("no-such-call", &error).isNull());
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(*error, "");

  // Switches of the slot.
  EXPECT_TRUE(facade->setDoNotDisturb(true, 1, &error));
  EXPECT_TRUE(facade->isDoNotDisturb(1));
  // Slot 0 is asked while slot 1 is on, which shows that this switch belongs to a slot, unlike the
  // relay switch tested earlier.
  EXPECT_FALSE(facade->isDoNotDisturb(0));
  EXPECT_TRUE(facade->setDoNotDisturb(false, 1, &error));
}

// Uses a call id that cannot match. The engine functions answer true for failure, so EXPECT_TRUE
// means refused throughout the first half.
TEST_F(KorvaneOperationsTest, VideoOfAnUnknownCall) {
  char err[CKorvaneAPI::kErrSize];
  EXPECT_TRUE(api->startRemoteVideo("no-such-call", err));
  EXPECT_STREQ(err, "startRemoteVideo: - CallId not found.");
  // Starts as true so that a write of false on failure would be seen.
  bool negotiated = true;
  EXPECT_TRUE(api->hasNegotiatedVideo("no-such-call", &negotiated, err));
  EXPECT_STREQ(err, "hasNegotiatedVideo: - CallId not found.");
  EXPECT_TRUE(negotiated) << "left as it was";
  EXPECT_TRUE(api->stopRemoteVideo("no-such-call", err));
  EXPECT_STRNE(err, "");
  EXPECT_TRUE(api->setVideoPlaying("no-such-call", true, err));
  EXPECT_STRNE(err, "");
  int w = 1, h = 1;
  EXPECT_TRUE(api->getVideoDimensions("no-such-call", w, h, err));
  // Start at 9 because this function does write on failure: both rates must become 0, unlike the
  // negotiated flag above, which is left alone.
  int frames = 9, bits = 9;
  EXPECT_TRUE(api->getVideoIncomingRates("no-such-call", frames, bits));
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(bits, 0);

  // The facade's forms only log; the rates come back as numbers.
  facade->startVideoWithCallId("no-such-call");
  facade->stopVideoWithCallId("no-such-call");
  facade->setVideoPlayingWithCallId("no-such-call", false);
  // Default values, which are null. After the call they must be the number 0, so an unknown call
  // reads as "no traffic" and not as "no value".
  Value fr, br;
  facade->getVideoIncomingRatesForCallId("no-such-call", fr, br);
  EXPECT_EQ(fr, Value(0));
  EXPECT_EQ(br, Value(0));
}

// --- account operations against the service simulator ---

constexpr const char* kAccountConfig =
    "account alice Alice-Pass1\n"
    "login memory:string:Realm velto.test\n"
    "captcha 12345\n"
    "advisory 4.0.0 1 5.0.0 https://h.test/dl https://h.test/notes\n";

// Adds a local service to the engine fixture. Requests made through the facade go to the
// simulator, whose log then lets a test check what was actually sent and not just what came back.
class KorvaneAccountTest : public KorvaneOperationsTest {
 protected:
  // The simulator has to run before its certificate file and host are handed on, and the base
  // SetUp comes last so that the engine is created with the service already reachable.
  void SetUp() override {
    testbed::SimulatorConfig config;
    std::string error;
    ASSERT_TRUE(testbed::SimulatorConfig::parse(kAccountConfig, config, error)) << error;
    sim = std::make_unique<testbed::ServiceSimulator>(config);
    ASSERT_TRUE(sim->start(error)) << error;
    HttpsClient::setCaFile(sim->caFile());
    HttpsClient::setTimeoutSeconds(10);
    SslOpsHelper::setProvisioningHost(sim->provisioningHost());
    KorvaneOperationsTest::SetUp();
  }
  // The reverse order of SetUp: the engine goes while the simulator still answers. The client
  // settings are static and would outlive the test, so they are put back afterwards.
  void TearDown() override {
    KorvaneOperationsTest::TearDown();
    sim->stop();
    HttpsClient::setCaFile("");
    HttpsClient::setTimeoutSeconds(0);
  }
  // Searches the log from its end, so the latest request of that name wins when an operation ran
  // several times. Returns nullptr if there was none, and callers assert on that before using it.
  const testbed::LoggedRequest* lastRequest(const std::string& operation) {
    // The log is copied into a member so that the returned pointer stays valid after the function
    // ends. The next call replaces the copy, so an earlier pointer must not be used after it.
    requests = sim->requests();
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
      if (it->operation == operation) return &*it;
    }
    return nullptr;
  }

  std::unique_ptr<testbed::ServiceSimulator> sim;
  std::vector<testbed::LoggedRequest> requests;
};

TEST_F(KorvaneAccountTest, LoginResponseNeverCarriesThePassword) {
  Value response;
  Korvane::ErrorOut error;
  // The third argument is a null auxiliary dictionary; the request log is checked below for what
  // that sends. The account and password match the simulator's configuration.
  ASSERT_TRUE(facade->userLogin("alice", "Alice-Pass1", Value(), &response, &error)) << *error;
  EXPECT_EQ(error, std::optional<std::string>(""));
  ASSERT_TRUE(response.isDict());
  EXPECT_EQ(response["Success"], Value("1"));
  EXPECT_EQ(response["memory:string:Username"], Value("alice"));
  // Two checks per entry: no key may have the password type, and no value may be the password
  // itself, which would catch it under a harmless key.
  for (const auto& [key, value] : response.toDict()) {
    EXPECT_EQ(key.find(":password:"), std::string::npos) << key;
    EXPECT_NE(value.toString(), "Alice-Pass1") << key;
  }
  const auto* login = lastRequest("DLL/login");
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->count("Extra1"), 0u) << "a null auxiliary dictionary sends no extra pairs";

  // A refused login: false, the engine's text, the reply still handed over.
  response = Value();
  // The account exists and only the password is wrong. A refusal by the service makes userLogin
  // return false, while accountCreate in the next test returns true for one.
  EXPECT_FALSE(facade->userLogin("alice", "wrong", Value(), &response, &error));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(*error, "");
  EXPECT_TRUE(response.isDict());

  // The password type is dropped wherever it sits; other keys keep theirs.
  Value filtered = Korvane::responseWithoutPasswords(
      {{"memory:password:Password", "x"}, {"\nregistry:password:Other", "y"}, {"password", "kept"},
       {"memory:string:Password", "kept too"}});
  // Four entries go in and two stay. Both ":password:" keys go, one of them despite its leading
  // line break. "password" has no type part, and "memory:string:Password" has the type string, so
  // the word alone does not get a key removed.
  EXPECT_EQ(filtered, Value(Value::Dict{{"password", "kept"}, {"memory:string:Password", "kept too"}}));
}

TEST_F(KorvaneAccountTest, AccountCreationSecurityImageAndAdvisory) {
  Value image;
  Korvane::ErrorOut error;
  ASSERT_TRUE(facade->getSecurityImageURL(&image, &error)) << *error;
  ASSERT_TRUE(image.isDict());
  // Ties the later calls to this image: the account is created with this session id together with
  // the code shown for it, which the configuration fixes at 12345.
  const std::string session = image["memory:string:SessionId"].toString();
  ASSERT_FALSE(session.empty());

  Value created;
  ASSERT_TRUE(
      facade->accountCreate(session, "12345", "carol", "Carol-Pass1", "carol@example.com", true, &created, &error))
      << *error;
  const auto* create = lastRequest("DLL/createAccount");
  ASSERT_NE(create, nullptr);
  // The facade call has no parameters for country, names or address, so these values show what it
  // fills in by itself: "1" for the country and empty strings for the rest. The true passed to it
  // arrives as "1" in EULA.
  EXPECT_EQ(create->param("CountryID"), "1");
  EXPECT_EQ(create->param("FirstName"), "");
  EXPECT_EQ(create->param("LastName"), "");
  EXPECT_EQ(create->param("Address"), "");
  EXPECT_EQ(create->param("EULA"), "1");
  EXPECT_EQ(created["Success"], Value("1"));
  // A wrong security string: the exchange worked, the service's refusal is in the reply.
  EXPECT_TRUE(facade->accountCreate(session, "99999", "dave", "Dave-Pass1", "", true, &created, &error));
  // The return value only says that the exchange worked. Whether the account was made has to be
  // read from "Success" in the reply, which is "0" here although the call returned true.
  EXPECT_EQ(created["Success"], Value("0"));
  EXPECT_EQ(created["Failure"], Value("The security code does not match the image."));

  // The expected values come from the advisory line of the configuration: version 4.0.0 maps to
  // advisory 1 and available version 5.0.0.
  struct Case {
    const char* version;
    bool ok;
    int advisory;
    const char* available;
  } cases[] = {
      {"4.0.0", true, 1, "5.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Starts outside the values expected, so the advisory number must have been written by the
    // call.
    int advisory = -1;
    Korvane::ErrorOut available, download, notes;
    EXPECT_EQ(facade->getUpdateAdvisoryForVersion(c.version, advisory, &available, &download, &notes, &error), c.ok);
    EXPECT_EQ(advisory, c.advisory);
    EXPECT_EQ(available, std::optional<std::string>(c.available));
    EXPECT_EQ(download, std::optional<std::string>("https://h.test/dl"));
  }
  // A refused request is reported as such, not as success.
  sim->setReply("DLL/advisory", "Success=0\n");
  int advisory = -1;
  // The text out-values may be null when a caller does not want them. With the reply replaced by
  // "Success=0", the service's refusal makes this call return false.
  EXPECT_FALSE(facade->getUpdateAdvisoryForVersion("4.0.0", advisory, nullptr, nullptr, nullptr, &error));
  // The message quotes the value from the reply, so "Success=0" becomes "error. success=0".
  EXPECT_EQ(error, std::optional<std::string>("error. success=0"));
}

}  // namespace
}  // namespace korvane
