#pragma once

#include <QAbstractListModel>
#include <QVariantMap>

namespace velto {

class LoginSession;

// The blocked-caller list of the session as one column of display keys. The
// session owns the list; whenever it changes the model sorts it in place by
// display key (ignoring case) and resets, so a view always shows the sorted
// list. Until the first change the stored order shows. Main thread only.
class BlockedCallersModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Roles { EntryRole = Qt::UserRole + 1 };

  explicit BlockedCallersModel(LoginSession& session, QObject* parent = nullptr);

  // "velto_name" when not empty, else "sip_number_formatted" when not empty,
  // else "sip_number".
  static QString displayKey(const QVariantMap& entry);
  // What a removal sends to the service: "velto_name", else "sip_number".
  static QString removalKey(const QVariantMap& entry);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Removes the entry from the session's list and stores it (the session
  // announces the change). False for a row that is not there.
  bool removeEntry(int row);

 private:
  void listChanged();

  LoginSession& mSession;
};

}  // namespace velto
