#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QCompleter;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;

namespace velto {

// The dial field as a contact finder: while the user types, a list under the
// field offers the contacts whose name or shown id contains the text (any
// case, in the contact list's order, six rows at most); choosing one puts its
// dial string into the field and calls it, but only while no call runs or
// rings: otherwise the field is only filled and the call is left alone.
// Main thread.
class SearchCallField : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxRows = 6;
  struct Entry {
    QString name;     // display name ("" for none)
    QString shownId;  // user name on the own domain, else the chat id; "" for a phone-book entry
    QString dialString;
  };
  struct Parts {
    std::function<QList<Entry>()> entries;
    // No call runs or rings: choosing a row may call.
    std::function<bool()> callIdle;
  };

  SearchCallField(QLineEdit* field, Parts parts, QObject* parent = nullptr);
  ~SearchCallField() override;

  // "name (id)", the name, or the id.
  static QString rowText(const Entry& entry);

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
