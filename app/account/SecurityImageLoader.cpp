/*
 * Fetches one picture over https and decodes it under limits on time, bytes and pixels. load()
 * ends a running transfer, checks the address and sends the request; the reply's signals then lead
 * to finish(), which emits loaded or failed. mReply marks the current transfer and is cleared
 * before that transfer is ended or its result is reported, so a late signal from an old reply
 * finds no match. The byte limit is applied to the announced length, to the progress and again to
 * the final read.
 */
#include "app/account/SecurityImageLoader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace velto {

SecurityImageLoader::SecurityImageLoader(QNetworkAccessManager& network, QString serviceHost, Limits limits,
                                         QObject* parent)
    : QObject(parent), mNetwork(network), mServiceHost(std::move(serviceHost)), mLimits(limits) {}

SecurityImageLoader::~SecurityImageLoader() { abort(); }

QString SecurityImageLoader::refusalFor(const QUrl& url, const QString& serviceHost) {
  if (!url.isValid() || url.isRelative()) return QStringLiteral("not a valid address");
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return QStringLiteral("not an https address");
  // Parsing the host as an address of its own splits "host:8443" into name and port, so the two
  // can be compared separately.
  const QUrl service(QStringLiteral("https://") + serviceHost, QUrl::StrictMode);
  if (serviceHost.isEmpty() || !service.isValid() || service.host().isEmpty() ||
      url.host().compare(service.host(), Qt::CaseInsensitive) != 0)
    return QStringLiteral("not the service's host");
  // An address without a port counts as 443: it matches a service given as "host:443" and is
  // refused for "host:8443".
  if (service.port() != -1 && url.port(443) != service.port()) return QStringLiteral("not the service's port");
  if (!url.userInfo().isEmpty()) return QStringLiteral("an address with user information");
  return {};
}

void SecurityImageLoader::setService(const QString& serviceHost,
                                     const std::optional<QList<QSslCertificate>>& caCertificates) {
  mServiceHost = serviceHost;
  mCaCertificates = caCertificates;
}

void SecurityImageLoader::abort() {
  if (QNetworkReply* reply = mReply.data()) {
    // Cleared and disconnected before reply->abort(), because that call emits finished at once and
    // would otherwise run finish() and report a load that was given up.
    mReply.clear();
    reply->disconnect(this);
    reply->abort();
    // Deferred, since abort() can run inside a slot called by this same reply.
    reply->deleteLater();
  }
}

void SecurityImageLoader::fail(const QString& reason) {
  // Goes through the event loop, so load() has returned before the caller hears of the failure.
  // With this as the timer's context, nothing is emitted once the loader is gone.
  QTimer::singleShot(0, this, [this, reason] { emit failed(reason); });
}

bool SecurityImageLoader::load(const QUrl& url) {
  abort();
  const QString refusal = refusalFor(url, mServiceHost);
  if (!refusal.isEmpty()) {
    fail(refusal);
    return false;
  }
  QNetworkRequest request(url);
  // A redirect could lead anywhere: it ends the load instead.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(mLimits.timeoutMs);
  // No value leaves the default configuration in place, while an empty list is set as it is and
  // leaves no certificate authority to accept.
  if (mCaCertificates) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(*mCaCertificates);
    request.setSslConfiguration(ssl);
  }
  QNetworkReply* reply = mNetwork.get(request);
  mReply = reply;
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Ends an oversized load as soon as the headers arrive. A reply may come without a length, and
    // then the progress check below has to catch it.
    if (length.isValid() && length.toLongLong() > mLimits.maxBytes) {
      abort();
      fail(QStringLiteral("the image is larger than %1 bytes").arg(mLimits.maxBytes));
    }
  });
  connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64) {
    // The limit itself is still allowed: with the default, 262144 bytes pass and 262145 end the
    // load.
    if (received > mLimits.maxBytes && mReply == reply) {
      abort();
      fail(QStringLiteral("the image is larger than %1 bytes").arg(mLimits.maxBytes));
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
  return true;
}

QImage SecurityImageLoader::decode(const QByteArray& bytes, const QSize& maxSize, QString* reason) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // Asks for the size the data declares, without decoding the pixels. A format that cannot tell
  // its size this way is turned down as well.
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty()) {
    if (reason) *reason = QStringLiteral("not an image");
    return {};
  }
  // Checked before decoding: a small file may declare a huge picture.
  if (size.width() > maxSize.width() || size.height() > maxSize.height()) {
    if (reason) *reason = QStringLiteral("the image is larger than %1 x %2").arg(maxSize.width()).arg(maxSize.height());
    return {};
  }
  QImage image = reader.read();
  if (image.isNull() && reason) *reason = reader.errorString();
  return image;
}

void SecurityImageLoader::finish(QNetworkReply* reply) {
  if (mReply != reply) return;
  // Cleared before any signal goes out, so a slot on loaded or failed may call load() again
  // without ending the transfer that has just finished.
  mReply.clear();
  reply->deleteLater();
  if (reply->error() != QNetworkReply::NoError) {
    emit failed(reply->errorString());
    return;
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // 0 means the reply carried no HTTP status. A redirect is not a network error under the manual
  // policy, so a 302 ends here.
  if (status != 0 && status != 200) {
    emit failed(QStringLiteral("the server answered %1").arg(status));
    return;
  }
  // One byte above the limit is enough to tell a picture that exactly fills it from one that is
  // too large.
  const QByteArray bytes = reply->read(mLimits.maxBytes + 1);
  if (bytes.size() > mLimits.maxBytes) {
    emit failed(QStringLiteral("the image is larger than %1 bytes").arg(mLimits.maxBytes));
    return;
  }
  QString reason;
  const QImage image = decode(bytes, mLimits.maxSize, &reason);
  if (image.isNull()) {
    emit failed(reason);
    return;
  }
  emit loaded(image);
}

}  // namespace velto
