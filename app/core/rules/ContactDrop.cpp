/*
 * Packs a dragged contact into bytes and unpacks it at the drop, works out its groups after a
 * move, and judges dropped files. Encoding and decoding share one token held for the life of the
 * process, so a round trip works only within the same run. The group and file rules keep no state
 * between calls.
 */
#include "app/core/rules/ContactDrop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace velto::contactdrop {

QByteArray processToken() {
  // Made on the first call and then kept, so data encoded at the start of a drag still matches
  // when it is dropped.
  static const QByteArray token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  return token;
}

QByteArray encodeContact(const QString& chatId) { return processToken() + '\n' + chatId.toUtf8(); }

std::optional<QString> decodeContact(const QByteArray& data) {
  const qsizetype newline = data.indexOf('\n');
  // The token holds no line break, so the first one ends it. No line break (-1) and nothing before
  // it (0) are both refused.
  if (newline <= 0 || data.left(newline) != processToken()) return std::nullopt;
  const QString chatId = QString::fromUtf8(data.mid(newline + 1));
  if (chatId.isEmpty() || chatId.contains('\n')) return std::nullopt;
  return chatId;
}

std::optional<QStringList> groupsAfterMove(const QStringList& groups, const QString& target, const QString& defaultGroup,
                                           const QString& from) {
  const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
  const bool inFrom = !from.isEmpty() && std::any_of(groups.cbegin(), groups.cend(),
                                                     [&](const QString& g) { return same(g, from); });
  // The group being left: `from` if the contact is in it, else its first group, else the default
  // one.
  const QString current = inFrom ? from : groups.isEmpty() || groups.first().isEmpty() ? defaultGroup : groups.first();
  if (same(current, target)) return std::nullopt;
  // Groups {Friends, Work} moved onto Family give {Family, Work}, or {Family, Friends} when
  // dragged from Work. With the target already in the list, the check below also skips its second
  // mention.
  QStringList result{target};
  for (qsizetype i = 0; i < groups.size(); ++i) {
    const QString& group = groups[i];
    if (group.isEmpty() || same(group, current)) continue;
    if (std::none_of(result.cbegin(), result.cend(),
                     [&](const QString& kept) { return kept.compare(group, Qt::CaseInsensitive) == 0; })) {
      result.append(group);
    }
  }
  return result;
}

bool takesUrlDrag(Qt::DropAction action, bool targetIsContact) { return action == Qt::CopyAction && targetIsContact; }

FileVerdict checkFileDrop(const QList<QUrl>& urls, bool targetIsGroup) {
  if (targetIsGroup) return FileVerdict::OnGroup;
  // Has to precede the uses of first(), which needs a list that is not empty.
  if (urls.size() != 1) return FileVerdict::NotOneFile;
  if (!urls.first().isLocalFile()) return FileVerdict::NotLocal;
  const QFileInfo info(urls.first().toLocalFile());
  if (!info.exists() || !info.isFile()) {  // isFile follows links
    return FileVerdict::NotRegularFile;
  }
  if (!info.isReadable()) return FileVerdict::Unreadable;
  return FileVerdict::Accept;
}

QString fileVerdictText(FileVerdict verdict) {
  const char* text = "";
  switch (verdict) {
    case FileVerdict::Accept: return {};
    case FileVerdict::OnGroup: text = "Files can only be sent to a contact."; break;
    case FileVerdict::NotOneFile: text = "Only one file can be sent at a time."; break;
    case FileVerdict::NotLocal: text = "Only files on this computer can be sent."; break;
    case FileVerdict::NotRegularFile: text = "Only files can be sent, not folders or devices."; break;
    case FileVerdict::Unreadable: text = "The file cannot be read."; break;
  }
  return QCoreApplication::translate("ContactList", text);
}

}  // namespace velto::contactdrop
