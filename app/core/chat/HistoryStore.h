#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

#include "app/core/chat/TranscriptRenderer.h"

namespace velto {

// The chat history of one account: one file per peer and day of HTML lines,
// <root>/<account>/<peer>/<yyyy-MM-dd>, root $XDG_DATA_HOME/velto5/Chat History.
// A line is
//   <div><span class="time">TIME </span><span class="CLASS">NAME: </span><span class="message">BODY</span></div>
// with the time as "hh:mm:ss AM" in the C locale, CLASS "name_in" (received)
// or "name_out" (sent), and every field escaped (the body as the transcript
// renders it), so a file is safe to show as HTML.
// Folder names are the escaped, lower-cased ids (UserDataStore's escaping:
// no "/", never "." or "..", long names hashed), so a peer's id cannot leave
// the account folder and two letter cases of one id share a folder; group
// chats go to "muc <room>". Folders 0700, files 0600. Each line is one
// write with O_APPEND, so a file deleted or moved between writes is simply
// started anew and no line is ever half written.
// Main thread; the store keeps no file open.
class HistoryStore : public QObject {
  Q_OBJECT

 public:
  // A place in a chat's history: the byte `offset` of the day file `day`.
  // Lines of earlier days, and those of `day` that start before `offset`,
  // lie before it.
  struct Point {
    QDate day;
    qint64 offset = 0;
    bool operator==(const Point&) const = default;
  };

  struct Entry {
    QDateTime when;
    bool received = false;
    QString name;  // as stored
    QString text;  // the message as plain text (links and emoticons back to their words)
    Point at;      // where its line starts
  };

  // An empty root means the default, read at each call so a test can point
  // $XDG_DATA_HOME elsewhere. The XMPP domain shortens names of the own domain.
  HistoryStore(QString account, QString xmppDomain, QString root = {}, QObject* parent = nullptr);

  void setEmoticons(EmoticonTable emoticons, bool show);

  QString root() const;
  // Empty when the account name is empty.
  QString accountFolder() const;
  // The peer folder: "muc <room>" when a room id is given, else the user's;
  // empty when both are empty.
  QString chatFolder(const QString& userId, const QString& roomId = {}) const;
  QString dayFilePath(const QString& userId, const QString& roomId, const QDate& day) const;

  static QString folderName(const QString& id);
  // "hh:mm:ss AM" in the C locale, whatever the user's locale.
  static QString timeField(const QTime& time);
  static QString nameField(const QString& senderId, const QString& account, const QString& xmppDomain);
  // One line, newline included.
  QString line(const QString& text, const QString& senderId, const QDateTime& when) const;

  // Appends one message (an empty sender id means one the user sent; an
  // invalid time means now). False (and logged) when nothing was written.
  bool append(const QString& userId, const QString& roomId, const QString& text, const QString& senderId,
              QDateTime when = {});

  // The last lines (oldest first) of the newest day file of a one-to-one
  // chat; a count outside 1..99 counts as 5. Reads from the end, at most
  // kMaxScanBytes, and skips lines it cannot parse (logged).
  QList<Entry> recentMessages(const QString& userId, int count) const;
  // Up to `count` lines (oldest first) that lie before `before`, walking
  // back from it over the day files of the chat, at most `maxBytes` read in
  // all; broken lines are skipped (logged). Empty when nothing lies before.
  QList<Entry> messagesBefore(const QString& userId, const QString& roomId, const Point& before, int count,
                              qint64 maxBytes = kMaxScanBytes) const;
  // The end of the chat's history now: a line written next to today's file
  // starts there.
  Point endPoint(const QString& userId, const QString& roomId = {}) const;
  // "yyyy-MM-dd:offset", and back (nothing for anything else).
  static QString pointText(const Point& point);
  static std::optional<Point> parsePoint(QStringView text);

  // Parses one stored line of the day file `day`; nothing when it is broken.
  static std::optional<Entry> parseLine(QStringView line, const QDate& day);

  static constexpr qint64 kChunkBytes = 8096;
  static constexpr qint64 kMaxScanBytes = 4LL * 1024 * 1024;

 signals:
  // After each line written: the peer folder, the day file and whether this
  // write made the file. The browser debounces on it.
  void appended(const QString& chatFolder, const QString& dayFile, bool newFile);

 private:
  QString mAccount;
  QString mXmppDomain;
  QString mRoot;
  EmoticonTable mEmoticons;
  bool mShowEmoticons = true;
};

}  // namespace velto
