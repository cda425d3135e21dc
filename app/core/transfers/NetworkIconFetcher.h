#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace velto {

// Loads the small pictures the service names by address (the IM networks'
// icons) without blocking: https only (also after redirects), at most
// `maxBytes` of body, `timeout` for the whole exchange, and a picture whose
// declared dimensions pass `maxImageSize` is not decoded at all.
//
// Threads: main thread; `done` runs there, always later, with a null image
// when anything was refused or failed.
class NetworkIconFetcher : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    qint64 maxBytes = 256 * 1024;
    std::chrono::milliseconds timeout{10000};
    QSize maxImageSize{512, 512};
  };
  using Done = std::function<void(const QImage& image)>;

  explicit NetworkIconFetcher(QObject* parent = nullptr) : NetworkIconFetcher(Limits(), parent) {}
  NetworkIconFetcher(Limits limits, QObject* parent = nullptr);
  ~NetworkIconFetcher() override;

  static bool acceptsUrl(const QUrl& url);
  // Decodes `bytes` within the limits; null when refused or broken.
  static QImage decode(const QByteArray& bytes, const Limits& limits);

  void fetch(const QUrl& url, Done done);
  const Limits& limits() const { return mLimits; }

 private:
  Limits mLimits;
  QNetworkAccessManager* mManager;  // owned as a child
};

}  // namespace velto
