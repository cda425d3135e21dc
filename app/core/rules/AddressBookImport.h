#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "app/core/rules/VCardReader.h"

namespace velto::addressbook {

// One person offered for import: the name shown, the chat id they are added
// under (none: a new phone-book id), and what stops the import of them.
struct ImportEntry {
  VCardPerson person;
  QString name;
  std::optional<QString> jabberId;
  QString problem;  // not empty: not importable, for this reason
};

// Pictures sent with a person: at most 64 pixels a side, PNG, at most this many bytes.
inline constexpr int kPictureSide = 64;
inline constexpr qsizetype kMaxPictureBytes = 64 * 1024;

QString displayName(const VCardPerson& person);
// The people of a file, each with its chat id checked: an IM address that is
// no valid chat id ("user@domain") makes the entry not importable.
QList<ImportEntry> entriesFrom(const QList<VCardPerson>& people);
// The profile update for a person added under `jabberId`: names, note,
// address (home, else work, else the first), numbers (the first "sip", home,
// mobile; work as the fallback home number), the picture. Pure.
QVariantMap profileUpdate(const VCardPerson& person, const QString& jabberId);
// A picture decoded under an allocation limit, scaled to fit 64 x 64 when
// larger, as PNG; empty when it cannot be decoded or is still too large.
QByteArray scaledPng(const QByteArray& bytes);

}  // namespace velto::addressbook
