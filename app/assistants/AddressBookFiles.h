#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "app/core/rules/VCardReader.h"

class QWidget;

namespace velto {

// The login's address book: the people of the vCard files the user picked,
// kept until the session ends. The assistants read it as rows of
// {"firstName", "lastName", "organization", "uuid", "country",
// "emailAddresses" (list)}. A file that cannot be read, or cards in it that
// do not parse, are reported by name; the file's other cards and the other
// files are kept. Main thread only.
class AddressBookFiles : public QObject {
  Q_OBJECT

 public:
  // One file at most this large is read (the reader's own bound).
  static constexpr qsizetype kMaxFileBytes = VCardReader::kMaxBytes;

  explicit AddressBookFiles(QObject* parent = nullptr) : QObject(parent) {}

  // Reads the files; a file already read is read again (its people replaced).
  // The problems, one per line, each naming its file; empty when none.
  QStringList addFiles(const QStringList& paths);
  // The vCard text of a file that came another way (`source` names it).
  QStringList addText(const QByteArray& text, const QString& source);
  void clear();

  QVariantList people() const;
  int personCount() const { return int(mPeople.size()); }
  QStringList sources() const;

  // The people as the assistants read them; a person without a UID gets
  // "<source>:<line>" as the id.
  static QVariantList rowsOf(const QList<VCardPerson>& people, const QString& source);
  // The file dialog for vCard files (empty when cancelled).
  static QStringList pickFiles(QWidget* parent);

 signals:
  void changed();

 private:
  struct Person {
    QString source;
    VCardPerson card;
  };
  QStringList read(const QByteArray& text, const QString& source);

  QList<Person> mPeople;
};

}  // namespace velto
