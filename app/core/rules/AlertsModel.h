#pragma once

#include <QAbstractTableModel>
#include <QVariantMap>

namespace velto {

class LoginSession;

// The session's account alerts in the service's order: column 0 the flag
// (FlagImageRole names the image, the accessible text says what it means),
// column 1 the subject, or the text when the subject is empty. The session
// owns the list; the model resets on each of its changes. Main thread only.
class AlertsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { FlagColumn = 0, SubjectColumn = 1 };
  enum Roles { FlagImageRole = Qt::UserRole + 1, Md5Role, MessageRole };

  explicit AlertsModel(LoginSession& session, QObject* parent = nullptr);

  // "alert-flag-red.png" for an unread critical alert, "alert-flag-blue.png"
  // for another unread one, "alert-flag-grey.png" once read.
  static QString flagImageName(const QVariantMap& alert);
  static QString flagDescription(const QVariantMap& alert);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The first row of the alert with this checksum, or -1.
  int rowOfMd5(const QString& md5) const;
  // Marks an unread alert read and stores the list; true when it was unread
  // (the caller tells the service, once).
  bool markRead(int row);
  // Removes the alert and stores the list; false for a row that is not there.
  bool removeAlert(int row);

 private:
  LoginSession& mSession;
};

}  // namespace velto
