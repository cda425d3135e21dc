#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velto {

// Drags out of the contact list and drops onto it, without widgets.
// A dragged contact travels as its chat id under our own MIME type, marked
// with this process's token: a drop takes the contact the drag named, even
// when the list changed during the drag, and a drag from another program
// (or another run) is not taken for one of ours.
namespace contactdrop {

inline constexpr const char* kContactMimeType = "application/x-velto-contact";

// The token of this process (random, made once).
QByteArray processToken();
QByteArray encodeContact(const QString& chatId);
// The chat id, or nothing for data of another process or malformed data.
std::optional<QString> decodeContact(const QByteArray& data);

// The group row a contact was dragged from travels beside it (plain text of
// this type; only read with a contact of ours).
inline constexpr const char* kContactGroupMimeType = "application/x-velto-contact-group";

// The groups a contact keeps when moved from `from` onto `target`: the
// target first, then its other groups in their order (the one it left
// dropped, no repeats ignoring case). Without `from`, or one it is not in,
// it leaves its first group. Nothing when it leaves the target itself (a
// contact without groups is in the default group `defaultGroup`).
std::optional<QStringList> groupsAfterMove(const QStringList& groups, const QString& target,
                                           const QString& defaultGroup, const QString& from = {});

// Whether a drag of URLs is taken over a row at all: only as a copy (a move
// lets the file manager delete the source), and over any contact row, so
// that the drop itself tells why a folder or two files cannot be sent.
bool takesUrlDrag(Qt::DropAction action, bool targetIsContact);

enum class FileVerdict { Accept, OnGroup, NotOneFile, NotLocal, NotRegularFile, Unreadable };
// A file dropped on a row: exactly one local, regular, readable file onto a
// contact row.
FileVerdict checkFileDrop(const QList<QUrl>& urls, bool targetIsGroup);
QString fileVerdictText(FileVerdict verdict);

}  // namespace contactdrop
}  // namespace velto
