/*
 * Builds desktop notices from names and texts and hands them to the notification server over
 * D-Bus, one call at a time. makeNotice() cleans, shortens and escapes the text; post() then sends
 * the notice, holds it or reports it failed. Three members decide which: mInFlight while a call is
 * open, mWaiting for notices held back, and mServerMissing after an error taken to mean that no
 * server answers. A reply ends in finished(), which frees the slot and sends the next waiting
 * notice, so the queue moves only through replies.
 */
#include "app/desktop/DesktopNotificationController.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "app/core/services/PeerText.h"

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcNotices, "velto.desktop.notices")

constexpr int kIconSide = 128;
const QString kNoticeService = QStringLiteral("org.freedesktop.Notifications");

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

// Do not disturb, offline and file transfer notices fall to the default, so a text given with them
// is not shown.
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
  if (image.width() > kIconSide || image.height() > kIconSide) {
    image = image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  image = image.convertToFormat(QImage::Format_RGBA8888);
  QDBusArgument arg;
  arg.beginStructure();
  // The row length goes along because a reader steps through the bytes by it: at 4 bytes a pixel,
  // a 128x32 image has rows of 512 bytes and 16384 bytes in all.
  arg << image.width() << image.height() << static_cast<int>(image.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(image.constBits()), static_cast<int>(image.sizeInBytes()));
  arg.endStructure();
  return QVariant::fromValue(arg);
}

}  // namespace

// These names are not translated, unlike the phrases of describe(): post() compares them and they
// travel in a hint.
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

QString noticeMessageText(const QString& message) {
  // Every kind of line break as the servers know it, "\n"; no direction
  // controls; cut at a character boundary.
  const QString body = PeerText::body(message).trimmed();
  QString out;
  out.reserve(std::min(body.size(), kMaxNoticeMessage + 1));
  qsizetype chars = 0;
  for (qsizetype i = 0; i < body.size(); ++i) {
    // Tested before the next character is taken, so a text of exactly 1000 characters stays whole,
    // and one of 1001 becomes its first 1000 and an ellipsis.
    if (chars == kMaxNoticeMessage) {
      out += QChar(0x2026);
      break;
    }
    const QChar c = body.at(i);
    ++chars;
    if (c == u'\r') {
      // CR LF is one break: the LF is skipped, so "a", CR, LF, "b" counts as three characters.
      if (i + 1 < body.size() && body.at(i + 1) == u'\n') ++i;
      out += u'\n';
    } else if (PeerText::isLineBreak(c.unicode())) {
      out += u'\n';
    } else if (c.isHighSurrogate() && i + 1 < body.size() && body.at(i + 1).isLowSurrogate()) {
      out += c;
      // A surrogate pair is copied whole and counted once, so the cut can't fall between its
      // halves.
      out += body.at(++i);
    } else {
      out += c;
    }
  }
  return out;
}

DesktopNotice makeNotice(NoticeKind kind, const QString& name, const QString& text, const QImage& icon) {
  DesktopNotice notice{noticeName(kind), PeerText::oneLine(name), {}, icon};
  if (kind == NoticeKind::MessageReceivedBackground) {
    // Cut first, escaped after: the other order could split an entity such as &lt; and would count
    // its letters. The escaped body may therefore be longer than the limit.
    notice.body = escapeNoticeMarkup(noticeMessageText(text));
  } else if (carriesNote(kind) && !PeerText::oneLine(text).isEmpty()) {
    notice.body = escapeNoticeMarkup(describe(kind) + u'\n' + PeerText::oneLine(text));
  } else {
    notice.body = escapeNoticeMarkup(describe(kind));
  }
  return notice;
}

DesktopNotificationController::DesktopNotificationController(QDBusConnection bus, QObject* parent) : QObject(parent), mBus(std::move(bus)) {
  if (!mBus.isConnected()) return;
  // A server that starts later is used from then on.
  auto* watcher = new QDBusServiceWatcher(kNoticeService, mBus, QDBusServiceWatcher::WatchForRegistration, this);
  connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { mServerMissing = false; });
}

void DesktopNotificationController::post(const DesktopNotice& notice) {
  if (!mBus.isConnected()) {
    qCWarning(lcNotices) << "no session bus: notice" << notice.name << "not shown";
    emit failed(QStringLiteral("no session bus"));
    return;
  }
  // Comes before the queue test, so nothing piles up for an absent server. Logged only as debug,
  // since the failed call that set the flag already gave a warning.
  if (mServerMissing) {
    qCDebug(lcNotices) << "no notification server: notice" << notice.name << "not shown";
    emit failed(QStringLiteral("no notification server"));
    return;
  }
  if (mInFlight) {
    // A newer notice of the same kind from the same sender takes the place
    // of one still waiting: a message stream makes one notice, not one each.
    for (DesktopNotice& waiting : mWaiting) {
      if (waiting.name == notice.name && waiting.summary == notice.summary) {
        // The newer notice keeps the older one's place in the queue; the replaced one is dropped
        // without posted() or failed().
        waiting = notice;
        return;
      }
    }
    // With eight waiting, the first in line is given up to make room for the new one.
    if (mWaiting.size() >= kMaxWaiting) {
      qCWarning(lcNotices) << "too many notices at once: notice" << mWaiting.first().name << "not shown";
      mWaiting.removeFirst();
      emit failed(QStringLiteral("too many notices at once"));
    }
    mWaiting.append(notice);
    return;
  }
  send(notice);
}

void DesktopNotificationController::send(const DesktopNotice& notice) {
  QDBusMessage call = QDBusMessage::createMethodCall(kNoticeService, QStringLiteral("/org/freedesktop/Notifications"),
                                                     kNoticeService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velto5"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
  hints.insert(QStringLiteral("x-velto5-notice"), notice.name);
  if (!notice.icon.isNull()) hints.insert(QStringLiteral("image-data"), imageData(notice.icon));
  call << QStringLiteral("Velto5") << 0u << QString() << notice.summary << notice.body << QStringList() << hints << -1;
  // Set before the call and cleared in finished(); until then post() sends nothing itself.
  mInFlight = true;
  ++mCallsMade;
  // The time limit bounds how long a silent server can hold up the waiting notices.
  auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name = notice.name](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      // The error's name goes along for finished() to match; the message is for the log and
      // failed().
      finished(name, false, 0, reply.error().name(), reply.error().message());
    } else {
      finished(name, true, reply.value(), {}, {});
    }
  });
}

void DesktopNotificationController::finished(const QString& name, bool ok, uint id, const QString& errorName, const QString& reason) {
  // Cleared on success and failure alike, or later notices would stay in the queue.
  mInFlight = false;
  if (ok) {
    emit posted(id);
  } else {
    qCWarning(lcNotices) << "notice" << name << "not shown:" << reason;
    // No owner of the name, or one that never answers: the next notices would fare the same.
    static const QStringList kMissing = {
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ChildExited"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ExecFailed"),
    };
    // Any other error is taken to concern this notice alone, so the waiting ones are still tried.
    if (kMissing.contains(errorName)) mServerMissing = true;
    emit failed(reason);
  }
  if (mWaiting.isEmpty()) return;
  if (mServerMissing) {
    // The list is emptied before the signals go out, so a slot that posts again can't change what
    // is being walked.
    const QList<DesktopNotice> waiting = std::exchange(mWaiting, {});
    for (const DesktopNotice& n : waiting) {
      qCDebug(lcNotices) << "no notification server: notice" << n.name << "not shown";
      emit failed(QStringLiteral("no notification server"));
    }
    return;
  }
  // Sends one only; its own reply brings finished() back here for the next.
  send(mWaiting.takeFirst());
}

}  // namespace velto
