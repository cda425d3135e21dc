/*
 * Collects people from vCard files and hands them out as rows of plain values. Files and ready
 * text both end in read(), which replaces whatever the same source gave before and emits
 * changed(). Problems are returned as text and do not stop the remaining files.
 */
#include "app/assistants/AddressBookFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QVariantMap>

namespace velto {

QStringList AddressBookFiles::addFiles(const QStringList& paths) {
  QStringList problems;
  for (const QString& path : paths) {
    const QString name = QDir::toNativeSeparators(path);
    QFile file(path);
    // Turns away folders and missing paths before the size and open checks.
    if (!QFileInfo(path).isFile()) {
      problems << tr("%1: not a file").arg(name);
      continue;
    }
    if (file.size() > kMaxFileBytes) {
      problems << tr("%1: larger than %2 MiB").arg(name).arg(kMaxFileBytes / (1024 * 1024));
      continue;
    }
    if (!file.open(QIODevice::ReadOnly)) {
      problems << tr("%1: %2").arg(name, file.errorString());
      continue;
    }
    // Bounded again: the file may have grown since its size was read.
    problems << read(file.read(kMaxFileBytes + 1), QFileInfo(path).absoluteFilePath());
  }
  return problems;
}

QStringList AddressBookFiles::addText(const QByteArray& text, const QString& source) { return read(text, source); }

QStringList AddressBookFiles::read(const QByteArray& text, const QString& source) {
  // A result may hold both people and errors: the good cards are kept and the errors reported.
  const VCardReader::Result result = VCardReader::read(text);
  QStringList problems;
  const QString name = QDir::toNativeSeparators(source);
  for (const QString& error : result.errors) problems << tr("%1: %2").arg(name, error);
  // Reported only when there are no errors either, since those already explain why nothing was
  // found.
  if (result.people.isEmpty() && result.errors.isEmpty()) problems << tr("%1: no cards in it").arg(name);
  // Sources are matched as exact text. addFiles() passes the absolute path, so a file picked once
  // by a relative and once by an absolute path is still one source. The old people go even when
  // the new text yields none.
  mPeople.removeIf([&](const Person& p) { return p.source == source; });
  for (const VCardPerson& person : result.people) mPeople.append(Person{source, person});
  // Emitted once for each text read, so adding three readable files gives three signals.
  emit changed();
  return problems;
}

void AddressBookFiles::clear() {
  mPeople.clear();
  emit changed();
}

// Lists each source once, in the order its first person stands in mPeople. A file that gave no
// people does not appear.
QStringList AddressBookFiles::sources() const {
  QStringList out;
  for (const Person& p : mPeople)
    if (!out.contains(p.source)) out << p.source;
  return out;
}

QVariantList AddressBookFiles::people() const {
  QVariantList rows;
  // Converted one at a time, because the source can differ from person to person and is needed for
  // the fallback id.
  for (const Person& p : mPeople) rows << rowsOf({p.card}, p.source);
  return rows;
}

QVariantList AddressBookFiles::rowsOf(const QList<VCardPerson>& people, const QString& source) {
  QVariantList rows;
  for (const VCardPerson& person : people) {
    QString first = person.firstName;
    const QString last = person.lastName;
    // A card with only a formatted name: that name stands as the first.
    if (first.isEmpty() && last.isEmpty()) first = person.fullName;
    // The fallback id contains the card's line, so it changes when the card moves within its file.
    // Only the first address supplies the country.
    rows.append(QVariantMap{
        {"firstName", first},
        {"lastName", last},
        {"organization", person.organization},
        {"uuid", person.uid.isEmpty() ? source + QLatin1Char(':') + QString::number(person.line) : person.uid},
        {"country", person.addresses.isEmpty() ? QString() : person.addresses.first().country},
        {"emailAddresses", person.emails}});
  }
  return rows;
}

QStringList AddressBookFiles::pickFiles(QWidget* parent) {
  return QFileDialog::getOpenFileNames(parent, tr("Choose Address Book Files"), QDir::homePath(),
                                       tr("Address book cards (*.vcf *.vcard);;All files (*)"));
}

}  // namespace velto
