#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace velto::test {

// A recording stand-in for the desktop's notification server.
class RecordingNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Call {
    QString app;
    QString summary;
    QString body;
    QVariantMap hints;
    QSize imageSize;
    int imageChannels = 0;
  };
  QList<Call> calls;

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replaces) Q_UNUSED(icon) Q_UNUSED(actions) Q_UNUSED(timeout)
    Call c{app, summary, body, hints, {}, 0};
    const QVariant image = hints.value(QStringLiteral("image-data"));
    if (image.canConvert<QDBusArgument>()) {
      const QDBusArgument arg = image.value<QDBusArgument>();
      int w = 0, h = 0, stride = 0, bits = 0, channels = 0;
      bool alpha = false;
      QByteArray data;
      arg.beginStructure();
      arg >> w >> h >> stride >> alpha >> bits >> channels >> data;
      arg.endStructure();
      if (data.size() >= stride * h) c.imageSize = QSize(w, h), c.imageChannels = channels;
    }
    calls.append(c);
    return static_cast<uint>(calls.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

}  // namespace velto::test
