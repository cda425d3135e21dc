#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace velto {

// The main window's Conference view: the conference number field and its
// call button, enabled only for a whole number. The call goes to the bridge,
// "1-222-" and the number as "555-1234". While a call runs, neither Return
// nor the button touches it (a beep); while one rings, they answer it.
// Without SIP the user is told so. "Start a Conference…" asks for the
// conference window. Main thread.
class SessionState;

class ConferenceViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kBridgePrefix = "1-222-";
  explicit ConferenceViewController(QWidget* parent = nullptr);

  QLineEdit* numberField() const { return mField; }
  QPushButton* callButton() const { return mCall; }
  QPushButton* startButton() const { return mStart; }
  // The "logged into SIP" message while it is open.
  QMessageBox* message() const { return mMessage; }
  void setCallState(bool callRunning, bool ringing);
  // Borrowed; its SIP registration is asked at each call. None counts as registered.
  void setSession(const SessionState* session) { mSession = session; }

  // The bridge's dial string for a whole conference number.
  static QString bridgeDialString(const QString& conferenceNumber);

 signals:
  void dialRequested(const QString& number);
  void answerRequested();
  void conferenceWindowRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupButton();
  void call();

  QLineEdit* mField = nullptr;
  QPushButton* mCall = nullptr;
  QPushButton* mStart = nullptr;
  bool mRunning = false;
  bool mRinging = false;
  const SessionState* mSession = nullptr;
  QPointer<QMessageBox> mMessage;
};

}  // namespace velto
