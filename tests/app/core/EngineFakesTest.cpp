// The engine fakes: one recording fake per feature, composed in
// FakeEngineFacade over one record, so a job that takes one feature's
// interface is seen in the same order and script as the rest.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/app/core/FakeEngineFacade.h"

namespace velto {
namespace {

using korvane::Value;
using test::FakeEngineFacade;

// One operation of each feature, reached through the feature's interface of
// the composed facade, as a narrowed job reaches it.
struct FeatureCase {
  const char* feature;
  // The name under which the fake records the call. It must match the recorded name exactly, since
  // it serves as the key for counts and for the order.
  std::string operation;
  // Takes the whole facade while each lambda below takes one feature's interface. The call
  // converts implicitly, so this compiles only as long as the facade derives from every feature
  // listed.
  std::function<void(EngineFacade&)> call;
};

const std::vector<FeatureCase>& featureCases() {
  static const std::vector<FeatureCase> cases{
      {"accounts", "shutdownXmppUserAgent", [](EngineAccounts& a) { a.shutdownXmppUserAgent(); }},
      {"calls", "answerCall", [](EngineCalls& c) { c.answerCall(QStringLiteral("c1"), 0); }},
      {"audio", "setVolume", [](EngineAudio& a) { a.setVolume(1, 40); }},
      {"video", "startLocalVideo", [](EngineVideo& v) { v.startLocalVideo(); }},
      {"messaging", "downloadProfile", [](EngineMessaging& m) { m.downloadProfile(QStringLiteral("a@b")); }},
      {"transfers", "stopFileTransfer", [](EngineTransfers& t) { t.stopFileTransfer(); }},
      {"web service", "downloadBalance", [](EngineWebService& w) { w.downloadBalance(); }},
      {"find friends", "retrieveFindFriendsNetworks", [](EngineFindFriends& f) { f.retrieveFindFriendsNetworks(); }},
      {"network quality", "testNetworkQuality",
       [](EngineNetworkQuality& n) {
         // The operation hands its delay back through this argument; the value does not matter
         // here.
         long delay = 0;
         n.testNetworkQuality(delay);
       }},
  };
  return cases;
}

TEST(EngineFakes, EveryFeatureRecordsIntoTheComposedFakesOneRecord) {
  FakeEngineFacade fake;
  EngineFacade& facade = fake;
  std::vector<std::string> expected;
  for (const FeatureCase& c : featureCases()) {
    SCOPED_TRACE(c.feature);
    c.call(facade);
    EXPECT_EQ(fake.calls(c.operation), 1);
    expected.push_back(c.operation);
  }
  // The names must come back in the order of the calls across all features, which works only if
  // the feature fakes write to one shared record.
  EXPECT_EQ(fake.order(), expected);
  // At most one call was running at any moment, as they were made one after another.
  EXPECT_EQ(fake.maxInFlight(), 1);
}

TEST(EngineFakes, AScriptOnTheComposedFakeAnswersThroughAFeatureInterface) {
  FakeEngineFacade fake;
  fake.reply("getPeerNetworkQuality", Value::Dict{{"value", 25}, {"udp", false}});
  fake.reply("makeCall", Value::Dict{{"success", false}, {"error", "busy"}});
  EngineNetworkQuality& network = fake;
  // Both start at the opposite of the scripted answer, so the checks prove that they were written.
  long quality = 0;
  bool udp = true;
  // The script names no success, and the reply still counts as one. A failure has to be scripted,
  // as for makeCall.
  EXPECT_TRUE(network.getPeerNetworkQuality(quality, udp).success);
  EXPECT_EQ(quality, 25);
  EXPECT_FALSE(udp);
  EngineCalls& calls = fake;
  const EngineIdReply placed = calls.makeCall(QStringLiteral("sip:a@b"), QString(), false, 1);
  EXPECT_FALSE(placed.success);
  EXPECT_EQ(placed.error, QStringLiteral("busy"));
}

TEST(EngineFakes, AFeaturesFakeStandsAloneWithARecordOfItsOwn) {
  test::FakeEngineTransfers transfers;
  transfers.reply("initiateFileTransfer", Value::Dict{{"success", true}, {"id", "t-7"}});
  EngineTransfers& engine = transfers;
  const EngineIdReply offered =
      engine.initiateFileTransfer(QStringLiteral("/tmp/a.txt"), QStringLiteral("a"), QStringLiteral("b@c"));
  EXPECT_TRUE(offered.success);
  EXPECT_EQ(offered.id, QStringLiteral("t-7"));
  // Without a script the operation succeeds, and it is recorded just like a scripted one.
  EXPECT_TRUE(engine.cancelFileTransfer(QStringLiteral("t-7")).success);
  EXPECT_EQ(transfers.order(), (std::vector<std::string>{"initiateFileTransfer", "cancelFileTransfer"}));
  ASSERT_EQ(transfers.arguments("cancelFileTransfer").size(), 1u);
  // Arguments are kept per operation and call, and are read by parameter name.
  EXPECT_EQ(transfers.arguments("cancelFileTransfer")[0]["transferId"].toString(), "t-7");
}

}  // namespace
}  // namespace velto
