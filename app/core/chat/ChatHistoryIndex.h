#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

// One day file of the history browser's list: the peer (a one-to-one
// chat) or the room (a group chat), the day and the file.
struct ChatHistoryObject {
  QString userId;
  QString roomId;
  QDate date;
  QString path;
  bool operator==(const ChatHistoryObject&) const = default;
};

// What the history browser lists of one account's chat history folder
// (HistoryStore's layout: <account folder>/<peer>/<yyyy-MM-dd>), without
// widgets: the chats that have at least one day file, their days under a
// date filter, a day file's lines, and deletes that never follow a
// symbolic link (a linked folder or file is not listed, and a link put in
// place after listing is refused, its target untouched). Main thread.
class ChatHistoryIndex {
 public:
  struct Chat {
    QString folder;  // the folder's name under the account folder
    QString userId;  // a one-to-one chat: the peer folder's name (its id)
    QString roomId;  // a group chat: the room after "muc "
    QString sortKey;
    bool operator==(const Chat&) const = default;
  };
  // Days kept: `exact` only that day; else from `from` on (inclusive) and
  // before `before` (exclusive), each when set.
  struct Filter {
    std::optional<QDate> exact;
    std::optional<QDate> from;
    std::optional<QDate> before;
    bool keeps(const QDate& day) const;
  };

  // The interval menu's entries by index (1 and 8 are separators): 0 all,
  // 2 today, 3 yesterday on, 4 the last 7 days, 5 14, 6 30, 7 60, 9 on the
  // chosen day, 10 before it, 11 after it; any other index: no filter.
  static Filter intervalFilter(int index, const QDate& today, const QDate& chosen);

  // `fullName` gives a user id's display name (empty: none).
  ChatHistoryIndex(QString accountFolder, std::function<QString(const QString& userId)> fullName = {});

  const QString& accountFolder() const { return mAccountFolder; }
  // The chats with a day file, sorted by their key ignoring case.
  QList<Chat> chats() const;
  // The days of the given chats, in their order, each chat's newest last.
  QList<ChatHistoryObject> days(const QList<Chat>& chats, const Filter& filter) const;
  // How many day files the chats have.
  int dayCount(const QList<Chat>& chats) const;

  // A day file's lines as stored (read without following a link). Files
  // above kMaxDayBytes are refused: false with the reason.
  static constexpr qint64 kMaxDayBytes = 64LL * 1024 * 1024;
  static bool readDay(const QString& path, QStringList* lines, QString* error);

  // Removes the day files (paths under the account folder only) and every
  // day file of the chats; their folders stay. Returns how many went; a
  // path that is a link, not a regular file or outside the folder is kept.
  int removeDays(const QStringList& paths) const;
  int removeChats(const QList<Chat>& chats) const;

  static std::optional<QDate> dayOfFileName(const QString& name);

 private:
  QStringList dayFiles(const QString& folder) const;
  bool removeOne(const QString& folder, const QString& file) const;

  QString mAccountFolder;
  std::function<QString(const QString&)> mFullName;
};

}  // namespace velto
