#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QAbstractItemModel;
class QCompleter;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;

namespace velto {

class ContactDirectory;
class ProgramState;
class SessionState;

// The dial field as a contact finder: while the user types, a list under the
// field offers the contacts whose name or shown id contains the text (any
// case, in the contact list's order, six rows at most); choosing one puts its
// dial string into the field and calls it, but only while no call runs or
// rings: otherwise the field is only filled and the call is left alone.
// The rows come from the contact list as shown, each typed text reading
// it afresh. Main thread.
class SearchCallField : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 6;
  struct Entry {
    QString name;     // display name ("" for none)
    QString shownId;  // user name on the own domain, else the chat id; "" for a phone-book entry
    QString dialString;
  };
  // Borrowed; each must outlive the field.
  struct Parts {
    // The contact list as shown: its rows' ContactListModel::ChatIdRole, a
    // group's contacts in its order (a row without children is a contact).
    const QAbstractItemModel& displayed;
    // The names, numbers and phone-book rule of each contact.
    const ContactDirectory& contacts;
    // The own chat domain: an id on it shows as its user name.
    const SessionState& session;
    // callInProgress(): choosing a row only fills the field.
    const ProgramState& program;
  };

  SearchCallField(QLineEdit* field, Parts parts, QObject* parent = nullptr);
  ~SearchCallField() override;

  // "name (id)", the name, or the id.
  static QString rowText(const Entry& entry);
  // The rows offered now, in the list's order, each contact once.
  QList<Entry> entries() const;

  QCompleter* completer() const { return mCompleter; }
  QSortFilterProxyModel* matches() const { return mFilter; }
  // Chooses a row of the matches (as a click or Return in the list does).
  void choose(int row);

 signals:
  // The chosen contact's dial string, to be called.
  void callRequested(const QString& dialString);

 private:
  void textEdited(const QString& text);

  QPointer<QLineEdit> mField;
  Parts mParts;
  QStandardItemModel* mSource = nullptr;
  QSortFilterProxyModel* mFilter = nullptr;
  QCompleter* mCompleter = nullptr;
};

}  // namespace velto
