#pragma once

#include <QString>
#include <QStringList>

namespace velto::invite {

// An address the service can send an invitation to: one "@" with a user part
// and a domain that has a dot inside it, no blanks or control characters,
// at most 254 characters. Trims first.
bool isEmailAddress(const QString& text);
// `list` with `more` added: each address once without regard to letter case
// (the first spelling stays), sorted without case.
QStringList merged(const QStringList& list, const QStringList& more);
// Sorted without case, then by spelling, so the order is total.
void sortAddresses(QStringList& list);

}  // namespace velto::invite
