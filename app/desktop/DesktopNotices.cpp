/*
 * Turns a contact or message event into desktop notice text and sends it over D-Bus to the
 * notification server. makeNotice() picks the body by kind and escapes it; post() packs the result
 * into a Notify call and returns without waiting for the reply. The outcome comes back through
 * posted() or failed(): at once, inside post(), when there is no bus, otherwise later from the
 * event loop. No state is kept between notices, so several calls may be open together.
 */
#include "app/desktop/DesktopNotices.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QVariantMap>

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcNotices, "velto.desktop.notices")

constexpr int kIconSide = 128;

// A message has no phrase, since its own text becomes the body. The return after the switch covers
// a value outside the enum.
QString describe(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::ContactCameOnline: return QObject::tr("came online");
    case NoticeKind::ContactBecomesAvailable: return QObject::tr("is available");
    case NoticeKind::ContactWentAway: return QObject::tr("went away");
    case NoticeKind::ContactIsDND: return QObject::tr("is in \u201Cdo not disturb\u201D mode");
    case NoticeKind::ContactWentIdle: return QObject::tr("went idle");
    case NoticeKind::ContactIsOnThePhone: return QObject::tr("is on the phone");
    case NoticeKind::ContactWentOffline: return QObject::tr("went offline");
    case NoticeKind::MessageReceivedBackground: return {};
    case NoticeKind::FileTransferComplete: return QObject::tr("transfer complete");
  }
  return {};
}

bool carriesNote(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::ContactCameOnline:
    case NoticeKind::ContactBecomesAvailable:
    case NoticeKind::ContactWentAway:
    case NoticeKind::ContactWentIdle:
    case NoticeKind::ContactIsOnThePhone: return true;
    default: return false;
  }
}

// The freedesktop "image-data" hint: (iiibiiay), RGBA with 8 bits a channel.
QVariant imageData(const QImage& icon) {
  QImage image = icon;
  // Shrinks only, keeping the proportions: 256x64 becomes 128x32, while a 48x48 icon stays as it
  // is.
  if (image.width() > kIconSide || image.height() > kIconSide) {
    image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  // The fields below promise four 8-bit channels in RGBA order, so the pixels must be in that
  // format before they are read.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument arg;
  arg.beginStructure();
  arg << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(image.constBits()), static_cast<int>(image.sizeInBytes()));
  arg.endStructure();
  return QVariant::fromValue(arg);
}

}  // namespace

QString noticeName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::ContactCameOnline: return QStringLiteral("Contact Came Online");
    case NoticeKind::ContactBecomesAvailable: return QStringLiteral("Contact Becomes Available");
    case NoticeKind::ContactWentAway: return QStringLiteral("Contact Went Away");
    case NoticeKind::ContactIsDND: return QStringLiteral("Contact is DND");
    case NoticeKind::ContactWentIdle: return QStringLiteral("Contact Went Idle");
    case NoticeKind::ContactIsOnThePhone: return QStringLiteral("Contact is on the Phone");
    case NoticeKind::ContactWentOffline: return QStringLiteral("Contact Went Offline");
    case NoticeKind::MessageReceivedBackground: return QStringLiteral("Message Received Background");
    case NoticeKind::FileTransferComplete: return QStringLiteral("File Transfer Complete");
  }
  return {};
}

// One pass over the input, so an added & is not escaped again: "a<b&c" becomes "a&lt;b&amp;c".
QString escapeNoticeMarkup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') {
      out += QLatin1String("&amp;");
    } else if (c == u'<') {
      out += QLatin1String("&lt;");
    } else if (c == u'>') {
      out += QLatin1String("&gt;");
    } else {
      out += c;
    }
  }
  return out;
}

DesktopNotice makeNotice(NoticeKind kind, const QString& name, const QString& text, const QImage& icon) {
  DesktopNotice notice{noticeName(kind), name, {}, icon};
  if (kind == NoticeKind::MessageReceivedBackground) {
    notice.body = escapeNoticeMarkup(text);
  } else if (carriesNote(kind) && !text.isEmpty()) {
    // With the note "Back" the body of an online notice is "came online", a line break, then
    // "Back"; a presence kind that carries no note drops the text.
    notice.body = escapeNoticeMarkup(describe(kind) + u'\n' + text);
  } else {
    notice.body = escapeNoticeMarkup(describe(kind));
  }
  return notice;
}

DesktopNotices::DesktopNotices(QDBusConnection bus, QObject* parent) : QObject(parent), mBus(std::move(bus)) {}

void DesktopNotices::post(const DesktopNotice& notice) {
  if (!mBus.isConnected()) {
    qCWarning(lcNotices) << "no session bus: notice" << notice.name << "not shown";
    emit failed(QStringLiteral("no session bus"));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velto5"));
  // The urgency hint has to travel as a D-Bus byte, which a plain int would not give.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  hints.insert(QStringLiteral("x-velto5-notice"), notice.name);
  if (!notice.icon.isNull()) hints.insert(QStringLiteral("image-data"), imageData(notice.icon));
  // The argument types must match Notify's signature: the unsigned 0 replaces no earlier notice,
  // and -1 leaves the time on screen to the server.
  call << QStringLiteral("Velto5") << 0u << QString() << notice.summary << notice.body << QStringList() << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call), this);
  // The name is copied because `notice` is only a reference and may be gone when the reply
  // arrives.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name = notice.name](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      const QString reason = reply.error().message();
      qCWarning(lcNotices) << "notice" << name << "not shown:" << reason;
      emit failed(reason);
      return;
    }
    emit posted(reply.value());
  });
}

}  // namespace velto
