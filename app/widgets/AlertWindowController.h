#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;

namespace velto {

// A warning that does not block: a small window above the application's
// other windows with a title, a message and an OK button, which closes and
// deletes it. Title and message are shown as plain text, exactly as given.
// Whoever opens one keeps nothing; several can be open at once. Main thread.
class AlertWindowController : public QDialog {
  Q_OBJECT

 public:
  // Opens an alert centred on the screen; the pointer is for tests and
  // callers that want to raise it, and clears when the alert is closed.
  static QPointer<AlertWindowController> open(const QString& title, const QString& message, QWidget* parent = nullptr);

  QString title() const;
  QString message() const;
  QPushButton* okButton() const { return mOk; }

 private:
  AlertWindowController(const QString& title, const QString& message, QWidget* parent);

  QLabel* mTitle = nullptr;
  QLabel* mMessage = nullptr;
  QPushButton* mOk = nullptr;
};

}  // namespace velto
