#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace velto {

// The main window's Conference view: the conference number field and its
// call button, enabled only for a whole number. The call goes to the bridge,
// "1-222-" and the number. "Start a Conference…" asks for the conference
// window. Main thread.
class ConferenceView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kBridgePrefix = "1-222-";
  explicit ConferenceView(QWidget* parent = nullptr);

  QLineEdit* numberField() const { return mField; }
  QPushButton* callButton() const { return mCall; }
  QPushButton* startButton() const { return mStart; }
  // While a call runs the button ends it, while one rings it answers.
  void setCallState(bool callRunning, bool ringing);

 signals:
  void dialRequested(const QString& number);
  void hangUpRequested();
  void answerRequested();
  void conferenceWindowRequested();

 private:
  void setupButton();

  QLineEdit* mField = nullptr;
  QPushButton* mCall = nullptr;
  QPushButton* mStart = nullptr;
  bool mRunning = false;
  bool mRinging = false;
};

}  // namespace velto
