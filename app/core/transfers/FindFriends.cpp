/*
 * Runs the find-friends requests on the runner's pool and reports their outcome through the
 * AppEvents hub on the main thread. Each start method copies what its work needs, including the
 * current run and assistant, so work from an earlier run keeps its own number when a new run
 * begins. The workers make the service calls and decode pictures, while icon fetches, default
 * pictures and signals are left to the main thread. A batch registration feeds each of its
 * networks back into searchNetworks, which also serves direct searches and looks through the
 * address book first when the assistant wants that.
 */
#include "app/core/transfers/FindFriends.h"

#include <QUrl>

#include "app/core/services/CLogger.h"
#include "app/core/bridge/EngineFacade.h"
#include "app/core/bridge/FoundationAdditions.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

namespace {

// Each work here returns this success, even when the service gave no answer: failures show in the
// signals or in their absence, not in the runner's result.
RequestResult done() { return RequestResult{true, {}, {}, {}, false}; }

// A missing flag means not registered. By QVariant's rules the texts "0" and "false" count as no,
// other non-empty texts as yes.
bool isRegistered(const QVariantMap& account) {
  const QVariant v = account.value(QStringLiteral("kRegistered"));
  return v.isValid() && v.toBool();
}

// Friend pictures: the service's bytes made into images on the worker,
// bounded as the icons are; the default picture is drawn on the main thread.
void decodePictures(QVariantList& entries, const NetworkIconFetcher::Limits& limits) {
  for (QVariant& entry : entries) {
    QVariantMap map = entry.toMap();
    // take() removes the raw bytes, so they do not travel on with the entry. Without a usable
    // image "kAvatar" stays absent, which is how addDefaultPictures finds the entries to fill.
    const QByteArray bytes = map.take(QStringLiteral("kAvatarBinvalue")).toByteArray();
    if (!bytes.isEmpty()) {
      const QImage image = NetworkIconFetcher::decode(bytes, limits);
      if (!image.isNull()) map.insert(QStringLiteral("kAvatar"), image);
    }
    QVariantList connections = map.value(QStringLiteral("kConnections")).toList();
    if (!connections.isEmpty()) {
      decodePictures(connections, limits);
      map.insert(QStringLiteral("kConnections"), connections);
    }
    // toMap() gave a copy, so the changes are lost unless it is written back; the nested
    // connections above need the same.
    entry = map;
  }
}

// Walks the entries and their nested connections as decodePictures does, and must run after it, or
// a friend's own picture would not be there yet to be kept.
void addDefaultPictures(QVariantList& entries, const QImage& fallback) {
  for (QVariant& entry : entries) {
    QVariantMap map = entry.toMap();
    if (!map.contains(QStringLiteral("kAvatar"))) map.insert(QStringLiteral("kAvatar"), fallback);
    QVariantList connections = map.value(QStringLiteral("kConnections")).toList();
    if (!connections.isEmpty()) {
      addDefaultPictures(connections, fallback);
      map.insert(QStringLiteral("kConnections"), connections);
    }
    entry = map;
  }
}

QImage defaultPicture() { return Avatars::drawDefaultAvatar(false, FindFriends::kAvatarSize); }

}  // namespace

FindFriends::FindFriends(RequestRunner& runner, AppEvents& events, NetworkIconFetcher& icons, QObject* parent)
    : QObject(parent), mRunner(runner), mEvents(&events), mIcons(icons) {}

// Integers pass straight through; other values are read as text by their leading number. "200 OK"
// gives 200, "-5x" gives -5 and "none" gives 0. At most ten characters are taken, sign included,
// and a number too large for int gives 0.
int FindFriends::responseCode(const QVariant& code) {
  if (code.typeId() == QMetaType::LongLong || code.typeId() == QMetaType::Int) return code.toInt();
  const QString text = code.toString().trimmed();
  qsizetype end = 0;
  if (end < text.size() && (text[end] == QLatin1Char('-') || text[end] == QLatin1Char('+'))) ++end;
  while (end < text.size() && text[end].isDigit() && end < 10) ++end;
  return text.left(end).toInt();
}

bool FindFriends::startFindFriendsNetworksRetrieval() {
  QPointer<FindFriends> self(this);
  return mRunner.runCommand(RequestRunner::Lane::Pool, nullptr, [self](EngineFindFriends& friends) {
    const WebReply reply = friends.retrieveFindFriendsNetworks();
    const QVariantMap answer = reply ? toVariant(*reply).toMap() : QVariantMap();
    const QVariant entries = answer.value(QStringLiteral("entries"));
    // Success needs a reply, an error code of 0 or none, and a real list. An empty list is a
    // success and goes out as such, while a failure goes out as an invalid QVariant.
    if (!reply || answer.value(QStringLiteral("response_err")).toInt() != 0 ||
        entries.typeId() != QMetaType::QVariantList) {
      CLogger::Log(QStringLiteral("findFriendsNetworks: error"));
      postOnMainThread(QPointer<QObject>(self.data()), [self] {
        if (self && self->mEvents) emit self->mEvents->findFriendsNetworksDidChange(QVariant());
      });
      return done();
    }
    const QVariantList networks = entries.toList();
    CLogger::Log(QStringLiteral("findFriendsNetworks: success"));
    CLogger::Log(QStringLiteral("findFriendsNetworks: networks (%1)").arg(networks.size()));
    // Handed to the main thread, where the icons are fetched; the signal waits until
    // networksArrived has them.
    postOnMainThread(QPointer<QObject>(self.data()), [self, networks] {
      if (self) self->networksArrived(networks);
    });
    return done();
  }, {});
}

// Main thread: the icons load through the network access manager, then the
// list goes out once, with every icon that could be had.
void FindFriends::networksArrived(QVariantList networks) {
  // Shared by the fetch callbacks, so it lives until the last of them is gone, even if this object
  // goes first. `left` counts the answers still awaited plus the hold below.
  struct Pending {
    QVariantList networks;
    int left = 0;
  };
  auto pending = std::make_shared<Pending>();
  pending->networks = std::move(networks);
  QPointer<FindFriends> self(this);
  auto finishOne = [self, pending] {
    if (--pending->left > 0) return;
    if (self && self->mEvents) emit self->mEvents->findFriendsNetworksDidChange(pending->networks);
  };
  // Without this hold, a fetch that answered at once would bring the count to 0 and send the list
  // before the later fetches began. With two icons the count climbs 1, 2, 3, and the two answers
  // and the last finishOne() bring it to 0.
  pending->left = 1;  // held until every fetch is started
  for (int i = 0; i < pending->networks.size(); ++i) {
    const QString address = pending->networks[i].toMap().value(QStringLiteral("kNetworkImageUrl")).toString();
    if (address.isEmpty()) continue;
    const QUrl url(address, QUrl::StrictMode);
    // A network with no address or a malformed one stays in the list, just without
    // "kNetworkImage".
    if (!url.isValid()) continue;
    ++pending->left;
    // The index stays valid because entries are replaced in place and the list never grows or
    // shrinks.
    mIcons.fetch(url, [pending, i, finishOne](const QImage& image) {
      if (image.isNull()) {
        CLogger::Log(QStringLiteral("findFriendsNetworks: no image"));
      } else {
        QVariantMap network = pending->networks[i].toMap();
        network.insert(QStringLiteral("kNetworkImage"),
                       image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pending->networks[i] = network;
      }
      finishOne();
    });
  }
  // Gives up the hold. When no fetch was started, this is the call that sends the list.
  finishOne();
}

// Runs on the worker. An account without a network or user name is skipped with no call and no
// report, so a listener must not count on one report per account.
void FindFriends::registerAccount(EngineFindFriends& friends, const QVariantMap& account, QPointer<AppEvents> events,
                                  quint64 run) {
  const QString network = account.value(QStringLiteral("kNetwork")).toString();
  const QString username = account.value(QStringLiteral("kNetworkUsername")).toString();
  if (network.isEmpty() || username.isEmpty()) return;
  // Left unset when the account has no "kPassword", which keeps "no password given" apart from an
  // empty one.
  std::optional<QString> password;
  if (account.contains(QStringLiteral("kPassword"))) password = account.value(QStringLiteral("kPassword")).toString();
  // Any earlier registration is removed first; the result is not looked at, and the new
  // registration is tried regardless.
  friends.unregisterMetaImAccount(network, username);
  const WebReply reply = friends.registerMetaImAccount(network, username, password);
  const QVariantMap result = reply ? toVariant(*reply).toMap() : QVariantMap();
  QVariantMap report;
  // The service's own values win and the ones sent are the fallback, so a report after no reply
  // still names its account but has no "kResponseCode".
  report.insert(QStringLiteral("kNetwork"), result.value(QStringLiteral("kNetwork"), network));
  report.insert(QStringLiteral("kNetworkUsername"), result.value(QStringLiteral("kNetworkUsername"), username));
  if (result.contains(QStringLiteral("kResponseCode")))
    report.insert(QStringLiteral("kResponseCode"), responseCode(result.value(QStringLiteral("kResponseCode"))));
  if (result.contains(QStringLiteral("kMessage")))
    report.insert(QStringLiteral("kMessage"), result.value(QStringLiteral("kMessage")).toString());
  postOnMainThread(QPointer<QObject>(events.data()), [events, report, run] {
    if (events) emit events->registerMetaImAccountDidFinish(report, run);
  });
}

bool FindFriends::startRegisterMetaImAccounts(const QVariantList& accounts) {
  QPointer<FindFriends> self(this);
  QPointer<AppEvents> events(mEvents);
  // Read here, not in the work: the worker must not touch the member, and a run begun later must
  // not relabel this batch.
  const quint64 run = mRun;
  const std::shared_ptr<FindFriendsAssistant> assistant = mAssistant;
  return mRunner.runCommand(RequestRunner::Lane::Pool, nullptr,
                            [self, events, accounts, run, assistant](EngineFindFriends& friends) {
    for (const QVariant& item : accounts) {
      const QVariantMap account = item.toMap();
      const QString network = account.value(QStringLiteral("kNetwork")).toString();
      // Posted before the registration, so listeners learn which network is being worked on before
      // its report arrives.
      postOnMainThread(QPointer<QObject>(events.data()), [events, network, run] {
        if (events) emit events->registerMetaImAccountsDidChange(network, run);
      });
      if (!isRegistered(account)) registerAccount(friends, account, events, run);
      // The search runs whether or not this registration worked, in the batch's run.
      postOnMainThread(QPointer<QObject>(self.data()), [self, network, run, assistant] {
        if (self) self->searchNetworks(QStringList{network}, run, assistant);
      });
    }
    // Tells that the registrations are over, not the searches: each search was only requested
    // above and runs as its own command, so its results can come after this signal.
    postOnMainThread(QPointer<QObject>(events.data()), [events, run] {
      if (events) emit events->registerMetaImAccountsDidFinish(run);
    });
    return done();
  }, {});
}

// An account already registered goes straight to the search. For a new one only the registration
// runs, and unlike in the batch no search follows by itself.
bool FindFriends::startRegisterMetaImAccount(const QVariantMap& account) {
  if (isRegistered(account))
    return startFindFriendsOnNetworks(QStringList{account.value(QStringLiteral("kNetwork")).toString()});
  QPointer<AppEvents> events(mEvents);
  const quint64 run = mRun;
  return mRunner.runCommand(RequestRunner::Lane::Pool, nullptr, [events, account, run](EngineFindFriends& friends) {
    registerAccount(friends, account, events, run);
    return done();
  }, {});
}

bool FindFriends::startFindFriendsOnNetworks(const QStringList& networks) {
  return searchNetworks(networks, mRun, mAssistant);
}

// The run and assistant come as arguments because a batch passes the ones it started with, which
// may no longer be the current ones.
bool FindFriends::searchNetworks(const QStringList& networks, quint64 run,
                                 std::shared_ptr<FindFriendsAssistant> assistant) {
  QPointer<AppEvents> events(mEvents);
  const NetworkIconFetcher::Limits limits = mIcons.limits();
  return mRunner.runCommand(RequestRunner::Lane::Pool, nullptr,
                            [events, assistant, networks, limits, run](EngineFacade& facade) {
    // The address book is searched only while the assistant reports it as not yet done, so later
    // networks do not add the same friends again.
    if (assistant && assistant->shouldSearchAddressBook() && !assistant->didSearchAddressBook()) {
      QVariantList found;
      const auto lookUp = [&facade](const QStringList& addresses) {
        return facade.downloadWhitePagesWithEmailAddresses(addresses);
      };
      for (const QVariant& item : assistant->addressBookFriends(lookUp)) {
        const QVariantMap f = item.toMap();
        QVariantMap entry;
        // Empty, so that address-book entries have the same shape as a service's and
        // addDefaultPictures finds nothing nested to fill.
        entry.insert(QStringLiteral("kConnections"), QVariantList());
        if (f.contains(QStringLiteral("jabberId"))) entry.insert(QStringLiteral("jabberId"), f.value("jabberId"));
        entry.insert(QStringLiteral("kNetworkId"), f.value(QStringLiteral("account")));
        entry.insert(QStringLiteral("kFullname"), f.value(QStringLiteral("name")));
        entry.insert(QStringLiteral("kSelected"), true);
        entry.insert(QStringLiteral("kNetwork"), QStringLiteral("AB"));
        found.append(entry);
      }
      QVariantMap summary;
      summary.insert(QStringLiteral("kDescription"),
                     FindFriends::tr("Found %1 Velto5 contacts in your address book(s)").arg(found.size()));
      // The found friends go straight to the assistant, not through the hub. The captured pointer
      // keeps the assistant alive until then, and the lambda is mutable because the pictures are
      // filled into its own copy.
      postOnMainThread(QPointer<QObject>(events.data()), [assistant, found, summary]() mutable {
        addDefaultPictures(found, defaultPicture());
        assistant->addCompletedActions(QVariantList{summary});
        assistant->addFoundFriends(found);
      });
    }
    // Searched from the last name to the first: "a", "b", "c" are asked as c, b, a. A cancel is
    // noticed between networks, so a request under way still finishes and reports.
    for (auto it = networks.crbegin(); it != networks.crend(); ++it) {
      if (assistant && assistant->userCanceled()) break;
      const WebReply reply = facade.findFriendsOnNetwork(*it);
      // A network without a reply sends no status signal, so listeners cannot wait for one per
      // network; only the finish signal below marks the end.
      if (!reply) continue;
      QVariantMap result = toVariant(*reply).toMap();
      QVariantList entries = result.value(QStringLiteral("entries")).toList();
      decodePictures(entries, limits);
      result.insert(QStringLiteral("entries"), entries);
      // Decoding was done on the worker; the default picture is drawn here, on the main thread.
      // The hub is checked again because it may have gone while the call was queued.
      postOnMainThread(QPointer<QObject>(events.data()), [events, result, run]() mutable {
        QVariantList withPictures = result.value(QStringLiteral("entries")).toList();
        addDefaultPictures(withPictures, defaultPicture());
        result.insert(QStringLiteral("entries"), withPictures);
        if (events) emit events->findFriendsOnNetworkStatusDidChange(result, run);
      });
    }
    // Reached after a cancel and with an empty network list as well, always with `true`, so the
    // flag does not tell a cancel from a full search.
    postOnMainThread(QPointer<QObject>(events.data()), [events, run] {
      if (events) emit events->findFriendsOnNetworkStatusDidFinish(true, run);
    });
    return done();
  }, {});
}

bool FindFriends::startInviteFriends(const QVariantList& invitations) {
  QPointer<AppEvents> events(mEvents);
  const quint64 run = mRun;
  return mRunner.runCommand(RequestRunner::Lane::Pool, nullptr, [events, invitations, run](EngineFindFriends& friends) {
    // The service's answer is not looked at: the signal below means that the request is over, not
    // that the invitations were accepted.
    friends.inviteFriends(fromVariant(invitations));
    postOnMainThread(QPointer<QObject>(events.data()), [events, run] {
      if (events) emit events->inviteFriendsDidFinish(run);
    });
    return done();
  }, {});
}

}  // namespace velto
