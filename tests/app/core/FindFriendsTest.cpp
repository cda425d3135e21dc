// The find-friends work against the fake facade: the order of the
// application notifications, cancelling between networks, the address-book
// step, pictures, and the network icons' limits.
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/transfers/AppEvents.h"
#include "app/core/transfers/FindFriends.h"
#include "app/core/transfers/NetworkIconFetcher.h"
#include "app/core/bridge/RequestRunner.h"
#include "base/Clock.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/core/FakeEngineFacade.h"

namespace velto {
namespace {

using korvane::Value;
using test::FakeEngineFacade;
using test::processEventsUntil;

// Encodes a solid red picture as real PNG bytes in memory, so that the tests feed the decoders
// genuine files of a chosen size. QBuffer writes straight into bytes, and it has to be open for
// writing before save can use it.
QByteArray png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A scripted assistant: the questions are answered from public fields that a test sets beforehand,
// and whatever is handed over is appended to lists the test reads afterwards. The directory lookup
// is ignored, so the address-book friends are exactly the ones the test supplied.
class Assistant : public FindFriendsAssistant {
 public:
  bool shouldSearchAddressBook() const override { return shouldSearch; }
  bool didSearchAddressBook() const override { return didSearch; }
  QVariantList addressBookFriends(const DirectoryLookup&) const override { return friends; }
  void addCompletedActions(const QVariantList& a) override { actions += a; }
  void addFoundFriends(const QVariantList& f) override { found += f; }

  // With both flags false no address-book step is asked for, so tests that leave them alone see
  // only the network searches.
  bool shouldSearch = false;
  bool didSearch = false;
  QVariantList friends;
  QVariantList actions;
  QVariantList found;
};

// Wires the work under test to the fake facade and turns the signals into plain records. Member
// order matters: findFriends is built from runner, events and icons, so these come before it and
// are destroyed after it.
struct Fixture {
  Fixture() {
    // The fixture keeps its own shared pointer to the assistant, so a test can change the answers
    // or cancel after the work has started.
    findFriends.setAssistant(assistant);
    // These connections name no receiver object, so each lambda runs directly in the thread that
    // emits the signal. The records have no lock, which means the signals have to arrive on the
    // test's own thread.
    QObject::connect(&events, &AppEvents::findFriendsNetworksDidChange, [this](const QVariant& v) {
      networks = v;
      log.push_back("networks");
    });
    QObject::connect(&events, &AppEvents::registerMetaImAccountsDidChange,
                     [this](const QString& n) { log.push_back("change " + n.toStdString()); });
    QObject::connect(&events, &AppEvents::registerMetaImAccountDidFinish, [this](const QVariantMap& r) {
      reports.append(r);
      log.push_back("report " + r.value("kNetwork").toString().toStdString());
    });
    QObject::connect(&events, &AppEvents::registerMetaImAccountsDidFinish, [this] { log.push_back("batch done"); });
    QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidChange, [this](const QVariantMap& r) {
      results.append(r);
      log.push_back("result");
    });
    // The flag the signal carries is ignored; the tests only wait for the number of finished
    // searches to reach what they expect.
    QObject::connect(&events, &AppEvents::findFriendsOnNetworkStatusDidFinish, [this](bool) {
      ++searchesFinished;
      log.push_back("search done");
    });
    QObject::connect(&events, &AppEvents::inviteFriendsDidFinish, [this] { log.push_back("invited"); });
  }
  // If an assertion ends a test between hold and release, a worker would still be waiting inside
  // the fake. Releasing here, before any member is destroyed, lets that call return. Tests that
  // hold nothing go through the same line.
  ~Fixture() { fake->release("findFriendsOnNetwork"); }

  base::ManualClock clock;
  std::shared_ptr<FakeEngineFacade> fake = std::make_shared<FakeEngineFacade>();
  RequestRunner runner{fake, clock};
  AppEvents events;
  NetworkIconFetcher icons;
  FindFriends findFriends{runner, events, icons};
  std::shared_ptr<Assistant> assistant = std::make_shared<Assistant>();

  QVariant networks;
  QList<QVariantMap> reports;
  QList<QVariantMap> results;
  int searchesFinished = 0;
  // One list for all signals, because the order between different notifications is what several
  // tests check; separate counters could not show it.
  std::vector<std::string> log;
};

// Builds an account in the shape the register calls take. An account counts as not yet registered
// unless the test says otherwise, and kRegistered decides whether the registration step is run at
// all.
QVariantMap account(const QString& network, const QString& user, bool registered = false) {
  return QVariantMap{{"kNetwork", network}, {"kNetworkUsername", user}, {"kPassword", "pw"},
                     {"kRegistered", registered}};
}

// Two accounts, the second without a user name: one registration report,
// two change notifications, two searches and one batch end, in that order.
TEST(FindFriends, ABatchRegistersInOrderAndSearchesEachNetwork) {
  Fixture f;
  // The code is given as text with words after the number, to show that the report carries the
  // number alone. Only the msn account gets as far as this reply.
  f.fake->reply("registerMetaImAccount", Value::Dict{{"kNetwork", "msn"}, {"kNetworkUsername", "me"},
                                                     {"kResponseCode", "403 denied"}, {"kMessage", "No"}});
  // The aim account has an empty user name, so it is announced as changed but is neither
  // unregistered nor registered, and no report follows for it.
  f.findFriends.startRegisterMetaImAccounts(QVariantList{account("msn", "me"), account("aim", "")});
  ASSERT_TRUE(processEventsUntil([&] { return f.searchesFinished == 2; }));
  // The searches run on workers of their own, so their notifications may
  // come between the batch's.
  std::vector<std::string> batch;
  // Keeps the relative order of what is left, so the batch's own sequence can be compared exactly,
  // however the search entries were mixed in.
  std::copy_if(f.log.begin(), f.log.end(), std::back_inserter(batch),
               [](const std::string& e) { return e != "result" && e != "search done"; });
  EXPECT_EQ(batch, (std::vector<std::string>{"change msn", "report msn", "change aim", "batch done"}));
  ASSERT_EQ(f.reports.size(), 1);
  // The text "403 denied" has become the number 403 by the time it reaches the report.
  EXPECT_EQ(f.reports[0].value("kResponseCode"), QVariant(403));
  EXPECT_EQ(f.reports[0].value("kMessage").toString(), QStringLiteral("No"));
  EXPECT_EQ(f.fake->calls("unregisterMetaImAccount"), 1);
  EXPECT_EQ(f.fake->calls("registerMetaImAccount"), 1);
  const auto order = f.fake->order();
  // An old registration is removed before the new one is made. The two counts above show that both
  // names are in the list, so comparing their first positions compares real calls.
  EXPECT_LT(std::find(order.begin(), order.end(), "unregisterMetaImAccount") - order.begin(),
            std::find(order.begin(), order.end(), "registerMetaImAccount") - order.begin());
  // Both networks are searched, though msn was refused with 403 and aim had no user name: a search
  // does not depend on a successful registration.
  EXPECT_EQ(f.fake->calls("findFriendsOnNetwork"), 2);
}

TEST(FindFriends, ASingleRegisteredAccountOnlySearches) {
  Fixture f;
  // With kRegistered true the facade is never asked to register, so there is nothing to report and
  // the work goes straight to the search.
  f.findFriends.startRegisterMetaImAccount(account("msn", "me", true));
  ASSERT_TRUE(processEventsUntil([&] { return f.searchesFinished == 1; }));
  EXPECT_EQ(f.fake->calls("registerMetaImAccount"), 0);
  EXPECT_TRUE(f.reports.isEmpty());
  // The end of a batch belongs to the list call; starting a single account does not announce it.
  EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "batch done"), 0);
}

// Networks are searched last first; a cancel during one search stops before
// the next, and the end is still announced.
TEST(FindFriends, ACancelStopsBeforeTheNextNetwork) {
  Fixture f;
  // Makes the facade call block until it is released, so that the cancel surely falls in the
  // middle of a search.
  f.fake->hold("findFriendsOnNetwork");
  f.findFriends.startFindFriendsOnNetworks(QStringList{"a", "b", "c"});
  // Cancelling before the worker has entered the call could stop the work before its first search,
  // and the count of one below would not hold.
  ASSERT_TRUE(f.fake->waitForCalls("findFriendsOnNetwork", 1));
  f.assistant->setUserCanceled(true);
  f.fake->release("findFriendsOnNetwork");
  ASSERT_TRUE(processEventsUntil([&] { return f.searchesFinished == 1; }));
  ASSERT_EQ(f.fake->calls("findFriendsOnNetwork"), 1);
  // Of a, b and c the last is taken first, so c is the one search that was already under way.
  EXPECT_EQ(f.fake->arguments("findFriendsOnNetwork").at(0)["network"].toString(), "c");
  // The search that was running still delivers its result, followed by a single end; nothing is
  // logged for b or a.
  EXPECT_EQ(f.log, (std::vector<std::string>{"result", "search done"}));
}

TEST(FindFriends, TheAddressBookIsSearchedOnceAndFriendsGetPictures) {
  Fixture f;
  f.assistant->shouldSearch = true;
  // The jabberId and the account differ on purpose, so that the checks below can tell which of
  // them becomes kNetworkId.
  f.assistant->friends = QVariantList{QVariantMap{{"jabberId", "bo@x"}, {"account", "bo@mail"}, {"name", "Bo"}}};
  // Two entries come back: one with a real 8 by 8 PNG, the other with three bytes that are no
  // picture. Together they take both the decoding path and the fallback.
  f.fake->reply("findFriendsOnNetwork",
                Value::Dict{{"response_err", 0},
                            {"response_msg", ""},
                            {"entries", Value::List{Value::Dict{{"jabberId", "cy@x"}, {"kAvatarBinvalue", [] {
                                                                   const QByteArray b = png(8, 8);
                                                                   return Value(Value::Bytes(b.begin(), b.end()));
                                                                 }()}},
                                                    Value::Dict{{"jabberId", "di@x"},
                                                                {"kAvatarBinvalue", Value::Bytes{1, 2, 3}}}}}});
  f.findFriends.startFindFriendsOnNetworks(QStringList{"msn"});
  ASSERT_TRUE(processEventsUntil([&] { return f.searchesFinished == 1; }));
  ASSERT_EQ(f.assistant->found.size(), 1);
  const QVariantMap bo = f.assistant->found[0].toMap();
  // Address-book friends are marked with the network "AB", and their kNetworkId is the account,
  // bo@mail, not the jabberId bo@x.
  EXPECT_EQ(bo.value("kNetwork").toString(), QStringLiteral("AB"));
  EXPECT_EQ(bo.value("kNetworkId").toString(), QStringLiteral("bo@mail"));
  EXPECT_EQ(bo.value("kFullname").toString(), QStringLiteral("Bo"));
  // The address-book entry brought no picture of its own, yet it still ends up with one that can
  // be drawn.
  EXPECT_FALSE(bo.value("kAvatar").value<QImage>().isNull());
  ASSERT_EQ(f.assistant->actions.size(), 1);
  EXPECT_EQ(f.assistant->actions[0].toMap().value("kDescription").toString(),
            QStringLiteral("Found 1 Velto5 contacts in your address book(s)"));
  ASSERT_EQ(f.results.size(), 1);
  const QVariantList entries = f.results[0].value("entries").toList();
  ASSERT_EQ(entries.size(), 2);
  // A picture that decodes keeps its own size, 8 by 8 here, and is not scaled to kAvatarSize.
  EXPECT_EQ(entries[0].toMap().value("kAvatar").value<QImage>().size(), QSize(8, 8));
  // Broken bytes: the default picture.
  EXPECT_EQ(entries[1].toMap().value("kAvatar").value<QImage>().width(), FindFriends::kAvatarSize);
  // The raw bytes are taken out of the entry even when they could not be decoded, so receivers
  // only have to look at kAvatar.
  EXPECT_FALSE(entries[1].toMap().contains("kAvatarBinvalue"));

  // shouldSearch stays true for the second run, so only didSearch can hold the address book back.
  // The network search still runs, and found stays at one entry.
  f.assistant->didSearch = true;
  f.findFriends.startFindFriendsOnNetworks(QStringList{"msn"});
  ASSERT_TRUE(processEventsUntil([&] { return f.searchesFinished == 2; }));
  EXPECT_EQ(f.assistant->found.size(), 1);
}

// Icon addresses that are not https are never fetched; the list still comes.
TEST(FindFriends, NetworksComeOnceWithIconsOnlyFromHttps) {
  Fixture f;
  // Four networks, each without a usable icon for its own reason: plain http, a local file, an
  // address that names no https host, and no address at all.
  f.fake->reply("retrieveFindFriendsNetworks",
                Value::Dict{{"response_err", 0},
                            {"response_msg", ""},
                            {"entries", Value::List{Value::Dict{{"kNetwork", "msn"}, {"kNetworkImageUrl", "http://x/i.png"}},
                                                    Value::Dict{{"kNetwork", "aim"},
                                                                {"kNetworkImageUrl", "file:///etc/passwd"}},
                                                    Value::Dict{{"kNetwork", "icq"}, {"kNetworkImageUrl", "::bad"}},
                                                    Value::Dict{{"kNetwork", "gg"}}}}});
  f.findFriends.startFindFriendsNetworksRetrieval();
  // One log entry is enough to wait for, since the whole list arrives in a single notification.
  ASSERT_TRUE(processEventsUntil([&] { return f.log.size() == 1; }));
  const QVariantList list = f.networks.toList();
  ASSERT_EQ(list.size(), 4);
  for (const QVariant& n : list) EXPECT_FALSE(n.toMap().contains("kNetworkImage"));

  // A second fixture starts with an empty log and its own fake, so the size check below counts
  // only the failed retrieval.
  Fixture failed;
  // An empty reply ends in a notification too, with an invalid QVariant. Receivers can therefore
  // tell a failure from a valid list with no entries.
  failed.fake->reply("retrieveFindFriendsNetworks", Value());
  failed.findFriends.startFindFriendsNetworksRetrieval();
  ASSERT_TRUE(processEventsUntil([&] { return failed.log.size() == 1; }));
  EXPECT_FALSE(failed.networks.isValid());
}

TEST(FindFriends, InvitationsGoAsTheyAreAndEndWithTheirNotification) {
  Fixture f;
  f.findFriends.startInviteFriends(QVariantList{QVariantMap{{"kNetwork", "msn"}, {"kFriends", QVariantList{"a"}}}});
  ASSERT_TRUE(processEventsUntil([&] { return !f.log.empty(); }));
  EXPECT_EQ(f.log, (std::vector<std::string>{"invited"}));
  // Reads back what the facade was given: the list has arrived under "invitations" with its keys
  // unchanged.
  EXPECT_EQ(f.fake->arguments("inviteFriends").at(0)["invitations"].toList().at(0)["kNetwork"].toString(), "msn");
}

TEST(NetworkIconFetcher, OnlyHttpsAddressesAreFetched) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // Apart from the scheme, a host is needed as well: the last address is https but has an empty
  // host, and it is refused.
  const Case cases[] = {{"https://cdn.example.org/msn.png", true}, {"http://cdn.example.org/msn.png", false},
                        {"file:///etc/passwd", false},             {"ftp://example.org/a.png", false},
                        {"data:image/png;base64,AAAA", false},    {"https:///nohost.png", false}};
  for (const Case& c : cases) EXPECT_EQ(NetworkIconFetcher::acceptsUrl(QUrl(c.url)), c.accepted) << c.url;

  NetworkIconFetcher fetcher;
  bool called = false;
  // Starts as a real 1 by 1 picture, so the null check at the end passes only if the callback has
  // replaced it.
  QImage got(1, 1, QImage::Format_ARGB32);
  // A refused address still calls back, with a null image and from the event loop, so callers have
  // one path for success and failure.
  fetcher.fetch(QUrl("file:///etc/hostname"), [&](const QImage& image) {
    called = true;
    got = image;
  });
  EXPECT_FALSE(called);  // always later
  ASSERT_TRUE(processEventsUntil([&] { return called; }));
  EXPECT_TRUE(got.isNull());
}

TEST(NetworkIconFetcher, OversizeBodiesAndPicturesAreNotDecoded) {
  NetworkIconFetcher::Limits limits;
  limits.maxBytes = 4096;
  limits.maxImageSize = QSize(64, 64);
  EXPECT_EQ(NetworkIconFetcher::decode(png(24, 24), limits).size(), QSize(24, 24));
  // One side over the limit is enough: 65 is more than 64, while the height of 8 would fit.
  EXPECT_TRUE(NetworkIconFetcher::decode(png(65, 8), limits).isNull());
  QByteArray big = png(24, 24);
  // The picture is the same 24 by 24 one that was accepted above, but 4096 zero bytes after it
  // push the body past maxBytes whatever the PNG's own length. Only the byte limit can refuse it.
  big.append(QByteArray(limits.maxBytes, '\0'));
  EXPECT_TRUE(NetworkIconFetcher::decode(big, limits).isNull());
  EXPECT_TRUE(NetworkIconFetcher::decode("not a picture", limits).isNull());
  // A header that claims a huge picture in a few bytes.
  limits.maxImageSize = QSize(512, 512);
  EXPECT_TRUE(NetworkIconFetcher::decode(png(4000, 1), limits).isNull());
}

}  // namespace
}  // namespace velto
