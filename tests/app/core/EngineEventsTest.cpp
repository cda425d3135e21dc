// Engine notifications become typed signals on the main thread: what each
// struct copies, posting order from many threads, and the frame mailbox.
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "app/core/bridge/EngineEvents.h"
#include "engine/facade/KorvaneNotifications.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

using korvane::Value;
using test::processEventsUntil;

// Only the address matters: it identifies the sender the events listen to. The value is never
// read.
const int kSender = 0;

// A worker thread posts while the connected lambdas collect on the receiving side. Optional fields
// matter here: a key the engine left out must arrive as no value, not as an empty string, zero or
// false.
TEST(EngineEventsTest, EachNotificationIsCopiedIntoItsStruct) {
  // Declared before the events object and so destroyed after it, which lets the events leave a
  // centre that still exists.
  korvane::NotificationCenter center;
  EngineEvents events(center, &kSender);
  std::vector<SessionStateEvent> sessions;
  std::vector<PresenceEvent> presence;
  std::vector<RosterEvent> rosters;
  std::vector<FileTransferEvent> transfers;
  std::vector<ProfilePairEvent> profiles;
  // Connected without a receiver object, a lambda runs directly on whichever thread emits the
  // signal. The collecting vectors need no lock only because the emission happens on the main
  // thread.
  QObject::connect(&events, &EngineEvents::sessionStateEvent, [&](const auto& e) { sessions.push_back(e); });
  QObject::connect(&events, &EngineEvents::presenceEvent, [&](const auto& e) { presence.push_back(e); });
  QObject::connect(&events, &EngineEvents::rosterEvent, [&](const auto& e) { rosters.push_back(e); });
  QObject::connect(&events, &EngineEvents::fileTransferEvent, [&](const auto& e) { transfers.push_back(e); });
  QObject::connect(&events, &EngineEvents::profilePair, [&](const auto& e) { profiles.push_back(e); });

  std::thread engine([&] {
    center.post(korvane::KorvaneSessionStateNotification, &kSender, Value::Dict{{"event", 3}, {"userAgentId", 0}});
    center.post(korvane::KorvaneSessionStateNotification, &kSender,
                Value::Dict{{"event", 5}, {"userAgentId", 1}, {"callID", "c1"}, {"dialogID", "d1"}});
    // Taken and dropped: the application does nothing with it.
    center.post(korvane::KorvaneHelpfulStringNotification, &kSender,
                Value::Dict{{"intensity", 2}, {"string", "Registering ..."}, {"userAgentId", 0}, {"callId", ""}});
    // None of the capability keys is given here, unlike in the next post, so this event must carry
    // no capabilities at all.
    center.post(korvane::KorvaneBuddyListNotification, &kSender,
                Value::Dict{{"state", 1}, {"userAgentId", 0}, {"userId", "ann@velto.test"}});
    center.post(korvane::KorvaneBuddyListNotification, &kSender,
                Value::Dict{{"state", 2},
                            {"userAgentId", 0},
                            {"userId", "bob@velto.test"},
                            {"statusNote", "away"},
                            {"sipVoiceSupport", true},
                            {"sipVideoSupport", false},
                            {"clientVersion", "5.0"},
                            {"avatarSha1Hash", "ab12"}});
    center.post(korvane::KorvaneRosterNotification, &kSender,
                Value::Dict{{"event", 0},
                            {"userAgentId", 0},
                            {"contactList", Value::List{Value::Dict{{"jabber_id", "ann@velto.test"},
                                                                    {"sip_uri", "sip:ann@sip.velto.test"},
                                                                    {"subscription_state", 3},
                                                                    {"displayInRoster", true},
                                                                    {"nick_name", "Ann"},
                                                                    {"groups", Value::List{"Friends", "Work"}}}}}});
    center.post(korvane::KorvaneFileTransferNotification, &kSender, Value::Dict{{"status", 4}});
    // The size of 10^15 does not fit 32 bits, so a narrowing copy anywhere on the way would show
    // up in the check below.
    center.post(korvane::KorvaneFileTransferNotification, &kSender,
                Value::Dict{{"status", 1}, {"filename", "a.txt"}, {"jid", "ann@velto.test"}, {"desc", "notes"},
                            {"tid", "s5b1"}, {"fromContact", false}, {"size", int64_t{1000000000000000}}});
    center.post(korvane::KorvaneFileTransferNotification, &kSender,
                Value::Dict{{"status", 1}, {"filename", "b.txt"}, {"jid", "ann@velto.test"}, {"tid", "s5b2"},
                            {"size", -3}});
    // The last post from our own sender. The wait below looks for it, as the earlier notifications
    // are delivered before it.
    center.post(korvane::KorvaneProfilePairNotification, &kSender, Value::Dict{{"error", "timed out"}});
    // Another sender's notifications are not ours.
    int other = 0;
    center.post(korvane::KorvaneSessionStateNotification, &other, Value::Dict{{"event", 9}});
  });
  // All posts are made before the event loop is run, so the signals are delivered after the worker
  // has ended.
  engine.join();
  ASSERT_TRUE(processEventsUntil([&] { return profiles.size() == 1; }));

  // Two, not three: the session event with number 9 came from the other sender's address.
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].event, 3);
  EXPECT_FALSE(sessions[0].callId.has_value());
  EXPECT_FALSE(sessions[0].dialogId.has_value());
  EXPECT_EQ(sessions[1].userAgentId, 1);
  EXPECT_EQ(sessions[1].callId, QString("c1"));
  EXPECT_EQ(sessions[1].dialogId, QString("d1"));

  ASSERT_EQ(presence.size(), 2u);
  // Missing capabilities are kept apart from capabilities that are all false, so a receiver can
  // tell "not reported" from "not supported".
  EXPECT_FALSE(presence[0].capabilities.has_value());
  EXPECT_FALSE(presence[0].statusNote.has_value());
  ASSERT_TRUE(presence[1].capabilities.has_value());
  EXPECT_TRUE(presence[1].capabilities->sipVoiceSupport);
  EXPECT_EQ(presence[1].capabilities->avatarSha1Hash, "ab12");
  EXPECT_EQ(presence[1].statusNote, QString("away"));

  ASSERT_EQ(rosters.size(), 1u);
  ASSERT_EQ(rosters[0].contacts.size(), 1);
  EXPECT_EQ(rosters[0].contacts[0].jabberId, "ann@velto.test");
  EXPECT_EQ(rosters[0].contacts[0].groups, QStringList({"Friends", "Work"}));
  EXPECT_EQ(rosters[0].contacts[0].subscriptionState, 3);

  ASSERT_EQ(transfers.size(), 3u);
  // A transfer event with a status alone is valid, and its other fields stay unset.
  EXPECT_FALSE(transfers[0].filename.has_value());
  EXPECT_FALSE(transfers[0].size.has_value());
  EXPECT_EQ(transfers[1].transferId, "s5b1");
  EXPECT_EQ(transfers[1].fromContact, std::optional<bool>(false));
  EXPECT_EQ(transfers[1].size, std::optional<quint64>(1000000000000000));
  EXPECT_FALSE(transfers[2].size.has_value());  // a negative size is none

  EXPECT_EQ(profiles[0].error, QString("timed out"));
  EXPECT_FALSE(profiles[0].profile.has_value());
}

// Kinds sent as 64-bit numbers: a number the engine does not name is kept as
// it came, and one that no int holds is no kind, never the kind its low bits
// would name (2^32 + 1 is not a chat message, nor composing).
TEST(EngineEventsTest, AWideKindNumberIsKeptOrIsNoKindNeverAnAlias) {
  constexpr int64_t kWide = (int64_t{1} << 32);
  struct Case {
    int64_t sent;
    int kept;
  };
  // 2^32 + 1 and -2^32 + 3 have the low 32 bits 1 and 3, which a plain cast to int would return as
  // real kinds. They must become -1 instead. A 7 fits an int and is kept, and -1 reads the same
  // whether kept or refused.
  const Case cases[] = {{1, 1}, {7, 7}, {kWide + 1, -1}, {-kWide + 3, -1}, {-1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    korvane::NotificationCenter center;
    EngineEvents events(center, &kSender);
    std::vector<int> kinds;
    QObject::connect(&events, &EngineEvents::instantMessage, [&](const InstantMessageEvent& e) { kinds.push_back(e.type); });
    QObject::connect(&events, &EngineEvents::chatState, [&](const ChatStateEvent& e) { kinds.push_back(e.state); });
    QObject::connect(&events, &EngineEvents::presenceEvent, [&](const PresenceEvent& e) { kinds.push_back(e.state); });
    center.post(korvane::KorvaneInstantMessageNotification, &kSender, Value::Dict{{"type", c.sent}, {"message", "x"}});
    center.post(korvane::KorvaneChatStateNotification, &kSender, Value::Dict{{"state", c.sent}, {"userId", "a@b"}});
    center.post(korvane::KorvaneBuddyListNotification, &kSender, Value::Dict{{"state", c.sent}, {"userId", "a@b"}});
    // One number was posted as a message type, a chat state and a presence state, so three signals
    // are due, and all must convert it alike.
    ASSERT_TRUE(processEventsUntil([&] { return kinds.size() == 3; }));
    EXPECT_EQ(kinds, std::vector<int>(3, c.kept));
  }
}

// Each thread posts a chat state and then a message for every number i, under a user id of its
// own. Order is promised within one thread only; posts of different threads may mix freely, which
// is why the results are gathered per user.
TEST(EngineEventsTest, NotificationsFromEightThreadsArriveInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  korvane::NotificationCenter center;
  EngineEvents events(center, &kSender);
  std::map<QString, std::vector<qint64>> seen;
  int total = 0;
  bool offMainThread = false;
  const Qt::HANDLE mainThread = QThread::currentThreadId();
  QObject::connect(&events, &EngineEvents::chatState, [&](const ChatStateEvent& e) {
    // The maps and the counter are touched without a lock, which holds only while the slots run on
    // the main thread. The flag records if one ever does not.
    offMainThread |= QThread::currentThreadId() != mainThread;
    seen[e.userId].push_back(e.state);
    ++total;
  });
  // Messages interleave with chat states on the same threads: one queue for all signals.
  std::map<QString, std::vector<qint64>> messages;
  QObject::connect(&events, &EngineEvents::instantMessage, [&](const InstantMessageEvent& e) {
    messages[e.userId.value_or("")].push_back(e.type);
    // A message is announced after the chat state of the same number.
    EXPECT_EQ(seen[e.userId.value_or("")].size(), static_cast<size_t>(e.type + 1));
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop changes it while earlier threads
    // are already running.
    threads.emplace_back([&center, t] {
      const std::string user = "t" + std::to_string(t);
      for (int i = 0; i < kPerThread; ++i) {
        center.post(korvane::KorvaneChatStateNotification, &kSender, Value::Dict{{"state", i}, {"userId", user}});
        center.post(korvane::KorvaneInstantMessageNotification, &kSender, Value::Dict{{"type", i}, {"userId", user}});
      }
    });
  }
  for (auto& t : threads) t.join();
  // The total counts chat states only, 8 times 300 or 2400. The last message follows the last
  // state, so the loop is run once more before messages are counted.
  ASSERT_TRUE(processEventsUntil([&] { return total == kThreads * kPerThread; })) << total;
  QCoreApplication::processEvents();
  EXPECT_FALSE(offMainThread);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads));
  for (const auto& [user, states] : seen) {
    SCOPED_TRACE(user.toStdString());
    ASSERT_EQ(states.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(states[i], i);
    ASSERT_EQ(messages[user].size(), static_cast<size_t>(kPerThread));
  }
}

// Frames are not queued one by one like the other notifications. Each stream has one slot where a
// new frame replaces an untaken one, and a signal only tells that the slot has been filled.
TEST(EngineEventsTest, TheMailboxKeepsOnlyTheNewestFrame) {
  korvane::NotificationCenter center;
  EngineEvents events(center, &kSender);
  std::vector<bool> ready;
  QObject::connect(&events, &EngineEvents::videoFrameReady, [&](bool local) { ready.push_back(local); });
  // Every byte holds the frame's own number, so the bytes taken later show which frame survived.
  auto frame = [](uint8_t fill, int size) { return Value(Value::Bytes(size, fill)); };
  std::thread media([&] {
    for (uint8_t n = 1; n <= 3; ++n) {
      center.post(korvane::KorvaneRenderFrameNotification, &kSender,
                  Value::Dict{{"kKVFrame", frame(n, 16)}, {"kKVSize", 16}, {"kKVLocal", true}});
    }
    // A size beyond the bytes given is cut to the bytes.
    center.post(korvane::KorvaneRenderFrameNotification, &kSender,
                Value::Dict{{"kKVFrame", frame(9, 8)}, {"kKVSize", 4096}, {"kKVLocal", false}});
  });
  // Nothing is taken while the thread posts, so all three local frames meet in the slot.
  media.join();
  ASSERT_TRUE(processEventsUntil([&] { return ready.size() == 2; }));
  // Another turn of the loop gives surplus announcements a chance to arrive before the count is
  // checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(ready, (std::vector<bool>{true, false})) << "one announcement per stream, not per frame";

  auto local = events.takeFrame(FrameMailbox::Stream::Local);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->bytes, QByteArray(16, char(3)));
  // The sequence counts arrivals, including the replaced ones: three frames came, so the survivor
  // is number 3 and two were replaced.
  EXPECT_EQ(local->sequence, 3u);
  EXPECT_TRUE(local->local);
  EXPECT_EQ(events.frames().replaced(FrameMailbox::Stream::Local), 2u);
  // Taking a frame empties its slot, so a second take finds nothing until another frame arrives.
  EXPECT_FALSE(events.takeFrame(FrameMailbox::Stream::Local).has_value());

  auto remote = events.takeFrame(FrameMailbox::Stream::Remote);
  ASSERT_TRUE(remote.has_value());
  // The frame claimed 4096 bytes but brought 8. Trusting the claim would read past the end of the
  // buffer.
  EXPECT_EQ(remote->bytes, QByteArray(8, char(9)));

  // Once taken, the next frame is announced again.
  center.post(korvane::KorvaneRenderFrameNotification, &kSender,
              Value::Dict{{"kKVFrame", frame(4, 2)}, {"kKVSize", 2}, {"kKVLocal", true}});
  // The take above re-arms the announcement. Without that the stream would fall silent after its
  // first frame.
  ASSERT_TRUE(processEventsUntil([&] { return ready.size() == 3; }));
}

TEST(EngineEventsTest, AFrameCarriesItsSizeOnlyWhenTheEngineGaveBoth) {
  korvane::NotificationCenter center;
  EngineEvents events(center, &kSender);
  struct Case {
    const char* name;
    Value::Dict extra;
    int width;
    int height;
  };
  // Width and height count only as a pair: 320 with -240 gives 0 and 0, not 320 and 0. A width of
  // 1 << 20, which is 1048576, voids the height of 240 as well. A size of 0 by 0 therefore means
  // that none is known, and the bytes still arrive.
  const std::vector<Case> cases = {
      {"both given", {{"kKVWidth", 320}, {"kKVHeight", 240}}, 320, 240},
      {"none given", {}, 0, 0},
      {"only the width", {{"kKVWidth", 320}}, 0, 0},
      {"a negative height", {{"kKVWidth", 320}, {"kKVHeight", -240}}, 0, 0},
      {"beyond any picture", {{"kKVWidth", 1 << 20}, {"kKVHeight", 240}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value::Dict info{{"kKVFrame", Value(Value::Bytes(12, 1))}, {"kKVSize", 12}, {"kKVLocal", false}};
    for (const auto& [key, value] : c.extra) info.emplace(key, value);
    center.post(korvane::KorvaneRenderFrameNotification, &kSender, Value(info));
    // The frame can be taken before the event loop runs, because the post itself puts it in the
    // mailbox. Only the announcement waits for the loop.
    auto frame = events.takeFrame(FrameMailbox::Stream::Remote);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width, c.width);
    EXPECT_EQ(frame->height, c.height);
    EXPECT_EQ(frame->bytes.size(), 12);
  }
  // Runs the announcements still queued while the events object exists.
  QCoreApplication::processEvents();
}

TEST(EngineEventsTest, StoppedEventsLeaveTheCentre) {
  korvane::NotificationCenter center;
  // Held by pointer so that it can be destroyed while the centre lives on.
  auto events = std::make_unique<EngineEvents>(center, &kSender);
  EXPECT_EQ(center.observerCount(), 1u);
  events.reset();
  EXPECT_EQ(center.observerCount(), 0u);
  // With no observer left this post must reach nobody, and the loop turn after it would run
  // anything still queued for the destroyed object.
  center.post(korvane::KorvaneChatStateNotification, &kSender, Value::Dict{{"state", 1}});
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace velto
