#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace velto {

// The application's own notifications of the find-friends work, as signals
// of one hub that lives on the main thread. Workers post them there without
// waiting; they arrive in the order each worker issued them.
//
// The registration, search and invitation signals carry the run (see
// FindFriends::beginRun) their work was started in: a window hears only its
// own run, so the late ends of a cancelled wizard's work never count in the
// next one.
class AppEvents : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  // The network list (a QVariantList of network maps), or an invalid
  // QVariant when the retrieval failed. Once per retrieval.
  void findFriendsNetworksDidChange(const QVariant& networks);
  // Before each account of a batch registration: its "kNetwork".
  void registerMetaImAccountsDidChange(const QString& network, quint64 run);
  // After each registration attempt: "kNetwork", "kNetworkUsername",
  // "kResponseCode" (integer), "kMessage", each when it has a value.
  void registerMetaImAccountDidFinish(const QVariantMap& report, quint64 run);
  // After the last account of a batch.
  void registerMetaImAccountsDidFinish(quint64 run);
  // The service's answer for one network searched: "response_err",
  // "response_msg", "entries" (friends, with "kAvatar" images).
  void findFriendsOnNetworkStatusDidChange(const QVariantMap& result, quint64 run);
  // The search ended (also after a cancel).
  void findFriendsOnNetworkStatusDidFinish(bool finished, quint64 run);
  void inviteFriendsDidFinish(quint64 run);
};

}  // namespace velto
