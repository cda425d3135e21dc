#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace velto {

// Whether the service host can be reached: the kernel's routing decides
// (a UDP socket connected to the host, which sends nothing), looked at again
// whenever rtnetlink reports a change of links, addresses or routes.
class Reachability : public QObject {
  Q_OBJECT

 public:
  // `host` is a name or an address; a name is looked up once (and again
  // while no address is known).
  explicit Reachability(QString host, quint16 port = 443, QObject* parent = nullptr);
  ~Reachability() override;

  // Opens the netlink socket in the calling thread's network namespace and
  // reports the first state. False when netlink cannot be opened.
  bool start();
  // Stops watching and forgets the state: nothing is reported until the next
  // start(), which reports the state as it is then, changed or not.
  void stop();
  bool started() const { return mNetlink >= 0; }

  // Unknown until the first check finished.
  std::optional<bool> reachable() const { return mReachable; }

  // The route check for one address: true when the kernel has a route to it.
  static bool routeExists(const QHostAddress& address, quint16 port);

 signals:
  void reachabilityChanged(bool reachable);

 private:
  void onNetlink();
  void scheduleCheck();
  void check();
  void lookUp();

  QString mHost;
  quint16 mPort;
  QList<QHostAddress> mAddresses;
  bool mLookingUp = false;
  int mLookupId = -1;
  int mNetlink = -1;
  std::unique_ptr<QSocketNotifier> mNotifier;
  bool mCheckPending = false;
  std::optional<bool> mReachable;
};

}  // namespace velto
