/*
 * Downloads small pictures over https and hands each one to a callback as a QImage. fetch() checks
 * the address, starts a request that carries the limits and leaves the outcome to the finished
 * handler, which aborted transfers reach as well. A body that arrives goes through decode(), which
 * judges byte count and declared dimensions before it reads pixels.
 */
#include "app/core/transfers/NetworkIconFetcher.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "app/core/services/CLogger.h"

namespace velto {

NetworkIconFetcher::NetworkIconFetcher(Limits limits, QObject* parent)
    : QObject(parent), mLimits(limits), mManager(new QNetworkAccessManager(this)) {}

NetworkIconFetcher::~NetworkIconFetcher() = default;

bool NetworkIconFetcher::acceptsUrl(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QImage NetworkIconFetcher::decode(const QByteArray& bytes, const Limits& limits) {
  if (bytes.isEmpty() || bytes.size() > limits.maxBytes) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  QImageReader reader(&buffer);
  // A format that cannot report its size gives an invalid one here, and such a picture is refused
  // too.
  const QSize size = reader.size();
  // The header's dimensions decide before any pixel is allocated.
  if (!size.isValid() || size.width() > limits.maxImageSize.width() ||
      size.height() > limits.maxImageSize.height())
    return {};
  QImage image;
  if (!reader.read(&image)) return {};
  return image;
}

void NetworkIconFetcher::fetch(const QUrl& url, Done done) {
  if (!acceptsUrl(url)) {
    CLogger::Log(QStringLiteral("network icon refused: not an https address"));
    // Posted rather than called, so done never runs inside fetch(), even for a refused address.
    QTimer::singleShot(0, this, [done = std::move(done)] { done(QImage()); });
    return;
  }
  QNetworkRequest request(url);
  // A redirect to a plain http address is not followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(3);
  request.setTransferTimeout(static_cast<int>(mLimits.timeout.count()));
  QNetworkReply* reply = mManager->get(request);
  // The extra byte lets decode() tell an oversized body from one that fits exactly: 262145 bytes
  // fail the default limit, 262144 pass.
  reply->setReadBufferSize(mLimits.maxBytes + 1);
  const qint64 maxBytes = mLimits.maxBytes;
  auto tooBig = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, tooBig](qint64 received, qint64 total) {
    // total is -1 while the length is unknown; then only the received count can trip the limit.
    if (received > maxBytes || total > maxBytes) {
      *tooBig = true;
      // The flag must be set before this call, because abort() emits finished(), whose handler
      // reads it to choose the log text.
      reply->abort();
    }
  });
  // A hard stop beside the transfer time-out, which restarts with every byte.
  QPointer<QNetworkReply> guard(reply);
  QTimer::singleShot(mLimits.timeout, reply, [guard] {
    if (guard && guard->isRunning()) guard->abort();
  });
  const Limits limits = mLimits;
  connect(reply, &QNetworkReply::finished, this, [reply, limits, tooBig, done = std::move(done)] {
    reply->deleteLater();
    // After redirects, url() is the address that finally answered, not the one requested.
    const bool secure = reply->url().scheme() == QLatin1String("https");
    if (*tooBig || reply->error() != QNetworkReply::NoError || !secure) {
      CLogger::Log(QStringLiteral("network icon not loaded: %1").arg(*tooBig ? QStringLiteral("too large")
                                                                          : reply->errorString()));
      done(QImage());
      return;
    }
    done(decode(reply->read(limits.maxBytes + 1), limits));
  });
}

}  // namespace velto
