/*
 * Lets code that downloads through a QNetworkAccessManager run without a network: a request gets
 * status 200 and a body held in memory. The body and the length setting are handed over when a
 * request is made, so a test sets them beforehand, and later changes touch new requests only.
 */
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <vector>

namespace velto::test {

// A network reply served from memory: headers first, then the body, then
// the end, each a turn of the event loop apart.
class MemoryReply : public QNetworkReply {
 public:
  MemoryReply(const QNetworkRequest& request, QByteArray body, bool announceLength, QObject* parent)
      : QNetworkReply(parent), mBody(std::move(body)) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    // Without the header the reader meets a download whose size isn't announced.
    if (announceLength) setHeader(QNetworkRequest::ContentLengthHeader, mBody.size());
    // The zero timer fires after the caller has the reply and has connected its signals. With
    // `this` as context, a reply deleted earlier emits nothing.
    QTimer::singleShot(0, this, [this] {
      emit metaDataChanged();
      // Slots run inside the emit and may call abort(), so the flag is read again before going on.
      if (mAborted) return;
      emit readyRead();
      emit downloadProgress(mBody.size(), mBody.size());
      if (mAborted) return;
      setFinished(true);
      emit finished();
    });
  }
  void abort() override {
    mAborted = true;
    setError(OperationCanceledError, QStringLiteral("aborted"));
  }
  qint64 bytesAvailable() const override { return mBody.size() - mOffset + QIODevice::bytesAvailable(); }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 max) override {
    // Capped at what is left: with 10 bytes and an offset of 4, a read of 100 copies 6.
    const qint64 n = std::min<qint64>(max, mBody.size() - mOffset);
    memcpy(data, mBody.constData() + mOffset, size_t(n));
    mOffset += n;
    return n;
  }

 private:
  QByteArray mBody;
  qint64 mOffset = 0;
  bool mAborted = false;
};

// Serves one body for every address and records what was asked.
class FakeNetwork : public QNetworkAccessManager {
 public:
  QByteArray body;
  bool announceLength = true;
  std::vector<QUrl> requested;

 protected:
  QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
    requested.push_back(request.url());
    // The manager is the parent, so a reply that its caller doesn't delete goes with the manager.
    return new MemoryReply(request, body, announceLength, this);
  }
};

}  // namespace velto::test
