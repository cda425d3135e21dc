#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

namespace velto {

// The application's kinds of desktop notice, with the names they carry.
enum class NoticeKind {
  ContactCameOnline,
  ContactBecomesAvailable,
  ContactWentAway,
  ContactIsDND,
  ContactWentIdle,
  ContactIsOnThePhone,
  ContactWentOffline,
  MessageReceivedBackground,
  FileTransferComplete,
};

// "Contact Came Online" ... "File Transfer Complete".
QString noticeName(NoticeKind kind);

// One notice as the notification server gets it: the summary is plain text,
// the body is the server's markup (already escaped).
struct DesktopNotice {
  QString name;
  QString summary;
  QString body;
  QImage icon;
};

// Escapes &, < and > for a notification body, which servers may read as markup.
QString escapeNoticeMarkup(const QString& text);

// Characters of a message kept in its notice (the chat has it whole).
inline constexpr qsizetype kMaxNoticeMessage = 1000;

// A message as a notice body shows it, before escaping: direction controls
// removed, every kind of line break "\n", ends trimmed, cut with "…".
QString noticeMessageText(const QString& message);

// Builds a notice from texts as they came (a contact's name and note, a
// message), each by the peer-text rule: `name`, the title, and a note on one
// line; the message as noticeMessageText makes it; the body escaped here.
DesktopNotice makeNotice(NoticeKind kind, const QString& name, const QString& text = {}, const QImage& icon = {});

// Posts notices to org.freedesktop.Notifications on a bus, without waiting:
// a server that is missing or refuses is logged and reported by failed().
// One call is on the bus at a time; notices posted meanwhile wait their turn
// (the oldest beyond kMaxWaiting is reported failed), and a waiting notice of
// the same kind and summary is replaced by the newer one. Once the bus says no
// server runs, notices fail at once, without a call, until a server takes the
// name: a message flood never queues calls that cannot succeed.
// Main thread.
class DesktopNotificationController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxWaiting = 8;
  static constexpr int kCallTimeoutMs = 5000;

  explicit DesktopNotificationController(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  void post(const DesktopNotice& notice);
  void post(NoticeKind kind, const QString& name, const QString& text = {}, const QImage& icon = {}) {
    post(makeNotice(kind, name, text, icon));
  }
  // Calls on the bus so far (one per notice that went out).
  int callsMade() const { return mCallsMade; }

 signals:
  void posted(uint id);
  void failed(const QString& reason);

 private:
  void send(const DesktopNotice& notice);
  void finished(const QString& name, bool ok, uint id, const QString& errorName, const QString& reason);

  QDBusConnection mBus;
  bool mInFlight = false;
  bool mServerMissing = false;
  QList<DesktopNotice> mWaiting;
  int mCallsMade = 0;
};

}  // namespace velto
