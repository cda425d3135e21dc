#pragma once

#include <QDBusConnection>
#include <QImage>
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

// Builds a notice from texts as they came (a contact's name and note, a
// message): `name` is the title; `text` is the note of a presence notice or
// the message itself; both are escaped here.
DesktopNotice makeNotice(NoticeKind kind, const QString& name, const QString& text = {}, const QImage& icon = {});

// Posts notices to org.freedesktop.Notifications on a bus, without waiting:
// a server that is missing or refuses is logged and reported by failed().
// Main thread.
class DesktopNotices : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotices(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  void post(const DesktopNotice& notice);
  void post(NoticeKind kind, const QString& name, const QString& text = {}, const QImage& icon = {}) {
    post(makeNotice(kind, name, text, icon));
  }

 signals:
  void posted(uint id);
  void failed(const QString& reason);

 private:
  QDBusConnection mBus;
};

}  // namespace velto
