#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QSize>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velto {

// Loads the account-creation security image: only over https, only from the
// service's own host, with no redirect followed, at most `maxBytes` read and a
// picture of at most `maxSize` pixels decoded. The transfer runs in Qt's
// network layer; nothing waits on the main thread.
//
// Threads: main thread.
class SecurityImageLoader : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    qint64 maxBytes = 256 * 1024;
    QSize maxSize = QSize(1024, 512);
    int timeoutMs = 20000;
  };

  SecurityImageLoader(QNetworkAccessManager& network, QString serviceHost, Limits limits, QObject* parent = nullptr);
  SecurityImageLoader(QNetworkAccessManager& network, QString serviceHost, QObject* parent = nullptr)
      : SecurityImageLoader(network, std::move(serviceHost), Limits(), parent) {}
  ~SecurityImageLoader() override;

  // Why an address is refused, or empty when it may be loaded. The service
  // host may carry a port ("host:port"); the address must then use it.
  static QString refusalFor(const QUrl& url, const QString& serviceHost);

  // The service's place: its host (as for refusalFor) and the certificates
  // its https is checked against, as the engine's: the system's store when
  // none are given, else only those (an empty list trusts nothing).
  void setService(const QString& serviceHost, const std::optional<QList<QSslCertificate>>& caCertificates);

  // Starts a load, ending one still running (its result never comes). A
  // refused address fails at once (false; `failed` is emitted later).
  bool load(const QUrl& url);
  void abort();

  // Decodes bytes under the limits; a null image and the reason otherwise.
  static QImage decode(const QByteArray& bytes, const QSize& maxSize, QString* reason);

 signals:
  void loaded(const QImage& image);
  void failed(const QString& reason);

 private:
  void finish(QNetworkReply* reply);
  void fail(const QString& reason);

  QNetworkAccessManager& mNetwork;
  QString mServiceHost;
  std::optional<QList<QSslCertificate>> mCaCertificates;
  Limits mLimits;
  QPointer<QNetworkReply> mReply;
};

}  // namespace velto
